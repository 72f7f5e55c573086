#!/usr/bin/python3
"""The layering check on a small tree of its own: a sound tree passes, and
each kind of wrong arrow or misplaced target fails with a message naming it."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layering.py")

TABLE = """\
layer core: lib
layer net: lib/net
layer app: app

[core]
qv_a:
qv_b: qv_a
[net]
qv_n: qv_b
[app]
qv_top: qv_n qv_a
"""

# folder under src/ -> (CMakeLists.txt, {file: text})
TREE = {
    "lib/a": ("qv_library(qv_a)", {"A.h": "#pragma once\n"}),
    "lib/b": ("qv_library(qv_b PUBLIC_DEPS qv_a)", {"B.cpp": '#include "lib/a/A.h"\n'}),
    "lib/net": ("qv_library(qv_n DEPS qv_b)", {"N.h": '#include "lib/b/B.h"\n#include <vector>\n'}),
    "app/top": ("qv_library(qv_top DEPS qv_n qv_a)", {"Top.cpp": '#include "lib/net/N.h"\n#include "lib/a/A.h"\n'}),
}


class CheckLayering(unittest.TestCase):
    def run_checker(self, table=TABLE, tree=None, moves=()):
        tree = dict(TREE if tree is None else tree)
        for old, new in moves:
            tree[new] = tree.pop(old)
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "cmake"))
            with open(os.path.join(root, "cmake", "layering.txt"), "w") as f:
                f.write(table)
            for folder, (cmake, files) in tree.items():
                d = os.path.join(root, "src", folder)
                os.makedirs(d)
                with open(os.path.join(d, "CMakeLists.txt"), "w") as f:
                    f.write(cmake + "\n")
                for name, text in files.items():
                    with open(os.path.join(d, name), "w") as f:
                        f.write(text)
            # lib/b/B.h is included by N.h; make it exist so the include counts.
            b = os.path.join(root, "src", "lib", "b")
            if os.path.isdir(b):
                open(os.path.join(b, "B.h"), "w").close()
            return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)

    def test_sound_tree_passes(self):
        r = self.run_checker()
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("4 targets follow", r.stdout)

    def test_table_faults(self):
        cases = [
            # (what, table, expected message part)
            ("dependency listed later", TABLE.replace("qv_a:\nqv_b: qv_a", "qv_a: qv_b\nqv_b:"), "qv_a: may use qv_b, which the table lists later"),
            ("dependency on itself", TABLE.replace("qv_b: qv_a", "qv_b: qv_a qv_b"),
             "qv_b: may use qv_b, which the table lists later"),
            ("unknown dependency", TABLE.replace("qv_b: qv_a", "qv_b: qv_a qv_gone"),
             "qv_b: may use qv_gone, which the table does not list"),
            ("target listed twice", TABLE + "qv_a:\n", "qv_a listed twice"),
            ("heading without layer", TABLE.replace("[net]", "[network]"), "heading [network] names no declared layer"),
            ("headings out of order", TABLE.replace("[core]\nqv_a:\nqv_b: qv_a\n", "")
             .replace("[app]\n", "[app]\nqv_a:\nqv_b: qv_a\n[core]\n"), "are not in the order of the layers"),
            ("target outside a heading", "layer core: lib\nqv_a:\n", "qv_a comes before any [layer] heading"),
            ("layer after targets", TABLE + "layer late: late\n", "layer late declared after the first target"),
        ]
        for what, table, message in cases:
            with self.subTest(what):
                r = self.run_checker(table=table)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(message, r.stdout)

    def test_tree_faults(self):
        tree_with = lambda folder, cmake=None, files=None: {
            **TREE, folder: (cmake or TREE[folder][0], files if files is not None else TREE[folder][1])}
        cases = [
            ("core target inside the net layer's folder", dict(moves=[("lib/b", "lib/net/b")]),
             "qv_b: lies in src/lib/net/b, outside its layer core's folder src/lib (that folder is layer net's)"),
            ("net target in the app folder", dict(moves=[("lib/net", "app/net")]),
             "qv_n: lies in src/app/net, outside its layer net's folder src/lib/net"),
            ("target in no layer's folder", dict(moves=[("app/top", "misc/top")]),
             "qv_top: lies in src/misc/top, outside its layer app's folder src/app"),
            ("sources taken from outside the folder",
             dict(tree=tree_with("lib/a", cmake="qv_library(qv_a SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/../x.cpp)")),
             "qv_a: src/lib/a/CMakeLists.txt names a path outside its folder"),
            ("table entry without a target", dict(tree={k: v for k, v in TREE.items() if k != "app/top"}),
             "qv_top: listed in cmake/layering.txt, but no folder under src/ defines it"),
            ("target missing from the table", dict(tree={**TREE, "lib/c": ("qv_library(qv_c)", {})}),
             "qv_c: not in cmake/layering.txt"),
            ("declared dependency the table forbids",
             dict(tree=tree_with("lib/net", cmake="qv_library(qv_n DEPS qv_b qv_top)")),
             "qv_n: declares ['qv_top'], which cmake/layering.txt does not allow"),
            ("include pointing up", dict(tree=tree_with("lib/a", files={"A.h": '#include "lib/net/N.h"\n'})),
             "lib/a/A.h: includes lib/net/N.h of qv_n, which qv_a may not use"),
        ]
        for what, kwargs, message in cases:
            with self.subTest(what):
                r = self.run_checker(**kwargs)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(message, r.stdout)

    def test_dormant_targets(self):
        # qv_d and qv_d2 are dormant: they may use what lies below them, and
        # only dormant targets may use them, even where the table would allow it.
        table = (TABLE.replace("qv_n: qv_b\n", "qv_n: qv_b\nqv_d: qv_n\nqv_d2: qv_d\n")
                 .replace("qv_top: qv_n qv_a", "qv_top: qv_n qv_a qv_d"))
        tree = {**TREE,
                "lib/net/d": ("qv_library(qv_d DORMANT PUBLIC_DEPS qv_n)", {"D.h": '#include "lib/net/N.h"\n'}),
                "lib/net/d2": ("qv_library(qv_d2 DORMANT DEPS qv_d)", {"D2.cpp": '#include "lib/net/d/D.h"\n'}),
                "app/prog": ("# a comment may name qv_d2\nadd_executable(prog main.cpp)\n"
                             "target_link_libraries(prog PRIVATE qv_top)", {})}
        r = self.run_checker(table=table, tree=tree)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("6 targets follow", r.stdout)
        cases = [
            ("live target declares a dormant one",
             {**tree, "app/top": ("qv_library(qv_top DEPS qv_n qv_a qv_d)", TREE["app/top"][1])},
             "src/app/top/CMakeLists.txt: names qv_d, which is dormant"),
            ("live source includes a dormant header",
             {**tree, "app/top": (TREE["app/top"][0], {"Top.cpp": '#include "lib/net/d/D.h"\n'})},
             "app/top/Top.cpp: includes lib/net/d/D.h of qv_d, which is dormant"),
            ("program links a dormant target",
             {**tree, "app/prog": ("add_executable(prog main.cpp)\ntarget_link_libraries(prog PRIVATE qv_top qv_d2)", {})},
             "src/app/prog/CMakeLists.txt: names qv_d2, which is dormant"),
        ]
        for what, faulty, message in cases:
            with self.subTest(what):
                r = self.run_checker(table=table, tree=faulty)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(message, r.stdout)

    def test_qt_modules(self):
        # A Qt-free core, a Core-only model and a Widgets user interface.
        table = TABLE.replace("layer app: app\n", "layer app: app\nlayer ui: ui\n") + "[ui]\nqv_model: qv_a qt:Core\nqv_view: qv_model qt:Core qt:Widgets\n"
        tree = {**TREE,
                "ui/model": ("qv_library(qv_model PUBLIC_DEPS qv_a Qt6::Core)",
                             {"M.h": "#include <QtCore/QObject>\n#include <vector>\n"}),
                "ui/view": ("qv_library(qv_view DEPS qv_model Qt6::Widgets)",
                            {"V.cpp": "#include <QtWidgets/QWidget>\n"})}
        r = self.run_checker(table=table, tree=tree)
        self.assertEqual(r.returncode, 0, r.stdout)
        with_file = lambda folder, cmake, text: {**tree, folder: (cmake, {"X.cpp": text})}
        cases = [
            ("Qt header in a Qt-free target", table, with_file("lib/a", "qv_library(qv_a)", "#include <QtCore/QString>\n"),
             "lib/a/X.cpp: includes <QtCore/QString> of Qt Core, which qv_a may not use"),
            ("Widgets header in a Core-only target", table,
             with_file("ui/model", "qv_library(qv_model PUBLIC_DEPS qv_a Qt6::Core)", "#include <QtWidgets/QDialog>\n"),
             "ui/model/X.cpp: includes <QtWidgets/QDialog> of Qt Widgets, which qv_model may not use"),
            ("Widgets linked by a Core-only target", table,
             with_file("ui/model", "qv_library(qv_model PUBLIC_DEPS qv_a Qt6::Widgets)", ""),
             "qv_model: links Qt ['Widgets'], which cmake/layering.txt does not allow"),
            ("a Core-only target allowed a Widgets target", table + "qv_late: qv_view qt:Core\n",
             {**tree, "ui/late": ("qv_library(qv_late DEPS qv_view)", {})},
             "qv_late: may use qv_view, whose Qt modules ['Widgets'] qv_late may not use"),
        ]
        for what, t, tr, message in cases:
            with self.subTest(what):
                r = self.run_checker(table=t, tree=tr)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(message, r.stdout)

    def test_namespaces(self):
        # The core and net layers declare in Lib, the app layer in App too.
        table = TABLE.replace("\n[core]", "namespaces core: Lib\nnamespaces net: Lib\nnamespaces app: App Lib\n\n[core]")
        with_files = lambda folder, files: {**TREE, folder: (TREE[folder][0], files)}
        sound = {
            "A.h": "#pragma once\nnamespace Lib::Util {\nint f();\n}\n",
            # Forward declarations only: nothing is declared in App.
            "B.h": "namespace App {\nclass Window;\nstruct Item;\nenum class Mode : int;\n}\n"
                   "namespace Lib {\nclass Window;\n}\n",
            # Specialisations, anonymous namespaces, and words in comments
            # and strings.
            "C.cpp": "namespace std {\ntemplate <> struct hash<int> {};\n}\nnamespace {\nint g;\n}\n"
                     "// namespace Other { int x; }\nconst char* s = \"namespace Other { int y; }\";\n"
                     "/* namespace Other {\nint z; } */\n",
        }
        r = self.run_checker(table=table, tree=with_files("lib/a", sound))
        self.assertEqual(r.returncode, 0, r.stdout)
        r = self.run_checker(table=table, tree=with_files("app/top", {"T.cpp": "namespace App {\nint h;\n}\n"}))
        self.assertEqual(r.returncode, 0, r.stdout)
        cases = [
            ("the app's namespace in the core", "lib/a", {"A.h": "namespace App {\nint f();\n}\n"},
             "lib/a/A.h: declares in namespace App, which layer core does not use (its namespaces: Lib)"),
            ("a bare namespace beside the layer's", "lib/net", {"N.h": "namespace Server::Http {\nclass Request {};\n}\n"},
             "lib/net/N.h: declares in namespace Server, which layer net does not use"),
            ("a declaration after forward declarations", "lib/a",
             {"A.h": "namespace App {\nclass Window;\nvoid show(Window&);\n}\n"},
             "lib/a/A.h: declares in namespace App"),
        ]
        for what, folder, files, message in cases:
            with self.subTest(what):
                r = self.run_checker(table=table, tree=with_files(folder, files))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(message, r.stdout)
        r = self.run_checker(table=table.replace("namespaces app:", "namespaces apps:"))
        self.assertIn("namespaces of apps, which is no declared layer", r.stdout)


if __name__ == "__main__":
    unittest.main()
