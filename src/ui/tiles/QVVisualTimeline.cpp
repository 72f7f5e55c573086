#include "ui/tiles/QVVisualTimeline.h"

#include <QEvent>
#include <QPainter>

#include "bridge/wrappers/pictures/SamplePictures.h"
#include "ui/tiles/QVSampleBuffer.h"
#include "ui/tiles/TileGeometry.h"

namespace Ui {

namespace {

constexpr double kCellGray = 0.4;
constexpr double kTopLeftGray = 0.3;
constexpr double kBottomRightGray = 1.0;
const QColor kBackground = QColor::fromRgbF(0.8f, 0.2f, 0.2f);
// Where tmpAddImageControl puts a new timeline (origin at the bottom left)
// until the grid is laid out.
const QRectF kFirstTimelineFrame(10, 10, 500, 100);

QColor gray(double level) {
    const auto l = static_cast<float>(level);
    return QColor::fromRgbF(l, l, l);
}

// A frame given with its origin at the bottom left of a parent `height` high,
// as Qt places it.
QRect flipped(const QRectF& frame, double height) {
    return QRectF(frame.x(), height - frame.y() - frame.height(), frame.width(), frame.height()).toRect();
}

}  // namespace

QVVisualTimelineView::QVVisualTimelineView(std::shared_ptr<double> secondsPerCell, QWidget* parent)
    : QWidget(parent), secondsPerCell_(std::move(secondsPerCell)) {}

void QVVisualTimelineView::setSamples(QVSampleBuffer* samples) {
    samples_ = samples;
    update();
}

QVLib::AutoVideoSample QVVisualTimelineView::sampleForCell(int index) const {
    if (samples_ == nullptr) return {};
    *secondsPerCell_ = grownSecondsPerCell(*secondsPerCell_, samples_->span());
    return samples_->sampleAtOffset(index * *secondsPerCell_);
}

QRectF QVVisualTimelineView::rectForCell(int index) const {
    return Ui::rectForCell(index, width(), height());
}

void QVVisualTimelineView::drawCell(int index, QPainter& painter) const {
    const QVLib::AutoVideoSample sample = sampleForCell(index);
    if (!sample) return;
    const QRectF cell = rectForCell(index);
    painter.fillRect(cell, gray(kCellGray));
    Bridge::drawSample(sample.get(), painter, cell);
}

void QVVisualTimelineView::draw3dRect(QPainter& painter, const QRectF& rect, double topLeftGray,
                                      double bottomRightGray) {
    painter.setPen(
        QPen(gray(bottomRightGray), painter.pen().widthF(), Qt::SolidLine, painter.pen().capStyle()));
    painter.drawLine(rect.topRight(), rect.bottomRight());
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.setPen(QPen(gray(topLeftGray), painter.pen().widthF(), Qt::SolidLine, painter.pen().capStyle()));
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.drawLine(rect.topLeft(), rect.topRight());
}

void QVVisualTimelineView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine, Qt::SquareCap));
    const QRectF frame = QRectF(0, 0, width(), height()).adjusted(0.5, 0.5, -0.5, -0.5);
    draw3dRect(painter, frame, kTopLeftGray, kBottomRightGray);
    painter.fillRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), kBackground);
    if (samples_ == nullptr) return;
    for (int i = 0; i < kCellCount; ++i) drawCell(i, painter);
}

QVVisualTimelineController::QVVisualTimelineController(std::shared_ptr<double> secondsPerCell,
                                                       QWidget* parent)
    : view_(new QVVisualTimelineView(std::move(secondsPerCell), parent)) {}

QVVisualTimelineController::~QVVisualTimelineController() {
    delete view_;
}

void QVVisualTimelineController::setSamples(QVSampleBuffer* samples) {
    samples_ = samples;
    view_->setSamples(samples);
}

void QVVisualTimelineController::onSampleAppended() {
    view_->update();
}

// Calls gridResized whenever the grid's view changes size.
class QVVisualTimeLineGridController::ResizeWatcher : public QObject {
  public:
    ResizeWatcher(QVVisualTimeLineGridController& grid, QObject* parent) : QObject(parent), grid_(grid) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) grid_.gridResized();
        return QObject::eventFilter(watched, event);
    }

  private:
    QVVisualTimeLineGridController& grid_;
};

QVVisualTimeLineGridController::QVVisualTimeLineGridController(Platform::ITimerService& timers,
                                                               QWidget* parent)
    : view_(new QWidget(parent)), refresh_(timers) {
    view_->installEventFilter(new ResizeWatcher(*this, view_));
    refresh_.start(kRefreshInterval, [this] { onTimer(); });
}

QVVisualTimeLineGridController::~QVVisualTimeLineGridController() {
    refresh_.cancel();
    timeLines_.clear();
    delete view_;
}

void QVVisualTimeLineGridController::tmpAddImageControl(QVSampleBuffer* sampleBuffer) {
    auto timeline = std::make_unique<QVVisualTimelineController>(secondsPerCell_, view_);
    timeline->view()->setGeometry(flipped(kFirstTimelineFrame, view_->height()));
    timeline->setSamples(sampleBuffer);
    timeline->view()->show();
    timeLines_.push_back(std::move(timeline));
}

void QVVisualTimeLineGridController::gridResized() {
    for (std::size_t i = 0; i < timeLines_.size(); ++i) {
        QVVisualTimelineView* view = timeLines_[i]->view();
        view->setGeometry(flipped(gridTimelineFrame(static_cast<int>(i), view_->width(), view_->height()),
                                  view_->height()));
        view->update();
    }
}

void QVVisualTimeLineGridController::onTimer() {
    for (const auto& timeline : timeLines_) timeline->view()->update();
    refresh_.start(kRefreshInterval, [this] { onTimer(); });
}

QRectF gridTimelineFrame(int index, double gridWidth, double gridHeight) {
    const double y = gridHeight - QVVisualTimeLineGridController::kTimelineHeight -
                     index * QVVisualTimeLineGridController::kTimelineSpacing;
    return QRectF(0, y, gridWidth, QVVisualTimeLineGridController::kTimelineHeight);
}

}  // namespace Ui
