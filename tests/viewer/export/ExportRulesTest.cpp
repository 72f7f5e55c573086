#include "viewer/export/ExportRules.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Viewer::TimelapseChoice;

constexpr int kSeconds = 0;
constexpr int kMinutes = 1;
constexpr int kHours = 2;
constexpr int kDays = 3;

TEST(TimelapseChoiceTest, ClosestUnitAndCountFromTheTable) {
    struct Case {
        int seconds;
        int unit;
        int count;
    };
    const Case cases[] = {
        {90, kMinutes, 1},  // 1 min, 2 min and 60 s all 30 s off: the first found wins
        {86400, kDays, 1},  // not 24 hours
        {7200, kHours, 2},    {45, kSeconds, 45}, {100, kMinutes, 2},
        {150, kMinutes, 2},                                           // tie with 3 minutes
        {5000000, kDays, 58}, {1, kSeconds, 1},   {60, kMinutes, 1},  // minutes are tried before seconds
        {-5, kSeconds, 1},  // nothing is closer than the starting best
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const TimelapseChoice choice = Viewer::closestTimelapse(c.seconds);
        EXPECT_EQ(choice.unitIndex, c.unit);
        EXPECT_EQ(choice.countIndex, c.count - 1);
    }
}

TEST(TimelapseChoiceTest, SecondsOfAChoice) {
    EXPECT_EQ(Viewer::timelapseSeconds(
                  true, {Viewer::kDefaultTimelapseUnitIndex, Viewer::kDefaultTimelapseCountIndex}),
              10);
    EXPECT_EQ(Viewer::timelapseSeconds(false, {kHours, 1}), 0);
    EXPECT_EQ(Viewer::timelapseSeconds(true, {kHours, 1}), 7200);
    EXPECT_EQ(Viewer::timelapseSeconds(true, {kDays, 59}), 60 * 86400);
    // Out of the lists reads as none rather than as a wrong interval.
    EXPECT_EQ(Viewer::timelapseSeconds(true, {4, 0}), 0);
    EXPECT_EQ(Viewer::timelapseSeconds(true, {0, 60}), 0);
    // Every choice found for a listed product gives that product back.
    for (int unit = 0; unit < 4; ++unit) {
        for (int count = 1; count <= 60; ++count) {
            const int seconds = count * Viewer::kTimelapseUnitSeconds[static_cast<std::size_t>(unit)];
            EXPECT_EQ(Viewer::timelapseSeconds(true, Viewer::closestTimelapse(seconds)), seconds);
        }
    }
}

TEST(TimelapseChoiceTest, FrameRatesListed) {
    EXPECT_EQ(Viewer::frameRateIndex(25), 6);
    EXPECT_EQ(Viewer::frameRateIndex(1), 0);
    EXPECT_EQ(Viewer::frameRateIndex(30), 7);
    EXPECT_FALSE(Viewer::frameRateIndex(12));
    EXPECT_FALSE(Viewer::frameRateIndex(0));
    EXPECT_EQ(Viewer::kExportFrameRates[Viewer::kDefaultExportFpsIndex], 25);
}

TEST(ExportProgressTest, FractionOfTheSpanFromTheFirstSample) {
    // 600 s requested from t = 1000; the first sample comes at 1010.
    Viewer::ExportProgress progress(1000, 600);
    EXPECT_DOUBLE_EQ(progress.endTime(), 1600);
    EXPECT_DOUBLE_EQ(progress.onSample(1010), 0.0);
    EXPECT_DOUBLE_EQ(progress.onSample(1305), 0.5);
    // Not clamped: a sample past the requested end gives more than 1.
    EXPECT_DOUBLE_EQ(progress.onSample(1895), 1.5);
}

TEST(ExportProgressTest, SpanIsAtLeastOneSecondAndNeverEmpty) {
    struct Case {
        double duration;
        double firstSample;
        double endTime;  // after the first sample
    };
    const Case cases[] = {
        {0, 1000.5, 1001},  // an end picked before the start: a span of 1 s
        {-30, 1000.2, 1001}, {0.25, 1000, 1001},
        {10, 1010, 1011},  // a first sample at the very end moves the end 1 s on
        {1, 1001, 1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        Viewer::ExportProgress progress(1000, c.duration);
        const double fraction = progress.onSample(c.firstSample);
        EXPECT_DOUBLE_EQ(fraction, 0.0);
        EXPECT_DOUBLE_EQ(progress.endTime(), c.endTime);
    }
}

TEST(ExportProgressTest, PermilleTruncates) {
    EXPECT_EQ(Viewer::progressPermille(0.0), 0);
    EXPECT_EQ(Viewer::progressPermille(0.9999), 999);
    EXPECT_EQ(Viewer::progressPermille(1.0), 1000);
    EXPECT_EQ(Viewer::progressPermille(1.2345), 1234);
    EXPECT_EQ(Viewer::progressPermille(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(Viewer::progressPermille(1e300), std::numeric_limits<int>::max());
}

}  // namespace
