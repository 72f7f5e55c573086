// A stand-alone grid of timelines, one per tile: each shows five cells of
// its tile's sample buffer at even steps of a seconds-per-cell value that
// the grid's views share, and the grid redraws them twice a second. Main
// thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

#include "ui/tiles/QVSampleBuffer.h"
#include "QVLib/Container/VideoSample.h"
#include "platform/core/Timers.h"

namespace Ui {

class QVVisualTimelineView : public QWidget {
  public:
    static constexpr int kCellCount = 5;
    // The seconds per cell every such view starts with.
    static constexpr double kInitialSecondsPerCell = 10.0;

    // `secondsPerCell` is shared with the other views of the grid.
    explicit QVVisualTimelineView(std::shared_ptr<double> secondsPerCell, QWidget* parent = nullptr);

    QVSampleBuffer* samples() const { return samples_; }
    void setSamples(QVSampleBuffer* samples);

    // The seconds per cell, shared by the grid's views; it grows so that the
    // five cells cover the longest buffer drawn, and never shrinks.
    double secondsPerCell() const { return *secondsPerCell_; }
    // The sample cell `index` shows, after growing the seconds per cell to
    // the buffer's span; none without one.
    QVLib::AutoVideoSample sampleForCell(int index) const;

    void drawCell(int index, QPainter& painter) const;
    QRectF rectForCell(int index) const;
    // A sunken frame: right and bottom edges in `bottomRightGray`, then left
    // and top edges in `topLeftGray` (0 black to 1 white).
    static void draw3dRect(QPainter& painter, const QRectF& rect, double topLeftGray, double bottomRightGray);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::shared_ptr<double> secondsPerCell_;
    QVSampleBuffer* samples_ = nullptr;
};

// One timeline of the grid: its view and the buffer it shows.
class QVVisualTimelineController {
  public:
    QVVisualTimelineController(std::shared_ptr<double> secondsPerCell, QWidget* parent);
    ~QVVisualTimelineController();
    QVVisualTimelineController(const QVVisualTimelineController&) = delete;
    QVVisualTimelineController& operator=(const QVVisualTimelineController&) = delete;

    QVVisualTimelineView* view() const { return view_; }
    QVSampleBuffer* samples() const { return samples_; }
    void setSamples(QVSampleBuffer* samples);
    // A sample reached the buffer: the view redraws.
    void onSampleAppended();

  private:
    // Gone with its parent when that goes first.
    QPointer<QVVisualTimelineView> view_;
    QVSampleBuffer* samples_ = nullptr;
};

class QVVisualTimeLineGridController {
  public:
    static constexpr std::chrono::milliseconds kRefreshInterval{500};
    static constexpr int kTimelineHeight = 100;
    static constexpr int kTimelineSpacing = 102;

    // Schedules the first refresh on `timers`, which must outlive the grid.
    explicit QVVisualTimeLineGridController(Platform::ITimerService& timers, QWidget* parent = nullptr);
    ~QVVisualTimeLineGridController();
    QVVisualTimeLineGridController(const QVVisualTimeLineGridController&) = delete;
    QVVisualTimeLineGridController& operator=(const QVVisualTimeLineGridController&) = delete;

    QWidget* view() const { return view_; }
    const std::vector<std::unique_ptr<QVVisualTimelineController>>& timeLines() const { return timeLines_; }

    // Adds a timeline of a tile's sample buffer.
    void tmpAddImageControl(QVSampleBuffer* sampleBuffer);
    // Lays the timelines out from the top, full width, one under the other.
    void gridResized();
    // Redraws every timeline and comes again after kRefreshInterval.
    void onTimer();

  private:
    class ResizeWatcher;

    QPointer<QWidget> view_;
    std::vector<std::unique_ptr<QVVisualTimelineController>> timeLines_;
    // The seconds per cell of every timeline of this grid.
    std::shared_ptr<double> secondsPerCell_ =
        std::make_shared<double>(QVVisualTimelineView::kInitialSecondsPerCell);
    Platform::DelayedCall refresh_;
};

// The frame of timeline `index` in a grid of gridWidth x gridHeight, with
// the origin at the bottom left: the first at the top, each next one
// kTimelineSpacing lower.
QRectF gridTimelineFrame(int index, double gridWidth, double gridHeight);

}  // namespace Ui
