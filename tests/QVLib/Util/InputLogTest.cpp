#include "QVLib/Util/InputLog.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "QVLib/Util/LogFile.h"
#include "support/LogCapture.h"

namespace QVLib {
namespace {

using namespace std::chrono_literals;
using Testing::ScopedLogCapture;

struct InputLogFixture : ::testing::Test {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    InputLogLimiter limiter{[this] { return now; }};
    ScopedLogCapture capture;

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& call : capture.calls()) out.push_back(call.message + " + " + call.comment);
        return out;
    }
};

// A flood from one place writes one line per interval; the next line of the
// place carries the count of those left out.
TEST_F(InputLogFixture, AFloodWritesOneLinePerIntervalAndCountsTheRest) {
    for (int i = 0; i < 200000; ++i) logInputError(limiter, "Conn.cpp", 10, "bad header line", "x");
    EXPECT_EQ(lines(), std::vector<std::string>{"bad header line + x"});
    now += 999ms;
    logInputError(limiter, "Conn.cpp", 10, "bad header line", "y");
    EXPECT_EQ(lines().size(), 1u);
    now += 1ms;
    logInputError(limiter, "Conn.cpp", 10, "bad header line", "z");
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1], "bad header line + z (200000 more like this)");
    EXPECT_EQ(limiter.written(), 2u);
    EXPECT_EQ(limiter.leftOut(), 200000u);
}

// Places are limited apart: a flood at one does not silence another.
TEST_F(InputLogFixture, EachPlaceHasItsOwnInterval) {
    for (int i = 0; i < 5; ++i) {
        logInputError(limiter, "A.cpp", 1, "a", "");
        logInputError(limiter, "A.cpp", 2, "b", "");
        logInputError(limiter, "B.cpp", 1, "c", "");
    }
    EXPECT_EQ(lines(), (std::vector<std::string>{"a + ", "b + ", "c + "}));
}

// A place that went quiet after a burst still reports what it left out, with
// the next outside-input line of any place once its interval has passed.
TEST_F(InputLogFixture, AQuietPlaceReportsItsCountWithTheNextLineElsewhere) {
    for (int i = 0; i < 4; ++i) logInputError(limiter, "A.cpp", 1, "refused login", "u");
    now += 2s;
    logInputError(limiter, "B.cpp", 7, "unknown path", "/x");
    EXPECT_EQ(lines(), (std::vector<std::string>{"refused login + u", "refused login + 3 more like this",
                                                 "unknown path + /x"}));
    EXPECT_EQ(capture.calls()[1].file, "A.cpp");
    EXPECT_EQ(capture.calls()[1].line, 1);
}

// Within one connection a place writes once, even after the interval; the
// repeats are counted into the place's next line.
TEST_F(InputLogFixture, AConnectionWritesEachPlaceOnce) {
    InputLogScope connection;
    logInputError(limiter, "C.cpp", 3, "bad authorization", "1", &connection);
    now += 5s;
    logInputError(limiter, "C.cpp", 3, "bad authorization", "2", &connection);
    EXPECT_EQ(lines(), std::vector<std::string>{"bad authorization + 1"});
    InputLogScope another;
    logInputError(limiter, "C.cpp", 3, "bad authorization", "3", &another);
    logInputError(limiter, "C.cpp", 4, "other", "4", &connection);
    EXPECT_EQ(lines(), (std::vector<std::string>{"bad authorization + 1",
                                                 "bad authorization + 3 (1 more like this)", "other + 4"}));
}

struct LogFileFixture : ::testing::Test {
    std::filesystem::path folder;
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("qv_logfile_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Lines are appended to what the file held; a line that would take the file
// past its bound starts a new file, the old one kept as ".1" (replacing an
// older ".1"), so the disk never holds more than two bounds.
TEST_F(LogFileFixture, AppendsAndRotatesAtItsSizeBound) {
    const auto path = folder / "error.log";
    { std::ofstream(path) << "old\n"; }
    { std::ofstream(folder / "error.log.1") << "older\n"; }
    LogFile log(path.string(), 20);
    log.write("0123456789");  // 4 + 11 = 15 bytes
    EXPECT_EQ(read(path), "old\n0123456789\n");
    log.write("abcdefghij");  // would be 26: rotated first
    EXPECT_EQ(read(folder / "error.log.1"), "old\n0123456789\n");
    EXPECT_EQ(read(path), "abcdefghij\n");
    log.write(std::string(30, 'L'));  // longer than the bound: a file of its own
    EXPECT_EQ(read(folder / "error.log.1"), "abcdefghij\n");
    EXPECT_EQ(read(path), std::string(30, 'L') + "\n");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The file stays open: renamed away, it goes on taking lines until
// reopen() starts a new file at the path.
TEST_F(LogFileFixture, KeepsItsFileOpenUntilReopened) {
    const auto path = folder / "error.log";
    LogFile log(path.string());
    log.write("one");
    std::filesystem::rename(path, folder / "old.log");
    log.write("two");
    EXPECT_EQ(read(folder / "old.log"), "one\ntwo\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    log.reopen();
    log.write("three");
    EXPECT_EQ(read(path), "three\n");
}

// A folder that is not there loses the line and is tried again later.
TEST_F(LogFileFixture, AMissingFolderLosesLinesUntilItComesBack) {
    const auto path = folder / "later" / "error.log";
    LogFile log(path.string());
    log.write("lost");
    std::filesystem::create_directories(folder / "later");
    log.write("kept");
    EXPECT_EQ(read(path), "kept\n");
}

}  // namespace
}  // namespace QVLib
