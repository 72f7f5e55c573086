#include "ui/tiles/media/TileZoomRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace Ui::TileMedia;

void expectRect(const OneRect& actual, const OneRect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-6);
    EXPECT_NEAR(actual.y, expected.y, 1e-6);
    EXPECT_NEAR(actual.width, expected.width, 1e-6);
    EXPECT_NEAR(actual.height, expected.height, 1e-6);
}

TEST(TileZoomRules, EnforceRectOneLimitsKeepsThePictureCoveringTheView) {
    struct Case {
        OneRect in, out;
    };
    const std::vector<Case> cases = {
        {{0.5, 0.5, 0.5, 0.5}, {0, 0, 1, 1}},            // too small and pushed out
        {{0.2, 0.3, 2, 2}, {0, 0, 2, 2}},                // offset above 0
        {{-3, -1.5, 2, 3}, {-1, -1.5, 2, 3}},            // x + width below 1
        {{-0.5, -2.5, 2, 3}, {-0.5, -2, 2, 3}},          // y + height below 1
        {{-0.5, -0.25, 2, 1.5}, {-0.5, -0.25, 2, 1.5}},  // inside: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.x);
        expectRect(enforceRectOneLimits(c.in), c.out);
    }
}

// One second of each direction from the middle of a twice magnified picture:
// the step is 10 % of half the size, and no edge is reached.
TEST(TileZoomRules, DirectionsMoveByTenPercentOfHalfTheSizePerSecond) {
    const OneRect start{-0.5, -0.5, 2, 2};
    struct Case {
        int code;
        double x, y;
    };
    const std::vector<Case> cases = {
        {kPtzUp, -0.5, -0.6},       {kPtzDown, -0.5, -0.4},      {kPtzLeft, -0.4, -0.5},
        {kPtzRight, -0.6, -0.5},    {kPtzUpLeft, -0.4, -0.6},    {kPtzUpRight, -0.6, -0.6},
        {kPtzDownLeft, -0.4, -0.4}, {kPtzDownRight, -0.6, -0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const ZoomStep step = digitalZoomStep(start, c.code, 1.0);
        EXPECT_FALSE(step.stop);
        expectRect(step.rect, {c.x, c.y, 2, 2});
    }
}

TEST(TileZoomRules, ReachingAnEdgeClampsAndStops) {
    struct Case {
        int code;
        OneRect in, out;
    };
    const std::vector<Case> cases = {
        {kPtzRight, {-0.95, -0.5, 2, 2}, {-1, -0.5, 2, 2}},
        {kPtzLeft, {-0.05, -0.5, 2, 2}, {0, -0.5, 2, 2}},
        {kPtzUp, {-0.5, -0.95, 2, 2}, {-0.5, -1, 2, 2}},
        {kPtzDown, {-0.5, -0.05, 2, 2}, {-0.5, 0, 2, 2}},
        // A diagonal stops at either edge.
        {kPtzUpLeft, {-0.5, -0.95, 2, 2}, {-0.5 + 0.1, -1, 2, 2}},
        {kPtzDownRight, {-0.95, -0.5, 2, 2}, {-1, -0.5 + 0.1, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const ZoomStep step = digitalZoomStep(c.in, c.code, 1.0);
        EXPECT_TRUE(step.stop);
        expectRect(step.rect, c.out);
    }
}

TEST(TileZoomRules, ZoomGrowsAboutTheCentreAndStopsAtItsLimits) {
    // In: 10 % of the width per second, about the centre.
    ZoomStep in = digitalZoomStep({-0.5, -0.5, 2, 2}, kPtzZoomIn, 1.0);
    EXPECT_FALSE(in.stop);
    expectRect(in.rect, {-0.6, -0.6, 2.2, 2.2});
    // Past 10 the rectangle is the largest one.
    in = digitalZoomStep({-4.3, -4.3, 9.6, 9.6}, kPtzZoomIn, 1.0);
    EXPECT_TRUE(in.stop);
    EXPECT_EQ(in.rect, kMaxZoomRect);

    // Out: shrinks and stays covering the view.
    ZoomStep out = digitalZoomStep({0, 0, 3, 3}, kPtzZoomOut, 1.0);
    EXPECT_FALSE(out.stop);
    expectRect(out.rect, {0, 0, 2.7, 2.7});
    // Below 1 the whole picture shows again.
    out = digitalZoomStep({-0.02, -0.02, 1.04, 1.04}, kPtzZoomOut, 1.0);
    EXPECT_TRUE(out.stop);
    EXPECT_EQ(out.rect, kFullRect);
}

TEST(TileZoomRules, FishEyeCommandsMoveTheViewWithinItsLimits) {
    const TileFishEyeParams start{0.5f, 0.0f, 0.5f};
    struct Case {
        int code;
        TileFishEyeParams in;
        TileFishEyeParams out;
        bool stop;
    };
    const std::vector<Case> cases = {
        {kPtzUp, start, {0.5f, 0.0f, 0.6f}, false},
        {kPtzDown, start, {0.5f, 0.0f, 0.4f}, false},
        {kPtzLeft, start, {0.5f, -9.0f, 0.5f}, false},
        {kPtzRight, start, {0.5f, 9.0f, 0.5f}, false},
        {kPtzUpLeft, start, {0.5f, -9.0f, 0.6f}, false},
        {kPtzUpRight, start, {0.5f, 9.0f, 0.6f}, false},
        {kPtzDownLeft, start, {0.5f, -9.0f, 0.4f}, false},
        {kPtzDownRight, start, {0.5f, 9.0f, 0.4f}, false},
        {kPtzZoomIn, start, {0.45f, 0.0f, 0.5f}, false},
        {kPtzZoomOut, start, {0.55f, 0.0f, 0.5f}, false},
        // Limits: scale 0.1 to 1, offset 0 to 1; the angle goes round freely.
        {kPtzZoomIn, {0.105f, 0.0f, 0.5f}, {0.1f, 0.0f, 0.5f}, true},
        {kPtzZoomOut, {0.95f, 0.0f, 0.5f}, {1.0f, 0.0f, 0.5f}, true},
        {kPtzUp, {0.5f, 0.0f, 0.95f}, {0.5f, 0.0f, 1.0f}, true},
        {kPtzDown, {0.5f, 0.0f, 0.05f}, {0.5f, 0.0f, 0.0f}, true},
        {kPtzRight, {0.5f, 355.0f, 0.5f}, {0.5f, 364.0f, 0.5f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const FishEyeStep step = fishEyeStep(c.in, c.code, 1.0);
        EXPECT_EQ(step.stop, c.stop);
        EXPECT_NEAR(step.params.scale, c.out.scale, 1e-5);
        EXPECT_NEAR(step.params.angleInDegrees, c.out.angleInDegrees, 1e-4);
        EXPECT_NEAR(step.params.centerOffset, c.out.centerOffset, 1e-5);
    }
}

TEST(TileZoomRules, RelativeCapabilitiesMakeSingleStepsAndZoomStopsCarryFlagOne) {
    struct Case {
        int caps, code;
        bool single;
    };
    const std::vector<Case> cases = {
        {8, kPtzLeft, true}, {8, kPtzDownRight, true}, {8, kPtzZoomIn, false},     {32, kPtzZoomOut, true},
        {32, kPtzUp, false}, {1 | 4, kPtzUp, false},   {8 | 32, kPtzZoomIn, true}, {0, kPtzUp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps * 1000 + c.code);
        EXPECT_EQ(isSingleStepCommand(c.caps, c.code), c.single);
    }
    EXPECT_EQ(ptzStopFlags(kPtzZoomIn), 1);
    EXPECT_EQ(ptzStopFlags(kPtzZoomOut), 1);
    EXPECT_EQ(ptzStopFlags(kPtzLeft), 0);
}

QVLib::AutoVideoSample grayRamp(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y * width + x)] = static_cast<uint8_t>(x * 4 + y);
    return QVLib::VideoSample::createGraySample(width, height, pixels.data());
}

TEST(TileZoomRules, TheFishEyeViewGoesThroughTheDewarper) {
    const QVLib::AutoVideoSample picture = grayRamp(64, 48);
    const QVLib::AutoVideoSample zoomed = dewarpTilePicture(picture, {0.5f, 30.0f, 0.2f});
    ASSERT_TRUE(zoomed);
    EXPECT_NE(zoomed.get(), picture.get());
    EXPECT_EQ(zoomed->getWidth(), 64);
    EXPECT_EQ(zoomed->getHeight(), 48);
    EXPECT_NE(0, std::memcmp(zoomed->getData(), picture->getData(), 64 * 48));

    // Parameters from elsewhere that the dewarper would refuse are brought
    // into its ranges instead of stopping the process.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(dewarpTilePicture(picture, {0.0f, nan, 7.0f}));
    EXPECT_TRUE(dewarpTilePicture(picture, {nan, 0.0f, -1.0f}));
}

}  // namespace
