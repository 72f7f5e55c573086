#include "platform/drawing/Drawing.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRectF>

namespace QVLib {

void flipToBottomLeft(QPainter& painter, double height) {
    painter.translate(0, height);
    painter.scale(1, -1);
}

namespace {

// An arc around `centre` from `from` to `to` degrees, counterclockwise in
// bottom-left coordinates. QPainterPath counts its angles for a y axis that
// grows downward, so in flipped coordinates they run the other way.
void arc(QPainterPath& path, QPointF centre, double radius, double from, double to) {
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), -from, -(to - from));
}

}  // namespace

void addRoundedRectPath(QPainterPath& path, double r, const QRectF& rect) {
    const double x = rect.x();
    const double y = rect.y();
    const double w = rect.width();
    const double h = rect.height();
    path.moveTo(x, y + r);
    arc(path, QPointF(x + r, y + r), r, -180, -90);
    path.lineTo(x + w - r, y);
    arc(path, QPointF(x + w - r, y + r), r, -90, 0);
    path.lineTo(x + w, y + h - r);
    arc(path, QPointF(x + w - r, y + h - r), r, 0, 90);
    path.lineTo(x + r, y + h);
    arc(path, QPointF(x + r, y + h - r), r, 90, 180);
    path.closeSubpath();
}

void drawPlayButton(QPainter& painter, const QRectF& rect) {
    const QPointF c = rect.center();
    const double radius = rect.height() / 5.0;
    const double lineWidth = rect.height() / 35.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.6), lineWidth));
    painter.drawEllipse(c, radius, radius);

    const double inner = radius - lineWidth / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.3));
    painter.drawEllipse(c, inner, inner);

    // An equilateral triangle; symmetric about the centre line, so it reads
    // the same whichever way the y axis grows.
    const double half = 0.6 * radius * 0.8660254037844386;
    const QPolygonF triangle{QPointF(c.x() + 0.6 * radius, c.y()),
                             QPointF(c.x() - 0.3 * radius, c.y() + half),
                             QPointF(c.x() - 0.3 * radius, c.y() - half)};
    painter.setBrush(Qt::white);
    painter.drawPolygon(triangle);
    painter.restore();
}

}  // namespace QVLib
