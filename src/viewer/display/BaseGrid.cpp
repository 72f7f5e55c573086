#include "viewer/display/BaseGrid.h"

#include <algorithm>

namespace Viewer {

QVBaseGrid::QVBaseGrid(QVBaseGridDelegate* control) : control_(control) {}

QVBaseGrid::~QVBaseGrid() = default;

void QVBaseGrid::addImageControl(const TilePtr& tile) {
    if (!tile) return;
    TilePtr freeTile;
    for (const TilePtr& current : imageControls_) {
        if (!freeTile && current->camera() == nullptr && !current->isViewHidden()) freeTile = current;
        current->stop();
        current->hide(true);
    }
    if (insertControlsInFront_) {
        if (freeTile) {
            auto at = std::find(imageControls_.begin(), imageControls_.end(), freeTile);
            *at = tile;
            removeImageControl(freeTile);  // no longer listed: only reset and pooled
        } else {
            imageControls_.insert(imageControls_.begin(), tile);
        }
    } else {
        imageControls_.push_back(tile);
    }
    if (control_) control_->appendImageControl(tile);
    while (imageControls_.size() > kMaxTiles) removeImageControl(imageControls_.back());
}

void QVBaseGrid::appendImageControls(const std::vector<TilePtr>& tiles) {
    std::vector<TilePtr> added;
    added.reserve(tiles.size());
    for (const TilePtr& tile : tiles)
        if (tile) added.push_back(tile);
    if (added.empty()) return;
    for (const TilePtr& current : imageControls_) {
        current->stop();
        current->hide(true);
    }
    for (std::size_t i = 0; i + 1 < added.size(); ++i) {
        added[i]->stop();
        added[i]->hide(true);
    }
    for (const TilePtr& tile : added) {
        imageControls_.push_back(tile);
        if (control_) control_->appendImageControl(tile);
    }
    if (imageControls_.size() <= kMaxTiles) return;
    // One by one, each tile added to a full grid was taken out again at once.
    const std::vector<TilePtr> over(imageControls_.begin() + static_cast<std::ptrdiff_t>(kMaxTiles),
                                    imageControls_.end());
    for (const TilePtr& tile : over) removeImageControl(tile);
}

void QVBaseGrid::removeImageControl(const TilePtr& tile) {
    if (!tile) return;
    const TilePtr keep = tile;  // `tile` may refer to a list element
    if (fullScreenControl_ == keep) fullScreenControl_.reset();
    keep->reset();
    removedControls_.push_back(keep);
    auto at = std::find(imageControls_.begin(), imageControls_.end(), keep);
    if (at != imageControls_.end()) imageControls_.erase(at);
}

void QVBaseGrid::removeAllControls() {
    while (!imageControls_.empty()) removeImageControl(imageControls_.back());
}

void QVBaseGrid::setFullScreenControl(const TilePtr& tile) {
    if (fullScreenControl_) {
        fullScreenControl_->setIsMultitouchZoomAllowed(false);
        fullScreenControl_->setIsSampleBufferUsed(false);
        fullScreenControl_->setIsScaleFill(true);
    }
    fullScreenControl_ = tile;
    if (fullScreenControl_) {
        fullScreenControl_->setIsSampleBufferUsed(true);
        fullScreenControl_->setIsMultitouchZoomAllowed(true);
        fullScreenControl_->setIsScaleFill(false);
    }
    updateLayout();
}

}  // namespace Viewer
