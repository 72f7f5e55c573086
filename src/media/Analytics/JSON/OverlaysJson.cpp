#include "media/Analytics/JSON/OverlaysJson.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <boost/property_tree/json_parser.hpp>

#include "QVLib/Util/Log.h"

namespace QVLib::Analytics::OverlaysJson {

namespace pt = boost::property_tree;

namespace {

// The forms are small and fixed, so they are written by hand: RapidJSON's
// Writer keeps a level stack whose first push offsets a null pointer
// (undefined behaviour), and its doubles carry the float's widening error.

void appendWord(std::string& out, uint32_t value) {
    char text[16];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, ec == std::errc() ? end : text);
}

// The shortest text that reads back as the same float ("0.025", not the
// "0.02500000037252903" of the float widened to double), with ".0" on whole
// numbers as before. JSON has no NaN or infinity: those are written as null,
// which the readers refuse like any other bad coordinate.
void appendCoordinate(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    if (ec != std::errc()) {
        out += "null";
        return;
    }
    const std::string_view written(text, static_cast<size_t>(end - text));
    out += written;
    if (written.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void writePoint(std::string& out, const Point& p) {
    out += "{\"x\":";
    appendCoordinate(out, p.x);
    out += ",\"y\":";
    appendCoordinate(out, p.y);
    out += '}';
}

void writePolygons(std::string& out, const Polygons& polygons) {
    out += '[';
    for (size_t i = 0; i < polygons.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"points\":[";
        const Polygon& polygon = polygons[i];
        for (size_t j = 0; j < polygon.size(); ++j) {
            if (j > 0) out += ',';
            writePoint(out, polygon[j]);
        }
        out += "]}";
    }
    out += ']';
}

void writeRect(std::string& out, const Rect& r) {
    out += "{\"x\":";
    appendCoordinate(out, r.x);
    out += ",\"y\":";
    appendCoordinate(out, r.y);
    out += ",\"w\":";
    appendCoordinate(out, r.w);
    out += ",\"h\":";
    appendCoordinate(out, r.h);
    out += '}';
}

// Checks size and nesting before the recursive parser sees the text, so
// outside input cannot exhaust the stack.
void checkLimits(const std::string& text) {
    if (text.size() > kMaxTextBytes) throw std::length_error("overlay text too long");
    int depth = 0;
    bool inString = false, escaped = false;
    for (char ch : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                inString = false;
            continue;
        }
        if (ch == '"') {
            inString = true;
        } else if (ch == '[' || ch == '{') {
            if (++depth > kMaxNesting) throw std::length_error("overlay text nested too deeply");
        } else if (ch == ']' || ch == '}') {
            --depth;
        }
    }
}

Polygons readPolygons(const pt::ptree& node) {
    Polygons polygons;
    if (node.size() > kMaxPolygons) throw std::length_error("too many polygons");
    for (const auto& child : node) {
        const pt::ptree& points = child.second.get_child("points");
        if (points.size() > kMaxPoints) throw std::length_error("too many points");
        Polygon polygon;
        polygon.reserve(points.size());
        for (const auto& point : points)
            polygon.push_back(Point{point.second.get<float>("x"), point.second.get<float>("y")});
        polygons.push_back(std::move(polygon));
    }
    return polygons;
}

// The "polygons" member of node: none when absent; a failure is logged and
// gives none.
Polygons readPolygonsMember(const pt::ptree& node) {
    const auto member = node.get_child_optional("polygons");
    if (!member) return {};
    try {
        return readPolygons(*member);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e.what(), "polygons");
        return {};
    }
}

std::vector<Rect> readRectsMember(const pt::ptree& node) {
    const auto member = node.get_child_optional("rects");
    if (!member) return {};
    try {
        if (member->size() > kMaxRects) throw std::length_error("too many rectangles");
        std::vector<Rect> rects;
        rects.reserve(member->size());
        for (const auto& child : *member) rects.push_back(readRect(child.second));
        return rects;
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e.what(), "rects");
        return {};
    }
}

// An integer member as the writer puts it, an unsigned 32-bit word, or as a
// signed int: either way the same 32 bits, so every value written reads back.
uint32_t readWord(const pt::ptree& node, const char* key) {
    const auto value = node.get<int64_t>(key);
    if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) throw std::out_of_range(key);
    return static_cast<uint32_t>(value);
}

bool parseLogged(const std::string& text, pt::ptree& tree) {
    try {
        tree = parseTree(text);
        return true;
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e.what(), text.size() > 200 ? text.substr(0, 200) : text);
        return false;
    }
}

}  // namespace

