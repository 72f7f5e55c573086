// The map view: a recorder map's picture with its cameras on it, each with
// its field of view as a sector and its name, and a growing red disc while
// the camera is in alarm. The view only shows and reports; its delegate
// decides what a click or a dropped camera means.
//
// Map coordinates: a camera point's X (124) and Y (125) are fractions of
// the picture, X from its left edge and Y from its BOTTOM edge (y up, as
// the recorder stores them). Widget coordinates grow downward; the one
// flip between the two is in MapGeometry::toView/toMap.
//
// Threads: main thread only; the alarm animation runs on the timer service.
#pragma once

#include <chrono>
#include <set>
#include <string>

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include "QVLib/Container/Container.h"
#include "platform/core/Timers.h"

namespace Ui::Maps {

// The picture rectangle and the conversions, in y-up view units (origin at
// the view's bottom-left corner).
struct MapGeometry {
    // Where the picture of `picture` size sits, aspect-fitted and centred in
    // a view of `view` size; an empty picture size counts as 4 x 3.
    static QRectF imageRect(QSizeF view, QSizeF picture);
    // A point's centre (y up) and back.
    static QPointF pointCenter(const QRectF& rect, double x, double y);
    static QPointF locationInMap(const QRectF& rect, QPointF viewUp);
    // The flip between y-up view units and widget pixels (y down).
    static QPointF toWidget(QPointF viewUp, double viewHeight) {
        return {viewUp.x(), viewHeight - viewUp.y()};
    }
    static QPointF fromWidget(QPointF widget, double viewHeight) {
        return {widget.x(), viewHeight - widget.y()};
    }
    // Distance between a point's (X, Y) and a map location, in fractions.
    static double distance(const QVLib::Container* point, QPointF location);
    // The first point nearest to the location when closer than 0.1; null
    // otherwise or for a map without points.
    static QVLib::Container* nearestPoint(const QVLib::Container* map, QPointF location);
};

class QVMapView;

class QVMapViewDelegate {
  public:
    virtual ~QVMapViewDelegate() = default;
    // A click on the map: the point near it, or null.
    virtual void mapViewOnCameraClicked(QVMapView* view, QVLib::Container* point) = 0;
    // A camera (its identifier as dragged) dropped at a map location.
    virtual void mapViewOnCameraDropped(QVMapView* view, const QString& camera, QPointF location) = 0;
};

class QVMapView final : public QWidget {
    Q_OBJECT

  public:
    static constexpr const char* kDragType = "qv_dnd_camera_type";
    static constexpr std::chrono::milliseconds kAlarmStep{100};
    static constexpr double kCatchDistance = 0.1;

    // Holds the map and the root in which camera names are looked up.
    QVMapView(QVLib::Container* map, QVLib::Container* root, Platform::ITimerService& timers,
              QWidget* parent = nullptr);
    ~QVMapView() override;

    QVLib::Container* container() const { return map_.get(); }
    void setContainer(QVLib::Container* map);
    QVLib::Container* selectedPoint() const { return selected_.get(); }
    void setSelectedPoint(QVLib::Container* point);
    void setDelegate(QVMapViewDelegate* delegate) { delegate_ = delegate; }

    void alertCameraByUUID(const std::string& uuid);
    void disalertCameraByUUID(const std::string& uuid);
    bool hasAlertedCameras() const;
    int alertPhase() const { return alertPhase_; }
    bool isAnimating() const { return timer_.pending(); }
    bool isHighlighted() const { return highlighted_; }

    // The picture rectangle in y-up view units.
    QRectF imageRect() const;
    // A point's centre in widget pixels.
    QPointF pointCenterInWidget(const QVLib::Container* point) const;
    // A widget position as a map location.
    QPointF locationInMap(QPointF widget) const;

    // Gives every child of `from` to `to` as copies (`to`'s own go first).
    static void copyPointsFrom(const QVLib::Container* from, QVLib::Container* to);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void onTimer();

    QVLib::AutoContainer map_;
    QVLib::AutoContainer root_;
    QVLib::AutoContainer selected_;
    QVMapViewDelegate* delegate_ = nullptr;
    std::set<std::string> alerted_;
    int alertPhase_ = 0;
    bool highlighted_ = false;
    Platform::DelayedCall timer_;
};

}  // namespace Ui::Maps
