// The layout editor's rules: cell geometry, arrows and merging, with the
// numbers of a 303 x 303 editor (pitch 100 points per cell in a 3 x 3 grid).
#include "ui/layouts/LayoutEditing.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Ui::Layouts {
namespace {

using QVLib::Layout;
using QVLib::LayoutItem;

constexpr double kSide = 303;

Layout grid(int cols, int rows) {
    Layout layout;
    layout.setGrid(cols, rows);
    return layout;
}

// A point in the given third (0..2 each way) of the cell at (c, r) of a
// grid whose pitch is 100 points.
std::pair<double, double> pointIn(int c, int r, int thirdX, int thirdY, int w = 1, int h = 1) {
    const double left = 3 + c * 100.0;
    const double bottom = 3 + r * 100.0;
    const double width = w * 100.0 - 3;
    const double height = h * 100.0 - 3;
    return {left + width * (thirdX + 0.5) / 3, bottom + height * (thirdY + 0.5) / 3};
}

bool click(Layout& layout, std::pair<double, double> at) {
    return growCellAt(layout, kSide, kSide, at.first, at.second);
}

bool holds(const Layout& layout, LayoutItem item) {
    return std::find(layout.items.begin(), layout.items.end(), item) != layout.items.end();
}

// Every grid position is covered by exactly one item.
void expectTiled(const Layout& layout) {
    for (int r = 0; r < layout.rows; ++r)
        for (int c = 0; c < layout.cols; ++c) {
            const auto n = std::count_if(layout.items.begin(), layout.items.end(), [&](const LayoutItem& it) {
                return c >= it.c && c < it.c + it.w && r >= it.r && r < it.r + it.h;
            });
            EXPECT_EQ(n, 1) << "column " << c << " row " << r;
        }
}

TEST(LayoutEditing, CellsSitOnAThreePointGridAndAClickFindsOnlyACell) {
    const Layout layout = grid(3, 3);
    const EditRect r = rectForItem(layout, {1, 2, 2, 1}, kSide, kSide);
    EXPECT_DOUBLE_EQ(r.x, 103);
    EXPECT_DOUBLE_EQ(r.y, 203);
    EXPECT_DOUBLE_EQ(r.width, 197);
    EXPECT_DOUBLE_EQ(r.height, 97);
    // The pitch is computed in single precision: (100 - 3) / 3.
    EXPECT_DOUBLE_EQ(rectForItem(layout, {1, 0, 1, 1}, 100, 100).x,
                     3 + static_cast<double>((100.0f - 3.0f) / 3.0f));

    const auto at = itemAtPoint(layout, kSide, kSide, 150, 50);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(layout.items[*at], (LayoutItem{1, 0, 1, 1}));
    EXPECT_FALSE(itemAtPoint(layout, kSide, kSide, 101.5, 50).has_value());  // the gap
    EXPECT_FALSE(itemAtPoint(layout, kSide, kSide, 1, 1).has_value());       // the margin

    EXPECT_EQ(sectionOf(0, 0, 90), 0);
    EXPECT_EQ(sectionOf(30, 0, 90), 1);
    EXPECT_EQ(sectionOf(89.9, 0, 90), 2);
    EXPECT_EQ(sectionOf(5, 0, 0), 0);
}

TEST(LayoutEditing, ArrowsShowOnlyWhereTheCellCanGrow) {
    const Layout layout = grid(3, 3);
    struct Case {
        LayoutItem item;
        CellArrows expected;
    };
    const Case cases[] = {
        {{0, 0, 1, 1}, {false, true, true, false}},  // bottom-left
        {{2, 2, 1, 1}, {true, false, false, true}},  // top-right
        {{1, 1, 1, 1}, {true, true, true, true}},    // centre
        {{0, 0, 3, 3}, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        const CellArrows got = arrowsFor(layout, c.item);
        EXPECT_EQ(got.left, c.expected.left) << c.item.c << "," << c.item.r;
        EXPECT_EQ(got.right, c.expected.right) << c.item.c << "," << c.item.r;
        EXPECT_EQ(got.up, c.expected.up) << c.item.c << "," << c.item.r;
        EXPECT_EQ(got.down, c.expected.down) << c.item.c << "," << c.item.r;
    }
}

TEST(LayoutEditing, TheEdgeMiddlesGrowACellEachWay) {
    struct Case {
        const char* what;
        int thirdX, thirdY;
        LayoutItem grown;
    };
    // The centre cell of a 3 x 3 grid.
    const Case cases[] = {
        {"right", 2, 1, {1, 1, 2, 1}},
        {"left", 0, 1, {0, 1, 2, 1}},
        {"up", 1, 2, {1, 1, 1, 2}},
        {"down", 1, 0, {1, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        Layout layout = grid(3, 3);
        ASSERT_TRUE(click(layout, pointIn(1, 1, c.thirdX, c.thirdY))) << c.what;
        EXPECT_EQ(layout.items.size(), 8u) << c.what;
        EXPECT_TRUE(holds(layout, c.grown)) << c.what;
        expectTiled(layout);
        EXPECT_TRUE(std::is_sorted(layout.items.begin(), layout.items.end(), QVLib::layoutItemBefore))
            << c.what;
    }
}

TEST(LayoutEditing, BottomLeftCellMergesWithItsRightNeighbour) {
    Layout layout = grid(3, 3);
    ASSERT_TRUE(click(layout, pointIn(0, 0, 2, 1)));
    EXPECT_EQ(layout.items.size(), 8u);
    EXPECT_TRUE(holds(layout, {0, 0, 2, 1}));
    EXPECT_FALSE(holds(layout, {1, 0, 1, 1}));
    EXPECT_TRUE(holds(layout, {2, 0, 1, 1}));
    expectTiled(layout);
}

TEST(LayoutEditing, ClicksWithoutAnArrowOrOffTheEdgeMiddlesChangeNothing) {
    struct Case {
        const char* what;
        std::pair<double, double> at;
    };
    const Case cases[] = {
        {"left middle of column 0", pointIn(0, 1, 0, 1)},
        {"bottom middle of row 0", pointIn(1, 0, 1, 0)},
        {"right middle of the last column", pointIn(2, 1, 2, 1)},
        {"top middle of the top row", pointIn(1, 2, 1, 2)},
        {"centre", pointIn(1, 1, 1, 1)},
        {"corner", pointIn(1, 1, 2, 2)},
        {"gap", {101.5, 150}},
    };
    for (const Case& c : cases) {
        Layout layout = grid(3, 3);
        const Layout before = layout;
        EXPECT_FALSE(click(layout, c.at)) << c.what;
        EXPECT_TRUE(layout.isEqual(before)) << c.what;
    }
}

TEST(LayoutEditing, GrowingIntoAPartlyCoveringCellRefillsItsUncoveredHalf) {
    // A 2 x 2 cell at the bottom left of a 3 x 3 grid, and above it a 2-wide
    // cell that overlaps its column 1 only.
    Layout layout = grid(3, 3);
    layout.items = {{1, 2, 2, 1}, {0, 2, 1, 1}, {2, 1, 1, 1}, {0, 0, 2, 2}, {2, 0, 1, 1}};
    layout.sortItems();
    ASSERT_TRUE(click(layout, pointIn(0, 0, 1, 2, 2, 2)));
    EXPECT_TRUE(holds(layout, {0, 0, 2, 3}));
    EXPECT_FALSE(holds(layout, {1, 2, 2, 1}));
    EXPECT_FALSE(holds(layout, {0, 2, 1, 1}));
    EXPECT_TRUE(holds(layout, {2, 2, 1, 1}));  // the uncovered half comes back
    EXPECT_EQ(layout.items.size(), 4u);
    expectTiled(layout);
}

}  // namespace
}  // namespace Ui::Layouts
