#!/usr/bin/python3
"""Checks the library targets under src/ against the allowed-dependencies table.

Each folder under src/ with a CMakeLists.txt that calls qv_library() is one
target. The check fails when
  - a target is missing from the table,
  - a target declares a qv_ dependency the table does not allow, or
  - a source file includes a header of a target that its own target cannot
    reach through the allowed dependencies.
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
src = os.path.join(root, "src")
table_path = os.path.join(root, "cmake", "layering.txt")

allowed = {}
with open(table_path) as f:
    for line in f:
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, _, deps = line.partition(":")
        allowed[name.strip()] = set(deps.split())

targets = {}  # folder (relative to src) -> target
declared = {}
lib_re = re.compile(r"qv_library\(\s*(\w+)([^)]*)\)", re.S)
for dirpath, _, files in os.walk(src):
    if "CMakeLists.txt" not in files:
        continue
    text = open(os.path.join(dirpath, "CMakeLists.txt")).read()
    m = lib_re.search(text)
    if not m:
        continue
    rel = os.path.relpath(dirpath, src)
    targets[rel] = m.group(1)
    declared[m.group(1)] = set(re.findall(r"\bqv_\w+", m.group(2)))

errors = []
for t in sorted(declared):
    if t not in allowed:
        errors.append(f"{t}: not in cmake/layering.txt; add it with the targets it may use")
        continue
    extra = declared[t] - allowed[t]
    if extra:
        errors.append(f"{t}: declares {sorted(extra)}, which cmake/layering.txt does not allow")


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
for rel_dir, t in targets.items():
    reach = closure(t) | {t}
    for dirpath, _, files in os.walk(os.path.join(src, rel_dir)):
        for name in files:
            if not name.endswith((".h", ".cpp", ".inc")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            if owner(rel) != t:
                continue  # a nested target of its own
            for inc in inc_re.findall(open(path, errors="replace").read()):
                if not os.path.exists(os.path.join(src, inc)):
                    continue  # a header beside the file or from outside src/
                o = owner(inc)
                if o is not None and o not in reach:
                    errors.append(f"{rel}: includes {inc} of {o}, which {t} may not use")

for e in errors:
    print(e)
if errors:
    print(f"layering: {len(errors)} wrong arrow(s)")
    sys.exit(1)
print(f"layering: {len(targets)} targets follow cmake/layering.txt")
