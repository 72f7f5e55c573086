#include "ui/tabs/QVTabsView.h"

#include <QDialogButtonBox>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "platform/drawing/Drawing.h"
#include "ui/theme/Theme.h"

namespace Ui {

namespace {

constexpr double kShadowBlur = 4.0;

// A rectangle of the strip's bottom-left coordinates in Qt's.
QRectF toQt(const QRectF& r, double height) {
    return {r.x(), height - r.y() - r.height(), r.width(), r.height()};
}

}  // namespace

// ---- Geometry ----

QRectF TabStripGeometry::cellRect(int index) const {
    const double lastWidth = isLastWidthFixed
                                 ? kFixedLastWidth
                                 : (count == 0 ? kFixedLastWidth : std::trunc((width - 20) / count));
    double available = width - 20;
    if (hasComment) available -= kCommentWidth;
    double w = count == 0 ? 0 : std::trunc(available / count);
    if (lastWidth < w && count > 1) w = std::trunc((available - lastWidth) / (count - 1));
    QRectF rect(w * index + 9.5, 0.5, w, height);
    if (index + 1 == count) rect.setWidth(std::min(lastWidth, w));
    return rect;
}

QRectF TabStripGeometry::xRect(int index) const {
    QRectF rect = cellRect(index).adjusted(4, 3, -4, -3);
    rect.setWidth(rect.height());
    return rect;
}

QRectF TabStripGeometry::commentRect() const {
    return {width - kCommentWidth, 0, kCommentWidth, height};
}

int TabStripGeometry::indexForPoint(QPointF point) const {
    if (count == 0) return -1;
    for (int i = 0; i < std::min(count, kMaxCells); ++i) {
        const QRectF r = cellRect(i);
        // Closed at the low edges, open at the high ones, as a point test is.
        if (point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top() && point.y() < r.bottom())
            return i;
    }
    return -1;
}

// ---- The strip ----

QVTabsView::QVTabsView(QWidget* parent) : QWidget(parent) {
    items_ = {QStringLiteral("Start"), QStringLiteral("Video"), QStringLiteral("+")};
    const QVMacTheme& theme = QVMacTheme::currentTheme();
    activeBackColor_ = theme.tabActiveBackColor();
    inactiveBackColor_ = theme.tabInactiveBackColor();
    borderColor_ = theme.tabBorderColor();
    setMouseTracking(true);
}

void QVTabsView::setItems(const QStringList& items) {
    items_ = items;
    update();
}

void QVTabsView::addItem(const QString& title) {
    items_.insert(std::max<qsizetype>(items_.size() - 1, 0), title);
    update();
}

void QVTabsView::closeTab(int index) {
    if (index < 0 || index >= items_.size()) return;
    tabWithXIndex_ = -1;
    items_.removeAt(index);
    if (activeCellIndex_ >= index) setActiveCellIndex(activeCellIndex_ - 1);
    update();
}

void QVTabsView::setActiveCellIndex(int index) {
    // Unsigned, so a negative index is out of range too.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(items_.size())) index = 0;
    if (index == activeCellIndex_) return;
    activeCellIndex_ = index;
    update();
}

void QVTabsView::setTabWithXIndex(int index) {
    if (index == 0 || index == items_.size() - 1 || items_.size() == 3) index = -1;
    if (index == tabWithXIndex_) return;
    tabWithXIndex_ = index;
    update();
}

void QVTabsView::showComment(const std::optional<QString>& comment) {
    if (comment == comment_) return;
    comment_ = comment;
    update();
}

void QVTabsView::setIsLastWidthFixed(bool fixed) {
    isLastWidthFixed_ = fixed;
    update();
}

void QVTabsView::setActiveBackColor(const QColor& color) {
    activeBackColor_ = color;
    update();
}

int QVTabsView::loadFromDict(const QVariantMap& dict) {
    const QStringList names = dict.value(QStringLiteral("Names")).toStringList();
    if (names.size() > 2) items_ = names;
    update();
    return 0;
}

QVariantMap QVTabsView::saveToDict() {
    return {{QStringLiteral("Names"), items_}};
}

TabStripGeometry QVTabsView::geometry() const {
    return {static_cast<double>(width()), static_cast<double>(height()), static_cast<int>(items_.size()),
            isLastWidthFixed_, comment_.has_value()};
}

void QVTabsView::clickAt(QPointF point) {
    const TabStripGeometry g = geometry();
    const int index = g.indexForPoint(point);
    if (index < 0) return;
    if (index == tabWithXIndex_ && g.xRect(index).contains(point)) {
        closeTabIndex_ = index;
        if (delegate_) delegate_->tabsViewOnTabClosed(*this, index);
        return;
    }
    setActiveCellIndex(index);
    if (delegate_) delegate_->tabsViewOnTabSelected(*this, index);
}

void QVTabsView::hoverAt(QPointF point) {
    setTabWithXIndex(geometry().indexForPoint(point));
}

QPointF QVTabsView::fromQt(QPointF point) const {
    return {point.x(), height() - point.y()};
}

void QVTabsView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    clickAt(fromQt(event->position()));
}

