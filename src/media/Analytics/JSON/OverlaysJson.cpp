#include "media/Analytics/JSON/OverlaysJson.h"

#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "QVLib/Util/Log.h"

namespace QVLib::Analytics::OverlaysJson {

namespace pt = boost::property_tree;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

namespace {

void writePolygons(Writer& w, const Polygons& polygons) {
    w.StartArray();
    for (const Polygon& polygon : polygons) {
        w.StartObject();
        w.Key("points");
        w.StartArray();
        for (const Point& p : polygon) {
            w.StartObject();
            w.Key("x");
            w.Double(static_cast<double>(p.x));
            w.Key("y");
            w.Double(static_cast<double>(p.y));
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
}

void writeRect(Writer& w, const Rect& r) {
    w.StartObject();
    w.Key("x");
    w.Double(static_cast<double>(r.x));
    w.Key("y");
    w.Double(static_cast<double>(r.y));
    w.Key("w");
    w.Double(static_cast<double>(r.w));
    w.Key("h");
    w.Double(static_cast<double>(r.h));
    w.EndObject();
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
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("overlays");
    w.StartArray();
    for (const Overlay& o : overlays.getItems()) {
        w.StartObject();
        w.Key("color");
        w.Uint(o.color);
        w.Key("cat");
        w.Uint(static_cast<uint32_t>(o.cat));
        w.Key("level");
        w.Uint(static_cast<uint32_t>(o.level));
        if (!o.rects.empty()) {
            w.Key("rects");
            w.StartArray();
            for (const Rect& r : o.rects) writeRect(w, r);
            w.EndArray();
        }
        if (!o.polygons.empty()) {
            w.Key("polygons");
            writePolygons(w, o.polygons);
        }
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

std::string polygonsToJson(const Polygons& polygons) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    if (!polygons.empty()) {
        w.Key("polygons");
        writePolygons(w, polygons);
    }
    w.EndObject();
    return buffer.GetString();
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
