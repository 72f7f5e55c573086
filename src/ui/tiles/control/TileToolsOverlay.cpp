#include "ui/tiles/control/TileToolsOverlay.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QObject>
#include <QStandardItemModel>
#include <QToolButton>

#include <algorithm>

#include "QVLib/Container/Container.h"
#include "ui/imageview/QVPtzImageView.h"
#include "ui/tiles/QVEmbeddedVisualTimeLineView.h"
#include "ui/tiles/control/TileLabels.h"
#include "ui/tiles/view/QVToolbarViews.h"

namespace Ui {

TileToolsOverlay::TileToolsOverlay(QWidget* view) {
    presets_ = new QComboBox(view);
    presets_->hide();
    // Over the picture, above the labels; it shows itself for PTZ and digital zoom.
    ptzView_ = new QVPtzImageView(view);
    ptzView_->setObjectName("ptzView");
    timeline_ = new QVEmbeddedVisualTimeLineView(view);
    timeline_->hide();

    overlay_ = new QWidget(view);
    overlay_->setObjectName("overlayView");
    auto* layout = new QHBoxLayout(overlay_);
    layout->setContentsMargins(0, 0, 0, 0);
    toolbar_ = new QVImageViewToolbarView(overlay_);
    playbackBar_ = new QVImgToolbarView(overlay_);
    tools_ = std::make_unique<QVTileToolbar>(toolbar_, playbackBar_);
    buttons().mute->hide();
    // Only a recording camera has recorded video to pick a time in.
    buttons().time->hide();
    buttons().live->setEnabled(false);
    layout->addWidget(toolbar_, 1);
    layout->addWidget(playbackBar_);
    overlay_->hide();
}

TileToolsOverlay::~TileToolsOverlay() = default;

void TileToolsOverlay::showBar() {
    overlay_->show();
    overlay_->raise();
}

void TileToolsOverlay::hideBar() {
    overlay_->hide();
}

void TileToolsOverlay::setPresets(const QVLib::Container* camera) {
    presets_->clear();
    presets_->hide();
    if (camera == nullptr || camera->getChildCount() == 0) return;
    presets_->addItem(QObject::tr("Presets"));
    if (auto* model = qobject_cast<QStandardItemModel*>(presets_->model())) model->item(0)->setEnabled(false);
    for (const QVLib::Container* preset : camera->getChildren())
        presets_->addItem(QString::fromStdString(preset->getParam(QVLib::ParamName::Name, false)));
}

void TileToolsOverlay::setPtzAvailable(bool hasPtz, bool bound) {
    QAbstractButton* ptz = buttons().ptz;
    ptz->setEnabled(hasPtz);
    ptz->setToolTip(hasPtz || !bound ? QObject::tr("Pan, Tilt and Zoom")
                                     : QObject::tr("This camera has no PTZ"));
}

void TileToolsOverlay::setSoundUnavailable(const QString& reason) {
    QAbstractButton* mute = buttons().mute;
    if (reason.isEmpty()) {
        mute->setIcon(tileSpeakerIcon());
        mute->setToolTip(mute->isChecked() ? QObject::tr("Unmute") : QObject::tr("Mute"));
    } else {
        mute->setIcon(tileSpeakerUnavailableIcon());
        mute->setToolTip(reason);
    }
}

void TileToolsOverlay::place(int width, int height) {
    constexpr int kMargin = TileLabels::kMargin;
    constexpr int kToolbarHeight = TileLabels::kToolbarHeight;
    presets_->move(width - presets_->width() - kMargin, kMargin);
    // The tool bar stays reachable below the PTZ buttons.
    ptzView_->setGeometry(0, 0, width, std::max(0, height - kToolbarHeight));
    timeline_->setGeometry(0, height - kToolbarHeight - kTimelineHeight, width, kTimelineHeight);
    overlay_->setGeometry(0, height - kToolbarHeight, width, kToolbarHeight);
    tools_->fit(width);
}

}  // namespace Ui
