#!/usr/bin/python3
"""Checks the library targets under src/ against cmake/layering.txt.

The table names the layers, lowest first, each with the folder under src/
that holds it ("layer core: QVLib"), then lists each layer's targets under a
"[core]" heading with the targets each may use. A folder belongs to the layer
whose folder is the longest prefix of it, so "QVLib/Network" can be a layer of
its own inside "QVLib".

Each folder under src/ with a CMakeLists.txt that calls qv_library() is one
target. The check fails when
  - a target is missing from the table, the table names one twice, or it
    names one that no folder defines,
  - a target's folder lies outside its layer's folder, or its CMakeLists.txt
    names sources outside its folder,
  - the table lets a target use one that does not appear earlier in the table
    (every arrow points at a line above its own, so there are no cycles),
  - the layer headings are not in the order of the layers,
  - a target declares a qv_ dependency the table does not allow, or
  - a source file includes a header of a target that its own target cannot
    reach through the allowed dependencies, or
  - a target links or includes a Qt module its line does not allow, or
  - a source file under a layer's folder declares something in a top-level
    namespace that the layer's "namespaces" line does not name, or
  - a target that is not dormant, or a program under src/, uses a dormant
    one (see below).

Dormant targets: a target whose qv_library() call says DORMANT is built and
tested, but the programs never make what it holds. It may use any target
below it; only other dormant targets (and tests, benchmarks and fuzz
targets) may use it: no other CMakeLists.txt under src/ names it, and no
source of another target includes its headers.

Namespaces: "namespaces core: QVLib" names the top-level namespaces that the
sources of a layer may declare things in. A block that holds only forward
declarations ("namespace Viewer { class QVTile; }") declares nothing and is
not checked; neither are anonymous namespaces, nor "std" and "boost", which
take specialisations of their own templates. A layer without such a line is
not checked.

Qt modules: a target's line names the Qt modules it may use as "qt:Module"
words ("qv_bridge_wrappers: qv_util qt:Core"). A target without any may use no
Qt at all, so the recorder's targets never see a Qt header. A target may use
only targets whose Qt modules it may use itself, since their headers reach it.
Links are read from "Qt6::Module" in qv_library(); includes of <QtModule/...>
name their module, and a bare <QClass> include is looked up in the Qt include
folder of the machine (when Qt is installed there).

Usage: check_layering.py [root]; root defaults to the repository.
"""
import os
import re
import sys


def read_table(path):
    """Returns (layers, order, allowed, layer_of, problems): layers maps a
    layer to its folder in declaration order, order lists the targets as the
    table lists them, allowed maps a target to the targets it may use,
    layer_of a target to its layer, and problems lists the faults of the
    table itself."""
    layers = {}
    order = []
    allowed = {}
    layer_of = {}
    qt_of = {}
    namespaces = {}
    problems = []
    headings = []
    current = None
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            where = f"cmake/layering.txt:{number}"
            m = re.fullmatch(r"layer\s+(\w+)\s*:\s*(\S+)", line)
            if m:
                if order:
                    problems.append(f"{where}: layer {m.group(1)} declared after the first target")
                layers[m.group(1)] = m.group(2).strip("/")
                continue
            m = re.fullmatch(r"namespaces\s+(\w+)\s*:(.*)", line)
            if m:
                if m.group(1) not in layers:
                    problems.append(f"{where}: namespaces of {m.group(1)}, which is no declared layer")
                namespaces[m.group(1)] = set(m.group(2).split())
                continue
            m = re.fullmatch(r"\[(\w+)\]", line)
            if m:
                current = m.group(1)
                if current not in layers:
                    problems.append(f"{where}: heading [{current}] names no declared layer")
                elif current in headings:
                    problems.append(f"{where}: heading [{current}] appears twice")
                headings.append(current)
                continue
            name, colon, deps = line.partition(":")
            name = name.strip()
            if not colon or not re.fullmatch(r"\w+", name):
                problems.append(f"{where}: not a 'target: uses...' line")
                continue
            if current is None:
                problems.append(f"{where}: {name} comes before any [layer] heading")
            if name in allowed:
                problems.append(f"{where}: {name} listed twice")
            order.append(name)
            words = deps.split()
            allowed[name] = {w for w in words if not w.startswith("qt:")}
            qt_of[name] = {w[3:] for w in words if w.startswith("qt:")}
            layer_of[name] = current
    declared_order = [l for l in layers if l in headings]
    if headings != declared_order:
        problems.append(f"cmake/layering.txt: layer headings {headings} are not in the order of the layers "
                        f"{list(layers)}")
    position = {t: i for i, t in enumerate(order)}
    for t in order:
        for d in sorted(allowed[t]):
            if d not in position:
                problems.append(f"{t}: may use {d}, which the table does not list")
            elif position[d] >= position[t]:
                problems.append(f"{t}: may use {d}, which the table lists later; a dependency comes first")
            elif not qt_of[d] <= qt_of[t]:
                problems.append(f"{t}: may use {d}, whose Qt modules {sorted(qt_of[d] - qt_of[t])} "
                                f"{t} may not use")
    return layers, order, allowed, layer_of, qt_of, namespaces, problems


