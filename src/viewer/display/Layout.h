// Tile layouts: which rectangle of grid cells each tile of a screen takes.
//
// Cells are counted from the grid's bottom-left corner (rows grow upward), as
// the display places its tiles; the flip to the toolkit's top-left origin
// happens once, where tiles become widgets. Plain values, main thread only.
#pragma once

#include <limits>
#include <string>
#include <vector>

namespace QVLib {

// One tile's place, in cells: `c` is the left column, `r` the bottom row.
struct LayoutItem {
    int c = 0;
    int r = 0;
    int w = 0;
    int h = 0;

    bool operator==(const LayoutItem&) const = default;
};

// Reading order on screen: the higher top edge (r + h) first, then the
// smaller column. Items tied on both keep no defined order.
bool layoutItemBefore(const LayoutItem& a, const LayoutItem& b);

class Layout {
  public:
    std::vector<LayoutItem> items;  // one per tile, in tile order
    std::string name;
    int cols = 0;
    int rows = 0;

    // Sets the grid and one 1 x 1 item per cell, in item order; a count of 0
    // or less keeps the counts and gives no items.
    void setGrid(int columns, int rowCount);
    void sortItems();
    // Same counts, the same name byte for byte and equal items position by
    // position.
    bool isEqual(const Layout& other) const;
};

// "1x2", "2x2", "3x3" and "4x4", in that order.
std::vector<Layout> getDefaultLayouts();

// {"layouts": [{"name", "cols", "rows", "items": [{"c", "r", "w", "h"}]}]},
// pretty-printed, every number written as a string.
std::string layoutsToJson(const std::vector<Layout>& layouts);

// The largest column or row count and item field that a layout read back
// may hold: half the int range, so that any two of them add up without
// overflow.
inline constexpr int kMaxLayoutCount = std::numeric_limits<int>::max() / 2;

// Reads that text back (numbers as JSON numbers or digit strings). At the
// first failure (a count or item field negative or above kMaxLayoutCount
// included) the failure is logged with the text, and the layouts read
// before the failing one are returned.
std::vector<Layout> layoutsFromJson(const std::string& text);

}  // namespace QVLib
