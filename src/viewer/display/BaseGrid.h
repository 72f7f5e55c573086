// The tile grid's base: the ordered tiles, the pool of removed tiles, the
// full-screen tile and where new tiles go.
//
// Geometry here has its origin at the grid's bottom-left corner with y
// growing upward, as the layouts count their cells; the tile widgets flip it
// to the toolkit's top-left origin once, where they set their frames and read
// the mouse.
//
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace QVLib {
class Container;
}

namespace Viewer {

class QVIClient;

struct GridPoint {
    double x = 0;
    double y = 0;

    bool operator==(const GridPoint&) const = default;
};

struct GridRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // Left and bottom edges inside, right and top edges outside.
    bool contains(GridPoint p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    bool operator==(const GridRect&) const = default;
};

// One tile of the grid as the viewer model drives it: an image-stream
// control that shows one camera, with its view.
class QVIImageStreamControl {
  public:
    virtual ~QVIImageStreamControl() = default;

    // The bound camera (borrowed; the tile keeps a reference); null when empty.
    virtual QVLib::Container* camera() const = 0;
    virtual void setClient(const std::shared_ptr<QVIClient>& client, QVLib::Container* camera) = 0;
    // Starts the stream a moment later unless it runs already.
    virtual void start() = 0;
    // Stops the stream, audio and recording.
    virtual void stop() = 0;
    // Stops and unbinds the camera.
    virtual void clearCamera() = 0;
    // Stops, unbinds, shows the whole picture again and removes the view from
    // its superview.
    virtual void reset() = 0;

    // The view, in its superview's (the grid's) coordinates.
    virtual GridRect viewFrame() const = 0;
    virtual void setViewFrame(const GridRect& frame) = 0;
    virtual bool isViewHidden() const = 0;
    virtual void hide(bool hidden) = 0;
    virtual void removeViewFromSuperview() = 0;
    // A point of the view's own coordinates in its superview's.
    virtual GridPoint convertPointToSuperview(GridPoint point) const = 0;

    // The tile's number, shown by its view.
    virtual void setIndex(int index) = 0;
    // Sets the view's frame and remembers it as the home rectangle.
    virtual void moveTo(const GridRect& rect, bool isLandscape) = 0;
    virtual GridRect rectHome() const = 0;
    virtual void setRectHome(const GridRect& rect) = 0;
    virtual bool isLandscape() const = 0;

    // The shown region of the picture in unit coordinates; 0, 0, 1, 1 is all of it.
    virtual GridRect oneRect() const = 0;
    virtual void setOneRect(const GridRect& rect) = 0;
    virtual bool isSnapshotMode() const = 0;
    virtual void setIsSnapshotMode(bool on) = 0;
    virtual void setIsDropTarget(bool on) = 0;

    virtual void mute() = 0;
    virtual bool isLive() const = 0;
    virtual bool isAlarmed() const = 0;
    virtual void setIsAlarmed(bool on) = 0;
    // The selection mark of the tile the user chose; a tile without one
    // ignores it.
    virtual void setIsSelected(bool /*on*/) {}

    // Presentation switches for entering and leaving full screen.
    virtual void setIsMultitouchZoomAllowed(bool on) = 0;
    virtual void setIsSampleBufferUsed(bool on) = 0;
    virtual void setIsScaleFill(bool on) = 0;
};

using TilePtr = std::shared_ptr<QVIImageStreamControl>;

// The grid's owner (the document window).
class QVBaseGridDelegate {
  public:
    virtual ~QVBaseGridDelegate() = default;
    virtual bool isLandscape() = 0;
    // Adds the tile's view to the owner's grid view.
    virtual void appendImageControl(const TilePtr& tile) = 0;
    // The owner's grid area; all zeros when it has none.
    virtual GridRect clientArea() = 0;
};

class QVBaseGrid {
  public:
    static constexpr std::size_t kMaxTiles = 100;

    // The owner is borrowed and outlives the grid (or is replaced first).
    explicit QVBaseGrid(QVBaseGridDelegate* control);
    virtual ~QVBaseGrid();
    QVBaseGrid(const QVBaseGrid&) = delete;
    QVBaseGrid& operator=(const QVBaseGrid&) = delete;

    const std::vector<TilePtr>& imageControls() const { return imageControls_; }
    const TilePtr& fullScreenControl() const { return fullScreenControl_; }
    bool insertControlsInFront() const { return insertControlsInFront_; }
    void setInsertControlsInFront(bool on) { insertControlsInFront_ = on; }
    QVBaseGridDelegate* control() const { return control_; }

    // Stops and hides every tile, then puts the new one in place of the first
    // empty visible tile or at the front (insert-in-front on) or at the end
    // (off), hands it to the owner and trims the list to kMaxTiles.
    void addImageControl(const TilePtr& tile);
    // Appends the tiles in order, as addImageControl would one by one with
    // insert-in-front off, but stops and hides each tile once: every tile
    // already there and every new one but the last. Each goes to the owner;
    // those past kMaxTiles are then removed, in the order they came.
    void appendImageControls(const std::vector<TilePtr>& tiles);
    // Resets the tile and moves it from the list to the pool of removed tiles.
    void removeImageControl(const TilePtr& tile);
    // Removes the tiles, the last one first.
    void removeAllControls();
    // Switches the presentation of the old and the new full-screen tile, then
    // lays out.
    void setFullScreenControl(const TilePtr& tile);
    virtual void updateLayout() {}

  protected:
    QVBaseGridDelegate* control_;
    std::vector<TilePtr> imageControls_;
    std::vector<TilePtr> removedControls_;  // oldest first
    TilePtr fullScreenControl_;
    bool insertControlsInFront_ = false;
};

}  // namespace Viewer
