// The layout editor's rules without widgets: where each cell of the edited
// layout sits in the editor, which arrows a cell shows, and how a click on an
// arrow grows the cell and refills the grid.
//
// Coordinates are the editor's own, with the origin at its BOTTOM-left corner
// and y growing upward, as the layout counts its rows; the editor widget
// flips once where it paints or reads the mouse.
//
// Threads: any (plain values).
#pragma once

#include <optional>

#include "viewer/display/Layout.h"

namespace Ui::Layouts {

// The gap between neighbouring cells and around the grid, in points.
inline constexpr double kCellGap = 3;
// An arrow's base and depth, in points.
inline constexpr double kArrowSize = 20;
// Bounds of a grid's columns and rows in the editor.
inline constexpr int kMinGrid = 1;
inline constexpr int kMaxGrid = 10;

struct EditRect {
    double x = 0;
    double y = 0;  // bottom edge
    double width = 0;
    double height = 0;

    double right() const { return x + width; }
    double top() const { return y + height; }
    // Half-open on the far edges, so a point on the gap between two cells
    // belongs to neither and a point on a shared edge to one only.
    bool contains(double px, double py) const {
        return width > 0 && height > 0 && px >= x && px < right() && py >= y && py < top();
    }
};

// Which arrows a cell shows: the directions it can still grow in.
struct CellArrows {
    bool left = false;
    bool right = false;
    bool up = false;
    bool down = false;
};

// The item's rectangle in an editor of `width` x `height` points: pitch
// (size - 3) / count per column and row, computed in single precision, and
// the cell 3 points smaller than its pitch, so neighbours never touch.
EditRect rectForItem(const QVLib::Layout& layout, const QVLib::LayoutItem& item, double width, double height);

// The index of the first item whose rectangle holds the point; none when the
// point lies on no cell (the gaps included).
std::optional<std::size_t> itemAtPoint(const QVLib::Layout& layout, double width, double height, double x,
                                       double y);

// Which third (0 to 2) of the span [origin, origin + size) the coordinate lies
// in; 0 for an empty span.
int sectionOf(double coordinate, double origin, double size);

CellArrows arrowsFor(const QVLib::Layout& layout, const QVLib::LayoutItem& item);

// Removes every item whose cells overlap `item`'s, keeping the order of the rest.
void removeOverlappingItems(QVLib::Layout& layout, const QVLib::LayoutItem& item);

// A click at (x, y) in an editor of that size: a click on the middle third
// of a cell's edge whose arrow shows grows the cell by one column or row that
// way; the cells it now covers go, those it covered only partly come back as
// single cells, and the items are sorted. False (nothing changed) for any
// other click.
bool growCellAt(QVLib::Layout& layout, double width, double height, double x, double y);

}  // namespace Ui::Layouts