void QVTabsView::mouseMoveEvent(QMouseEvent* event) {
    hoverAt(fromQt(event->position()));
}

void QVTabsView::enterEvent(QEnterEvent* event) {
    hoverAt(fromQt(event->position()));
}

void QVTabsView::leaveEvent(QEvent*) {
    setTabWithXIndex(-1);
}

void QVTabsView::drawCell(QPainter& painter, const TabStripGeometry& g, int index, bool left, bool right) {
    if (index >= items_.size()) return;
    const double h = height();
    QRectF cell = g.cellRect(index);
    cell.setHeight(cell.height() - 1);
    const QRectF rect = toQt(cell, h);
    const bool active = left && right;

    if (active) {
        // The shadow under the active tab: soft lines fading out from its
        // edges.
        for (int step = 1; step <= static_cast<int>(kShadowBlur); ++step) {
            painter.setPen(QPen(QColor(0, 0, 0, 60 / step), 1.0));
            painter.drawLine(QPointF(rect.left() - step, rect.top()),
                             QPointF(rect.left() - step, rect.bottom()));
            painter.drawLine(QPointF(rect.right() + step, rect.top()),
                             QPointF(rect.right() + step, rect.bottom()));
        }
        painter.fillRect(rect, activeBackColor_);
    }
    painter.setPen(QPen(borderColor_, 1.0));
    if (left) painter.drawLine(QPointF(rect.left(), rect.bottom()), QPointF(rect.left(), rect.top()));
    if (right) painter.drawLine(QPointF(rect.right(), rect.bottom()), QPointF(rect.right(), rect.top()));

    painter.setPen(QVMacTheme::currentTheme().tabTextColor());
    painter.drawText(rect.adjusted(6, 2, -6, -2), Qt::AlignHCenter | Qt::AlignVCenter, items_.at(index));

    if (index == tabWithXIndex_) {
        const QRectF x = toQt(g.xRect(index), h);
        QPainterPath button;
        QVLib::addRoundedRectPath(button, 5, x);
        painter.fillPath(button, Qt::darkGray);
        const QRectF cross = x.adjusted(5, 5, -5, -5);
        painter.setPen(QPen(Qt::black, 2.0));
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.bottomLeft(), cross.topRight());
    }
}

void QVTabsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), inactiveBackColor_);
    painter.setPen(inactiveBackColor_);
    painter.drawRect(rect());

    const TabStripGeometry g = geometry();
    const int n = static_cast<int>(items_.size());
    for (int i = 0; i < n && i < TabStripGeometry::kMaxCells; ++i) {
        if (i == activeCellIndex_) continue;
        drawCell(painter, g, i, i > 0 && i < activeCellIndex_, i != n - 1 && i > activeCellIndex_);
    }
    if (activeCellIndex_ < TabStripGeometry::kMaxCells) drawCell(painter, g, activeCellIndex_, true, true);

    if (comment_) {
        const QRectF area = toQt(g.commentRect(), height());
        QPainterPath path;
        QVLib::addRoundedRectPath(path, 4, area.adjusted(2, 3, -2, -3));
        painter.fillPath(path, Qt::lightGray);
        painter.setPen(Qt::black);
        // Moved down by 4 and narrowed by 25, in the strip's own terms.
        painter.drawText(area.adjusted(0, 4, -25, 4), Qt::AlignHCenter | Qt::AlignVCenter, *comment_);
    }
}

// ---- The add-tab sheet ----

QVAddTabSheet::QVAddTabSheet(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("New Tab"));
    auto* layout = new QVBoxLayout(this);
    field_ = new QLineEdit(this);
    layout->addWidget(field_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* add = buttons->addButton(tr("Add"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    add->setDefault(true);
    layout->addWidget(buttons);
    connect(add, &QPushButton::clicked, this, [this] { onAdd(); });
    connect(cancel, &QPushButton::clicked, this, [this] { onCancel(); });
    QVMacTheme::setSheetBackColor(*this);
}

QString QVAddTabSheet::name() const {
    return field_->text();
}

void QVAddTabSheet::setName(const QString& name) {
    field_->setText(name);
}

void QVAddTabSheet::onAdd() {
    done(kAdd);
}

void QVAddTabSheet::onCancel() {
    done(kCancel);
}

QString QVAddTabSheet::nextTabName(const QStringList& titles) {
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("Tab #%1").arg(n);
        if (!titles.contains(name)) return name;
    }
}

}  // namespace Ui
