#include "QVLib/Util/LogLevel.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Util/LogSink.h"
#include "QVLib/Util/ThreadName.h"
#include "support/LogCapture.h"

namespace QVLib {
namespace {

using std::chrono::system_clock;

// 2024-03-05 07:08:09 UTC
const system_clock::time_point kFixedTime = system_clock::from_time_t(1709622489);

struct LevelledCall {
    LogLevel level;
    LogTag tag;
    std::string message;
    std::string comment;
};

// Records level and tag as they reach a levelled sink.
class LevelledCapture : public ILevelledLogSink {
  public:
    void write(LogLevel level, LogTag tag, const char*, int, const char* message,
               const char* comment) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({level, tag, message ? message : "(null)", comment ? comment : "(null)"});
    }
    void write(const char*, int, const char* message, const char* comment) override {
        std::lock_guard<std::mutex> lock(mutex_);
        plain_.push_back(std::string(message ? message : "(null)") + " + " + (comment ? comment : "(null)"));
    }
    std::vector<LevelledCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<std::string> plain() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return plain_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<LevelledCall> calls_;
    std::vector<std::string> plain_;
};

struct LevelCase {
    LogLevel level;
    LogTag tag;
    const char* line;  // the default sink's text
};

// Each level and tag reaches a levelled sink as it was called and is shown in
// the default sink's line between the date and the file name.
TEST(LogLevels, LevelsAndTagsReachTheSinkAndTheLine) {
    const LevelCase cases[] = {
        {LogLevel::Error, LogTag::Viewer, "2024-03-05 07:08:09 +0000 error [viewer] Display.cpp(12): m + c"},
        {LogLevel::Warning, LogTag::Bridge,
         "2024-03-05 07:08:09 +0000 warning [bridge] Display.cpp(12): m + c"},
        {LogLevel::Info, LogTag::Tiles, "2024-03-05 07:08:09 +0000 info [tiles] Display.cpp(12): m + c"},
        {LogLevel::Debug, LogTag::Platform,
         "2024-03-05 07:08:09 +0000 debug [platform] Display.cpp(12): m + c"},
        {LogLevel::Info, LogTag::Audio, "2024-03-05 07:08:09 +0000 info [audio] Display.cpp(12): m + c"},
        {LogLevel::Error, LogTag::None, "2024-03-05 07:08:09 +0000 error Display.cpp(12): m + c"},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.line);
        auto capture = std::make_shared<LevelledCapture>();
        setLogSink(capture);
        logAt(c.level, c.tag, "/src/viewer/display/Display.cpp", 12, "m", "c");
        setLogSink(nullptr);
        const auto calls = capture->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].level, c.level);
        EXPECT_EQ(calls[0].tag, c.tag);
        EXPECT_EQ(calls[0].message, "m");
        EXPECT_EQ(calls[0].comment, "c");
        EXPECT_EQ(DefaultLogSink::formatLine(kFixedTime, c.level, c.tag, "/src/viewer/display/Display.cpp",
                                             12, "m", "c"),
                  c.line);
    }
}

// The shortcuts log at their own level; a comment may be a number, a string
// or absent.
TEST(LogLevels, ShortcutsCarryTheirLevelAndComment) {
    auto capture = std::make_shared<LevelledCapture>();
    setLogSink(capture);
    const std::string text = "camera 2";
    logError(LogTag::Viewer, "f.cpp", 1, "e", text);
    logWarning(LogTag::Ui, "f.cpp", 2, std::string("w"), 42);
    logInfo(LogTag::Service, "f.cpp", 3, "READY", static_cast<const char*>(nullptr));
    logDebug(LogTag::Video, "f.cpp", 4, std::string_view("d"), std::size_t{7});
    // QVLib::logError without a tag reaches a levelled sink as it always did.
    QVLib::logError("f.cpp", 5, "plain", "old");
    setLogSink(nullptr);
    const auto calls = capture->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].level, LogLevel::Error);
    EXPECT_EQ(calls[0].comment, "camera 2");
    EXPECT_EQ(calls[1].level, LogLevel::Warning);
    EXPECT_EQ(calls[1].tag, LogTag::Ui);
    EXPECT_EQ(calls[1].comment, "42");
    EXPECT_EQ(calls[2].level, LogLevel::Info);
    EXPECT_EQ(calls[2].comment, "(null)");
    EXPECT_EQ(calls[3].level, LogLevel::Debug);
    EXPECT_EQ(calls[3].comment, "7");
    EXPECT_EQ(capture->plain(), std::vector<std::string>{"plain + old"});
}

