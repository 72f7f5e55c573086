#include "QVLib/Util/Log.h"

#include <cerrno>
#include <stdexcept>
#include <thread>

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "QVLib/Util/LogSink.h"

namespace QVLib {
namespace {

using std::chrono::system_clock;

// 2024-03-05 07:08:09 UTC
const system_clock::time_point kLogTime = system_clock::from_time_t(1709622489);

struct SinkFixture : ::testing::Test {
    std::vector<std::string> systemLog;
    std::shared_ptr<DefaultLogSink> sink = std::make_shared<DefaultLogSink>(
        [] { return kLogTime; }, [this](const std::string& line) { systemLog.push_back(line); });

    void SetUp() override { setLogSink(sink); }
    void TearDown() override { setLogSink(nullptr); }
};

TEST(LogLineFormat, DateShortFileLineMessageAndComment) {
    EXPECT_EQ(
        DefaultLogSink::formatLine(kLogTime, "/src/recorder/Recorder/QVRecorder.cpp", 149, "READY", "6.49"),
        "2024-03-05 07:08:09 +0000 QVRecorder.cpp(149): READY + 6.49");
    EXPECT_EQ(DefaultLogSink::formatLine(kLogTime, "Plain.cpp", -3, "", ""),
              "2024-03-05 07:08:09 +0000 Plain.cpp(-3):  + ");
    EXPECT_EQ(DefaultLogSink::formatLine(kLogTime, nullptr, 0, nullptr, nullptr),
              "2024-03-05 07:08:09 +0000 (null)(0): (null) + (null)");
    // Text that is not UTF-8 is shown as absent, valid UTF-8 passes.
    EXPECT_EQ(DefaultLogSink::formatLine(kLogTime, "a/b.cpp", 1, "bad \xC3(", "caf\xC3\xA9"),
              "2024-03-05 07:08:09 +0000 b.cpp(1): (null) + caf\xC3\xA9");
    EXPECT_EQ(
        DefaultLogSink::formatLine(kLogTime, "a/b.cpp", 1, "overlong \xC0\xAF", "surrogate \xED\xA0\x80"),
        "2024-03-05 07:08:09 +0000 b.cpp(1): (null) + (null)");
}

// A line break in a text cannot start a line of its own (nor forge one).
TEST(LogLineFormat, LineBreaksAreEscaped) {
    EXPECT_EQ(DefaultLogSink::formatLine(kLogTime, "a/b.cpp", 7, "reply\r\nHTTP/1.1 200",
                                         "x\n2024-03-05 07:08:09 +0000 Fake.cpp(1): READY + 1"),
              "2024-03-05 07:08:09 +0000 b.cpp(7): reply\\r\\nHTTP/1.1 200 + "
              "x\\n2024-03-05 07:08:09 +0000 Fake.cpp(1): READY + 1");
    std::vector<std::string> written;
    DefaultLogSink sink([] { return kLogTime; }, [&](const std::string& line) { written.push_back(line); });
    sink.write("f.cpp", 1, "a\nb", "c\rd");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].find_first_of("\r\n"), std::string::npos);
}

// A text from a client (a request path, a user name) cannot send a terminal
// command to the console or the log file: no control character is written
// raw, whatever its byte.
TEST(LogLineFormat, ControlCharactersAreEscaped) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"/x\x1b[2J\x1b]0;owned\x07", "/x\\x1b[2J\\x1b]0;owned\\x07"},
        {"tab\there", "tab\\there"},
        {"\x01\x08\x0b\x0c\x1f\x7f", "\\x01\\x08\\x0b\\x0c\\x1f\\x7f"},
        // C1 controls, as UTF-8: CSI (U+009B) and NEL (U+0085); U+00A0 is text.
        {"a\xC2\x9B"
         "2Jb\xC2\x85"
         "c\xC2\xA0",
         "a\\u009b2Jb\\u0085c\xC2\xA0"},
        {"caf\xC3\xA9 ~", "caf\xC3\xA9 ~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(DefaultLogSink::formatLine(kLogTime, "a/b.cpp", 2, c.text, c.text),
                  std::string("2024-03-05 07:08:09 +0000 b.cpp(2): ") + c.shown + " + " + c.shown);
    }
    // Every byte below 0x20 and DEL, through the sink that writes the lines.
    std::string all;
    for (int byte = 1; byte < 0x20; ++byte) all += static_cast<char>(byte);
    all += '\x7f';
    std::vector<std::string> written;
    DefaultLogSink sink([] { return kLogTime; }, [&](const std::string& line) { written.push_back(line); });
    sink.write("f.cpp", 1, all.c_str(), all.c_str());
    ASSERT_EQ(written.size(), 1u);
    for (const unsigned char c : written[0]) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << static_cast<int>(c);
}

