#include "ui/tiles/view/QVToolbarViews.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace Ui {

namespace {

// Top to bottom over the widget's height (a gradient at 270 degrees).
QLinearGradient downward(const QWidget& widget, const QColor& top, const QColor& bottom) {
    QLinearGradient gradient(0, 0, 0, widget.height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return gradient;
}

void fillRounded(QWidget& widget, const QLinearGradient& gradient, double radius) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(widget.size())), radius, radius);
    painter.fillPath(path, gradient);
}

}  // namespace

QVImageViewToolbarView::QVImageViewToolbarView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void QVImageViewToolbarView::paintEvent(QPaintEvent*) {
    fillRounded(*this, downward(*this, QColor(64, 64, 64), QColor(Qt::black)), kCornerRadius);
}

QVImgToolbarView::QVImgToolbarView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void QVImgToolbarView::paintEvent(QPaintEvent*) {
    fillRounded(*this,
                downward(*this, QColor::fromRgbF(0.4f, 0.4f, 0.4f, 0.6f), QColor::fromRgbF(0, 0, 0, 0.9f)),
                kCornerRadius);
}

}  // namespace Ui
