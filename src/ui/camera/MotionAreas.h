// A camera's motion areas without widgets: the polygons a user draws over
// the picture, the text they travel in to and from the recorder, and where
// a click lands in normalised picture coordinates.
//
// A point is (x, y) with x from the picture's left edge (0) to its right
// edge (1) and y from its top edge (0) to its bottom edge (1). An empty list
// of polygons means the whole picture.
//
// Geometry here keeps the bottom-left origin of the drawing the areas are
// made for; the widgets flip Qt's top-left positions once before calling in.
//
// Threads: any; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "QVLib/Container/Overlay.h"

namespace Ui::Camera {

using Point = QVLib::Analytics::Point;
using Polygon = QVLib::Analytics::Polygon;
using Polygons = QVLib::Analytics::Polygons;

// The polygon text: {"polygons":[{"points":[{"x":..,"y":..}]}]}, each
// coordinate the float widened to double in its shortest exact form; no
// polygons is "{}".
QByteArray polygonsToJson(const Polygons& polygons);

// Limits on a reply, which is outside input: more is refused whole.
inline constexpr std::size_t kMaxPolygons = 1024;
inline constexpr std::size_t kMaxPoints = 4096;
inline constexpr qsizetype kMaxPolygonTextBytes = 256 * 1024;

// The recorder's reply: none when the bytes are not UTF-8 (the caller keeps
// what it had); text that is not the polygon form reads as no polygons.
std::optional<Polygons> polygonsFromReply(const QByteArray& bytes);

// Where a normalised point lies in a drawing of `size` whose origin is its
// bottom-left corner: (x * W, H - y * H).
QPointF pointInDrawing(const Point& point, const QSizeF& size);

// A click in a view of `size` (bottom-left origin) that covers exactly the
// picture: (x / W, (H - y) / H).
Point pointFromViewClick(QPointF click, const QSizeF& size);

// A click in a view whose picture occupies `picture` (both with a
// bottom-left origin): ((x - R.x) / R.w, (R.y + R.h - y) / R.h). A click in
// the letterbox bars lies outside 0..1 and is kept so. A picture of no size
// gives no point.
std::optional<Point> pointFromPictureClick(QPointF click, const QRectF& picture);

// A Qt position or rectangle (top-left origin) in a view of height H, in the
// bottom-left form the functions above take.
QPointF flipped(QPointF topLeft, double viewHeight);
QRectF flipped(const QRectF& topLeft, double viewHeight);

// The areas being edited and the polygon that receives clicks.
class MotionPolygons {
  public:
    // How a removal treats the current index: the motion page moves it down
    // with the polygons after the removed one; the motion sheet keeps it.
    enum class OnRemove { ShiftCurrent, KeepCurrent };

    // -1 names the last polygon.
    static constexpr int kLast = -1;

    const Polygons& polygons() const { return polygons_; }
    void setPolygons(Polygons polygons) { polygons_ = std::move(polygons); }
    int count() const { return static_cast<int>(polygons_.size()); }

    int currentIndex() const { return current_; }
    void setCurrentIndex(int index) { current_ = index; }
    // The polygon a click goes to: -1 and any index at or past the end name
    // the last polygon; none without polygons.
    int resolvedCurrentIndex() const;

    // Adds a point to the current polygon, making polygon 0 when there is
    // none; the current index is resolved first.
    void addPoint(const Point& point);
    // Appends an empty polygon and makes it the current one.
    void addPolygon();
    // Removes polygon `index` (nothing when it names none).
    void removePolygon(int index, OnRemove rule);
    // Add is allowed when there is no polygon or the last has three points.
    bool canAddPolygon() const;

  private:
    Polygons polygons_;
    int current_ = kLast;
};

}  // namespace Ui::Camera
