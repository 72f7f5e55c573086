#include "platform/drawing/Drawing.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRectF>

namespace QVLib {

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