TEST_F(SinkFixture, EveryOverloadReachesTheSinkAsText) {
    const std::string msg = "message";
    const std::runtime_error ex("boom");
    const boost::system::error_code refused(ECONNREFUSED, boost::system::system_category());
    const char* nullText = nullptr;

    logError("x/F.cpp", 1, msg, "c-string");
    logError("x/F.cpp", 2, msg, std::string("string"));
    logError("x/F.cpp", 3, msg, -1);
    logError("x/F.cpp", 4, "msg", "c-string");
    logError("x/F.cpp", 5, "msg", std::string("string"));
    logError("x/F.cpp", 6, "msg", 2147483647);
    logError("x/F.cpp", 7, -42, 0);
    logError("x/F.cpp", 8, "msg", refused);
    logError("x/F.cpp", 9, msg, refused);
    logError("x/F.cpp", 10, ex, std::string("string"));
    logError("x/F.cpp", 11, ex, "c-string");
    logError("x/F.cpp", 12, ex, -7);
    logError("x/F.cpp", 13, "msg", nullText);
    logError("x/F.cpp", 14, nullText, "c");

    const std::vector<std::string> expected = {
        "F.cpp(1): message + c-string",
        "F.cpp(2): message + string",
        "F.cpp(3): message + -1",
        "F.cpp(4): msg + c-string",
        "F.cpp(5): msg + string",
        "F.cpp(6): msg + 2147483647",
        "F.cpp(7): -42 + 0",
        "F.cpp(8): msg + 111:Connection refused",
        "F.cpp(9): message + 111:Connection refused",
        "F.cpp(10): boom + string",
        "F.cpp(11): boom + c-string",
        "F.cpp(12): boom + -7",
        "F.cpp(13): msg + (null)",
        "F.cpp(14): (null) + c",
    };
    const auto lines = sink->recentLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], "2024-03-05 07:08:09 +0000 " + expected[i]) << i;
    EXPECT_EQ(systemLog, lines);
}

TEST_F(SinkFixture, MemoryKeepsTheNewestFiftyLines) {
    for (int i = 1; i <= 51; ++i) logError(__FILE__, __LINE__, "line", i);
    const auto lines = sink->recentLines();
    ASSERT_EQ(lines.size(), DefaultLogSink::kMemoryLines);
    EXPECT_TRUE(lines.front().ends_with(": line + 2"));
    EXPECT_TRUE(lines.back().ends_with(": line + 51"));
    EXPECT_EQ(systemLog.size(), 51u);  // every line still reaches the system log
}

TEST_F(SinkFixture, LinesFromManyThreadsStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) logError("T.cpp", t, "thread", i);
        });
    for (auto& th : threads) th.join();
    ASSERT_EQ(systemLog.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    for (const auto& line : systemLog) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "2024-03-05 07:08:09 +0000 T.cpp(%d): thread + %d", &t, &i), 2)
            << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++);  // each thread's lines in its own order
    }
    EXPECT_EQ(sink->recentLines().size(), DefaultLogSink::kMemoryLines);
}

TEST_F(SinkFixture, DebugLogProducesNothing) {
    logDebug(__FILE__, __LINE__, "debug", "comment");
    logDebug(__FILE__, __LINE__, std::string("debug"), 5);
    EXPECT_TRUE(sink->recentLines().empty());
    EXPECT_TRUE(systemLog.empty());
}

TEST(LogSinkReplacement, NullRestoresTheDefaultSink) {
    const auto original = getLogSink();
    {
        Testing::ScopedLogCapture capture;
        EXPECT_NE(getLogSink(), original);
        logError("dir/A.cpp", 7, "captured", 1);
        ASSERT_EQ(capture.calls().size(), 1u);
        EXPECT_EQ(capture.calls()[0].file, "dir/A.cpp");  // the raw path reaches the sink
        EXPECT_EQ(capture.calls()[0].line, 7);
    }
    EXPECT_EQ(getLogSink(), original);
    EXPECT_EQ(getLogSink().get(), &defaultLogSink());

    logError("dir/Default.cpp", 3, "to the default sink", "ok");
    const auto lines = recentLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with(" Default.cpp(3): to the default sink + ok")) << lines.back();
}

class FakeSecondsClock : public ISecondsClock {
  public:
    std::int64_t now = 1000;
    std::int64_t nowSeconds() const override { return now; }
};

TEST(SlowOperationTimer, LogsFromFourSecondsOn) {
    struct Case {
        std::int64_t elapsed;
        const char* expectedMessage;  // null: nothing logged
    };
    const Case cases[] = {
        {0, nullptr}, {3, nullptr}, {-5, nullptr}, {4, "slow(4)"}, {17, "slow(17)"},
    };
    for (const auto& c : cases) {
        Testing::ScopedLogCapture capture;
        FakeSecondsClock clock;
        {
            SlowOperationTimer timer("db/Storage.cpp", 88, "scanFolders", clock);
            clock.now += c.elapsed;
        }
        const auto calls = capture.calls();
        if (!c.expectedMessage) {
            EXPECT_TRUE(calls.empty()) << c.elapsed;
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << c.elapsed;
        EXPECT_EQ(calls[0].file, "db/Storage.cpp");
        EXPECT_EQ(calls[0].line, 88);
        EXPECT_EQ(calls[0].message, c.expectedMessage);
        EXPECT_EQ(calls[0].comment, "scanFolders");
    }
}

TEST(SlowOperationTimer, IntAndNullLabels) {
    Testing::ScopedLogCapture capture;
    FakeSecondsClock clock;
    {
        SlowOperationTimer byId("a.cpp", 1, -12, clock);
        SlowOperationTimer noLabel("a.cpp", 2, static_cast<const char*>(nullptr), clock);
        clock.now += 5;
    }
    const auto calls = capture.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Destroyed in reverse order of construction.
    EXPECT_EQ(calls[0].comment, "(null)");
    EXPECT_EQ(calls[1].comment, "-12");
    EXPECT_EQ(calls[1].message, "slow(5)");
}

}  // namespace
}  // namespace QVLib