// A sink that knows nothing of levels gets the line as logError passed it,
// and no debug line (logDebug never reached it).
TEST(LogLevels, APlainSinkGetsTheLineWithoutDebug) {
    Testing::ScopedLogCapture capture;
    logInfo(LogTag::Viewer, "f.cpp", 1, "display 0x0 200x100, ori 0", "");
    logDebug(LogTag::Viewer, "f.cpp", 2, "detail", "");
    logWarning(LogTag::Platform, "f.cpp", 3, "the settings file is damaged", "/x");
    const auto calls = capture.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].message, "display 0x0 200x100, ori 0");
    EXPECT_EQ(calls[1].message, "the settings file is damaged");
    EXPECT_EQ(calls[1].comment, "/x");
}

// The default sink keeps info and above, in memory and in the system log;
// untagged logError lines keep the recorder's format.
TEST(LogLevels, TheDefaultSinkDropsDebugUnlessAsked) {
    std::vector<std::string> written;
    auto sink = std::make_shared<DefaultLogSink>([] { return kFixedTime; },
                                                 [&](const std::string& line) { written.push_back(line); });
    setLogSink(sink);
    logDebug(LogTag::Viewer, "a/D.cpp", 1, "hidden", "");
    logInfo(LogTag::Viewer, "a/I.cpp", 2, "READY", "6.49");
    QVLib::logError("a/E.cpp", 3, "connect failed", "111:Connection refused");
    sink->setMinimumLevel(LogLevel::Debug);
    logDebug(LogTag::Viewer, "a/D.cpp", 4, "shown", "");
    sink->setMinimumLevel(LogLevel::Error);
    logWarning(LogTag::Viewer, "a/W.cpp", 5, "dropped", "");
    logError(LogTag::Viewer, "a/E.cpp", 6, "kept", "");
    setLogSink(nullptr);
    const std::vector<std::string> expected = {
        "2024-03-05 07:08:09 +0000 info [viewer] I.cpp(2): READY + 6.49",
        "2024-03-05 07:08:09 +0000 E.cpp(3): connect failed + 111:Connection refused",
        "2024-03-05 07:08:09 +0000 debug [viewer] D.cpp(4): shown + ",
        "2024-03-05 07:08:09 +0000 error [viewer] E.cpp(6): kept + ",
    };
    EXPECT_EQ(sink->recentLines(), expected);
    EXPECT_EQ(written, expected);
}

TEST(LogLevels, EveryTagHasAShortName) {
    for (LogTag tag :
         {LogTag::Service, LogTag::Viewer, LogTag::Bridge, LogTag::Ui, LogTag::Tiles, LogTag::Document,
          LogTag::Events, LogTag::Devices, LogTag::Video, LogTag::Platform, LogTag::Audio}) {
        const std::string name = logTagName(tag);
        EXPECT_FALSE(name.empty());
        EXPECT_LE(name.size(), 8u) << name;
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << name;
    }
    EXPECT_STREQ(logTagName(LogTag::None), "");
}

// The name as the kernel shows it for the calling thread.
std::string kernelName() {
    std::ifstream in("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(ThreadNames, ANameIsCutToWhatTheKernelKeeps) {
    struct Case {
        const char* given;
        const char* shown;
    } cases[] = {
        {"qv-test", "qv-test"},
        {"qv-exactly-15ch", "qv-exactly-15ch"},
        {"qv-a-much-longer-name", "qv-a-much-longe"},
    };
    for (const Case& c : cases) {
        std::string seen, kernel;
        std::thread([&] {
            nameThisThread(c.given);
            seen = currentThreadName();
            kernel = kernelName();
        }).join();
        EXPECT_EQ(seen, c.shown);
        EXPECT_EQ(kernel, c.shown);
    }
}

}  // namespace
}  // namespace QVLib
