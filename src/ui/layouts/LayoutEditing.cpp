#include "ui/layouts/LayoutEditing.h"

#include <algorithm>
#include <cmath>

namespace Ui::Layouts {

namespace {

bool overlaps(const QVLib::LayoutItem& a, const QVLib::LayoutItem& b) {
    const long long aRight = static_cast<long long>(a.c) + a.w;
    const long long bRight = static_cast<long long>(b.c) + b.w;
    const long long aTop = static_cast<long long>(a.r) + a.h;
    const long long bTop = static_cast<long long>(b.r) + b.h;
    return a.w > 0 && a.h > 0 && b.w > 0 && b.h > 0 && a.c < bRight && b.c < aRight && a.r < bTop &&
           b.r < aTop;
}

bool covers(const QVLib::LayoutItem& item, int column, int row) {
    return column >= item.c && column < item.c + item.w && row >= item.r && row < item.r + item.h;
}

}  // namespace

EditRect rectForItem(const QVLib::Layout& layout, const QVLib::LayoutItem& item, double width,
                     double height) {
    if (layout.cols <= 0 || layout.rows <= 0) return {};
    const float px =
        (static_cast<float>(width) - static_cast<float>(kCellGap)) / static_cast<float>(layout.cols);
    const float py =
        (static_cast<float>(height) - static_cast<float>(kCellGap)) / static_cast<float>(layout.rows);
    return {kCellGap + item.c * static_cast<double>(px), kCellGap + item.r * static_cast<double>(py),
            item.w * static_cast<double>(px) - kCellGap, item.h * static_cast<double>(py) - kCellGap};
}

std::optional<std::size_t> itemAtPoint(const QVLib::Layout& layout, double width, double height, double x,
                                       double y) {
    for (std::size_t i = 0; i < layout.items.size(); ++i)
        if (rectForItem(layout, layout.items[i], width, height).contains(x, y)) return i;
    return std::nullopt;
}

int sectionOf(double coordinate, double origin, double size) {
    if (!(size > 0)) return 0;
    const double third = std::trunc((coordinate - origin) * 3 / size);
    return static_cast<int>(std::clamp(third, 0.0, 2.0));
}

CellArrows arrowsFor(const QVLib::Layout& layout, const QVLib::LayoutItem& item) {
    return {item.c != 0, item.c + item.w < layout.cols, item.r + item.h < layout.rows, item.r != 0};
}

void removeOverlappingItems(QVLib::Layout& layout, const QVLib::LayoutItem& item) {
    std::erase_if(layout.items, [&](const QVLib::LayoutItem& other) { return overlaps(other, item); });
}

bool growCellAt(QVLib::Layout& layout, double width, double height, double x, double y) {
    const std::optional<std::size_t> hit = itemAtPoint(layout, width, height, x, y);
    if (!hit) return false;
    QVLib::LayoutItem item = layout.items[*hit];
    const EditRect rect = rectForItem(layout, item, width, height);
    const int sx = sectionOf(x, rect.x, rect.width);
    const int sy = sectionOf(y, rect.y, rect.height);
    const CellArrows arrows = arrowsFor(layout, item);
    if (sx == 2 && sy == 1 && arrows.right) {
        item.w += 1;
    } else if (sx == 1 && sy == 0 && arrows.down) {
        item.r -= 1;
        item.h += 1;
    } else if (sx == 1 && sy == 2 && arrows.up) {
        item.h += 1;
    } else if (sx == 0 && sy == 1 && arrows.left) {
        item.c -= 1;
        item.w += 1;
    } else {
        return false;
    }
    layout.items.erase(layout.items.begin() + static_cast<std::ptrdiff_t>(*hit));
    removeOverlappingItems(layout, item);
    layout.items.push_back(item);
    // The parts of partly covered cells that the grown cell left free come
    // back as single cells.
    for (int row = 0; row < layout.rows; ++row)
        for (int column = 0; column < layout.cols; ++column) {
            const bool held =
                std::any_of(layout.items.begin(), layout.items.end(),
                            [&](const QVLib::LayoutItem& it) { return covers(it, column, row); });
            if (!held) layout.items.push_back({column, row, 1, 1});
        }
    layout.sortItems();
    return true;
}

}  // namespace Ui::Layouts
