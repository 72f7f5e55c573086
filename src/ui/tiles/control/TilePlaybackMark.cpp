#include "ui/tiles/control/TilePlaybackMark.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QObject>

#include <algorithm>

#include "ui/tiles/control/TileLabels.h"
#include "ui/tiles/view/QVImageStreamView.h"

namespace Ui {

namespace {
// Seconds from 1970-01-01 to 2001-01-01, the picture times' origin.
constexpr qint64 kReferenceEpochSeconds = 978307200;
}  // namespace

TilePlaybackMark::TilePlaybackMark(QWidget* view, QAbstractButton* live)
    : view_(view), live_(live), label_(new QLabel(view)) {
    label_->setObjectName("playbackMark");
    label_->setStyleSheet(
        "QLabel { color: white; background: rgba(160, 0, 0, 210); padding: 1px 4px; font-weight: bold; }");
    label_->hide();
}

bool TilePlaybackMark::isShown() const {
    return !label_->isHidden();
}

void TilePlaybackMark::showState(bool recording, bool paused, double referenceSeconds) {
    if (recording) {
        setTime(referenceSeconds);
        label_->show();
        label_->raise();
    } else {
        label_->hide();
    }
    enableLive(paused, recording);
    live_->setToolTip(recording ? QObject::tr("Back to Live Video")
                                : QObject::tr("Go to the Newest Picture"));
}

void TilePlaybackMark::enableLive(bool paused, bool recording) {
    live_->setEnabled(paused || recording);
}

void TilePlaybackMark::setTime(double referenceSeconds) {
    QString text = QObject::tr("Recording");
    if (referenceSeconds > 0) {
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>((referenceSeconds + static_cast<double>(kReferenceEpochSeconds)) * 1000.0));
        text += QLatin1Char('\n') + QLocale().toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                QVImageStreamView::formatSampleTime(referenceSeconds);
    }
    label_->setText(text);
    place();
}

void TilePlaybackMark::place() {
    constexpr int kMargin = TileLabels::kMargin;
    // Within the tile: a line too long for a narrow tile wraps.
    const int room = std::max(0, view_->width() - 2 * kMargin);
    label_->setWordWrap(false);
    label_->setMinimumWidth(0);
    label_->setMaximumWidth(QWIDGETSIZE_MAX);
    label_->adjustSize();
    if (label_->width() > room) {
        label_->setWordWrap(true);
        label_->setFixedWidth(room);
        label_->adjustSize();
    }
    // Below the camera's name, at the left.
    label_->move(kMargin, kMargin + TileLabels::kLabelHeight + 2);
}

}  // namespace Ui
