// The status pane's polls on a manual clock: one request at a time, the
// next 2 s after each answer, none after stop.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/core/Timers.h"
#include "ui/addcamera/FakeRecorder.h"
#include "ui/camera/StatusPoller.h"

namespace Ui::Camera {
namespace {

using namespace std::chrono_literals;

TEST(StatusPolling, PollsTwoSecondsAfterEachAnswerAndStopsWhenAsked) {
    auto clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers(clock);
    auto recorder = std::make_shared<QVTest::FakeRecorder>();
    recorder->table[162] = {R"({"addressState":"0","bitrate":"2097152"})"};
    std::vector<std::optional<QVariantMap>> answers;
    StatusPoller poller(timers, [&](const std::optional<QVariantMap>& reply) { answers.push_back(reply); });

    poller.start(recorder, 7);
    ASSERT_EQ(recorder->sentWith(162).size(), 1U);
    EXPECT_TRUE(recorder->sentWith(162)[0]->urlEndsWith("/qvnvr/status/camera/7"))
        << recorder->sentWith(162)[0]->url();
    // Unanswered, no second request goes out however long it takes.
    timers.advance(10s);
    EXPECT_EQ(recorder->sentWith(162).size(), 1U);
    recorder->answer();
    ASSERT_EQ(answers.size(), 1U);
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_EQ(answers[0]->value("addressState").toString(), "0");
    timers.advance(1999ms);
    EXPECT_EQ(recorder->sentWith(162).size(), 1U);
    timers.advance(1ms);
    EXPECT_EQ(recorder->sentWith(162).size(), 2U);

    // A failure is reported as none, and the polls go on.
    recorder->table[162] = {"", Bridge::LoaderError{"posix", 111, "connection refused"}};
    recorder->answer();
    ASSERT_EQ(answers.size(), 2U);
    EXPECT_FALSE(answers[1].has_value());
    timers.advance(2s);
    EXPECT_EQ(recorder->sentWith(162).size(), 3U);

    // Stopped with a request on its way: it is dropped and nothing follows.
    poller.stop();
    EXPECT_EQ(recorder->openCount(), 0);
    timers.advance(10s);
    EXPECT_EQ(recorder->sentWith(162).size(), 3U);
    EXPECT_EQ(answers.size(), 2U);
    EXPECT_EQ(timers.pendingCount(), 0U);

    // Stopped between polls: the next one never goes.
    poller.start(recorder, 7);
    recorder->table[162] = {"{}"};
    recorder->answer();
    poller.stop();
    timers.advance(10s);
    EXPECT_EQ(recorder->sentWith(162).size(), 4U);
}

}  // namespace
}  // namespace Ui::Camera
