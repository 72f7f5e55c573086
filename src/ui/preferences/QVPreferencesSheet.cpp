#include "ui/preferences/QVPreferencesSheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/core/Notifications.h"
#include "ui/theme/Theme.h"
#include "viewer/context/ViewerContext.h"

namespace Ui {

bool QVPreferencesSheet::fillsTile() const {
    return switches_.fill;
}
bool QVPreferencesSheet::showsCameraName() const {
    return switches_.cameraName;
}
bool QVPreferencesSheet::showsTimestamp() const {
    return switches_.timestamp;
}

void QVPreferencesSheet::post(const char* name) {
    notifications_.post(QString::fromLatin1(name));
}

QVPreferencesSheet::QVPreferencesSheet(Viewer::TileDisplaySwitches& switches,
                                       Platform::NotificationCenter& notifications, QWidget* parent)
    : QDialog(parent), switches_(switches), notifications_(notifications) {
    setWindowTitle(tr("Tile Display"));
    auto* layout = new QVBoxLayout(this);

    auto* picture = new QGroupBox(tr("Picture"), this);
    auto* pictureLayout = new QVBoxLayout(picture);
    matrixFill_ = new QButtonGroup(this);
    auto* fit = new QRadioButton(tr("Fit the picture in the tile"), picture);
    auto* fill = new QRadioButton(tr("Fill the tile"), picture);
    matrixFill_->addButton(fit, 0);
    matrixFill_->addButton(fill, 1);
    pictureLayout->addWidget(fit);
    pictureLayout->addWidget(fill);
    layout->addWidget(picture);

    buttonName_ = new QCheckBox(tr("Show camera name"), this);
    buttonTime_ = new QCheckBox(tr("Show time stamp"), this);
    layout->addWidget(buttonName_);
    layout->addWidget(buttonTime_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(tr("Close"), QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);

    showState();
    buttonName_->setChecked(showsCameraName());
    buttonTime_->setChecked(showsTimestamp());

    QVMacTheme::setSheetBackColor(*this);
    QVMacTheme::setSheetControlsColor({fit, fill, buttonName_, buttonTime_});

    connect(matrixFill_, &QButtonGroup::idClicked, this, [this](int id) { onFill(id); });
    connect(buttonName_, &QCheckBox::clicked, this, [this](bool on) { setShowCameraName(on); });
    connect(buttonTime_, &QCheckBox::clicked, this, [this](bool on) { setShowTimestamp(on); });
    connect(close, &QPushButton::clicked, this, [this] { onClose(); });
}

void QVPreferencesSheet::showState() {
    if (QAbstractButton* button = matrixFill_->button(fillsTile() ? 1 : 0)) button->setChecked(true);
}

void QVPreferencesSheet::onFill(int tag) {
    switches_.fill = tag != 0;
    post(kFillModeNotification);
    showState();
}

void QVPreferencesSheet::setShowCameraName(bool show) {
    switches_.cameraName = show;
    if (buttonName_->isChecked() != show) buttonName_->setChecked(show);
    post(kShowCameraNameNotification);
}

void QVPreferencesSheet::setShowTimestamp(bool show) {
    switches_.timestamp = show;
    if (buttonTime_->isChecked() != show) buttonTime_->setChecked(show);
    post(kShowTimeStampNotification);
}

void QVPreferencesSheet::onClose() {
    accept();
}

}  // namespace Ui
