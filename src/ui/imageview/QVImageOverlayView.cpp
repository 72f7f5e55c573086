#include "ui/imageview/QVImageOverlayView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "platform/drawing/Drawing.h"
#include "ui/imageview/QVImageStreamViewTools.h"

namespace Ui {

QVImageOverlayView::QVImageOverlayView(std::shared_ptr<const QVLib::IClock> clock, QWidget* parent)
    : QWidget(parent), clock_(std::move(clock)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void QVImageOverlayView::redisplay() {
    ++redisplayRequests_;
    update();
}

bool QVImageOverlayView::eraseObsoletedOverlays() {
    const double now = clock_->now().getCFAbsoluteTime();
    const std::size_t before = overlays_.size();
    std::erase_if(overlays_, [&](const TimedOverlay& o) { return now - o.time > kOverlayLifetime; });
    return overlays_.size() == before;
}

void QVImageOverlayView::willDisplaySample(const QVLib::VideoSample* sample) {
    if (isHidden() || sample == nullptr) return;
    rect_ = QVImageStreamViewTools::imageRectForSample(sample, width(), height(), shouldFit_);
    const auto& items = sample->getOverlays().getItems();
    if (items.empty()) {
        if (eraseObsoletedOverlays()) redisplay();
        return;
    }
    overlays_.push_back({items.front(), sample->getTime()});
    eraseObsoletedOverlays();
    redisplay();
}

void QVImageOverlayView::videoSetOneRect(const QRectF&, const QTransform& scale, double tx, double ty) {
    QTransform transform = scale;
    transform.translate(tx, ty);
    transform_ = transform;
    update();
}

void QVImageOverlayView::setAnalyticsOverlayImage(const QImage& image) {
    image_ = image;
    redisplay();
}

QRectF QVImageOverlayView::rectFromQVRect(const QVLib::Analytics::Rect& r) const {
    return {r.x * rect_.width() + rect_.x(), r.y * rect_.height() + rect_.y(), r.w * rect_.width(),
            r.h * rect_.height()};
}

void QVImageOverlayView::paintEvent(QPaintEvent*) {
    if (isHidden()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.save();
    QVLib::flipToBottomLeft(painter, height());
    painter.setTransform(transform_, true);
    if (!image_.isNull()) {
        // Images are drawn top row first: undo the flip inside the picture.
        const QRectF target = rectFromQVRect({0, 0, 1, 1});
        painter.save();
        painter.translate(0, target.y() * 2 + target.height());
        painter.scale(1, -1);
        painter.drawImage(target, image_);
        painter.restore();
    }
    double alpha = 1.0;
    for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it, alpha /= 2) {
        const QVLib::Analytics::Overlay& overlay = it->overlay;
        QColor colour((overlay.color >> 16) & 0xff, (overlay.color >> 8) & 0xff, overlay.color & 0xff);
        colour.setAlphaF(static_cast<float>(alpha));
        painter.setPen(QPen(colour, 1));
        painter.setBrush(Qt::NoBrush);
        for (const QVLib::Analytics::Rect& r : overlay.rects) {
            QPainterPath path;
            QVLib::addRoundedRectPath(path, 2.0, rectFromQVRect(r));
            painter.drawPath(path);
        }
    }
    painter.restore();

    if (overlays_.empty() || overlays_.back().overlay.level == 0) return;
    const QVLib::Analytics::Overlay& newest = overlays_.back().overlay;
    painter.setTransform(transform_, true);
    QFont font = painter.font();
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(QColor((newest.color >> 16) & 0xff, (newest.color >> 8) & 0xff, newest.color & 0xff));
    painter.drawText(QRectF(rect()), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("Motion: %1").arg(newest.level));
}

}  // namespace Ui