std::string toJson(const Overlays& overlays) {
    std::string out = "{\"overlays\":[";
    const std::vector<Overlay>& items = overlays.getItems();
    for (size_t i = 0; i < items.size(); ++i) {
        const Overlay& o = items[i];
        if (i > 0) out += ',';
        out += "{\"color\":";
        appendWord(out, o.color);
        out += ",\"cat\":";
        appendWord(out, static_cast<uint32_t>(o.cat));
        out += ",\"level\":";
        appendWord(out, static_cast<uint32_t>(o.level));
        if (!o.rects.empty()) {
            out += ",\"rects\":[";
            for (size_t j = 0; j < o.rects.size(); ++j) {
                if (j > 0) out += ',';
                writeRect(out, o.rects[j]);
            }
            out += ']';
        }
        if (!o.polygons.empty()) {
            out += ",\"polygons\":";
            writePolygons(out, o.polygons);
        }
        out += '}';
    }
    out += "]}";
    return out;
}

std::string polygonsToJson(const Polygons& polygons) {
    if (polygons.empty()) return "{}";
    std::string out = "{\"polygons\":";
    writePolygons(out, polygons);
    out += '}';
    return out;
}

Overlays parseOverlays(const std::string& text) {
    Overlays result;
    if (text.empty()) return result;
    pt::ptree tree;
    if (!parseLogged(text, tree)) return result;
    const auto list = tree.get_child_optional("overlays");
    if (!list) return result;
    try {
        if (list->size() > kMaxOverlays) throw std::length_error("too many overlays");
        for (const auto& child : *list) {
            const pt::ptree& node = child.second;
            Overlay overlay;
            overlay.color = readWord(node, "color");
            overlay.cat = static_cast<int32_t>(readWord(node, "cat"));
            try {
                overlay.level = static_cast<int32_t>(readWord(node, "level"));
            } catch (const std::exception&) {
                overlay.level = 0;  // absent or not a number
            }
            overlay.polygons = readPolygonsMember(node);
            overlay.rects = readRectsMember(node);
            result.getItems().push_back(std::move(overlay));
        }
    } catch (const std::exception& e) {
        // A bad colour or category spoils the whole list.
        logError(__FILE__, __LINE__, e.what(), "overlays");
        return Overlays();
    }
    return result;
}

Polygons parsePolygons(const std::string& text) {
    if (text.empty()) return {};
    pt::ptree tree;
    if (!parseLogged(text, tree)) return {};
    return readPolygonsMember(tree);
}

pt::ptree parseTree(const std::string& text) {
    checkLimits(text);
    std::istringstream in(text);
    pt::ptree tree;
    pt::read_json(in, tree);
    return tree;
}

std::string treeToString(const pt::ptree& tree) {
    std::ostringstream out;
    pt::write_json(out, tree, true);
    return out.str();
}

Rect readRect(const pt::ptree& node) {
    return Rect{node.get<float>("x"), node.get<float>("y"), node.get<float>("w"), node.get<float>("h")};
}

pt::ptree rectToTree(const Rect& rect) {
    pt::ptree node;
    node.put("x", rect.x);
    node.put("y", rect.y);
    node.put("w", rect.w);
    node.put("h", rect.h);
    return node;
}

namespace {
pt::ptree polygonListTree(const Polygons& polygons) {
    pt::ptree list;
    for (const Polygon& polygon : polygons) {
        pt::ptree points;
        for (const Point& p : polygon) {
            pt::ptree point;
            point.put("x", p.x);
            point.put("y", p.y);
            points.push_back({"", point});
        }
        pt::ptree node;
        node.add_child("points", points);
        list.push_back({"", node});
    }
    return list;
}
}  // namespace

pt::ptree polygonsToTree(const Polygons& polygons) {
    pt::ptree tree;
    if (!polygons.empty()) tree.add_child("polygons", polygonListTree(polygons));
    return tree;
}

pt::ptree overlaysToTree(const Overlays& overlays) {
    pt::ptree list;
    for (const Overlay& o : overlays.getItems()) {
        pt::ptree node;
        node.put("color", o.color);
        node.put("cat", o.cat);
        if (!o.rects.empty()) {
            pt::ptree rects;
            for (const Rect& r : o.rects) rects.push_back({"", rectToTree(r)});
            node.add_child("rects", rects);
        }
        if (!o.polygons.empty()) node.add_child("polygons", polygonListTree(o.polygons));
        list.push_back({"", node});
    }
    pt::ptree tree;
    tree.add_child("overlays", list);
    return tree;
}

}  // namespace QVLib::Analytics::OverlaysJson