QT_INCLUDE_ROOTS = ["/usr/include/x86_64-linux-gnu/qt6", "/usr/include/aarch64-linux-gnu/qt6",
                    "/usr/include/qt6"]


def qt_module_of_include(header, roots=None):
    """The Qt module an angle-bracket include names ("Widgets" for
    <QtWidgets/QWidget> or <QWidget>), or None when it is not a Qt header."""
    m = re.fullmatch(r"Qt(\w+)/.+", header)
    if m:
        return m.group(1)
    if not re.fullmatch(r"Q\w+", header):
        return None
    for root in QT_INCLUDE_ROOTS if roots is None else roots:
        if not os.path.isdir(root):
            continue
        for module in sorted(os.listdir(root)):
            if module.startswith("Qt") and os.path.isfile(os.path.join(root, module, header)):
                return module[2:]
    return None


def layer_of_folder(layers, rel):
    """The layer whose folder is the longest prefix of `rel`, or None."""
    best, best_len = None, -1
    for name, folder in layers.items():
        if (rel == folder or rel.startswith(folder + "/")) and len(folder) > best_len:
            best, best_len = name, len(folder)
    return best


# Namespaces any layer may open: specialisations of the libraries' templates.
LIBRARY_NAMESPACES = {"std", "boost"}


def without_comments_and_strings(text):
    """The text with comments removed and string and character literals
    emptied, so braces and words inside them do not count."""
    token = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'
                       + r"'(?:\\.|[^'\\\n])*'", re.S)
    return token.sub(lambda m: " " if m.group(0).startswith("/") else '""', text)


def top_level_namespaces(text):
    """The top-level namespaces that a source text declares something in:
    the first name of each namespace block opened outside any brace whose
    body holds more than forward declarations."""
    text = without_comments_and_strings(text)
    found = set()
    opener = re.compile(r"\bnamespace\s+([A-Za-z_]\w*)(?:\s*::\s*\w+)*\s*\{|\{|\}")
    depth = 0
    start = None
    name = None
    for m in opener.finditer(text):
        if m.group(0).startswith("namespace"):
            if depth == 0:
                name, start = m.group(1), m.end()
            depth += 1
        elif m.group(0) == "{":
            depth += 1
        else:
            depth = max(depth - 1, 0)
            if depth == 0 and name is not None:
                body = text[start:m.start()]
                # Forward declarations and the nested namespaces' own braces
                # go; a definition keeps its braces or its words.
                body = re.sub(r"\b(?:class|struct|union|enum(?:\s+class)?)\s+\w+(?:\s*:\s*[\w:]+)?\s*;", " ", body)
                body = re.sub(r"\bnamespace\s+[\w:\s]*\{|\}", " ", body)
                if body.strip(" \t\r\n;"):
                    found.add(name)
                name = None
    return found


