#include "viewer/display/Layout.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/LogCapture.h"

namespace {

using QVLib::Layout;
using QVLib::LayoutItem;

std::vector<std::pair<int, int>> cellsOf(const Layout& layout) {
    std::vector<std::pair<int, int>> cells;
    for (const LayoutItem& item : layout.items) cells.emplace_back(item.c, item.r);
    return cells;
}

TEST(Layout, GridItemsComeInReadingOrderFromTheTopRow) {
    Layout layout;
    layout.setGrid(3, 2);
    EXPECT_EQ(cellsOf(layout),
              (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 1}, {0, 0}, {1, 0}, {2, 0}}));
    for (const LayoutItem& item : layout.items) EXPECT_TRUE(item.w == 1 && item.h == 1);

    for (auto [c, r] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, 3}}) {
        layout.setGrid(c, r);
        EXPECT_TRUE(layout.items.empty()) << c << "x" << r;
        EXPECT_EQ(layout.cols, c);
        EXPECT_EQ(layout.rows, r);
    }

    // A 2 x 2 item and a 1 x 1 item share the top edge 2: the left one first.
    layout.items = {{1, 1, 1, 1}, {0, 0, 2, 2}};
    layout.sortItems();
    EXPECT_EQ(layout.items.front(), (LayoutItem{0, 0, 2, 2}));
}

TEST(Layout, BuiltInLayoutsAndEquality) {
    const std::vector<Layout> layouts = QVLib::getDefaultLayouts();
    ASSERT_EQ(layouts.size(), 4u);
    const char* names[] = {"1x2", "2x2", "3x3", "4x4"};
    const int sizes[][2] = {{1, 2}, {2, 2}, {3, 3}, {4, 4}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(layouts[i].name, names[i]);
        EXPECT_EQ(layouts[i].cols, sizes[i][0]);
        EXPECT_EQ(layouts[i].rows, sizes[i][1]);
        EXPECT_EQ(layouts[i].items.size(), static_cast<std::size_t>(sizes[i][0] * sizes[i][1]));
    }
    EXPECT_EQ(cellsOf(layouts[0]), (std::vector<std::pair<int, int>>{{0, 1}, {0, 0}}));
    EXPECT_EQ(layouts[3].items[4], (LayoutItem{0, 2, 1, 1}));

    Layout swapped = layouts[1];
    std::swap(swapped.items[0], swapped.items[1]);
    EXPECT_FALSE(swapped.isEqual(layouts[1]));
    Layout renamed = layouts[1];
    renamed.name = "2X2";
    EXPECT_FALSE(renamed.isEqual(layouts[1]));
    EXPECT_TRUE(Layout(layouts[1]).isEqual(layouts[1]));
}

TEST(LayoutJson, WritesStringsAndReadsBackWhatItWrote) {
    QVLib::Testing::ScopedLogCapture log;
    const std::vector<Layout> layouts = QVLib::getDefaultLayouts();
    const std::string text = QVLib::layoutsToJson(layouts);
    EXPECT_NE(text.find("\"cols\": \"3\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\": \"1x2\""), std::string::npos);
    // Members in the order name, cols, rows, items.
    EXPECT_LT(text.find("\"name\""), text.find("\"cols\""));
    EXPECT_LT(text.find("\"rows\""), text.find("\"items\""));

    const std::vector<Layout> back = QVLib::layoutsFromJson(text);
    ASSERT_EQ(back.size(), layouts.size());
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(back[i].isEqual(layouts[i])) << i;

    // An empty list is written as an empty string and read back as nothing.
    const std::string empty = QVLib::layoutsToJson({});
    EXPECT_NE(empty.find("\"layouts\": \"\""), std::string::npos) << empty;
    EXPECT_TRUE(QVLib::layoutsFromJson(empty).empty());
    EXPECT_TRUE(log.calls().empty());
}

