#pragma once

// Analytics shapes carried by every video sample. Coordinates are fractions of
// the picture's width and height (0 to 1). The JSON forms and the detectors that
// fill these live with the media-processing code; samples only hold, copy and
// assign the list.

#include <cstdint>
#include <string>
#include <vector>

namespace QVLib::Analytics {

// A polygon point; y counts from the top edge downward.
struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

// A closed ring: the last point joins the first.
using Polygon = std::vector<Point>;
using Polygons = std::vector<Polygon>;

// A detection rectangle; (x, y) is the lower-left corner and y counts from the
// bottom edge upward.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
};

// One drawable result of a detector. color is 0xRRGGBB.
struct Overlay {
    int cat = 0;
    uint32_t color = 0;
    Polygons polygons;
    std::vector<Rect> rects;
    int level = 0;
};

// The overlay list of one picture.
class Overlays {
  public:
    Overlays() = default;
    Overlays(const Overlays&) = default;
    Overlays(Overlays&&) noexcept = default;
    Overlays& operator=(const Overlays&) = default;
    Overlays& operator=(Overlays&&) noexcept = default;

    std::vector<Overlay>& getItems() { return items_; }
    const std::vector<Overlay>& getItems() const { return items_; }

    // The polygon form of the overlays JSON, in which a camera's motion areas
    // are stored and edited. fromJson replaces the list with one overlay
    // holding every polygon the text gives (an empty list when it gives
    // none: an empty, malformed or oversized text, logged by the reader);
    // toJson writes the polygons of every overlay, in list order.
    void fromJson(const std::string& text);
    std::string toJson() const;

    // The reader and writer of that form belong to the media layer, which
    // hands them over once at start (before any sample is made); until then
    // fromJson leaves an empty list and toJson gives "{}", both logged.
    using PolygonsReader = Polygons (*)(const std::string& text);
    using PolygonsWriter = std::string (*)(const Polygons& polygons);
    static void setJsonForms(PolygonsReader reader, PolygonsWriter writer);

  private:
    std::vector<Overlay> items_;
};

}  // namespace QVLib::Analytics
