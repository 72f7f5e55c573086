// The model of the document window's tile grid: the layouts, the tiles of
// the screen being shown laid out on the current layout's cells, and the
// other screens kept as saved-screen dictionaries.
//
// Saved display: {"DisplayVer": 1, "screenIndex": n, "screens": [screen or
// null, ...]}. Saved screen: {"layout": n, "layoutColl": layouts as JSON,
// "imageControls": [tile, ...]} where a tile is {} or {"camId", "recId",
// "clientId", "clientUUID", "1rx", "1ry", "1rw", "1rh", "snapshot"}.
//
// Rectangles are in the owner's grid coordinates, origin bottom-left.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QVariant>

#include "QVLib/Container/ParamName.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/display/BaseGrid.h"
#include "viewer/display/Layout.h"

namespace Viewer {

class ViewerSettings;

// What the display asks of the viewer manager.
class QVDisplayClients {
  public:
    virtual ~QVDisplayClients() = default;
    // The client whose camera tree holds the Container; null when none.
    virtual std::shared_ptr<QVIClient> getClientForCamera(QVLib::Container* camera) = 0;
    // The client whose Id equals the text; null when none.
    virtual std::shared_ptr<QVIClient> getClientForId(const std::string& id) = 0;
    // The client whose Container's parameter equals the text; null when none.
    virtual std::shared_ptr<QVIClient> getClientForParam(QVLib::ParamName param,
                                                         const std::string& value) = 0;
};

class QVDisplay : public QVBaseGrid, public QVPersistentDict {
  public:
    // Makes a new tile whose delegate is the viewer manager.
    using TileFactory = std::function<TilePtr()>;

    static constexpr int kDisplayVersion = 1;
    static constexpr int kDefaultLayout = 1;  // "2x2"
    // A spare empty screen is appended only up to this screen index.
    static constexpr int kLastScreenWithSpare = 49;

    // The owner, the clients and the viewer's preferences (its context's;
    // the defaults when null) are borrowed and outlive the display.
    QVDisplay(QVBaseGridDelegate* control, QVDisplayClients* manager, TileFactory makeTile,
              const ViewerSettings* settings = nullptr);

    // Persistence. loadFromDict restores a saved display (or a saved screen
    // of the older single-screen form); a damaged one is logged and replaced
    // by the default display. Returns 0.
    int loadFromDict(const QVariantMap& dict) override;
    QVariantMap saveToDict() override;
    QVariantMap saveCurrentScreen();
    // Rebuilds the tiles from a saved screen; a null entry only empties the
    // tiles. Throws std::runtime_error("expected camera") when a saved tile
    // names a recorder child that is not a camera; the tiles made so far stay.
    int loadCurrectScreen(const QVariant& screen);
    // Moves the display to another owner, rebuilding its tiles there.
    void setParentControl(QVBaseGridDelegate* control);

    // Screens.
    int screenCount() const { return static_cast<int>(screens_.size()); }
    int screenIndex() const { return screenIndex_; }
    const QVariantList& screens() const { return screens_; }
    void setScreenIndex(int index);
    void updateScreenCount();
    void removeScreenAtIndex(unsigned index);

    // Layouts.
    const std::vector<QVLib::Layout>& layouts() const { return layouts_; }
    int layout() const { return layout_; }
    void setLayout(int index);
    void updateLayout() override;
    void addLayout(const QVLib::Layout& layout);
    void removeLayoutAtIndex(int index);
    // 11 with the extended layouts of the viewer settings, else 4.
    int layoutCount() const;
    // "1 x 1" ... "6 x 6" for 0 to 9; empty outside.
    static QString layoutName(int index);

    // Tiles.
    // Binds the camera to the first empty visible tile, or to a new one put
    // in front; null when that failed.
    TilePtr addCamera(QVLib::Container* camera, const std::shared_ptr<QVIClient>& client);
    // A tile from the pool of removed tiles, oldest first, or a new one.
    TilePtr createImageControl();
    // Null outside the list.
    TilePtr getImageControl(int index) const;
    int indexOfControl(const TilePtr& tile) const;
    TilePtr getImageControlForPoint(GridPoint point) const;
    TilePtr imageControlForCamera(const QVLib::Container* camera) const;
    void markImageControlAsDropTarget(const TilePtr& tile);
    // Exchanges two tiles of the list without laying out.
    void swapControl(unsigned long first, unsigned long second);
    bool hasCameras() const;
    // Whether the screen shown has a tile without a camera among the tiles
    // it lays out: addCamera then binds that one and moves no camera.
    bool hasFreeTile() const;
    int getStreamsCountForCamera(QVLib::Container* camera);
    void setCamerasToSnapshot(QVLib::Container* camera);
    void removeDeletedCameras();
    void moveImageControl(const TilePtr& tile, const GridRect& rect, bool isLandscape);

  private:
    void resetToDefault();
    // The tile for one saved entry, not yet in the grid; null when its
    // client is gone. Throws std::runtime_error("expected camera").
    TilePtr loadTile(const QVariantMap& saved);

    QVDisplayClients* manager_;
    TileFactory makeTile_;
    const ViewerSettings* settings_;
    std::vector<QVLib::Layout> layouts_;
    int layout_ = kDefaultLayout;
    QVariantList screens_;  // a saved-screen map or a null QVariant each
    int screenIndex_ = 0;
};

}  // namespace Viewer
