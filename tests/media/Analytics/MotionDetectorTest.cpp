// The motion measure and the motion mask on hand-made 240 x 180 gray frames.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "AnalyticsTestUtil.h"
#include "media/Analytics/Group/GroupBuilder.h"
#include "media/Analytics/Group/MotionDetector.h"

namespace QVLib::Analytics {
namespace {

using Testing::Frame;
using Testing::kH;
using Testing::kW;

// Runs one detector over two frames; returns the second run's result.
DetectorResult measure(const Frame& before, const Frame& after, const Polygons& areas = {}) {
    auto group = std::make_shared<Group>();
    group->addDetector(3000, 0, std::make_shared<MotionDetector>(0, areas, group.get()));
    EXPECT_EQ(group->process(before.sample().get()).results.at(0).level, 0);
    GroupResult r = group->process(after.sample().get());
    EXPECT_EQ(r.code, 0);
    return r.results.at(0);
}

// A 40-pixel band (columns c to c + 39) brightened by 40 in rows y0 .. y0 + 9:
// five row pairs, each scoring its whole capped run of 400.
Frame band(int c, int y0 = 0) {
    Frame f;
    f.fill(c, y0, c + 40, y0 + 10, 140);
    return f;
}

const Polygons kLeftHalf = {{{0.0f, 0.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}, {0.0f, 1.0f}}};

struct MotionCase {
    const char* name;
    std::function<Frame()> after;
    Polygons areas;
    int level;
};

void PrintTo(const MotionCase& c, std::ostream* os) {
    *os << c.name;
}

class MotionMeasure : public ::testing::TestWithParam<MotionCase> {};

TEST_P(MotionMeasure, LevelFromTheRunRules) {
    const MotionCase& c = GetParam();
    const DetectorResult r = measure(Frame{}, c.after(), c.areas);
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.overlay.rects.empty(), c.level == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MotionMeasure,
    ::testing::Values(MotionCase{"Identical", [] { return Frame{}; }, {}, 0},
                      MotionCase{"UniformBrightnessStep",
                                 [] {
                                     Frame f;
                                     f.fill(0, 0, kW, kH, 140);
                                     return f;
                                 },
                                 {},
                                 0},
                      // total 2000: 4 x log2(2000) = 43.86
                      MotionCase{"BandOfFivePairs", [] { return band(50); }, {}, 43},
                      // 60 changed columns make a pair noisy whatever its score.
                      MotionCase{"QuarterWidthPairsAreNoise",
                                 [] {
                                     Frame f;
                                     f.fill(50, 0, 110, 10, 140);
                                     return f;
                                 },
                                 {},
                                 0},
                      MotionCase{"FortyFiveNoisyPairsKeepTheRest",
                                 [] {
                                     Frame f = band(150, 100);
                                     f.fill(0, 0, 100, 90, 140);
                                     return f;
                                 },
                                 {},
                                 43},
                      MotionCase{"FortySixNoisyPairsZeroEverything",
                                 [] {
                                     Frame f = band(150, 100);
                                     f.fill(0, 0, 100, 92, 140);
                                     return f;
                                 },
                                 {},
                                 0},
                      // Three moving pixels: run 12 scores 12 - 8 = 4; 4 x log2(4) = 8.
                      MotionCase{"ThreePixelsMidRow",
                                 [] {
                                     Frame f;
                                     f.fill(10, 0, 13, 2, 140);
                                     return f;
                                 },
                                 {},
                                 8},
                      MotionCase{"TwoPixelsMidRowScoreNothing",
                                 [] {
                                     Frame f;
                                     f.fill(10, 0, 12, 2, 140);
                                     return f;
                                 },
                                 {},
                                 0},
                      // The last run of a row is added whole: 8; 4 x log2(8) = 12.
                      MotionCase{"TwoPixelsAtRowEnd",
                                 [] {
                                     Frame f;
                                     f.fill(kW - 2, 0, kW, 2, 140);
                                     return f;
                                 },
                                 {},
                                 12},
                      MotionCase{"ChangeOutsideTheArea", [] { return band(170, 40); }, kLeftHalf, 0},
                      MotionCase{"ChangeInsideTheArea", [] { return band(20, 40); }, kLeftHalf, 43},
                      MotionCase{"TwoPointPolygonMasksAll", [] { return band(50, 40); },
                                 Polygons{{{0.0f, 0.0f}, {1.0f, 1.0f}}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MotionDetector, BandRectangleAndOverlay) {
    const DetectorResult r = measure(Frame{}, band(50));
    ASSERT_EQ(r.overlay.rects.size(), 1u);
    EXPECT_EQ(r.overlay.cat, 1);
    EXPECT_EQ(r.overlay.color, 0xFF0000u);
    EXPECT_EQ(r.overlay.level, 8);
    EXPECT_TRUE(r.overlay.polygons.empty());
    const Rect& rect = r.overlay.rects[0];
    // Moving rows are the pairs' odd rows 1 .. 9; y counts from the bottom.
    EXPECT_FLOAT_EQ(rect.x, 50.0f / 240.0f);
    EXPECT_FLOAT_EQ(rect.w, 39.0f / 240.0f);
    EXPECT_FLOAT_EQ(rect.y, 171.0f / 180.0f);
    EXPECT_FLOAT_EQ(rect.h, 8.0f / 180.0f);
}

TEST(MotionDetector, FirstFrameAndResetGiveLevelZero) {
    auto group = std::make_shared<Group>();
    auto motion = std::make_shared<MotionDetector>(0, Polygons{}, group.get());
    group->addDetector(3000, 0, motion);
    const Frame still;
    const Frame moved = band(50);
    EXPECT_EQ(group->process(moved.sample().get()).results[0].level, 0);  // first frame
    EXPECT_EQ(group->process(still.sample().get()).results[0].level, 43);
    motion->reset();
    GroupResult r = group->process(moved.sample().get());
    EXPECT_EQ(r.results[0].level, 0);
    EXPECT_TRUE(r.results[0].overlay.rects.empty());
    EXPECT_EQ(group->process(still.sample().get()).results[0].level, 43);
}

TEST(MotionDetector, MaskingNeverTouchesTheGroupStage) {
    auto group = std::make_shared<Group>();
    group->addDetector(3000, 0, std::make_shared<MotionDetector>(0, kLeftHalf, group.get()));
    const Frame f = band(170);
    AutoVideoSample s = f.sample();
    group->process(s.get());
    EXPECT_EQ(s->getData()[170], 140);  // right half, outside the area, kept in the input
}

TEST(MotionDetector, BackgroundFilterRunsAndStillMeasures) {
    auto group = std::make_shared<Group>();
    group->addDetector(3000, 0, std::make_shared<MotionDetector>(1, Polygons{}, group.get()));
    // A still background learnt over a few frames, then a narrow bright box
    // appears: the model keeps only the box, and the measure sees it.
    Frame still;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(group->process(still.sample().get()).results[0].level, 0);
    Frame box;
    box.fill(100, 60, 110, 100, 250);
    EXPECT_GT(group->process(box.sample().get()).results[0].level, 20);
}

TEST(MotionDetector, MissingAnalysisFrameIsMinusTen) {
    auto group = std::make_shared<Group>();
    group->addDetector(3000, 0, std::make_shared<MotionDetector>(0, Polygons{}, group.get()));
    AutoVideoSample audio = VideoSample::createAudioSample(reinterpret_cast<const uint8_t*>("abcd"), 4);
    EXPECT_EQ(group->process(audio.get()).code, -10);
}

TEST(MotionSearchDetector, WrapsAOneDetectorGroup) {
    std::shared_ptr<IDetector> d = createMotionSearchDetector(Polygons{});
    EXPECT_EQ(d->getName(), "Motion Detector");
    DetectorResult r;
    EXPECT_EQ(d->process(Frame{}.sample().get(), &r), 0);
    EXPECT_EQ(r.level, 0);
    EXPECT_EQ(d->process(band(50).sample().get(), &r), 0);
    EXPECT_EQ(r.level, 43);
    EXPECT_EQ(r.eventType, 3000);
    EXPECT_TRUE(r.detected);  // threshold 10
}

// --- The mask -------------------------------------------------------------

struct InsideCase {
    const char* name;
    Polygon polygon;
    double x, y;
    bool inside;
};

void PrintTo(const InsideCase& c, std::ostream* os) {
    *os << c.name;
}

class PolygonInside : public ::testing::TestWithParam<InsideCase> {};

TEST_P(PolygonInside, NonZeroWindingEdgesOutside) {
    const InsideCase& c = GetParam();
    EXPECT_EQ(isInsidePolygon(c.polygon, c.x, c.y), c.inside);
}

const Polygon kSquare = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}};
// A five-pointed star drawn in one stroke: its centre has winding number 2,
// inside by the non-zero rule (outside by even-odd).
const Polygon kStar = {{0.5f, 0.0f}, {0.8f, 0.95f}, {0.0f, 0.35f}, {1.0f, 0.35f}, {0.2f, 0.95f}};

INSTANTIATE_TEST_SUITE_P(
    Cases, PolygonInside,
    ::testing::Values(InsideCase{"Inside", kSquare, 0.5, 0.5, true},
                      InsideCase{"Outside", kSquare, 0.1, 0.5, false},
                      InsideCase{"OnEdge", kSquare, 0.25, 0.5, false},
                      InsideCase{"OnVertex", kSquare, 0.75, 0.75, false},
                      InsideCase{"Reversed", {kSquare.rbegin(), kSquare.rend()}, 0.5, 0.5, true},
                      InsideCase{"StarCentre", kStar, 0.5, 0.5, true},
                      InsideCase{"TwoPoints", {{0.0f, 0.0f}, {1.0f, 1.0f}}, 0.5, 0.5, false},
                      InsideCase{"Empty", {}, 0.5, 0.5, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mask, NoPolygonsGivesEveryCell) {
    Mask m(8, 6, {});
    for (uint8_t cell : m.getCells()) EXPECT_EQ(cell, 1);
}

TEST(Mask, CellsNumberTheLastPolygonAndSkipRowAndColumnZero) {
    const Polygon all = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    const Polygon right = {{0.5f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 1.0f}};
    Mask m(8, 4, {all, right, {{0.1f, 0.1f}}});
    const auto& cells = m.getCells();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) {
            const uint8_t expected = (r == 0 || c == 0) ? 0 : (c > 4 ? 2 : 1);  // x = 0.5 is on an edge
            EXPECT_EQ(cells[r * 8 + c], expected) << r << "," << c;
        }
}

TEST(Mask, NumbersWrapAfter255) {
    const Polygon all = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    EXPECT_EQ(Mask(4, 4, Polygons(255, all)).getCells()[5], 255);
    EXPECT_EQ(Mask(4, 4, Polygons(256, all)).getCells()[5], 0);
}

TEST(Mask, ApplyZeroesOutsideCells) {
    Frame f;
    AutoVideoSample s = f.sample();
    applyMask(Mask(kW, kH, kLeftHalf), s.get());
    EXPECT_EQ(s->getData()[kW * 10 + 10], 100);
    EXPECT_EQ(s->getData()[kW * 10 + 200], 0);
    EXPECT_EQ(s->getData()[10], 0);  // row 0
}

TEST(MaskDeathTest, SizeMismatchIsFatal) {
    AutoVideoSample s = Frame{}.sample();
    EXPECT_DEATH(applyMask(Mask(10, 10, {}), s.get()), "");
}

}  // namespace
}  // namespace QVLib::Analytics
