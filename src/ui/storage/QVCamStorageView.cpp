#include "ui/storage/QVCamStorageView.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>

#include <cmath>

#include "bridge/wrappers/events/QVEventRecord.h"
#include "ui/theme/Theme.h"

namespace Ui::Storage {
namespace {

constexpr double kSegmentRadius = 3;
constexpr int kCursorBoxWidth = 8;
constexpr double kHourLabelHeight = 14;

const QLinearGradient& gradient(bool segment) {
    // Made once and shared by every timeline; 0..1 runs from a bar's top to
    // its bottom.
    static const QLinearGradient green = [] {
        QLinearGradient g(0, 0, 0, 1);
        g.setCoordinateMode(QGradient::ObjectMode);
        g.setColorAt(0, QColor::fromRgbF(0, 1, 0, 1));
        g.setColorAt(1, QColor::fromRgbF(0, 0.7f, 0, 1));
        return g;
    }();
    static const QLinearGradient red = [] {
        QLinearGradient g(0, 0, 0, 1);
        g.setCoordinateMode(QGradient::ObjectMode);
        g.setColorAt(0, QColor::fromRgbF(1, 0, 0, 0.8f));
        g.setColorAt(1, QColor::fromRgbF(0.6f, 0, 0, 0.8f));
        return g;
    }();
    return segment ? green : red;
}

}  // namespace

QVLineCursorView::QVLineCursorView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVLineCursorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QVMacTheme::currentTheme().searchCursorColor(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

QVCamStorageView::QVCamStorageView(std::function<double()> now, QTimeZone zone, QWidget* parent)
    : QWidget(parent),
      now_(std::move(now)),
      layout_(std::move(zone)),
      cursorV_(new QVLineCursorView(this)),
      cursorH_(new QVLineCursorView(this)) {
    cursorH_->setGeometry(0, 0, 1, 1);
    cursorV_->setGeometry(0, 0, kCursorBoxWidth, TimelineLayout::kRowHeight);
    cursorV_->raise();
    layout_.setNow(now_());
    setMinimumHeight(minHeight());
}

void QVCamStorageView::setSegments(const Viewer::SegmentRecord::List* segments) {
    segments_ = segments ? *segments : Viewer::SegmentRecord::List{};
    layout_.setNow(now_());
    if (!segments_.empty()) layout_.fitRowsTo(segments_.front()->start());
    relayout();
}

void QVCamStorageView::setEvents(const std::vector<EventPtr>& events) {
    events_ = events;
    relayout();
}

void QVCamStorageView::setHoursInRow(int hours) {
    if (hours == layout_.hoursInRow()) return;
    layout_.setHoursInRow(hours);
    layout_.setNow(now_());
    if (!segments_.empty()) layout_.fitRowsTo(segments_.front()->start());
    relayout();
}

void QVCamStorageView::relayout() {
    setMinimumHeight(minHeight());
    setMaximumHeight(minHeight());
    resize(width(), minHeight());
    std::vector<TimeSpan> spans;
    spans.reserve(segments_.size());
    for (const auto& s : segments_)
        if (s) spans.push_back({s->start(), s->end()});
    segmentBars_ = layout_.bars(spans, width());
    spans.clear();
    if (events_)
        for (const EventPtr& e : *events_)
            if (e && e->duration() > 0) spans.push_back({e->time(), e->time() + e->duration()});
    eventBars_ = layout_.bars(spans, width(), false);
    ++layoutCount_;
    placeCursor();
    update();
}

void QVCamStorageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) relayout();
}

void QVCamStorageView::setCursorTime(double time) {
    cursorTime_ = time;
    placeCursor();
}

void QVCamStorageView::placeCursor() {
    const int row = layout_.rowOf(cursorTime_);
    if (row < 0 || row >= layout_.numberOfRows()) return;  // the cursor stays where it was
    UpRect rect = layout_.rowRect(row, width());
    rect.y -= 1;
    rect.height += 2;
    const double x = std::trunc(layout_.xOf(cursorTime_, row, width()));
    const double boxHeight = TimelineLayout::kRowHeight + 5;
    const UpRect box{x - kCursorBoxWidth / 2.0, std::trunc(rect.y) - 2, kCursorBoxWidth, boxHeight};
    const UpRect frame{1, std::trunc(rect.y), width() - 2.0, TimelineLayout::kRowHeight + 1.0};
    cursorV_->setGeometry(flip(box).toRect());
    cursorH_->setGeometry(flip(frame).toRect());
}

double QVCamStorageView::selectedRowStartTime() const {
    return layout_.rowStart(layout_.rowOf(cursorTime_));
}

double QVCamStorageView::selectedRowDuration() const {
    const int row = layout_.rowOf(cursorTime_);
    return layout_.rowEnd(row) - layout_.rowStart(row);
}

