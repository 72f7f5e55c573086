#include "QVLib/Util/ThreadChecker.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/LogCapture.h"

namespace QVLib::Util {
namespace {

// Restores the process-wide fatal switch.
class FatalSwitch {
  public:
    explicit FatalSwitch(bool fatal) : before_(threadChecksAreFatal()) { setThreadChecksFatal(fatal); }
    ~FatalSwitch() { setThreadChecksFatal(before_); }

  private:
    bool before_;
};

bool checkOnOtherThread(const ThreadChecker& checker) {
    bool result = true;
    std::thread([&] { result = checker.check("elsewhere"); }).join();
    return result;
}

TEST(ThreadCheckerTest, BindsToTheFirstThreadAndReportsOthersOnce) {
    FatalSwitch lenient(false);
    QVLib::Testing::ScopedLogCapture log;
    ThreadChecker checker;
    // Built here, first used on another thread: that thread is the bound one.
    bool firstElsewhere = false;
    std::thread([&] { firstElsewhere = checker.check("first"); }).join();
    EXPECT_TRUE(firstElsewhere);
    EXPECT_FALSE(checker.check("here"));
    EXPECT_FALSE(checker.check("here again"));
    int reports = 0;
    for (const auto& call : log.calls())
        reports += call.comment.find("off its service thread") != std::string::npos;
    EXPECT_EQ(reports, 1);

    // Handed over on purpose: the next user binds it.
    checker.detach();
    EXPECT_TRUE(checker.check("here"));
    EXPECT_TRUE(checker.isOnBoundThread());
    EXPECT_FALSE(checkOnOtherThread(checker));
}

TEST(ThreadCheckerDeathTest, FatalCheckEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setThreadChecksFatal(true);
            ThreadChecker checker;
            checker.check("bind");
            checkOnOtherThread(checker);
        },
        "");
}

}  // namespace
}  // namespace QVLib::Util
