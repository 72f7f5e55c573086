// The base of the viewer's tile grid: the ordered tiles, where a new tile
// goes, the bound on their number and the one tile shown full screen. The
// display derives from it and lays the tiles out. Main thread only.
#pragma once

#include <QRectF>

#include <cstddef>
#include <memory>
#include <vector>

namespace Ui {

// What the grid asks of a tile control.
class QVBaseGridTile {
  public:
    virtual ~QVBaseGridTile() = default;
    // Whether a camera is bound to the tile.
    virtual bool hasCamera() const = 0;
    virtual bool isViewHidden() const = 0;
    virtual void stop() = 0;
    virtual void hideView() = 0;
    // Stops the tile, unbinds its camera and takes its view away.
    virtual void reset() = 0;
    virtual void setMultiTouchZoom(bool on) = 0;
    virtual void setSampleBufferUsed(bool on) = 0;
    virtual void setScaleFill(bool on) = 0;
};

using QVBaseGridTilePtr = std::shared_ptr<QVBaseGridTile>;

// The grid's owner.
class QVBaseGridDelegate {
  public:
    virtual ~QVBaseGridDelegate() = default;
    virtual bool isLandscape() const = 0;
    virtual void appendImageControl(const QVBaseGridTilePtr& tile) = 0;
    // The area the grid may use.
    virtual QRectF clientArea() const = 0;
};

class QVBaseGrid {
  public:
    static constexpr std::size_t kMaxTiles = 100;

    // `control` owns the grid and outlives it.
    explicit QVBaseGrid(QVBaseGridDelegate& control) : control_(control) {}
    virtual ~QVBaseGrid() = default;
    QVBaseGrid(const QVBaseGrid&) = delete;
    QVBaseGrid& operator=(const QVBaseGrid&) = delete;

    QVBaseGridDelegate& control() const { return control_; }
    const std::vector<QVBaseGridTilePtr>& imageControls() const { return imageControls_; }
    // Tiles taken out of the grid, kept until the grid goes.
    const std::vector<QVBaseGridTilePtr>& removedControls() const { return removedControls_; }

    // Stops and hides every tile, then puts the new one in front (in the
    // first free place, a tile without camera whose view shows, or else at
    // the start) or at the end, tells the owner and drops tiles from the end
    // beyond kMaxTiles.
    void addImageControl(const QVBaseGridTilePtr& tile);
    void removeImageControl(const QVBaseGridTilePtr& tile);
    void removeAllControls();

    const QVBaseGridTilePtr& fullScreenControl() const { return fullScreenControl_; }
    // The previous full-screen tile goes back to filling its cell without
    // touch zoom or buffer; the new one (or none) gets both and shows the
    // whole picture. Then the layout is redone.
    void setFullScreenControl(const QVBaseGridTilePtr& tile);

    bool insertControlsInFront() const { return insertControlsInFront_; }
    void setInsertControlsInFront(bool inFront) { insertControlsInFront_ = inFront; }

    // Lays the tiles out: the display's work; nothing here.
    virtual void updateLayout() {}

  private:
    QVBaseGridDelegate& control_;
    std::vector<QVBaseGridTilePtr> imageControls_;
    std::vector<QVBaseGridTilePtr> removedControls_;
    QVBaseGridTilePtr fullScreenControl_;
    bool insertControlsInFront_ = false;
};

}  // namespace Ui
