#include "ui/imageview/QVPtzImageView.h"

#include <QComboBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStandardItemModel>
#include <QtDebug>

#include <cmath>

#include "QVLib/Container/ParamName.h"
#include "platform/drawing/Drawing.h"

namespace Ui {

namespace {

bool any(int caps, int bits) {
    return (caps & bits) != 0;
}
bool all(int caps, int bits) {
    return (caps & bits) == bits;
}

// The buttons' pictures, drawn here: an arrow for each direction (its angle
// in degrees, counterclockwise from the right) and a magnifier sign for zoom.
void drawButtonPicture(QPainter& painter, const QRectF& r, int command) {
    static const double kAngles[] = {90, -90, 180, 0, 135, 45, -135, -45};
    const QPointF c = r.center();
    const double size = std::min(r.width(), r.height()) * 0.3;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(0, 0, 0, 160), 1.5));
    painter.setBrush(QColor(255, 255, 255, 220));
    if (command >= 200 && command <= 207) {
        // In the widget's coordinates y grows downward: the angle is negated.
        const double a = -kAngles[command - 200] * M_PI / 180.0;
        const QPointF tip = c + QPointF(std::cos(a), std::sin(a)) * size;
        const QPointF back = c - QPointF(std::cos(a), std::sin(a)) * size * 0.6;
        const QPointF side(-std::sin(a) * size * 0.8, std::cos(a) * size * 0.8);
        painter.drawPolygon(QPolygonF{tip, back + side, back - side});
    } else {
        painter.drawEllipse(c, size, size);
        painter.setPen(QPen(QColor(0, 0, 0, 200), 2));
        painter.drawLine(c - QPointF(size * 0.5, 0), c + QPointF(size * 0.5, 0));
        if (command == 208) painter.drawLine(c - QPointF(0, size * 0.5), c + QPointF(0, size * 0.5));
    }
    painter.restore();
}

}  // namespace

QVPtzImageView::QVPtzImageView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void QVPtzImageView::setCaps(int caps, const std::vector<QVLib::Container*>& presets) {
    state_ = kNoCommand;
    caps_ = caps;
    if (caps == 0) {
        hide();
        return;
    }
    createButtons();
    createPresets(presets);
}

void QVPtzImageView::clearCamera() {
    caps_ = 0;
    hide();
}

void QVPtzImageView::createButtons() {
    items_.clear();
    const bool directions = any(caps_, kContinuous | kRelative);
    const bool diagonals =
        all(caps_, kContinuous | kContinuousDiagonal) || all(caps_, kRelative | kRelativeDiagonal);
    const bool zoom = any(caps_, kContinuousZoom | kRelativeZoom);
    const int zoomRows = any(caps_, kPresets) ? 1 : 2;
    const struct {
        QVPtzViewItem item;
        bool exists;
    } table[] = {
        {{1, 0, 2, 1, 200, "ptzu.png"}, directions},       {{1, 3, 2, 1, 201, "ptzd.png"}, directions},
        {{0, 1, 1, 2, 202, "ptzl.png"}, directions},       {{3, 1, 1, 2, 203, "ptzr.png"}, directions},
        {{0, 0, 1, 1, 204, "ptzul.png"}, diagonals},       {{3, 0, 1, 1, 205, "ptzur.png"}, diagonals},
        {{0, 3, 1, 1, 206, "ptzdl.png"}, diagonals},       {{3, 3, 1, 1, 207, "ptzdr.png"}, diagonals},
        {{1, 1, 1, zoomRows, 208, "ptzZoomIn.png"}, zoom}, {{2, 1, 1, zoomRows, 209, "ptzZoomOut.png"}, zoom},
    };
    for (const auto& row : table)
        if (row.exists) items_.push_back(row.item);
    setVisible(any(caps_, kContinuous | kContinuousZoom | kRelative | kRelativeZoom | kPresets));
    update();
}

QRect QVPtzImageView::itemRect(const QVPtzViewItem& item) const {
    const int cw = width() / 4;
    const int ch = height() / 4;
    const int x = static_cast<int>((item.col + (item.colSpan - 1) * 0.5) * cw);
    const int y = static_cast<int>(((3 - item.row) + (1 - item.rowSpan) * 0.5) * ch);
    return {x, y, cw, ch};
}

