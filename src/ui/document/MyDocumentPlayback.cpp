// The window as the events sidebar's playback launcher: an event's recording
// plays in a tile of the grid.
#include <QString>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "ui/document/MyDocument.h"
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

QVLib::Container* MyDocument::deviceFinderFindByUUID(const QString& uuid) {
    if (!parts_.manager || uuid.isEmpty()) return nullptr;
    QVLib::Container* root = parts_.manager->container();
    if (root == nullptr) return nullptr;
    const std::string wanted = uuid.toStdString();
    for (QVLib::Container* child : root->getChildren())
        if (hasUuid(child, wanted)) return child;
    for (QVLib::Container* child : root->getChildren())
        for (QVLib::Container* grandChild : child->getChildren())
            if (hasUuid(grandChild, wanted)) return grandChild;
    return nullptr;
}

std::shared_ptr<Viewer::QVIClient> MyDocument::clientForCamera(QVLib::Container* camera) {
    if (!parts_.manager || camera == nullptr) return nullptr;
    return parts_.manager->getClientForCamera(camera);
}

void MyDocument::closeEventsSidebar() {
    onToggleEventsSidebar();
}

QVEventsSideBarController* MyDocument::eventsSideBarController() const {
    return dynamic_cast<QVEventsSideBarController*>(eventsView_);
}

void MyDocument::playbackLaunchCamera(const QString& cameraUuid, Source source, double startTime,
                                      double durationInSeconds) {
    QVLib::Container* camera = deviceFinderFindByUUID(cameraUuid);
    if (camera == nullptr) {
        QVLib::logError(__FILE__, __LINE__, "no camera to play", cameraUuid.toStdString());
        return;
    }
    // Only the recorder keeps recordings; the cloud has no client here.
    const std::shared_ptr<Viewer::QVIClient> client =
        source == Source::Recorder ? clientForCamera(camera) : nullptr;
    if (!client || !display_) {
        QVLib::logError(__FILE__, __LINE__, "no recorder plays the camera", cameraUuid.toStdString());
        return;
    }
    Viewer::TilePtr tile;
    for (int i = 0; const Viewer::TilePtr candidate = display_->getImageControl(i); ++i) {
        const auto* control = dynamic_cast<const QVImageStreamControl*>(candidate.get());
        if (control != nullptr && control->isSelected() && !candidate->isViewHidden()) {
            tile = candidate;
            break;
        }
    }
    if (tile) {
        tile->setClient(client, camera);
    } else {
        tile = display_->addCamera(camera, client);
    }
    auto* control = dynamic_cast<QVImageStreamControl*>(tile.get());
    if (control == nullptr || control->ownParts() == nullptr) {
        QVLib::logError(__FILE__, __LINE__, "no tile to play the camera in", cameraUuid.toStdString());
        return;
    }
    control->ownParts()->playback().playback(startTime, durationInSeconds, 1.0);
}

}  // namespace Ui
