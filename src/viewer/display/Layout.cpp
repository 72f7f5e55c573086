#include "viewer/display/Layout.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"

namespace QVLib {

namespace pt = boost::property_tree;

namespace {

// A count of cells as a saved layout holds it: never negative, and small
// enough that a column or row plus a width or height still fits an int, as
// the display adds them. A value outside fails the layout like a missing one.
int countIn(const pt::ptree& node, const char* name) {
    const int value = node.get<int>(name);
    if (value < 0 || value > kMaxLayoutCount)
        throw std::out_of_range(std::string("layout value out of range: ") + name + " " +
                                std::to_string(value));
    return value;
}

}  // namespace

bool layoutItemBefore(const LayoutItem& a, const LayoutItem& b) {
    const long long topA = static_cast<long long>(a.r) + a.h;
    const long long topB = static_cast<long long>(b.r) + b.h;
    if (topA != topB) return topA > topB;
    return a.c < b.c;
}

void Layout::setGrid(int columns, int rowCount) {
    cols = columns;
    rows = rowCount;
    items.clear();
    if (columns <= 0 || rowCount <= 0) return;
    items.reserve(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rowCount));
    for (int r = 0; r < rowCount; ++r)
        for (int c = 0; c < columns; ++c) items.push_back({c, r, 1, 1});
    sortItems();
}

void Layout::sortItems() {
    std::stable_sort(items.begin(), items.end(), layoutItemBefore);
}

bool Layout::isEqual(const Layout& other) const {
    return cols == other.cols && rows == other.rows && name == other.name && items == other.items;
}

std::vector<Layout> getDefaultLayouts() {
    std::vector<Layout> layouts;
    for (const auto& [name, c, r] : {std::tuple{"1x2", 1, 2}, std::tuple{"2x2", 2, 2},
                                     std::tuple{"3x3", 3, 3}, std::tuple{"4x4", 4, 4}}) {
        Layout layout;
        layout.setGrid(c, r);
        layout.name = name;
        layouts.push_back(std::move(layout));
    }
    return layouts;
}

std::string layoutsToJson(const std::vector<Layout>& layouts) {
    pt::ptree list;
    for (const Layout& layout : layouts) {
        pt::ptree node;
        node.put("name", layout.name);
        node.put("cols", layout.cols);
        node.put("rows", layout.rows);
        pt::ptree items;
        for (const LayoutItem& item : layout.items) {
            pt::ptree entry;
            entry.put("c", item.c);
            entry.put("r", item.r);
            entry.put("w", item.w);
            entry.put("h", item.h);
            items.push_back({"", entry});
        }
        node.add_child("items", items);
        list.push_back({"", node});
    }
    pt::ptree root;
    root.add_child("layouts", list);
    std::ostringstream out;
    pt::write_json(out, root, true);
    return out.str();
}

std::vector<Layout> layoutsFromJson(const std::string& text) {
    std::vector<Layout> layouts;
    try {
        pt::ptree root;
        std::istringstream in(text);
        pt::read_json(in, root);
        for (const auto& [key, node] : root.get_child("layouts")) {
            Layout layout;
            layout.name = node.get<std::string>("name");
            // Only the counts remain of setGrid here, so they are set as they
            // are: a damaged file naming a huge grid allocates nothing.
            layout.cols = countIn(node, "cols");
            layout.rows = countIn(node, "rows");
            for (const auto& [itemKey, entry] : node.get_child("items"))
                layout.items.push_back(
                    {countIn(entry, "c"), countIn(entry, "r"), countIn(entry, "w"), countIn(entry, "h")});
            layout.sortItems();
            layouts.push_back(std::move(layout));
        }
    } catch (const std::exception& e) {
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, e.what(), text);
    }
    return layouts;
}

}  // namespace QVLib
