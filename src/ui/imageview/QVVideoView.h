// The picture of one tile: samples (JPEG, H.264, raw RGB) queued on the main
// thread, handed one per tick to a decoder that runs on a worker thread, and
// painted fitted into the view (or filling it), moved by the digital zoom.
//
// The tick follows the measured frame rate of live video and cuts the queue
// back when pictures bunch up (see QVVideoViewRules.h). The main thread never
// waits for the decoder: a picture is offered only while fewer than two wait
// for it, and decoded pictures come back as queued calls. A decoding error
// makes the view wait for the next picture decoding can start at; a format
// change (size, H.264 parameters) starts the decoder afresh. The view fails
// for good only when no decoder can be made for its pictures.
//
// Threads: every method on the main thread.
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QWidget>

#include <chrono>
#include <cstddef>
#include <memory>

#include "QVLib/Container/VideoSample.h"

namespace Platform {
class ITimerService;
}

namespace Ui {

class QVVideoViewDelegate;

class QVVideoView : public QWidget {
  public:
    // Pictures offered to the decoder that it has not finished yet.
    static constexpr std::size_t kMaxDecodesInFlight = 2;
    // The zoom is applied this long after the last size change.
    static constexpr std::chrono::milliseconds kApplyZoomDelay{10};

    // timers must outlive the view.
    explicit QVVideoView(Platform::ITimerService& timers, QWidget* parent = nullptr);
    ~QVVideoView() override;

    // Queues a picture; an empty holder and H.264 samples without a picture
    // (SEI, parameter sets) are ignored.
    void setSample(const QVLib::AutoVideoSample& sample);
    // The newest queued picture decoding can start at, or an empty holder.
    QVLib::AutoVideoSample sample() const;
    void clearSamples();
    // Drops the decoder and the shown picture.
    void releaseAll();

    void setOneRect(const QRectF& oneRect);
    QRectF oneRect() const;
    void setBorderColor(const QColor& color, double width);
    // Takes the view out of its parent and stops its tick for good.
    void removeFromSuperview();

    bool isLive() const;
    void setIsLive(bool live);
    // Kept for the tile view; the video view does not act on it.
    bool isScaleFill() const;
    void setIsScaleFill(bool fill);
    bool isFailed() const;
    // Told before each picture goes to the decoder and after each zoom
    // change. Not owned; the owner clears it before the delegate goes.
    void setViewDelegate(QVVideoViewDelegate* delegate);

    // How pictures are laid into the view from now on: filling it (cropped)
    // or fitted into it. The tile view sets it when the fill choice changes.
    bool fillsView() const;
    void setFillsView(bool fill);

    // The tile's "FitsInWindow" choice: pictures fill the view (cropped)
    // rather than fit into it. Read when a decoder starts; off at first.
    void setFitsInWindow(bool fill);
    bool fitsInWindow() const;

    // What is on show: the last decoded picture and when its sample reached
    // the view (the clock of the timer service).
    QImage shownPicture() const;
    std::chrono::steady_clock::time_point shownPictureArrival() const;
    std::size_t queuedCount() const;
    // Pictures cut from the queue or dropped on the way to the screen.
    std::size_t droppedCount() const;
    // Pictures decoded and handed back to the view.
    std::size_t decodedCount() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Ui