def check(root):
    src = os.path.join(root, "src")
    layers, order, allowed, layer_of, qt_of, namespaces, errors = read_table(os.path.join(root, "cmake", "layering.txt"))

    targets = {}  # folder (relative to src) -> target
    declared = {}
    linked_qt = {}
    dormant = set()
    cmake_texts = {}  # folder (relative to src) -> CMakeLists.txt without comments
    lib_re = re.compile(r"qv_library\(\s*(\w+)([^)]*)\)", re.S)
    for dirpath, _, files in sorted(os.walk(src)):
        if "CMakeLists.txt" not in files:
            continue
        text = open(os.path.join(dirpath, "CMakeLists.txt")).read()
        rel = os.path.relpath(dirpath, src)
        cmake_texts[rel] = re.sub(r"#[^\n]*", "", text)
        m = lib_re.search(text)
        if not m:
            continue
        if re.search(r"\bDORMANT\b", m.group(2)):
            dormant.add(m.group(1))
        if re.search(r"\.\./|\$\{(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}", text):
            errors.append(f"{m.group(1)}: src/{rel}/CMakeLists.txt names a path outside its folder; "
                          "a target's sources lie in its own folder")
        targets[rel] = m.group(1)
        declared[m.group(1)] = set(re.findall(r"\bqv_\w+", m.group(2)))
        linked_qt[m.group(1)] = set(re.findall(r"\bQt6::(\w+)", m.group(2)))

    for rel, t in sorted(targets.items()):
        if t not in allowed:
            errors.append(f"{t}: not in cmake/layering.txt; add it under its layer with the targets it may use")
            continue
        extra = declared[t] - allowed[t]
        if extra:
            errors.append(f"{t}: declares {sorted(extra)}, which cmake/layering.txt does not allow")
        extra_qt = linked_qt[t] - qt_of[t]
        if extra_qt:
            errors.append(f"{t}: links Qt {sorted(extra_qt)}, which cmake/layering.txt does not allow")
        want = layer_of.get(t)
        found = layer_of_folder(layers, rel)
        if want in layers and found != want:
            errors.append(f"{t}: lies in src/{rel}, outside its layer {want}'s folder src/{layers[want]}"
                          + (f" (that folder is layer {found}'s)" if found else ""))

    for rel, text in sorted(cmake_texts.items()):
        if targets.get(rel) in dormant:
            continue
        for d in sorted(dormant & set(re.findall(r"\bqv_\w+", text))):
            errors.append(f"src/{rel}/CMakeLists.txt: names {d}, which is dormant; only dormant targets "
                          "and tests may use it")

    for t in order:
        if t not in declared:
            errors.append(f"{t}: listed in cmake/layering.txt, but no folder under src/ defines it")

    def closure(t, seen=None):
        seen = set() if seen is None else seen
        for d in allowed.get(t, ()):
            if d not in seen:
                seen.add(d)
                closure(d, seen)
        return seen

    def owner(rel_path):
        d = os.path.dirname(rel_path)
        while d:
            if d in targets:
                return targets[d]
            d = os.path.dirname(d)
        return targets.get("", None)

    inc_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    sys_inc_re = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)
    for rel_dir, t in sorted(targets.items()):
        reach = closure(t) | {t}
        for dirpath, _, files in sorted(os.walk(os.path.join(src, rel_dir))):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".inc")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, src)
                if owner(rel) != t:
                    continue  # a nested target of its own
                text = open(path, errors="replace").read()
                for inc in sys_inc_re.findall(text):
                    module = qt_module_of_include(inc)
                    if module is not None and module not in qt_of.get(t, set()):
                        errors.append(f"{rel}: includes <{inc}> of Qt {module}, which {t} may not use")
                for inc in inc_re.findall(text):
                    if not os.path.exists(os.path.join(src, inc)):
                        continue  # a header beside the file or from outside src/
                    o = owner(inc)
                    if o is not None and o not in reach:
                        errors.append(f"{rel}: includes {inc} of {o}, which {t} may not use")
                    elif o in dormant and t not in dormant:
                        errors.append(f"{rel}: includes {inc} of {o}, which is dormant; only dormant targets "
                                      "and tests may use it")
    for dirpath, _, files in sorted(os.walk(src)):
        layer = layer_of_folder(layers, os.path.relpath(dirpath, src))
        if layer not in namespaces:
            continue
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".inc")):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), src)
            text = open(os.path.join(dirpath, name), errors="replace").read()
            for ns in sorted(top_level_namespaces(text) - namespaces[layer] - LIBRARY_NAMESPACES):
                errors.append(f"{rel}: declares in namespace {ns}, which layer {layer} does not use "
                              f"(its namespaces: {' '.join(sorted(namespaces[layer]))})")
    return targets, errors


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    targets, errors = check(root)
    for e in errors:
        print(e)
    if errors:
        print(f"layering: {len(errors)} wrong arrow(s) or place(s)")
        return 1
    print(f"layering: {len(targets)} targets follow cmake/layering.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
