// What the recorder's analytics found in the shown samples, drawn over a
// tile's picture: the rectangles of the overlays of the last second, older
// ones fainter, the newest motion level as "Motion: N", and an optional
// overlay image. The video view calls it before it shows each sample and
// when its digital zoom changes. Main thread only.
#pragma once

#include <QImage>
#include <QRectF>
#include <QTransform>
#include <QWidget>

#include <deque>
#include <memory>

#include "QVLib/Container/Overlay.h"

namespace QVLib {
class IClock;
class VideoSample;
}  // namespace QVLib

namespace Ui {

// What a video view tells the view laid over it.
class QVVideoViewDelegate {
  public:
    virtual ~QVVideoViewDelegate() = default;
    virtual void willDisplaySample(const QVLib::VideoSample* sample) = 0;
    // The digital zoom: the overlay follows the picture's transform.
    virtual void videoSetOneRect(const QRectF& zoom, const QTransform& scale, double tx, double ty) = 0;
};

class QVImageOverlayView : public QWidget, public QVVideoViewDelegate {
  public:
    // An overlay older than this (by its sample's time) is no longer shown.
    static constexpr double kOverlayLifetime = 1.0;

    explicit QVImageOverlayView(std::shared_ptr<const QVLib::IClock> clock, QWidget* parent = nullptr);

    void willDisplaySample(const QVLib::VideoSample* sample) override;
    void videoSetOneRect(const QRectF& zoom, const QTransform& scale, double tx, double ty) override;
    void setAnalyticsOverlayImage(const QImage& image);
    // Whether pictures fill their tile (the tiles' fit setting).
    void setShouldFit(bool fit) { shouldFit_ = fit; }

    // The picture's rectangle in bottom-left view coordinates, as of the
    // last sample.
    QRectF pictureRect() const { return rect_; }
    std::size_t overlayCount() const { return overlays_.size(); }
    // How often a redraw was asked for.
    int redisplayRequests() const { return redisplayRequests_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct TimedOverlay {
        QVLib::Analytics::Overlay overlay;
        double time;  // the sample's, seconds since 2001
    };
    // Removes overlays more than a second old; true when none was removed.
    bool eraseObsoletedOverlays();
    void redisplay();
    QRectF rectFromQVRect(const QVLib::Analytics::Rect& r) const;

    std::shared_ptr<const QVLib::IClock> clock_;
    std::deque<TimedOverlay> overlays_;
    QRectF rect_;
    QImage image_;
    QTransform transform_;
    bool shouldFit_ = false;
    int redisplayRequests_ = 0;
};

}  // namespace Ui
