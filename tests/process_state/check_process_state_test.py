#!/usr/bin/python3
"""The process-state check on small trees of its own: the viewer's, the core
library's and the recorder's folders pass with state that is handed down and
fail, naming the line, on each kind of process-wide place; what is the
process's by nature passes only in the file its entry names."""
import os
import re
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


def check_each_case_fails_alone(test, sound, cases):
    """Each case (name, path, text, line, reason) added to the sound tree fails
    the check with one finding, on its line and for its reason."""
    for name, path, text, line, reason in cases:
        with test.subTest(name):
            files = dict(sound)
            files[path] = text
            status, out = run_checker(files)
            test.assertEqual(status, 1, out)
            test.assertIn(f"{path}:{line}: ", out)
            test.assertIn(reason, out)
            test.assertEqual(len(out.splitlines()), 1, out)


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
        check_each_case_fails_alone(self, SOUND_VIEWER, cases)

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

    def test_the_recorders_runtime_objects_are_refused_anywhere(self):
        files = dict(SOUND_VIEWER)
        files["src/recorder/Backup.cpp"] = "void f() { DBBackupThread::instance().start(); }\n"
        status, out = run_checker(files)
        self.assertEqual(status, 1, out)
        self.assertIn("src/recorder/Backup.cpp:1: the backup thread belongs to the runtime", out)


# Core and recorder code that keeps nothing process-wide, and uses what the
# viewer's context rules forbid the viewer (the core defines those things).
SOUND_CORE = {
    "src/recorder/Database/Catalogue.h": """#pragma once
#include <mutex>
namespace QVLib {
class Catalogue {
  private:
    std::recursive_mutex mutex_;
    static constexpr int kPages = 256;
};
}  // namespace QVLib
""",
    "src/recorder/Tables.cpp": "const Table& table() {\n    static const Table t = build();\n    return t;\n}\n",
    "src/QVLib/Util/Log.cpp": "void setLogSink(std::shared_ptr<ILogSink> sink) {\n    store(sink);\n}\n",
    "src/QVLib/Network/Files.cpp": "std::string f() {\n    return AppInfo::getBundleName();\n}\n",
}


class CheckProcessStateCore(unittest.TestCase):
    def test_sound_core_and_recorder_code_passes(self):
        status, out = run_checker(SOUND_CORE)
        self.assertEqual(status, 0, out)

    def test_each_kind_of_process_wide_place_in_the_core_and_the_recorder_fails(self):
        cases = [
            ("a catalogue lock kept for the process", "src/recorder/Database/Database.cpp",
             "std::recursive_mutex& catalogueMutex() {\n    static std::recursive_mutex m;\n    return m;\n}\n", 2,
             "a mutable static"),
            ("a lock local to one operation", "src/recorder/Database/Database.cpp",
             "int backupToFile() {\n    static std::mutex backupMutex;\n    return 0;\n}\n", 2, "a mutable static"),
            ("a global counter", "src/QVLib/Network/Ids.cpp",
             "namespace {\nstd::atomic<int> gNextId{0};\n}  // namespace\n", 2, "a mutable global"),
            ("a static data member", "src/QVLib/Util/Cache.h",
             "class Cache {\n    static inline int hits_ = 0;\n};\n", 2, "a mutable static"),
            ("a thread-local", "src/recorder/MovieFiles/Writer.cpp",
             "uint8_t* buffer() {\n    thread_local uint8_t* b = nullptr;\n    return b;\n}\n", 2,
             "per-thread state"),
            ("an accessor of a shared instance", "src/recorder/Recorder/Registry.h",
             "class Registry {\n  public:\n    static Registry& shared();\n};\n", 3,
             "an accessor of a shared instance"),
        ]
        check_each_case_fails_alone(self, SOUND_CORE, cases)

    def test_places_that_are_the_processes_by_nature_pass_only_where_listed(self):
        counter = "class UdpSocket {\n    static std::atomic<int> lastAutoPort_;\n};\n"
        once = "void setUp() {\n    static std::once_flag once;\n}\n"
        files = dict(SOUND_CORE)
        files["src/QVLib/Network/RTP/UdpSocket.h"] = counter
        files["src/recorder/Database/Database.cpp"] = once
        status, out = run_checker(files)
        self.assertEqual(status, 0, out)
        # The same lines in other files are places of their own.
        files["src/QVLib/Network/RTP/OtherSocket.h"] = counter
        files["src/recorder/Database/DBEvent.cpp"] = once
        status, out = run_checker(files)
        self.assertEqual(status, 1, out)
        self.assertIn("src/QVLib/Network/RTP/OtherSocket.h:2: ", out)
        self.assertIn("src/recorder/Database/DBEvent.cpp:2: ", out)
        self.assertEqual(len(out.splitlines()), 2, out)

    def test_every_allowed_place_is_still_in_the_tree(self):
        # An entry whose place has gone would let the place come back unseen.
        sys.path.insert(0, os.path.dirname(CHECKER))
        import check_process_state

        root = os.path.join(os.path.dirname(CHECKER), "..")
        for path, pattern, _ in check_process_state.CORE_ALLOWED + check_process_state.VIEWER_ALLOWED:
            with self.subTest(path=path, pattern=pattern):
                with open(os.path.join(root, path), encoding="utf-8") as source:
                    text = source.read()
                self.assertTrue(any(re.search(pattern, line) for line in text.splitlines()))


if __name__ == "__main__":
    unittest.main()