TEST(LayoutJson, ReadsNumbersOrDigitsAndSortsTheItems) {
    QVLib::Testing::ScopedLogCapture log;
    const std::vector<Layout> layouts = QVLib::layoutsFromJson(R"({"layouts": [
        {"items": [{"c": 1, "r": 0, "w": 1, "h": 1}, {"c": "0", "r": "1", "w": "2", "h": "1"}],
         "rows": 3, "cols": "3", "name": "mine", "extra": true},
        {"name": "empty list", "cols": 2, "rows": 2, "items": []},
        {"name": "empty string", "cols": 9999999, "rows": 9999999, "items": ""}]})");
    ASSERT_EQ(layouts.size(), 3u);
    EXPECT_EQ(layouts[0].name, "mine");
    EXPECT_EQ(layouts[0].cols, 3);
    EXPECT_EQ(layouts[0].rows, 3);
    EXPECT_EQ(layouts[0].items, (std::vector<LayoutItem>{{0, 1, 2, 1}, {1, 0, 1, 1}}));
    EXPECT_TRUE(layouts[1].items.empty());
    EXPECT_TRUE(layouts[2].items.empty());
    EXPECT_EQ(layouts[2].cols, 9999999);
    EXPECT_TRUE(log.calls().empty());

    const std::vector<Layout> largest = QVLib::layoutsFromJson(R"({"layouts": [{"name": "x",
        "cols": 1073741823, "rows": 0, "items": [{"c": 1073741823, "r": 0, "w": 1073741823, "h": 0}]}]})");
    ASSERT_EQ(largest.size(), 1u);
    EXPECT_EQ(largest[0].cols, QVLib::kMaxLayoutCount);
    EXPECT_EQ(largest[0].items,
              (std::vector<LayoutItem>{{QVLib::kMaxLayoutCount, 0, QVLib::kMaxLayoutCount, 0}}));
    EXPECT_TRUE(log.calls().empty());
}

TEST(LayoutJson, AFailureKeepsTheLayoutsBeforeItAndIsLoggedOnce) {
    const std::string secondLacksRows = R"({"layouts": [
        {"name": "a", "cols": 1, "rows": 1, "items": [{"c": 0, "r": 0, "w": 1, "h": 1}]},
        {"name": "b", "cols": 1, "items": []},
        {"name": "c", "cols": 1, "rows": 1, "items": []}]})";
    const struct {
        std::string text;
        std::size_t kept;
    } cases[] = {
        {secondLacksRows, 1},
        {"not json", 0},
        {R"({"screens": []})", 0},
        {R"({"layouts": [{"name": "a", "cols": "three", "rows": 1, "items": []}]})", 0},
        {R"({"layouts": [{"name": "a", "cols": 1, "rows": 1, "items": [{"c": 0, "r": 0, "w": 1}]}]})", 0},
        // Counts and item fields out of range: negative, or so large that
        // the display's sums of two of them would overflow.
        {R"({"layouts": [{"name": "a", "cols": -1, "rows": 1, "items": []}]})", 0},
        {R"({"layouts": [{"name": "a", "cols": 1, "rows": 1073741824, "items": []}]})", 0},
        {R"({"layouts": [{"name": "a", "cols": 1, "rows": 1, "items": []},
             {"name": "b", "cols": 1, "rows": 1, "items": [{"c": 2147483647, "r": 0, "w": 1, "h": 1}]}]})",
         1},
        {R"({"layouts": [{"name": "a", "cols": 1, "rows": 1, "items": [{"c": 0, "r": -1, "w": 1, "h": 1}]}]})",
         0},
        {R"({"layouts": [{"name": "a", "cols": 1, "rows": 1, "items": [{"c": 0, "r": 0, "w": 1, "h": "-2"}]}]})",
         0},
    };
    for (const auto& one : cases) {
        QVLib::Testing::ScopedLogCapture log;
        const std::vector<Layout> layouts = QVLib::layoutsFromJson(one.text);
        EXPECT_EQ(layouts.size(), one.kept) << one.text;
        ASSERT_EQ(log.calls().size(), 1u) << one.text;
        EXPECT_EQ(log.calls()[0].comment, one.text);
    }
}

}  // namespace
