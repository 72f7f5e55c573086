#include "ui/document/DocumentPlaybackController.h"

#include <QString>

#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "ui/document/DocumentHost.h"
#include "ui/document/DocumentTabsController.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/control/QVTileParts.h"
#include "ui/tiles/media/QVTilePlayback.h"
#include "viewer/manager/QVManager.h"

namespace Ui {

namespace {

bool hasUuid(const QVLib::Container* container, const std::string& uuid) {
    return container->getParam(QVLib::ParamName::UUID, true) == uuid;
}

}  // namespace

DocumentPlaybackController::DocumentPlaybackController(DocumentHost& host,
                                                       std::shared_ptr<Viewer::QVManager> manager,
                                                       DocumentTabsController& tabs)
    : host_(host), manager_(std::move(manager)), tabs_(tabs) {}

QVLib::Container* DocumentPlaybackController::deviceFinderFindByUUID(const QString& uuid) {
    if (!manager_ || uuid.isEmpty()) return nullptr;
    QVLib::Container* root = manager_->container();
    if (root == nullptr) return nullptr;
    const std::string wanted = uuid.toStdString();
    for (QVLib::Container* child : root->getChildren())
        if (hasUuid(child, wanted)) return child;
    for (QVLib::Container* child : root->getChildren())
        for (QVLib::Container* grandChild : child->getChildren())
            if (hasUuid(grandChild, wanted)) return grandChild;
    return nullptr;
}

std::shared_ptr<Viewer::QVIClient> DocumentPlaybackController::clientForCamera(QVLib::Container* camera) {
    if (!manager_ || camera == nullptr) return nullptr;
    return manager_->getClientForCamera(camera);
}

void DocumentPlaybackController::closeEventsSidebar() {
    host_.onToggleEventsSidebar();
}

void DocumentPlaybackController::playbackLaunchCamera(const QString& cameraUuid, Source source,
                                                      double startTime, double durationInSeconds) {
    QVLib::Container* camera = deviceFinderFindByUUID(cameraUuid);
    if (camera == nullptr) {
        QVLib::logError(QVLib::LogTag::Document, __FILE__, __LINE__, "no camera to play",
                        cameraUuid.toStdString());
        return;
    }
    // Only the recorder keeps recordings; the cloud has no client here.
    const std::shared_ptr<Viewer::QVIClient> client =
        source == Source::Recorder ? clientForCamera(camera) : nullptr;
    const std::shared_ptr<Viewer::QVDisplay> display = tabs_.display();
    if (!client || !display) {
        QVLib::logError(QVLib::LogTag::Document, __FILE__, __LINE__, "no recorder plays the camera",
                        cameraUuid.toStdString());
        return;
    }
    // A tile of the tab shown that already plays this camera's recording
    // plays the new one; else a free tile does, so the camera's live tile
    // stays live beside it; else the camera's own tile (marked, its Live
    // button goes back). A tile of another camera is never taken over: with
    // none of these the user may open a new tab.
    Viewer::TilePtr playing;
    Viewer::TilePtr own;
    const bool showsGrid = tabs_.tabsView()->activeCellIndex() != 0 && !tabs_.isShowingNgSettings();
    for (int i = 0; showsGrid; ++i) {
        const Viewer::TilePtr candidate = display->getImageControl(i);
        if (!candidate) break;
        if (candidate->camera() != camera || candidate->isViewHidden()) continue;
        const auto* control = dynamic_cast<const QVImageStreamControl*>(candidate.get());
        if (control != nullptr && control->isPlayingRecording()) {
            if (!playing) playing = candidate;
        } else if (!own) {
            own = candidate;
        }
    }
    Viewer::TilePtr tile = playing;
    if (!tile && showsGrid && display->hasFreeTile()) tile = display->addCamera(camera, client);
    if (!tile) tile = own;
    const auto play = [cameraUuid, startTime, durationInSeconds](const Viewer::TilePtr& placed) {
        auto* control = dynamic_cast<QVImageStreamControl*>(placed.get());
        if (control == nullptr || control->ownParts() == nullptr) {
            QVLib::logWarning(QVLib::LogTag::Document, __FILE__, __LINE__, "no tile to play the camera in",
                              cameraUuid.toStdString());
            return;
        }
        control->ownParts()->playback().playback(startTime, durationInSeconds, 1.0);
    };
    if (tile) {
        play(tile);
        return;
    }
    tabs_.placeCamera(camera, client, play);
}

bool DocumentPlaybackController::loggerAlert(QVLib::Container* container, const QString& title,
                                             const QString& message) {
    if (!host_.isEventsSidebarShown()) host_.showEventsSidebar();
    const int deviceId = container ? container->getParamInt(QVLib::ParamName::Id, true) : 0;
    auto record =
        std::make_shared<Bridge::QVEventRecord>(kAlertEventType, deviceId, host_.nowReferenceSeconds(), 0);
    record->setDeviceUUID(
        container ? QString::fromStdString(container->getParam(QVLib::ParamName::UUID, true)) : QString());
    record->setCustomTitle(title);
    record->setComment(message);
    if (manager_) {
        const auto client =
            container ? manager_->getClientForCamera(static_cast<const QVLib::Container*>(container))
                      : nullptr;
        manager_->onEventRec(record, client.get());
    }
    return true;
}

}  // namespace Ui
