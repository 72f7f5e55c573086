// The storage timeline: a camera's recorded stretches as green bars and
// its lasting events as red ovals over rows of one hour or one local day,
// newest on top, with a blue cursor at the playback position. A click or a
// drag on a row selects a time and tells the owner.
//
// The bars are laid out once whenever the data, the scale or the width
// change (TimelineLayout::bars), never while painting, so a year of
// stretches paints as fast as a few.
//
// Threads: main thread only.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/Timers.h"
#include "ui/storage/StorageRules.h"
#include "ui/storage/TimelineLayout.h"
#include "viewer/support/Segments.h"

namespace Ui::Storage {

// A rounded frame: the cursor's box and the frame of its row.
class QVLineCursorView final : public QWidget {
  public:
    explicit QVLineCursorView(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class QVCamStorageView final : public QWidget {
  public:
    // `now` gives the time (seconds since 2001-01-01) that places row 0.
    QVCamStorageView(std::function<double()> now, QTimeZone zone, QWidget* parent = nullptr);

    // Recorded stretches, oldest first; none or empty keeps the rows.
    void setSegments(const Viewer::SegmentRecord::List* segments);
    const Viewer::SegmentRecord::List& segments() const { return segments_; }
    // The events; none until an event list arrived.
    void setEvents(const std::vector<EventPtr>& events);
    const std::optional<std::vector<EventPtr>>& events() const { return events_; }
    int hoursInRow() const { return layout_.hoursInRow(); }
    void setHoursInRow(int hours);
    double rowDuration() const { return layout_.rowDuration(); }
    double cursorTime() const { return cursorTime_; }
    void setCursorTime(double time);
    // Start of the row that holds the cursor.
    double selectedRowStartTime() const;
    // Its length (a day row with a clock change is 23 or 25 hours).
    double selectedRowDuration() const;
    void setSelectedTimeHandler(std::function<void(double time)> handler) { selected_ = std::move(handler); }

    const TimelineLayout& layout() const { return layout_; }
    // Times the bars were laid out (for tests of the painting cost).
    int layoutCount() const { return layoutCount_; }
    const std::vector<TimelineBar>& segmentBars() const { return segmentBars_; }
    const std::vector<TimelineBar>& eventBars() const { return eventBars_; }
    QVLineCursorView* cursorBox() const { return cursorV_; }
    QVLineCursorView* cursorRow() const { return cursorH_; }
    // The point of a time in widget coordinates (top left), or none when
    // its row is not drawn.
    std::optional<QPointF> pointOf(double time) const;
    // The view's height: one row more than it draws.
    int minHeight() const { return static_cast<int>(layout_.minHeight()); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void selectPoint(QPointF point);
    void relayout();
    void placeCursor();
    QRectF flip(const UpRect& rect) const { return toTopLeft(rect, height()); }

    std::function<double()> now_;
    TimelineLayout layout_;
    Viewer::SegmentRecord::List segments_;
    std::optional<std::vector<EventPtr>> events_;
    std::vector<TimelineBar> segmentBars_;
    std::vector<TimelineBar> eventBars_;
    int layoutCount_ = 0;
    double cursorTime_ = 0;
    QVLineCursorView* cursorV_;
    QVLineCursorView* cursorH_;
    std::function<void(double)> selected_;
};

// The timeline in a vertically scrolling area whose width it follows.
class QVCamStorageScrollView final : public QScrollArea {
  public:
    static constexpr std::chrono::milliseconds kScrollToTopDelay{100};

    QVCamStorageScrollView(std::function<double()> now, QTimeZone zone, Platform::ITimerService& timers,
                           QWidget* parent = nullptr);
    QVCamStorageView* docView() const { return view_; }
    // Forwards; then scrolls to the top.
    void setHoursInRow(int hours);
    // Forwards; when the view got lower, scrolls to the top.
    void setSegments(const Viewer::SegmentRecord::List* segments);
    // Row 0 comes into sight a moment later.
    void scrollToTop();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fitView();

    QVCamStorageView* view_;
    Platform::DelayedCall scrollCall_;
};

}  // namespace Ui::Storage
