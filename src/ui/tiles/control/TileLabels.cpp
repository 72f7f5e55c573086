#include "ui/tiles/control/TileLabels.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QObject>
#include <QProgressBar>

#include "QVLib/Container/VideoSample.h"
#include "ui/tiles/view/QVImageStreamView.h"

namespace Ui {

namespace {

void giveShadow(QLabel* label) {
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setOffset(1, 1);
    shadow->setColor(Qt::black);
    shadow->setBlurRadius(0);
    label->setGraphicsEffect(shadow);
}

}  // namespace

TileLabels::TileLabels(QWidget* view)
    : view_(view),
      cameraName_(new QLabel(view)),
      timeStamp_(new QLabel(view)),
      offline_(new QLabel(QObject::tr("offline"), view)),
      spinner_(new QProgressBar(view)) {
    timeStamp_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* label : {cameraName_, timeStamp_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
    }
    offline_->setObjectName("offline");
    offline_->setAlignment(Qt::AlignCenter);
    offline_->setStyleSheet("QLabel { color: white; background: rgba(0, 0, 0, 160); padding: 4px; }");
    offline_->hide();
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(64, 12);
    spinner_->hide();
    giveShadow(cameraName_);
    giveShadow(timeStamp_);
}

void TileLabels::setCameraName(const QString& name) {
    cameraName_->setText(name);
}

void TileLabels::showTime(const QVLib::VideoSample* sample) {
    timeStamp_->setText(sample != nullptr ? QVImageStreamView::formatSampleTime(sample->getTime())
                                          : QString());
}

void TileLabels::applySwitches(bool cameraName, bool timeStamp) {
    cameraName_->setVisible(cameraName);
    timeStamp_->setVisible(timeStamp);
}

void TileLabels::setOffline(bool offline) {
    offline_->setVisible(offline);
    if (offline) offline_->raise();
}

bool TileLabels::isOfflineShown() const {
    return !offline_->isHidden();
}

void TileLabels::showSpinner() {
    const QSize size = spinner_->size();
    spinner_->move(view_->width() / 2 - size.width() / 2, view_->height() / 2 - size.height() / 2);
    if (!spinner_->isHidden()) return;
    spinner_->show();
    spinner_->raise();
}

void TileLabels::hideSpinner() {
    if (!spinner_->isHidden()) spinner_->hide();
}

bool TileLabels::isSpinnerShown() const {
    return !spinner_->isHidden();
}

void TileLabels::place(int width, int height) {
    cameraName_->setGeometry(kMargin, kMargin, width - 2 * kMargin, kLabelHeight);
    timeStamp_->setGeometry(kMargin, height - kToolbarHeight - kLabelHeight - kMargin, width - 2 * kMargin,
                            kLabelHeight);
    offline_->adjustSize();
    offline_->move((width - offline_->width()) / 2, (height - offline_->height()) / 2);
    if (isSpinnerShown()) showSpinner();
}

}  // namespace Ui
