#include "platform/core/Timers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct ManualTimers : ::testing::Test {
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers{clock};
};

TEST_F(ManualTimers, CallsRunInTheOrderTheyFallDueAndTheClockStandsAtEachDueTime) {
    std::vector<std::string> log;
    const auto start = clock->monotonicNow();
    auto at = [&](const char* name) {
        return [&, name] {
            log.push_back(name + std::string("@") +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             clock->monotonicNow() - start)
                                             .count()));
        };
    };
    timers.start(400ms, at("b"));
    timers.start(100ms, at("a"));
    timers.start(400ms, at("c"));  // same time as b: in the order of their starts
    const auto cancelled = timers.start(200ms, at("x"));
    timers.cancel(cancelled);
    timers.advance(399ms);
    EXPECT_EQ(log, (std::vector<std::string>{"a@100"}));
    timers.advance(1ms);
    EXPECT_EQ(log, (std::vector<std::string>{"a@100", "b@400", "c@400"}));
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(ManualTimers, ADayLongDelayRunsWithoutWaiting) {
    bool ran = false;
    timers.start(24h, [&] { ran = true; });
    timers.advance(24h - 1ms);
    EXPECT_FALSE(ran);
    timers.advance(1ms);
    EXPECT_TRUE(ran);
}

TEST_F(ManualTimers, RestartingADelayedCallCancelsThePendingOne) {
    std::vector<int> ran;
    Platform::DelayedCall call(timers);
    call.start(400ms, [&] { ran.push_back(1); });
    timers.advance(300ms);
    call.start(400ms, [&] { ran.push_back(2); });  // restart: 1 never runs
    EXPECT_TRUE(call.pending());
    timers.advance(399ms);
    EXPECT_TRUE(ran.empty());
    timers.advance(1ms);
    EXPECT_EQ(ran, (std::vector<int>{2}));
    EXPECT_FALSE(call.pending());
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(ManualTimers, ACallMayRestartItselfAndDestroyingTheDelayedCallCancelsIt) {
    int runs = 0;
    auto call = std::make_unique<Platform::DelayedCall>(timers);
    std::function<void()> tick = [&] {
        ++runs;
        EXPECT_FALSE(call->pending()) << "no longer pending while it runs";
        call->start(1s, tick);
    };
    call->start(1s, tick);
    timers.advance(3500ms);  // a restart that falls due within the same advance runs in it
    EXPECT_EQ(runs, 3);
    call.reset();
    timers.advance(10s);
    EXPECT_EQ(runs, 3);
}

TEST_F(ManualTimers, APendingCallKeepsWhatItCapturesAliveUntilItRuns) {
    auto object = std::make_shared<int>(7);
    std::weak_ptr<int> weak = object;
    Platform::DelayedCall call(timers);
    call.start(1s, [object] { EXPECT_EQ(*object, 7); });
    object.reset();
    EXPECT_FALSE(weak.expired());
    timers.advance(1s);
    EXPECT_TRUE(weak.expired());
}

TEST(QtTimers, RunOnTheEventLoopAndRestartCancels) {
    QObject context;
    Platform::QtTimerService timers(QVLib::makeSystemClock(), &context);
    Platform::DelayedCall call(timers);
    std::vector<int> ran;
    call.start(5ms, [&] { ran.push_back(1); });
    // Measured from before the restart: a pause of the test's thread between
    // the two cannot make the call look early.
    QElapsedTimer elapsed;
    elapsed.start();
    call.start(10ms, [&] { ran.push_back(2); });
    const auto dropped = timers.start(1ms, [&] { ran.push_back(3); });
    timers.cancel(dropped);
    while (ran.empty() && elapsed.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, (std::vector<int>{2}));
    EXPECT_GE(elapsed.elapsed(), 9);
}

TEST(QtTimers, MeasureOnTheClockTheirOwnerGives) {
    // The delays of a window measured on the program's clock, not another.
    auto clock = std::make_shared<QVLib::ManualClock>(QVLib::Time(573472800.0));
    Platform::QtTimerService timers(clock);
    EXPECT_EQ(&timers.clock(), clock.get());
}

}  // namespace