std::optional<QPointF> QVCamStorageView::pointOf(double time) const {
    const int row = layout_.rowOf(time);
    if (row < 0 || row >= layout_.numberOfRows()) return std::nullopt;
    const QRectF rect = flip(layout_.rowRect(row, width()));
    return QPointF(layout_.xOf(time, row, width()), rect.center().y());
}

void QVCamStorageView::selectPoint(QPointF point) {
    const std::optional<double> time = layout_.timeAt(point.x(), height() - point.y(), width());
    if (!time) return;
    setCursorTime(*time);
    if (selected_) selected_(*time);
}

void QVCamStorageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) selectPoint(event->position());
}

void QVCamStorageView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) selectPoint(event->position());
}

void QVCamStorageView::paintEvent(QPaintEvent* event) {
    const QVMacTheme& theme = QVMacTheme::currentTheme();
    QPainter painter(this);
    painter.fillRect(event->rect(), theme.searchBackColor());
    const double w = width();
    const int rows = layout_.numberOfRows();

    // Rows, the future part of row 0 left out, and their labels (in a
    // smaller font, so a date with an hour fits the margin).
    painter.setPen(theme.searchTextColor());
    QFont small = painter.font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    painter.setFont(small);
    const double nowX = layout_.xOf(now_(), 0, w);
    for (int row = 0; row < rows; ++row) {
        QRectF rect = flip(layout_.rowRect(row, w));
        if (!rect.intersects(event->rect())) continue;
        if (row == 0) rect.setRight(std::clamp(nowX, rect.left(), rect.right()));
        painter.fillRect(rect, theme.searchNoVideoColor());
        const QRectF label(0, rect.top(), layout_.rowRect(row, w).x - 2, rect.height());
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, layout_.rowLabel(row));
    }

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const auto drawBars = [&](const std::vector<TimelineBar>& bars, bool segment) {
        painter.setBrush(gradient(segment));
        for (const TimelineBar& bar : bars) {
            const QRectF row = flip(layout_.rowRect(bar.row, w));
            if (!row.intersects(event->rect())) continue;
            painter.save();
            painter.setClipRect(row);
            if (segment) {
                // A bar that goes on into another row keeps its rounded end there.
                const double left = bar.cutLeft ? bar.x - 2 * kSegmentRadius : bar.x;
                const double right = bar.x + bar.width + (bar.cutRight ? 2 * kSegmentRadius : 0);
                painter.drawRoundedRect(QRectF(left, row.top(), right - left, row.height()), kSegmentRadius,
                                        kSegmentRadius);
            } else {
                painter.drawEllipse(QRectF(bar.x - 1, row.top() + 2, bar.width + 2, row.height() - 4));
            }
            painter.restore();
        }
    };
    drawBars(segmentBars_, true);
    drawBars(eventBars_, false);

    // Hour lines with their labels above the rows (kept inside the view).
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QRectF main = flip(layout_.mainArea(w));
    const auto lines = layout_.hourLines();
    const double step = main.width() * lines.front().offset / layout_.rowDuration();
    for (const auto& line : lines) {
        const double x = std::trunc(main.left() + line.offset * main.width() / layout_.rowDuration()) + 0.5;
        painter.setPen(QPen(QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1), 1));
        painter.drawLine(QPointF(x, main.top()), QPointF(x, main.bottom()));
        painter.setPen(theme.searchTextColor());
        const double top = std::max(0.0, main.top() - kHourLabelHeight);
        painter.drawText(QRectF(x - step / 2, top, step, kHourLabelHeight), Qt::AlignCenter, line.label);
    }
}

QVCamStorageScrollView::QVCamStorageScrollView(std::function<double()> now, QTimeZone zone,
                                               Platform::ITimerService& timers, QWidget* parent)
    : QScrollArea(parent), view_(new QVCamStorageView(std::move(now), std::move(zone))), scrollCall_(timers) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setWidget(view_);
    QPalette p = palette();
    p.setColor(QPalette::Window, QVMacTheme::currentTheme().searchBackColor());
    setPalette(p);
    fitView();
}

void QVCamStorageScrollView::fitView() {
    view_->resize(viewport()->width(), view_->minHeight());
}

void QVCamStorageScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fitView();
}

void QVCamStorageScrollView::setHoursInRow(int hours) {
    view_->setHoursInRow(hours);
    scrollToTop();
}

void QVCamStorageScrollView::setSegments(const Viewer::SegmentRecord::List* segments) {
    const int before = view_->height();
    view_->setSegments(segments);
    if (view_->height() < before) scrollToTop();
}

void QVCamStorageScrollView::scrollToTop() {
    scrollCall_.start(kScrollToTopDelay, [this] { verticalScrollBar()->setValue(0); });
}

}  // namespace Ui::Storage