QRect QVPtzImageView::widgetRect(const QVPtzViewItem& item) const {
    const QRect r = itemRect(item);
    return {r.x(), height() - r.y() - r.height(), r.width(), r.height()};
}

void QVPtzImageView::createPresets(const std::vector<QVLib::Container*>& presets) {
    delete popupPresets_;
    popupPresets_ = nullptr;
    if (!any(caps_, kPresets)) return;
    popupPresets_ = new QComboBox(this);
    popupPresets_->addItem(tr("Presets"));
    if (auto* model = qobject_cast<QStandardItemModel*>(popupPresets_->model()))
        model->item(0)->setEnabled(false);
    for (QVLib::Container* preset : presets)
        if (preset != nullptr)
            popupPresets_->addItem(QString::fromStdString(preset->getParam(QVLib::ParamName::Name, false)));
    connect(popupPresets_, &QComboBox::activated, this, [this](int index) { onPtzPreset(index); });
    placePresets();
    popupPresets_->show();
}

void QVPtzImageView::placePresets() {
    if (popupPresets_ == nullptr) return;
    const bool zoom = any(caps_, kContinuousZoom | kRelativeZoom);
    QRect r = itemRect(zoom ? QVPtzViewItem{1, 2, 1, 1, 0, {}} : QVPtzViewItem{1, 1, 1, 2, 0, {}});
    r.setWidth(r.width() * 2);
    // 2 wider on each side, 1 lower at each end, in bottom-left coordinates.
    r.adjust(-2, 1, 2, -1);
    popupPresets_->setGeometry(r.x(), height() - r.y() - r.height(), r.width(), r.height());
}

void QVPtzImageView::onPtzPreset(int index) {
    if (index >= 1 && delegate_ != nullptr) delegate_->onPtzSelectPreset(*this, index - 1);
}

void QVPtzImageView::resizeEvent(QResizeEvent*) {
    placePresets();
}

void QVPtzImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (const QVPtzViewItem& item : items_) drawItem(painter, item);
}

void QVPtzImageView::drawItem(QPainter& painter, const QVPtzViewItem& item) const {
    const bool pressed = state_ != kNoCommand;
    if (pressed && item.command != state_) return;
    const QRectF r = widgetRect(item);
    if (pressed) {
        static const QRadialGradient gradient = [] {
            QRadialGradient g(QPointF(0.5, 0.5), 0.5);
            g.setCoordinateMode(QGradient::ObjectMode);
            g.setColorAt(0, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.8f));
            g.setColorAt(1, QColor::fromRgbF(0.9f, 0.9f, 0.9f, 0.8f));
            return g;
        }();
        QPainterPath path;
        QVLib::addRoundedRectPath(path, 4.0, r);
        painter.fillPath(path, gradient);
    }
    drawButtonPicture(painter, r, item.command);
}

void QVPtzImageView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    for (const QVPtzViewItem& item : items_) {
        if (!widgetRect(item).contains(event->position().toPoint())) continue;
        mouseDownItem(item);
        tracking_ = true;
        return;
    }
}

void QVPtzImageView::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    mouseUpItem();
    tracking_ = false;
}

void QVPtzImageView::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    // Leaving the view with a button held stops the movement at once, as a
    // release would; moving onto another button does not.
    if (tracking_ && !rect().contains(event->position().toPoint())) {
        mouseUpItem();
        tracking_ = false;
    }
}

void QVPtzImageView::mouseDownItem(const QVPtzViewItem& item) {
    qDebug("PTZDown %s", qPrintable(item.imageName));
    state_ = item.command;
    update();
    if (delegate_ != nullptr) delegate_->onPtzStart(*this, item.command);
}

void QVPtzImageView::mouseUpItem() {
    qDebug("PTZUp %d", state_);
    if (state_ == kNoCommand) return;
    // A continuous move or zoom is stopped; a relative step ends by itself.
    // Zoom counts as continuous by its own bit, so a camera that zooms
    // continuously but moves in steps still stops zooming.
    const bool zoom = state_ == 208 || state_ == 209;
    const bool continuous = any(caps_, zoom ? kContinuousZoom : kContinuous);
    if (continuous && delegate_ != nullptr) delegate_->onPtzStop(*this, state_);
    state_ = kNoCommand;
    update();
}

}  // namespace Ui
