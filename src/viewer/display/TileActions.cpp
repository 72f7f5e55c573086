#include "viewer/display/TileActions.h"

#include <cstddef>

#include "QVLib/Container/Container.h"

namespace Viewer::TileActions {

namespace {

QVLib::Container* findByCurrentUuid(QVLib::Container* node, const std::string& uuid) {
    if (!node) return nullptr;
    if (node->getParam(QVLib::ParamName::CurrentUUID, QVLib::Inherit::Yes) == uuid) return node;
    for (QVLib::Container* child : node->getChildren())
        if (QVLib::Container* hit = findByCurrentUuid(child, uuid)) return hit;
    for (const auto& [type, child] : node->getNamedChildren())
        if (QVLib::Container* hit = findByCurrentUuid(child, uuid)) return hit;
    return nullptr;
}

}  // namespace

void dragTile(QVDisplay& display, const TilePtr& tile, GridPoint point, float dx, float dy) {
    if (!tile || display.fullScreenControl()) return;
    GridRect frame = tile->viewFrame();
    frame.x += static_cast<double>(dx);
    frame.y += static_cast<double>(dy);
    tile->setViewFrame(frame);

    const GridPoint inGrid = tile->convertPointToSuperview(point);
    if (tile->rectHome().contains(inGrid)) return;

    const int own = display.indexOfControl(tile);
    const std::vector<TilePtr>& tiles = display.imageControls();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const TilePtr other = tiles[i];
        if (other == tile || other->isViewHidden() || !other->viewFrame().contains(inGrid)) continue;
        if (static_cast<int>(i) == own) return;
        display.swapControl(static_cast<unsigned long>(own), static_cast<unsigned long>(i));
        const GridRect formerHome = tile->rectHome();
        tile->setRectHome(other->rectHome());
        other->moveTo(formerHome, other->isLandscape());
        return;
    }
}

void draggingEnded(QVDisplay& display) {
    display.updateLayout();
}

void swapTiles(QVDisplay& display, std::uint64_t first, std::uint64_t second) {
    if (first == second || first == kNotFound || second == kNotFound) return;
    const TilePtr a = display.getImageControl(static_cast<int>(first));
    const TilePtr b = display.getImageControl(static_cast<int>(second));
    if (!a || !b) return;
    display.swapControl(static_cast<unsigned long>(first), static_cast<unsigned long>(second));
    const GridRect homeA = a->rectHome();
    const GridRect homeB = b->rectHome();
    a->moveTo(homeB, a->isLandscape());
    b->moveTo(homeA, b->isLandscape());
}

QVLib::Container* dropCamera(QVDisplay& display, QVDisplayClients& clients, QVLib::Container* root,
                             const TilePtr& tile, const std::string& uuid, DropMode mode) {
    if (!tile) return nullptr;
    QVLib::Container* camera = findByCurrentUuid(root, uuid);
    if (!camera) return nullptr;
    const std::shared_ptr<QVIClient> client = clients.getClientForCamera(camera);
    if (!client) return nullptr;
    if (mode == DropMode::Move)
        if (const TilePtr old = display.imageControlForCamera(camera)) old->clearCamera();
    tile->setClient(client, camera);
    tile->stop();
    tile->start();
    return camera;
}

bool isFullScreen(const QVDisplay& display, const TilePtr& tile) {
    return tile && display.fullScreenControl() == tile;
}

void makeFullScreen(QVDisplay& display, const TilePtr& tile) {
    display.setFullScreenControl(tile);
}

void startedAudio(QVDisplay& display, const TilePtr& tile) {
    for (const TilePtr& other : display.imageControls())
        if (other != tile) other->mute();
}

TilePtr alarmCamera(QVDisplay& display, const QVLib::Container* camera) {
    if (!camera) return nullptr;
    TilePtr target;
    const TilePtr& full = display.fullScreenControl();
    if (full && full->camera() == camera && full->isLive()) {
        target = full;
    } else {
        for (const TilePtr& tile : display.imageControls()) {
            if (tile->camera() == camera && tile->isLive()) {
                target = tile;
                break;
            }
        }
    }
    if (target) target->setIsAlarmed(true);
    return target;
}

void disAlarmCamera(QVDisplay& display, const QVLib::Container* camera) {
    if (!camera) return;
    for (const TilePtr& tile : display.imageControls())
        if (tile->camera() == camera && tile->isAlarmed()) tile->setIsAlarmed(false);
}

void recorderChanged(QVDisplay& display, const QVLib::Container* recorder) {
    if (!recorder) return;
    for (const TilePtr& tile : display.imageControls()) {
        if (tile->camera() && tile->camera()->getParent() == recorder) {
            tile->stop();
            tile->start();
        }
    }
}

void removeRecorderFromDisplay(QVDisplay& display, const QVLib::Container* recorder) {
    if (!recorder) return;
    for (const TilePtr& tile : display.imageControls())
        if (tile->camera() && recorder->containsChild(tile->camera())) tile->clearCamera();
}

void removeClientFromDisplay(QVDisplay& display, const QVLib::Container* clientContainer) {
    if (!clientContainer) return;
    for (const TilePtr& tile : display.imageControls()) {
        for (const QVLib::Container* c = tile->camera(); c; c = c->getParent()) {
            if (c == clientContainer) {
                tile->clearCamera();
                break;
            }
        }
    }
}

}  // namespace Viewer::TileActions
