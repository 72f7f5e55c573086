// The recording graph's timers at their real periods: the connect watchdog
// (10 s), the retry of a failed start-up (15 s) and the idle stop (10 s).

#include <gtest/gtest.h>

#include <chrono>

#include "recorder/Recorder/Graph/GraphFixture.h"

namespace QVLib::Testing {
namespace {

using Recorder::GraphOptions;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

class GraphTimersRealTimeTest : public GraphTest {
  protected:
    void SetUp() override {
        GraphTest::SetUp();
        options_.watchdog = GraphOptions::kWatchdog;
        options_.initRetry = GraphOptions::kInitRetry;
        options_.idleStop = GraphOptions::kIdleStop;
    }
    // Seconds until the condition held.
    double secondsUntil(const std::function<bool()>& condition) {
        const auto begin = Clock::now();
        EXPECT_TRUE(runUntil(condition, seconds(30)));
        return std::chrono::duration<double>(Clock::now() - begin).count();
    }
};

TEST_F(GraphTimersRealTimeTest, WatchdogOpensEvent100AfterTenSeconds) {
    started();
    const double waited = secondsUntil([&] { return graph_->getState() == Recorder::GraphStateNoVideo; });
    EXPECT_GE(waited, 9.9);
    EXPECT_LT(waited, 12.0);
    EXPECT_EQ(eventTypes(), (std::vector<int32_t>{kEventDisconnected}));
}

TEST_F(GraphTimersRealTimeTest, FailedStartUpIsTriedAgainAfterFifteenSeconds) {
    driver_->add(0, "init");
    driver_->parse(0, {-1, Network::Parser::InitComplete});
    started();
    ASSERT_TRUE(runUntil([&] { return driver_->parsed[0].size() == 1; }));
    const double waited = secondsUntil([&] { return driver_->parsed[0].size() == 2; });
    EXPECT_GE(waited, 14.9);
    EXPECT_LT(waited, 17.0);
    ASSERT_TRUE(runUntil([&] { return stream() != nullptr; }));
}

TEST_F(GraphTimersRealTimeTest, UnneededCameraStopsTenSecondsAfterTheLastListenerLeft) {
    camera_->setParamInt(ParamName::Schedule, 2);
    auto viewer = std::make_shared<RecordingListener>();
    started();
    graph_->addLiveListener(viewer);
    connect(jpegAt(kT0));
    ASSERT_EQ(graph_->getState(), Recorder::GraphStateRunning);
    graph_->removeLiveListener(viewer);
    const double waited = secondsUntil([&] { return graph_->getState() == Recorder::GraphStateStopped; });
    EXPECT_GE(waited, 9.9);
    EXPECT_LT(waited, 12.0);
    EXPECT_EQ(stream()->closes, 1);
}

}  // namespace
}  // namespace QVLib::Testing
