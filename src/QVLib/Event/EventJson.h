#pragma once

// The JSON form of an event as the recorder's REST API serves it:
//   {"time": RFC 3339 UTC, "id": n, "duration": whole seconds (when ended),
//    "device": camera id (when not 0), "type": code (when not 0),
//    "overlay": {"rects": [{"x","y","w","h"}, ...]} (when asked for and present)}
// Every value is written as a string. Reading takes "device" and "type" as
// 0 when absent, so every object written here reads back.
//
// Threads: any thread.

#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

#include "QVLib/Event/EventRecord.h"

namespace QVLib::EventJson {

boost::property_tree::ptree toJson(const EventRecord& record, bool withRects);
std::string toJsonString(const EventRecord& record, bool withRects);

// Throws the property tree's errors when "time" or "id" is missing or a value
// cannot be read.
EventRecord fromJson(const boost::property_tree::ptree& tree);
// The same from text; also throws json_parser_error for malformed text.
EventRecord fromJsonString(const std::string& text);

// The events of a JSON array (or object) text, in order. An empty text gives
// an empty list; text that cannot be read gives an empty list and a log line.
EventList listFromJson(const std::string& text);

// Replaces the record's rectangles with those of the compact rectangle text
// (EventRecord::rectsToText). Throws the property tree's errors when the text
// cannot be read; the rectangles are then empty.
void readRects(const std::string& text, EventRecord& record);

// {"rects": {...}, "rects": {...}}: one member per rectangle, the key
// repeated; "{}" for none.
std::string rectsToJson(const EventRecord& record);

}  // namespace QVLib::EventJson
