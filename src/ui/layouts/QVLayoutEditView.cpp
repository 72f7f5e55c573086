#include "ui/layouts/QVLayoutEditView.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/layouts/LayoutEditing.h"

namespace Ui::Layouts {

namespace {

const QColor kBackground(128, 128, 128);
const QColor kEmptyTile(48, 48, 52);
const QColor kEmptyTileEdge(90, 90, 96);

// A triangle with its base corners a and b and its tip, in widget pixels,
// filled with a gradient from faint to opaque white towards the tip.
void drawArrow(QPainter& painter, QPointF a, QPointF b, QPointF tip) {
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(tip);
    path.closeSubpath();
    QLinearGradient gradient((a + b) / 2, tip);
    gradient.setColorAt(0, QColor(255, 255, 255, 51));
    gradient.setColorAt(1, QColor(255, 255, 255, 255));
    painter.fillPath(path, gradient);
}

// The picture of an empty tile: a dark panel with a frame and a plus sign.
void drawEmptyCell(QPainter& painter, const QRectF& rect) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    painter.fillRect(rect, kEmptyTile);
    painter.setPen(QPen(kEmptyTileEdge, 1));
    painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    const double arm = std::min(rect.width(), rect.height()) / 8;
    const QPointF c = rect.center();
    painter.setPen(QPen(kEmptyTileEdge, 2));
    painter.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
    painter.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
}

}  // namespace

QVLayoutEditView::QVLayoutEditView(QWidget* parent) : QWidget(parent) {
    setObjectName("layoutEditView");
    setMinimumSize(200, 150);
    setCols(3, 3);
    layout_.name = "3x3";
}

void QVLayoutEditView::setCols(int cols, int rows) {
    layout_.setGrid(cols, rows);
    layout_.sortItems();
    setCanReset(false);
    update();
}

void QVLayoutEditView::setCanReset(bool canReset) {
    if (canReset_ == canReset) return;
    canReset_ = canReset;
    emit canResetChanged(canReset_);
}

QRectF QVLayoutEditView::widgetRectForItem(const QVLib::LayoutItem& item) const {
    const EditRect r = rectForItem(layout_, item, width(), height());
    return {r.x, height() - r.top(), r.width, r.height};
}

void QVLayoutEditView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), kBackground);
    painter.setRenderHint(QPainter::Antialiasing);
    const double viewHeight = height();
    auto flip = [viewHeight](double x, double yUp) { return QPointF(x, viewHeight - yUp); };
    for (const QVLib::LayoutItem& item : layout_.items) {
        const EditRect r = rectForItem(layout_, item, width(), height());
        const QRectF onScreen(r.x, viewHeight - r.top(), r.width, r.height);
        painter.fillRect(onScreen, Qt::black);
        drawEmptyCell(painter, onScreen.adjusted(kCellGap, kCellGap, -kCellGap, -kCellGap));

        const CellArrows arrows = arrowsFor(layout_, item);
        const double cx = r.x + r.width / 2;
        const double cy = r.y + r.height / 2;
        const double half = kArrowSize / 2;
        if (arrows.left)
            drawArrow(painter, flip(r.x + kArrowSize, cy - half), flip(r.x + kArrowSize, cy + half),
                      flip(r.x, cy));
        if (arrows.right)
            drawArrow(painter, flip(r.right() - kArrowSize, cy - half),
                      flip(r.right() - kArrowSize, cy + half), flip(r.right(), cy));
        if (arrows.up)
            drawArrow(painter, flip(cx - half, r.top() - kArrowSize), flip(cx + half, r.top() - kArrowSize),
                      flip(cx, r.top()));
        if (arrows.down)
            drawArrow(painter, flip(cx - half, r.y + kArrowSize), flip(cx + half, r.y + kArrowSize),
                      flip(cx, r.y));
    }
}

void QVLayoutEditView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    const QPointF at = event->position();
    if (!growCellAt(layout_, width(), height(), at.x(), height() - at.y())) return;
    setCanReset(true);
    update();
}

}  // namespace Ui::Layouts
