#include "ui/tiles/QVEmbeddedVisualTimeLineView.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "bridge/wrappers/pictures/SamplePictures.h"
#include "platform/drawing/Drawing.h"
#include "ui/tiles/QVSampleBuffer.h"
#include "ui/tiles/TileGeometry.h"

namespace Ui {

namespace {
constexpr double kFrameLineWidth = 2.0;
constexpr double kFrameCornerRadius = 5.0;
}  // namespace

QVEmbeddedVisualTimeLineView::QVEmbeddedVisualTimeLineView(QWidget* parent) : QWidget(parent) {
    // Mouse movement without a pressed button, entry and exit: the strip
    // seeks as the mouse passes over it.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
}

void QVEmbeddedVisualTimeLineView::setSamples(QVSampleBuffer* samples) {
    samples_ = samples;
    update();
}

void QVEmbeddedVisualTimeLineView::setMouseInside(bool inside) {
    if (inside == mouseInside_) return;
    mouseInside_ = inside;
    update();
}

void QVEmbeddedVisualTimeLineView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setMouseInside(true);
}

void QVEmbeddedVisualTimeLineView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setMouseInside(false);
}

void QVEmbeddedVisualTimeLineView::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    if (width() <= 0) return;
    const float pos = static_cast<float>(event->position().x() / width());
    if (auto* seeking = dynamic_cast<QVSimpleSeeking*>(delegate_.data())) seeking->simpleSeek(this, pos);
}

void QVEmbeddedVisualTimeLineView::paintEvent(QPaintEvent* /*event*/) {
    if (!isVisible() || samples_ == nullptr) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(0, 0, width(), height()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    QVLib::addRoundedRectPath(path, kFrameCornerRadius, frame);
    QPen pen(mouseInside_ ? QColor::fromRgbF(0, 1, 1) : QColor(Qt::white), kFrameLineWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::black);
    painter.drawPath(path);
    drawImages(painter, frame.adjusted(1, 1, -1, -1));
}

void QVEmbeddedVisualTimeLineView::drawImages(QPainter& painter, const QRectF& rect) const {
    if (samples_ == nullptr || samples_->count() == 0 || rect.height() <= 0) return;
    for (const TimelineThumbnail& thumbnail : timelineThumbnails(rect, samples_->span())) {
        QVLib::AutoVideoSample sample = samples_->sampleAtOffset(thumbnail.offsetSeconds);
        if (!sample) sample = samples_->newest();
        if (!sample) return;
        // A JPEG picture draws as it is; a video key frame needs decoding,
        // which the picture source does away from this thread.
        QImage picture = Bridge::imageFromSample(sample.get());
        const bool own = !picture.isNull();
        if (!own && pictureSource_) picture = pictureSource_(sample);
        if (picture.isNull()) continue;
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !own);
        painter.drawImage(Bridge::aspectFitRect(picture.size(), thumbnail.rect), picture);
        painter.restore();
    }
}

}  // namespace Ui
