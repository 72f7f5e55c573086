#include "ui/tiles/control/TileMessageArea.h"

#include <QLabel>

#include <algorithm>

namespace Ui {

namespace {
constexpr int kMargin = 6;
}

TileMessageArea::TileMessageArea(QWidget* view, Platform::ITimerService& timers)
    : view_(view), label_(new QLabel(view)), hideCall_(timers) {
    label_->setObjectName("message");
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    label_->hide();
}

void TileMessageArea::place() {
    const int w = view_->width();
    label_->setFixedWidth(std::max(0, w - 4 * kMargin));
    label_->adjustSize();
    label_->move((w - label_->width()) / 2, (view_->height() - label_->height()) / 2);
}

void TileMessageArea::show(const QString& message, Kind kind) {
    kind_ = kind;
    label_->setStyleSheet(kind == Kind::kError
                              ? "QLabel { color: white; background: rgba(128, 0, 0, 200); padding: 6px; }"
                              : "QLabel { color: white; background: rgba(20, 20, 20, 210); padding: 6px; }");
    label_->setText(message);
    place();
    label_->show();
    label_->raise();
    hideCall_.start(kDuration, [label = label_] { label->hide(); });
}

bool TileMessageArea::isShown() const {
    return !label_->isHidden();
}

}  // namespace Ui
