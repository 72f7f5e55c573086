#pragma once

// Rectangles in coordinates relative to the picture (0 to 1), shared by
// events and sample overlays: they are the overlay geometry types, so an
// overlay's rectangle is stored in an event as it is.

#include "QVLib/Container/Overlay.h"

namespace QVLib {

using Point = Analytics::Point;
using Rect = Analytics::Rect;

struct Size {
    float w = 0.0f;
    float h = 0.0f;
};

inline Rect makeRect(Point origin, Size size) {
    return Rect{origin.x, origin.y, size.w, size.h};
}
inline Point rectOrigin(const Rect& r) {
    return Point{r.x, r.y};
}
inline Size rectSize(const Rect& r) {
    return Size{r.w, r.h};
}

}  // namespace QVLib
