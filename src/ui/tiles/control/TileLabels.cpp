#include "ui/tiles/control/TileLabels.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QObject>
#include <QProgressBar>

#include "QVLib/Container/VideoSample.h"
#include "ui/tiles/view/QVImageStreamView.h"

namespace Ui {

namespace {

const QColor kNameBandColour(0, 0, 0, 170);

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
    // The name stands on a dark band across the top: the camera's own text
    // in the picture (its name, its clock) does not show through the letters.
    cameraName_->setObjectName("cameraNameBand");
    cameraName_->setAutoFillBackground(true);
    {
        QPalette palette = cameraName_->palette();
        palette.setColor(QPalette::Window, kNameBandColour);
        cameraName_->setPalette(palette);
    }
    cameraName_->setContentsMargins(kMargin, 0, kMargin, 0);
    cameraName_->hide();
    offline_->setObjectName("offline");
    offline_->setAlignment(Qt::AlignCenter);
    offline_->setStyleSheet("QLabel { color: white; background: rgba(0, 0, 0, 160); padding: 4px; }");
    offline_->hide();
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(64, 12);
    spinner_->hide();
    giveShadow(timeStamp_);
}

void TileLabels::setCameraName(const QString& name) {
    cameraName_->setText(name);
    showName();
}

void TileLabels::showName() {
    // No band over an empty tile.
    cameraName_->setVisible(nameSwitch_ && !cameraName_->text().isEmpty());
}

void TileLabels::showTime(const QVLib::VideoSample* sample) {
    timeStamp_->setText(sample != nullptr ? QVImageStreamView::formatSampleTime(sample->getTime())
                                          : QString());
}

void TileLabels::applySwitches(bool cameraName, bool timeStamp) {
    nameSwitch_ = cameraName;
    showName();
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
    cameraName_->setGeometry(0, 0, width, kNameBandHeight);
    timeStamp_->setGeometry(kMargin, height - kToolbarHeight - kLabelHeight - kMargin, width - 2 * kMargin,
                            kLabelHeight);
    offline_->adjustSize();
    offline_->move((width - offline_->width()) / 2, (height - offline_->height()) / 2);
    if (isSpinnerShown()) showSpinner();
}

}  // namespace Ui
