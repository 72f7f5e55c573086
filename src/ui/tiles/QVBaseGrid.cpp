#include "ui/tiles/QVBaseGrid.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace Ui {

void QVBaseGrid::addImageControl(const QVBaseGridTilePtr& tile) {
    if (!tile) return;
    std::optional<std::size_t> freePlace;
    for (std::size_t i = 0; i < imageControls_.size(); ++i) {
        const QVBaseGridTilePtr& current = imageControls_[i];
        if (!freePlace && !current->hasCamera() && !current->isViewHidden()) freePlace = i;
        current->stop();
        current->hideView();
    }
    if (insertControlsInFront_) {
        if (freePlace) {
            QVBaseGridTilePtr replaced = std::exchange(imageControls_[*freePlace], tile);
            removeImageControl(replaced);
        } else {
            imageControls_.insert(imageControls_.begin(), tile);
        }
    } else {
        imageControls_.push_back(tile);
    }
    control_.appendImageControl(tile);
    while (imageControls_.size() > kMaxTiles) removeImageControl(QVBaseGridTilePtr(imageControls_.back()));
}

void QVBaseGrid::removeImageControl(const QVBaseGridTilePtr& tile) {
    if (!tile) return;
    // The caller's pointer may be an element of the list: keep the tile
    // while it is erased.
    const QVBaseGridTilePtr kept = tile;
    if (fullScreenControl_ == kept) fullScreenControl_.reset();
    kept->reset();
    removedControls_.push_back(kept);
    std::erase(imageControls_, kept);
}

void QVBaseGrid::removeAllControls() {
    while (!imageControls_.empty()) removeImageControl(QVBaseGridTilePtr(imageControls_.back()));
}

void QVBaseGrid::setFullScreenControl(const QVBaseGridTilePtr& tile) {
    if (fullScreenControl_) {
        fullScreenControl_->setMultiTouchZoom(false);
        fullScreenControl_->setSampleBufferUsed(false);
        fullScreenControl_->setScaleFill(true);
    }
    fullScreenControl_ = tile;
    if (fullScreenControl_) {
        fullScreenControl_->setSampleBufferUsed(true);
        fullScreenControl_->setMultiTouchZoom(true);
        fullScreenControl_->setScaleFill(false);
    }
    updateLayout();
}

}  // namespace Ui
