#pragma once

// Text forms of the analytics shapes.
//
// Full form: {"overlays":[{"color":C,"cat":K,"level":L,"rects":[{"x","y","w","h"}],
//   "polygons":[{"points":[{"x","y"}]}]}]}, "rects" and "polygons" only when
//   non-empty. Polygon form: {"polygons":[...]} or {} with no polygons.
// Integers are written unsigned; coordinates in the shortest text that reads
// back as the same float ("0.025"), whole numbers with ".0" ("1.0").
//
// Readers take outside input (camera streams, clients, stored settings):
// they never throw, bound the text and its counts, and log every failure.

#include <string>

#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Overlay.h"

namespace QVLib::Analytics::OverlaysJson {

// Texts longer than this are refused whole.
constexpr size_t kMaxTextBytes = 256 * 1024;
// Deeper nesting of arrays and objects is refused whole.
constexpr int kMaxNesting = 16;
// Counts above these are failures of the member that holds them.
constexpr size_t kMaxOverlays = 1024;
constexpr size_t kMaxPolygons = 1024;
constexpr size_t kMaxPoints = 4096;
constexpr size_t kMaxRects = 1024;

std::string toJson(const Overlays& overlays);
Overlays parseOverlays(const std::string& text);
std::string polygonsToJson(const Polygons& polygons);
Polygons parsePolygons(const std::string& text);

// Tree routines for the event JSON. parseTree throws the parser's exception
// on malformed JSON (and on text past the limits above).
boost::property_tree::ptree parseTree(const std::string& text);
std::string treeToString(const boost::property_tree::ptree& tree);
// Each of "x", "y", "w", "h" is required; a missing one throws.
Rect readRect(const boost::property_tree::ptree& node);
boost::property_tree::ptree rectToTree(const Rect& rect);
boost::property_tree::ptree polygonsToTree(const Polygons& polygons);
// The full form without "level".
boost::property_tree::ptree overlaysToTree(const Overlays& overlays);

}  // namespace QVLib::Analytics::OverlaysJson
