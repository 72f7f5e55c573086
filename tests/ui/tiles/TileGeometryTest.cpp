#include "ui/tiles/TileGeometry.h"

#include <gtest/gtest.h>

#include "ui/tiles/QVVisualTimeline.h"

namespace {

void expectNear(const QRectF& actual, const QRectF& expected, const char* what) {
    EXPECT_NEAR(actual.x(), expected.x(), 0.01) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 0.01) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 0.01) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 0.01) << what;
}

TEST(TileGeometryTest, AspectFitPillarboxesAndLetterboxes) {
    struct Case {
        const char* what;
        int width, height;
        QRectF rect, expected;
    } const cases[] = {
        {"pillarbox", 640, 480, {0, 0, 400, 200}, {66.67, 0, 266.67, 200}},
        {"letterbox", 640, 480, {0, 0, 200, 400}, {0, 125, 200, 150}},
        {"same ratio", 640, 480, {10, 20, 320, 240}, {10, 20, 320, 240}},
        {"offset rect", 1920, 1080, {100, 50, 400, 400}, {100, 137.5, 400, 225}},
        {"no picture size", 0, 480, {5, 5, 40, 30}, {5, 5, 40, 30}},
        {"no rect height", 640, 480, {5, 5, 40, 0}, {5, 5, 40, 0}},
    };
    for (const Case& c : cases)
        expectNear(QVLib::aspectFitRect(c.width, c.height, c.rect), c.expected, c.what);
}

TEST(TileGeometryTest, StripThumbnailsFillEvenSlotsAndSampleMidpoints) {
    // A 400 x 60 area holds five 80 x 60 thumbnails, one in each 80-point slot.
    const auto five = Ui::timelineThumbnails(QRectF(2, 2, 400, 60), 100);
    ASSERT_EQ(five.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        expectNear(five[i].rect, QRectF(2 + 80 * i, 2, 80, 60), "slot");
        EXPECT_DOUBLE_EQ(five[i].offsetSeconds, (i + 0.5) * 20);
    }
    // 450 wide: still five, each centred in a 90-point slot.
    const auto centred = Ui::timelineThumbnails(QRectF(0, 0, 450, 60), 50);
    ASSERT_EQ(centred.size(), 5u);
    expectNear(centred[1].rect, QRectF(95, 0, 80, 60), "centred");
    // Higher than three quarters of the width, or without height: none.
    EXPECT_TRUE(Ui::timelineThumbnails(QRectF(0, 0, 60, 46), 10).empty());
    EXPECT_TRUE(Ui::timelineThumbnails(QRectF(0, 0, 400, 0), 10).empty());
    EXPECT_EQ(Ui::timelineThumbnails(QRectF(0, 0, 60, 45), 10).size(), 1u);
}

TEST(TileGeometryTest, GridTimelineCells) {
    struct Case {
        const char* what;
        int index;
        double frameWidth, frameHeight;
        QRectF expected;
    } const cases[] = {
        // Inside 598 x 98: cells of 119 x 89, the strip as wide as the inside
        // and 598 / (595 / 89) high, centred.
        {"wide frame, first cell", 0, 600, 100, {1, 5.2756, 119, 89.4487}},
        {"wide frame, last cell", 4, 600, 100, {477, 5.2756, 119, 89.4487}},
        // Inside 998 x 58: 4:3 cells would be 149 high, so they become 77 x 58
        // and the 385-point strip is centred.
        {"low frame", 1, 1000, 60, {384.5, 1, 77, 58}},
        {"no room", 0, 7, 7, {}},
    };
    for (const Case& c : cases)
        expectNear(Ui::rectForCell(c.index, c.frameWidth, c.frameHeight), c.expected, c.what);
}

TEST(TileGeometryTest, SecondsPerCellOnlyGrows) {
    struct Case {
        double current, span, expected;
    } const cases[] = {{10, 30, 10}, {10, 50, 10}, {10, 120, 24}, {24, 30, 24}, {24, 200, 40}, {10, 0, 10}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Ui::grownSecondsPerCell(c.current, c.span), c.expected)
            << c.current << " " << c.span;
}

TEST(TileGeometryTest, GridTimelinesStackFromTheTop) {
    // Origin at the bottom left: the first timeline's top is the grid's top.
    expectNear(Ui::gridTimelineFrame(0, 500, 400), QRectF(0, 300, 500, 100), "first");
    expectNear(Ui::gridTimelineFrame(2, 500, 400), QRectF(0, 96, 500, 100), "third");
}

}  // namespace
