#include "support/SkipReport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// One line per skipped test: "Suite.Name<TAB>reason". Several programs run at
// once and write to the same file, so each line is one write() to a file
// opened for appending, which the kernel keeps whole.
void writeLine(const char* path, std::string line) {
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line += '\n';
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

std::string skipMessage(const testing::TestResult& result) {
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.skipped()) return part.message() != nullptr ? part.message() : "";
    }
    return "";
}

class SkipListener : public testing::EmptyTestEventListener {
  public:
    explicit SkipListener(std::string path) : path_(std::move(path)) {}

    void OnTestEnd(const testing::TestInfo& info) override {
        const testing::TestResult* result = info.result();
        if (result == nullptr || !result->Skipped()) return;
        report(std::string(info.test_suite_name()) + "." + info.name(), skipMessage(*result));
    }

    // A skip in SetUpTestSuite is recorded on the suite, not on its tests.
    void OnTestSuiteEnd(const testing::TestSuite& suite) override {
        const testing::TestResult& result = suite.ad_hoc_test_result();
        if (!result.Skipped()) return;
        for (int i = 0; i < suite.total_test_count(); ++i) {
            const testing::TestInfo* info = suite.GetTestInfo(i);
            if (info->should_run() && !(info->result() != nullptr && info->result()->Skipped()))
                report(std::string(suite.name()) + "." + info->name(), skipMessage(result));
        }
    }

  private:
    void report(const std::string& test, const std::string& reason) {
        writeLine(path_.c_str(), test + "\t" + reason);
    }

    std::string path_;
};

}  // namespace

namespace QVTest {

void reportSkippedTests() {
    const char* path = std::getenv("QV_SKIP_REPORT");
    if (path == nullptr || *path == '\0') return;
    testing::UnitTest::GetInstance()->listeners().Append(new SkipListener(path));
}

}  // namespace QVTest
