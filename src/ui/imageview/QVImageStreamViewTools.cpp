#include "ui/imageview/QVImageStreamViewTools.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "QVLib/Container/VideoSample.h"

namespace Ui {

QRectF QVImageStreamViewTools::imageRectForSample(const QVLib::VideoSample* sample, double width,
                                                  double height, bool shouldFit) {
    float pictureWidth = 4;
    float pictureHeight = 3;
    if (sample != nullptr && sample->getWidth() != 0 && sample->getHeight() != 0) {
        pictureWidth = static_cast<float>(sample->getWidth());
        pictureHeight = static_cast<float>(sample->getHeight());
    } else {
        shouldFit = false;
    }
    // The ratios in single precision, as the picture sizes are.
    const float r = pictureWidth / pictureHeight;
    const float v = static_cast<float>(width) / static_cast<float>(height);
    const double heightForWidth = static_cast<double>(pictureHeight / pictureWidth) * width;
    const QRectF fullHeight((width - r * height) * 0.5, 0, r * height, height);
    const QRectF fullWidth(0, (height - heightForWidth) * 0.5, width, heightForWidth);
    if (!shouldFit) return v >= r ? fullHeight : fullWidth;
    return v >= r ? fullWidth : fullHeight;
}

QRectF QVImageStreamViewTools::scaledImageRect(const QRectF& r, const QRectF& zoom) {
    return {r.x() + zoom.x() * r.width(), r.y() + zoom.y() * r.height(), r.width() * zoom.width(),
            r.height() * zoom.height()};
}

void QVImageStreamViewTools::drawRealRectFrame(QPainter& painter, const QRectF& image,
                                               const QSizeF& frame) const {
    const double w = frame.width();
    const double h = frame.height();
    painter.save();
    if (image.x() < -0.5) drawRealRectEdge(painter, {QPointF(0.5, 0), QPointF(0.5, h)}, 1);
    if (image.y() < -0.5) drawRealRectEdge(painter, {QPointF(0, 0.5), QPointF(w, 0.5)}, 1);
    if (image.x() + image.width() > w + 0.5)
        drawRealRectEdge(painter, {QPointF(w - 0.5, 0), QPointF(w - 0.5, h)}, 1);
    if (image.y() + image.height() > h + 0.5)
        drawRealRectEdge(painter, {QPointF(0, h - 0.5), QPointF(w, h - 0.5)}, 1);
    painter.restore();
}

void QVImageStreamViewTools::drawRealRectEdge(QPainter& painter, const QPointF (&points)[2], int n) const {
    painter.save();
    for (const auto& [colour, offset] :
         {std::pair{QColor::fromRgbF(1, 1, 1, 0.3), 0}, std::pair{QColor::fromRgbF(0, 0, 0, 0.3), n}}) {
        // A pen's dash pattern counts in line widths; the width here is 1.
        QPen pen(colour, 1);
        pen.setCapStyle(Qt::FlatCap);
        pen.setDashPattern({static_cast<double>(n), static_cast<double>(n)});
        pen.setDashOffset(offset);
        painter.setPen(pen);
        painter.drawLine(points[0], points[1]);
    }
    painter.restore();
}

void QVImageStreamViewTools::drawCursor(QPainter& painter, const QPointF& start) const {
    const QPointF c = start + QPointF(6, 6);
    const double radius = 4;
    // The remainder keeps the phase's sign, as the turn does.
    const float a = static_cast<float>((cursorPhase_ % 60) * 6);
    painter.save();
    painter.setPen(Qt::NoPen);
    const std::pair<QColor, double> slices[] = {{Qt::red, 0}, {Qt::green, 120}, {Qt::yellow, 240}};
    for (const auto& [colour, from] : slices) {
        QPainterPath pie(c);
        // Angles count counterclockwise in bottom-left coordinates; the
        // path's own run the other way on a flipped painter.
        pie.arcTo(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius), -(a + from), -60);
        pie.closeSubpath();
        painter.fillPath(pie, colour);
    }
    painter.restore();
}

}  // namespace Ui
