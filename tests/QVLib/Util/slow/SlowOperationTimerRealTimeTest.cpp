#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "QVLib/Util/Log.h"
#include "support/LogCapture.h"

namespace QVLib {
namespace {

// The one real-time check of the timer: with the system clock, a scope of
// four seconds logs "slow(4)" (or "slow(5)" when the readings straddle an
// extra second boundary).
TEST(SlowOperationTimerRealTime, FourSecondScopeLogs) {
    Testing::ScopedLogCapture capture;
    {
        SlowOperationTimer timer("real/Clock.cpp", 5, "sleep");
        std::this_thread::sleep_for(std::chrono::milliseconds(4050));
    }
    const auto calls = capture.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].message == "slow(4)" || calls[0].message == "slow(5)") << calls[0].message;
    EXPECT_EQ(calls[0].comment, "sleep");
}

}  // namespace
}  // namespace QVLib
