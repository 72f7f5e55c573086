#include "ui/document/DocumentPlaybackController.h"

#include <QString>

#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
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
        QVLib::logError(__FILE__, __LINE__, "no camera to play", cameraUuid.toStdString());
        return;
    }
    // Only the recorder keeps recordings; the cloud has no client here.
    const std::shared_ptr<Viewer::QVIClient> client =
        source == Source::Recorder ? clientForCamera(camera) : nullptr;
    const std::shared_ptr<Viewer::QVDisplay> display = tabs_.display();
    if (!client || !display) {
        QVLib::logError(__FILE__, __LINE__, "no recorder plays the camera", cameraUuid.toStdString());
        return;
    }
    Viewer::TilePtr tile;
    for (int i = 0; const Viewer::TilePtr candidate = display->getImageControl(i); ++i) {
        const auto* control = dynamic_cast<const QVImageStreamControl*>(candidate.get());
        if (control != nullptr && control->isSelected() && !candidate->isViewHidden()) {
            tile = candidate;
            break;
        }
    }
    if (tile) {
        tile->setClient(client, camera);
    } else {
        tile = display->addCamera(camera, client);
    }
    auto* control = dynamic_cast<QVImageStreamControl*>(tile.get());
    if (control == nullptr || control->ownParts() == nullptr) {
        QVLib::logError(__FILE__, __LINE__, "no tile to play the camera in", cameraUuid.toStdString());
        return;
    }
    control->ownParts()->playback().playback(startTime, durationInSeconds, 1.0);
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
