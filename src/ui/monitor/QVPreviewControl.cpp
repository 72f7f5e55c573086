#include "ui/monitor/QVPreviewControl.h"

#include <QLabel>
#include <QVBoxLayout>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/view/QVImageStreamView.h"

namespace Ui::Monitor {

QVPreviewControl::QVPreviewControl(TileFactory makeTile, QWidget* parent)
    : QWidget(parent), makeTile_(std::move(makeTile)) {
    setObjectName("QVPreviewControl");
    setMinimumSize(160, 120);
    statusControl_ = new QLabel(this);
    statusControl_->setObjectName("status");
    statusControl_->setAlignment(Qt::AlignCenter);
    statusControl_->setWordWrap(true);
    statusControl_->setTextFormat(Qt::PlainText);
    removePreview();
}

QVPreviewControl::~QVPreviewControl() {
    if (imageControl_) {
        imageControl_->stop();
        imageControl_->removeViewFromSuperview();
    }
}

void QVPreviewControl::showOnly(QWidget* view) {
    statusControl_->setVisible(view == statusControl_);
    if (imageControl_ && imageControl_->view()) imageControl_->view()->setVisible(view != statusControl_);
    view->setGeometry(rect());
}

void QVPreviewControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    statusControl_->setGeometry(rect());
    if (imageControl_)
        imageControl_->setViewFrame({0, 0, static_cast<double>(width()), static_cast<double>(height())});
}

void QVPreviewControl::removePreview() {
    if (imageControl_) {
        std::shared_ptr<QVImageStreamControl> tile = std::move(imageControl_);
        tile->stop();
        tile->removeViewFromSuperview();
    }
    statusControl_->setText(kConnecting);
    state_ = State::Connecting;
    showOnly(statusControl_);
}

void QVPreviewControl::clientFailed(const QString& message) {
    removePreview();
    statusControl_->setText(QString(kFailedFormat).arg(message));
    state_ = State::Failed;
}

bool QVPreviewControl::hasAudio() const {
    if (!imageControl_ || imageControl_->camera() == nullptr) return false;
    return imageControl_->camera()->getCapabilities().hasCapability(QVLib::ParamName::NeedAudio);
}

void QVPreviewControl::previewCamera(QVLib::Container* camera,
                                     const std::shared_ptr<Viewer::QVIClient>& client) {
    removePreview();
    if (!makeTile_) return;
    imageControl_ = makeTile_(this);
    if (!imageControl_) return;
    imageControl_->setClient(client, camera);
    if (imageControl_->toolbar() != nullptr) imageControl_->toolbar()->hide();
    imageControl_->setIsScaleFill(false);
    QWidget* view = imageControl_->view();
    view->setParent(this);
    imageControl_->setViewFrame({0, 0, static_cast<double>(width()), static_cast<double>(height())});
    state_ = State::Showing;
    showOnly(view);
    imageControl_->start();
}

QVPreviewCameraSheet::QVPreviewCameraSheet(QVPreviewControl::TileFactory makeTile, QWidget* parent)
    : QDialog(parent) {
    setObjectName("QVPreviewCameraSheet");
    setWindowTitle("Camera Preview");
    preview_ = new QVPreviewControl(std::move(makeTile), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(preview_);
    resize(480, 360);
}

}  // namespace Ui::Monitor
