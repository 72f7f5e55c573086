#include "ui/camera/sheets/QVRecMotionPolygonView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace Ui::Camera {

const QColor QVRecMotionPolygonView::kStroke = QColor::fromRgbF(1, 1, 0, 0.7f);
const QColor QVRecMotionPolygonView::kFill = QColor::fromRgbF(0, 1, 0, 0.2f);

namespace {

// A normalised point where Qt paints it: the drawing's bottom-left form,
// flipped once to the top-left origin.
QPointF onScreen(const Point& point, const QSizeF& size) {
    return flipped(pointInDrawing(point, size), size.height());
}

}  // namespace

QVRecMotionPolygonView::QVRecMotionPolygonView(const MotionPolygons& areas,
                                               std::function<void(const Point&)> clicked, QWidget* parent)
    : QWidget(parent), areas_(areas), clicked_(std::move(clicked)) {
    setObjectName(QStringLiteral("QVRecMotionPolygonView"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::CrossCursor);
    hide();
}

void QVRecMotionPolygonView::drawPolygon(QPainter& painter, const Polygon& polygon, const QSizeF& size,
                                         int width, const QColor& stroke, const QColor& fill) {
    if (polygon.empty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen pen(stroke, width);
    if (polygon.size() == 1) {
        const QPointF centre = onScreen(polygon.front(), size);
        const QRectF dot(centre.x() - width, centre.y() - width, 2.0 * width, 2.0 * width);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(dot);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(dot);
    } else {
        QPainterPath path(onScreen(polygon.front(), size));
        for (std::size_t i = 1; i < polygon.size(); ++i) path.lineTo(onScreen(polygon[i], size));
        path.closeSubpath();
        painter.fillPath(path, fill);
        painter.strokePath(path, pen);
    }
    painter.restore();
}

QImage QVRecMotionPolygonView::imageFromPolygon(const Polygon& polygon, const QSize& size, double width,
                                                const QImage* background, const QColor& stroke,
                                                const QColor& fill) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (background != nullptr && !background->isNull())
        painter.drawImage(QRect(QPoint(0, 0), size), *background);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(0.5, 0.5, size.width() - 1.0, size.height() - 1.0));
    drawPolygon(painter, polygon, QSizeF(size), static_cast<int>(width), stroke, fill);
    return image;
}

QImage QVRecMotionPolygonView::imageFromPolygon(int index, const QSize& size) const {
    if (index < 0 || index >= areas_.count()) return {};
    return imageFromPolygon(areas_.polygons()[static_cast<std::size_t>(index)], size, 1, nullptr,
                            QColor::fromRgbF(1, 1, 0, 1), QColor::fromRgbF(0, 1, 0, 1));
}

void QVRecMotionPolygonView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int current = areas_.resolvedCurrentIndex();
    const QSizeF size(width(), height());
    for (int i = 0; i < areas_.count(); ++i)
        drawPolygon(painter, areas_.polygons()[static_cast<std::size_t>(i)], size,
                    i == current ? kCurrentWidth : kOtherWidth, kStroke, kFill);
}

void QVRecMotionPolygonView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || width() <= 0 || height() <= 0) return;
    const QSizeF size(width(), height());
    if (clicked_) clicked_(pointFromViewClick(flipped(event->position(), size.height()), size));
    update();
}

}  // namespace Ui::Camera
