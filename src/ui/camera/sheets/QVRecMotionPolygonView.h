// The motion areas drawn over a camera's picture: the view lies exactly
// over the picture, so that its own coordinates are the normalised picture
// coordinates; every click adds a point to the polygon being drawn. It also
// renders single polygons as images (the table's thumbnails, the overlay of
// a live tile).
//
// Threads: main thread only.
#pragma once

#include <functional>

#include <QColor>
#include <QImage>
#include <QWidget>

#include "ui/camera/MotionAreas.h"

class QPainter;

namespace Ui::Camera {

class QVRecMotionPolygonView final : public QWidget {
    Q_OBJECT
  public:
    // The areas are borrowed; `clicked` receives each click as a normalised point.
    QVRecMotionPolygonView(const MotionPolygons& areas, std::function<void(const Point&)> clicked,
                           QWidget* parent);

    // Stroke and fill of the areas over the video; the current polygon's
    // outline is wider.
    static const QColor kStroke;
    static const QColor kFill;
    static constexpr int kCurrentWidth = 5;
    static constexpr int kOtherWidth = 1;

    // One polygon drawn into a painter over a `size` area: one point is a
    // dot of radius `width` (stroked, then filled); more are a closed path,
    // filled, then stroked.
    static void drawPolygon(QPainter& painter, const Polygon& polygon, const QSizeF& size, int width,
                            const QColor& stroke, const QColor& fill);
    // One polygon as a new image of `size`, over `background` when given,
    // inside a black frame one pixel wide.
    static QImage imageFromPolygon(const Polygon& polygon, const QSize& size, double width,
                                   const QImage* background, const QColor& stroke, const QColor& fill);
    // Polygon `index` in opaque yellow and green, or a null image when the
    // index names no polygon.
    QImage imageFromPolygon(int index, const QSize& size) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    const MotionPolygons& areas_;
    std::function<void(const Point&)> clicked_;
};

}  // namespace Ui::Camera
