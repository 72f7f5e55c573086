// The skip report that makes skipped tests visible under CI: a program run
// with QV_SKIP_REPORT writes a line per skipped test, with its reason,
// whether the test skipped in its body or its suite skipped in
// SetUpTestSuite, and nothing for the tests that ran.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/RunProgram.h"

namespace {

// These skip only in the child the test below starts; in an ordinary run
// they pass, so the run's own report stays empty.
bool inChild() {
    return std::getenv("QV_SKIP_REPORT_CHILD") != nullptr;
}

TEST(SkipReportChild, SkipsInItsBody) {
    if (inChild()) GTEST_SKIP() << "no such device here\nsecond line";
}

TEST(SkipReportChild, Runs) {
    SUCCEED();
}

class SkipReportSuiteChild : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (inChild()) GTEST_SKIP() << "the whole suite lacks its peer";
    }
};

TEST_F(SkipReportSuiteChild, First) {
    SUCCEED();
}

TEST_F(SkipReportSuiteChild, Second) {
    SUCCEED();
}

std::string selfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

TEST(SkipReport, NamesEverySkippedTestWithItsReason) {
    const std::filesystem::path report =
        std::filesystem::temp_directory_path() / ("qv-skip-report-" + std::to_string(::getpid()));
    std::filesystem::remove(report);
    const QVTest::ProgramResult result =
        QVTest::runProgram({"env", "QV_SKIP_REPORT=" + report.string(), "QV_SKIP_REPORT_CHILD=1", selfPath(),
                            "--gtest_filter=SkipReportChild.*:SkipReportSuiteChild.*"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;

    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(report);
    // One line each, the reason's line break folded, in the order they ran.
    EXPECT_EQ(text,
              "SkipReportChild.SkipsInItsBody\tno such device here second line\n"
              "SkipReportSuiteChild.First\tthe whole suite lacks its peer\n"
              "SkipReportSuiteChild.Second\tthe whole suite lacks its peer\n");
}
