// Sample times from the stream's own clock, anchored to the host's.

#include <gtest/gtest.h>

#include "QVLib/Network/InputStreams/Ffmpeg/SampleTimeline.h"

namespace QVLib::Network::InputStreams {
namespace {

constexpr double kFrame = 1.0 / 15;

// What the demuxer read ahead comes out at once: the samples keep the
// camera's spacing from the moment the reading began.
TEST(SampleTimelineTest, BurstAfterConnectingKeepsTheCameraSpacing) {
    SampleTimeline timeline;
    timeline.restart(100.0);
    const double streamStart = 5000.0;  // any presentation time
    for (int k = 0; k < 30; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(timeline.place(streamStart + k * kFrame, 102.0), 100.0 + k * kFrame, 1e-9);
    }
    // Then live samples, a little after their capture.
    for (int k = 30; k < 60; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(timeline.place(streamStart + k * kFrame, 100.05 + k * kFrame), 100.0 + k * kFrame, 1e-9);
    }
}

// A timeline ahead of the host's clock comes back to it by a tenth of each
// step, and never goes below the arrival on the way.
TEST(SampleTimelineTest, TimeAheadOfArrivalCatchesUp) {
    SampleTimeline timeline;
    timeline.restart(100.0);
    EXPECT_DOUBLE_EQ(timeline.place(0.0, 100.0), 100.0);
    // Every sample arrives at the same time: each step shrinks to 0.9 of itself.
    double expected = 100.0;
    for (int k = 1; k <= 10; ++k) {
        expected += kFrame * (1 - SampleTimeline::kCatchUpFraction);
        EXPECT_NEAR(timeline.place(k * kFrame, 100.0), expected, 1e-9) << k;
    }
    // Once the host's clock has passed it, the steps are whole again.
    const double caughtUp = timeline.place(11 * kFrame, expected + 1.0);
    EXPECT_NEAR(caughtUp, expected + kFrame, 1e-9);
    // Far behind is far off: the arrival is taken.
    EXPECT_DOUBLE_EQ(timeline.place(12 * kFrame, 300.0), 300.0);
}

TEST(SampleTimelineTest, ClockJumpsStartOverAtTheArrival) {
    struct Case {
        const char* name;
        double secondStream;
        double secondArrival;
        double expected;
    };
    const Case cases[] = {
        {"camera clock restarted (time went back)", -3600.0, 100.1, 100.1},
        {"camera clock jumped ahead", 3600.0, 100.1, 100.1},
        {"arrival far later than the stream step", kFrame, 150.0, 150.0},
        {"a pause within the skew limit", 5.0, 105.5, 105.0},
        {"a step ahead of the arrival is slowed", 5.0, 100.1, 100.0 + 5.0 * 0.9},
        {"a step back within the limit (reordered frames)", -kFrame, 100.1, 100.0 - kFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleTimeline timeline;
        timeline.restart(100.0);
        EXPECT_DOUBLE_EQ(timeline.place(0.0, 100.0), 100.0);
        EXPECT_NEAR(timeline.place(c.secondStream, c.secondArrival), c.expected, 1e-9);
    }
}

// Each connection starts a new timeline at its own anchor; an anchor after
// the first arrival is not believed.
TEST(SampleTimelineTest, RestartAnchorsTheNextFirstSample) {
    SampleTimeline timeline;
    timeline.restart(100.0);
    EXPECT_DOUBLE_EQ(timeline.place(10.0, 100.5), 100.0);
    timeline.restart(200.0);
    EXPECT_DOUBLE_EQ(timeline.place(10.0, 200.2), 200.0);
    timeline.restart(300.0);
    EXPECT_DOUBLE_EQ(timeline.place(99.0, 299.0), 299.0);
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
