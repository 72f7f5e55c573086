#!/usr/bin/python3
"""The process-state check on small trees of its own: the viewer's folders
pass with state that is handed down and fail, naming the line, on each kind
of process-wide place; the recorder's rules hold as before."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_process_state.py")

# Viewer code that keeps nothing process-wide: constants, static functions,
# objects handed down, locals.
SOUND_VIEWER = {
    "src/viewer/context/Context.h": """#pragma once
#include <memory>
namespace Viewer {
constexpr int kLimit = 4;
const char* const kName = "name";
struct Context {
    static constexpr int kCount = 2;
    static const int kTable[2];
    static bool isValid(int value);
    static Context make();
    static const Context& empty();
    int value = 0;
};
class Tile {
  public:
    explicit Tile(Context& context) : context_(context) {}
    static std::unique_ptr<Tile> create(Context& context);
  private:
    Context& context_;
};
}  // namespace Viewer
""",
    "src/ui/tiles/Tile.cpp": """#include "viewer/context/Context.h"
namespace Ui {
namespace {
const QString kKey = QStringLiteral("key");
constexpr double kSeconds = 2.0;
int helper(int value) {
    static const int kSquares[] = {0, 1, 4};
    int total = value;  // a local
    return total + kSquares[1];
}
}  // namespace
void Tile::start() {
    static_assert(sizeof(int) == 4);
    auto count = static_cast<int>(context_.value);
    // static Old* old = new Old;  (a comment)
    const char* text = "static int x = 0;";
}
}  // namespace Ui
""",
}


def run_checker(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        result = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return result.returncode, result.stdout


class CheckProcessStateViewer(unittest.TestCase):
    def test_sound_viewer_code_passes(self):
        status, out = run_checker(SOUND_VIEWER)
        self.assertEqual(status, 0, out)
        self.assertEqual(out, "")

    def test_each_kind_of_process_wide_place_in_the_viewers_folders_fails(self):
        cases = [
            ("a function-local static", "src/viewer/support/Folder.cpp",
             "QString& folder() {\n    static QString* folder = new QString;\n    return *folder;\n}\n", 2,
             "a mutable static"),
            ("a static data member", "src/ui/tiles/Timeline.h",
             "class Timeline {\n  private:\n    static inline double secondsPerCell_ = 1.0;\n};\n", 3,
             "a mutable static"),
            ("a global in an unnamed namespace", "src/ui/imageview/View.cpp",
             "namespace Ui {\nnamespace {\nstd::atomic<bool> gFits{false};\n}  // namespace\n}  // namespace Ui\n",
             3, "a mutable global"),
            ("a global pointer", "src/ui/app/App.cpp", "App* g_app = nullptr;\n", 1, "a mutable global"),
            ("an accessor of a shared instance", "src/platform/core/Centre.h",
             "class Centre {\n  public:\n    static Centre& defaultOne();\n};\n", 3, "an accessor of a shared instance"),
            ("a thread-local", "src/bridge/loaders/Pool.cpp", "thread_local Pool* tPool = nullptr;\n", 1,
             "per-thread state"),
            ("the default clock", "src/bridge/loaders/Loader.cpp",
             "Loader::Loader(Clock clock) : clock_(clock ? clock : QVLib::defaultClock()) {}\n", 1,
             "the clock is the viewer context's"),
            ("the process's application record", "src/ui/app/About.cpp",
             "void About::show() {\n    const Viewer::AppInformation info;\n}\n", 2,
             "the application record is the viewer context's"),
            ("the core's application record", "src/viewer/log/Report.cpp",
             "QString name() {\n    return QVLib::AppInfo::getFriendlyName();\n}\n", 2,
             "the application record is the viewer context's"),
            ("the log's state kept for the whole process", "src/viewer/log/Logger.cpp",
             "State& state() {\n    static State* s = new State();\n    return *s;\n}\n", 2, "a mutable static"),
            ("a viewer class pointing the core's log", "src/ui/app/ProgramLog.cpp",
             "void install(Viewer::Logger& log) {\n    QVLib::setLogSink(log.sink());\n}\n", 2,
             "the log's sink is the viewer context's"),
            ("a removed accessor coming back", "src/ui/preferences/Sheet.cpp",
             "void post() {\n    Platform::NotificationCenter::defaultCenter().post(name);\n}\n", 2,
             "the notification centre"),
        ]
        for name, path, text, line, reason in cases:
            with self.subTest(name):
                files = dict(SOUND_VIEWER)
                files[path] = text
                status, out = run_checker(files)
                self.assertEqual(status, 1, out)
                self.assertIn(f"{path}:{line}: ", out)
                self.assertIn(reason, out)
                self.assertEqual(len(out.splitlines()), 1, out)

    def test_places_that_are_the_processes_by_nature_pass_only_where_listed(self):
        files = dict(SOUND_VIEWER)
        files["src/bridge/loaders/QVUdpSocket.cpp"] = "namespace {\nstd::atomic<int> evenPortCounter{5000};\n}\n"
        files["src/ui/app/program/main.cpp"] = (
            "namespace {\nint g_signalPipe[2] = {-1, -1};\n}\n"
            "int main() {\n    QVLib::setLogSink(context.log->sink());\n}\n")
        status, out = run_checker(files)
        self.assertEqual(status, 0, out)
        # The same counter elsewhere is a place of its own.
        files["src/bridge/loaders/Other.cpp"] = "namespace {\nstd::atomic<int> evenPortCounter{5000};\n}\n"
        status, out = run_checker(files)
        self.assertEqual(status, 1, out)
        self.assertIn("src/bridge/loaders/Other.cpp:2: ", out)

    def test_the_recorders_folders_keep_their_own_rules(self):
        files = dict(SOUND_VIEWER)
        # A constant table's lazy static in the recorder is not a viewer place...
        files["src/recorder/Tables.cpp"] = "const Table& table() {\n    static Table t = build();\n    return t;\n}\n"
        status, out = run_checker(files)
        self.assertEqual(status, 0, out)
        # ...but the runtime's objects are still refused there.
        files["src/recorder/Backup.cpp"] = "void f() { DBBackupThread::instance().start(); }\n"
        status, out = run_checker(files)
        self.assertEqual(status, 1, out)
        self.assertIn("src/recorder/Backup.cpp:1: the backup thread belongs to the runtime", out)


if __name__ == "__main__":
    unittest.main()
