#pragma once

// Analytics shapes carried by every video sample. Coordinates are fractions of
// the picture's width and height (0 to 1). The JSON forms and the detectors that
// fill these live with the media-processing code; samples only hold, copy and
// assign the list.

#include <cstdint>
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

  private:
    std::vector<Overlay> items_;
};

}  // namespace QVLib::Analytics
