#include "QVLib/Event/EventJson.h"

#include <charconv>
#include <optional>
#include <system_error>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"

namespace QVLib::EventJson {

namespace pt = boost::property_tree;

namespace {

// The shortest text that reads back as the same float ("0.1", not the
// "0.100000001" a stream at full precision writes).
std::string floatText(float value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// The rectangle node of event JSON: "x", "y", "w", "h".
pt::ptree rectToTree(const Rect& rect) {
    pt::ptree node;
    node.put("x", floatText(rect.x));
    node.put("y", floatText(rect.y));
    node.put("w", floatText(rect.w));
    node.put("h", floatText(rect.h));
    return node;
}

Rect readRect(const pt::ptree& node) {
    return Rect{node.get<float>("x"), node.get<float>("y"), node.get<float>("w"), node.get<float>("h")};
}

std::string treeToString(const pt::ptree& tree) {
    std::ostringstream out;
    pt::write_json(out, tree, false);
    return out.str();
}

pt::ptree parseTree(const std::string& text) {
    pt::ptree tree;
    parseJsonBounded(text, tree);
    return tree;
}

// An optional member that, when present, must convert.
template <class T>
bool readOptional(const pt::ptree& tree, const char* key, T& out) {
    const auto child = tree.get_child_optional(key);
    if (!child) return false;
    out = child->get_value<T>();
    return true;
}

}  // namespace

pt::ptree toJson(const EventRecord& record, bool withRects) {
    pt::ptree tree;
    tree.put("time", ticksTo3339Z(record.startTime));
    tree.put("id", record.id);
    if (record.endTime != 0) {
        // An end before the start (only from a damaged record) counts as no time.
        const uint64_t span = record.endTime >= record.startTime ? record.endTime - record.startTime : 0;
        tree.put("duration", span / Time::kTicksPerSecond);
    }
    if (record.device != 0) tree.put("device", record.device);
    if (record.type != 0) tree.put("type", record.type);
    if (withRects && record.hasRects()) {
        pt::ptree rects;
        for (const Rect& rect : record.rects)
            rects.push_back(std::make_pair(std::string(), rectToTree(rect)));
        pt::ptree overlay;
        overlay.add_child("rects", rects);
        tree.add_child("overlay", overlay);
    }
    return tree;
}

std::string toJsonString(const EventRecord& record, bool withRects) {
    return treeToString(toJson(record, withRects));
}

EventRecord fromJson(const pt::ptree& tree) {
    EventRecord record;
    const std::string timeText = tree.get<std::string>("time");
    const std::optional<double> seconds = cfAbsoluteTimeFrom3339(timeText);
    if (!seconds) throw pt::ptree_bad_data("time is not an RFC 3339 time", timeText);
    record.startTime = Time::fromCFAbsoluteTime(*seconds).getTicks();
    record.id = tree.get<int32_t>("id");
    // Written only when not 0.
    readOptional(tree, "device", record.device);
    readOptional(tree, "type", record.type);
    double duration = 0;
    if (readOptional(tree, "duration", duration)) {
        record.endTime = ticksFromDouble(static_cast<double>(record.startTime) +
                                         duration * static_cast<double>(Time::kTicksPerSecond));
    }
    if (const auto overlay = tree.get_child_optional("overlay")) {
        if (const auto rects = overlay->get_child_optional("rects")) {
            for (const auto& element : *rects) record.addRect(readRect(element.second));
        }
    }
    return record;
}

EventRecord fromJsonString(const std::string& text) {
    return fromJson(parseTree(text));
}

EventList listFromJson(const std::string& text) {
    if (text.empty()) return {};
    try {
        const pt::ptree tree = parseTree(text);
        EventList list;
        for (const auto& element : tree) list.push_back(fromJson(element.second));
        return list;
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, jsonForLog(text));
        return {};
    }
}

void readRects(const std::string& text, EventRecord& record) {
    record.clearRects();
    const pt::ptree tree = parseTree(text);
    std::vector<Rect> rects;
    for (const auto& element : tree.get_child("rects")) rects.push_back(readRect(element.second));
    record.setRects(rects);
}

std::string rectsToJson(const EventRecord& record) {
    if (!record.hasRects()) return "{}";
    pt::ptree tree;
    for (const Rect& rect : record.rects)
        tree.push_back(std::make_pair(std::string("rects"), rectToTree(rect)));
    return treeToString(tree);
}

}  // namespace QVLib::EventJson
