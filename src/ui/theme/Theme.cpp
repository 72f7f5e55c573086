#include "ui/theme/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>

namespace Ui {

const QVMacTheme& QVMacTheme::currentTheme() {
    static const QVMacTheme theme;
    return theme;
}

void QVMacTheme::setListViewColors(QTableView& table) {
    const QVMacTheme& theme = currentTheme();
    if (!theme.listViewUsesAlternateColor()) {
        QPalette palette = table.palette();
        palette.setColor(QPalette::Base, theme.listViewBackColor());
        table.setPalette(palette);
        table.setAlternatingRowColors(false);
    }
    table.setShowGrid(theme.listViewGridStyle() != 0);
    table.setStyleSheet(
        QStringLiteral("QTableView { gridline-color: %1; }").arg(theme.listViewGridColor().name()));
}

void QVMacTheme::setSheetBackColor(QWidget& view) {
    if (const auto colour = currentTheme().sheetBackColor()) {
        QPalette palette = view.palette();
        palette.setColor(QPalette::Window, *colour);
        view.setPalette(palette);
        view.setAutoFillBackground(true);
    }
}

void QVMacTheme::setSheetControlColor(QWidget& control) {
    const QVMacTheme& theme = currentTheme();
    QPalette palette = control.palette();
    bool changed = false;
    if (const auto text = theme.sheetControlTextColor()) {
        palette.setColor(QPalette::WindowText, *text);
        palette.setColor(QPalette::Text, *text);
        palette.setColor(QPalette::ButtonText, *text);
        changed = true;
    }
    if (const auto back = theme.sheetControlBackColor(); back && control.autoFillBackground()) {
        palette.setColor(QPalette::Base, *back);
        palette.setColor(QPalette::Window, *back);
        changed = true;
    }
    if (changed) control.setPalette(palette);
}

void QVMacTheme::setSheetControlsColor(const QList<QWidget*>& controls) {
    for (QWidget* control : controls)
        if (control != nullptr) setSheetControlColor(*control);
}

AttributedString QVMacTools::attributedStringWithTitle(const std::optional<QString>& title,
                                                       const std::optional<QStringList>& subtitles) {
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    QFont subtitleFont = QApplication::font();
    if (subtitleFont.pointSizeF() > 3) subtitleFont.setPointSizeF(subtitleFont.pointSizeF() - 3);

    AttributedString out;
    auto append = [&](const QString& text, const QFont& font) {
        QTextCharFormat format;
        format.setFont(font);
        out.formats.push_back({static_cast<int>(out.text.size()), static_cast<int>(text.size()), format});
        out.text += text;
    };
    if (title) append(*title, titleFont);
    bool first = true;
    for (const QString& subtitle : subtitles.value_or(QStringList())) {
        if (title || !first) out.text += u'\n';
        first = false;
        append(subtitle, subtitleFont);
    }
    return out;
}

AttributedString QVMacTools::attributedStringWithTitle(const std::optional<QString>& title,
                                                       const std::optional<QString>& subtitle) {
    if (!subtitle) return attributedStringWithTitle(title, std::optional<QStringList>());
    return attributedStringWithTitle(title, std::optional<QStringList>(QStringList{*subtitle}));
}

float QVSplitterTools::splitterRatio(const QSplitter& splitter) {
    const QList<int> sizes = splitter.sizes();
    if (sizes.size() != 2 || sizes[0] + sizes[1] <= 0) return 1.0f;
    return static_cast<float>(sizes[0]) / static_cast<float>(sizes[0] + sizes[1]);
}

void QVSplitterTools::setSplitterRatio(QSplitter& splitter, float ratio) {
    const QList<int> sizes = splitter.sizes();
    if (sizes.size() != 2) return;
    const int total = sizes[0] + sizes[1];
    const int first = static_cast<int>(ratio * static_cast<float>(total));
    splitter.setSizes({first, total - first});
}

std::vector<QRect> QVSplitterTools::resizeSubviews(const std::vector<QRect>& panes, int divider,
                                                   const QSize& split) {
    std::vector<QRect> out;
    int x = 0;
    for (std::size_t i = 0; i < panes.size(); ++i) {
        const bool last = i + 1 == panes.size();
        const int width = last ? split.width() - x : panes[i].width();
        out.emplace_back(x, panes[i].y(), width, split.height());
        x += width + divider;
    }
    return out;
}

QVPopupSegmentedControl::QVPopupSegmentedControl(QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    group_->setExclusive(true);
    QObject::connect(group_, &QButtonGroup::idClicked, this, [this](int index) {
        selectedTag_ = tags_.at(static_cast<std::size_t>(index));
        if (selectedTag_ != 1 && action_) action_(selectedTag_);
    });
}

void QVPopupSegmentedControl::addSegment(const QString& label, int tag) {
    auto* button = new QToolButton(this);
    button->setText(label);
    button->setCheckable(true);
    group_->addButton(button, static_cast<int>(tags_.size()));
    tags_.push_back(tag);
    layout()->addWidget(button);
}

void QVPopupSegmentedControl::selectSegment(int index) {
    if (QAbstractButton* button = group_->button(index)) button->click();
}

void QVGradientView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRect(event->rect());
    const QVMacTheme& theme = QVMacTheme::currentTheme();
    QLinearGradient gradient(rect().topLeft(), rect().bottomLeft());
    gradient.setColorAt(0, theme.gradientButtonStartingColor());
    gradient.setColorAt(1, theme.gradientButtonEndingColor());
    painter.fillRect(rect(), gradient);
}

}  // namespace Ui
