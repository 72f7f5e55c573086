// Stand-ins for the tile widget, the document window and the viewer manager,
// so the display model runs without a user interface.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "support/StubClient.h"
#include "viewer/display/Display.h"
#include "viewer/support/AppInformation.h"

namespace DisplayTesting {

using Viewer::GridPoint;
using Viewer::GridRect;

// A tile that keeps its state plainly and counts what matters to the grid.
class FakeTile final : public Viewer::QVIImageStreamControl {
  public:
    explicit FakeTile(int serial) : serial(serial) {}

    QVLib::Container* camera() const override { return camera_.get(); }
    void setClient(const std::shared_ptr<Viewer::QVIClient>& c, QVLib::Container* cam) override {
        client = c;
        camera_ = QVLib::AutoContainer(cam);
    }
    void start() override {
        running = true;
        ++starts;
    }
    void stop() override {
        running = false;
        ++stops;
    }
    void clearCamera() override {
        stop();
        camera_.reset();
        client.reset();
        ++clears;
    }
    void reset() override {
        clearCamera();
        region = {0, 0, 1, 1};
        inSuperview = false;
        ++resets;
    }
    GridRect viewFrame() const override { return frame; }
    void setViewFrame(const GridRect& f) override { frame = f; }
    bool isViewHidden() const override { return hidden; }
    void hide(bool h) override { hidden = h; }
    void removeViewFromSuperview() override { inSuperview = false; }
    // The view's own coordinates start at its frame's origin.
    GridPoint convertPointToSuperview(GridPoint p) const override { return {p.x + frame.x, p.y + frame.y}; }
    void setIndex(int i) override { index = i; }
    void moveTo(const GridRect& r, bool landscape) override {
        frame = r;
        home = r;
        movedLandscape = landscape;
    }
    GridRect rectHome() const override { return home; }
    void setRectHome(const GridRect& r) override { home = r; }
    bool isLandscape() const override { return false; }
    GridRect oneRect() const override { return region; }
    void setOneRect(const GridRect& r) override { region = r; }
    bool isSnapshotMode() const override { return snapshot; }
    void setIsSnapshotMode(bool on) override { snapshot = on; }
    void setIsDropTarget(bool on) override { dropTarget = on; }
    void mute() override { ++mutes; }
    bool isLive() const override { return live; }
    bool isAlarmed() const override { return alarmed; }
    void setIsAlarmed(bool on) override { alarmed = on; }
    void setIsSelected(bool on) override { selected = on; }
    void setIsMultitouchZoomAllowed(bool on) override { zoomAllowed = on; }
    void setIsSampleBufferUsed(bool on) override { sampleBuffer = on; }
    void setIsScaleFill(bool on) override { scaleFill = on; }

    int serial;
    std::shared_ptr<Viewer::QVIClient> client;
    bool running = false, hidden = false, inSuperview = true, snapshot = false, dropTarget = false;
    bool live = false, alarmed = false, selected = false, zoomAllowed = false, sampleBuffer = false,
         scaleFill = true;
    bool movedLandscape = false;
    int starts = 0, stops = 0, clears = 0, resets = 0, mutes = 0, index = 0;
    GridRect frame, home, region{0, 0, 1, 1};

  private:
    QVLib::AutoContainer camera_;
};

inline FakeTile& fake(const Viewer::TilePtr& tile) {
    return static_cast<FakeTile&>(*tile);
}

class FakeOwner final : public Viewer::QVBaseGridDelegate {
  public:
    bool isLandscape() override { return false; }
    void appendImageControl(const Viewer::TilePtr& tile) override {
        appended.push_back(tile.get());
        fake(tile).inSuperview = true;
    }
    GridRect clientArea() override { return area; }

    GridRect area{0, 0, 200, 100};
    std::vector<const Viewer::QVIImageStreamControl*> appended;
};

// A client with a Container of its own: a recorder (its cameras are children
// of recorder Containers under it) or a camera reached directly.
class FakeClient : public QVTest::StubClient {
  public:
    explicit FakeClient(QVLib::Container* root) { root->addChild(own_.get()); }
    ~FakeClient() override {
        if (own_ && own_->getParent()) own_->getParent()->removeChild(own_.get());
    }

    QVLib::Container* getRecorderById(const std::string& id) const override {
        if (own_->getParam(QVLib::ParamName::Id, false) == id) return own_.get();
        for (QVLib::Container* child : own_->getChildren())
            if (child->getParam(QVLib::ParamName::Id, false) == id) return child;
        return nullptr;
    }
};

// The viewer manager's lookups over a list of clients.
class FakeClients final : public Viewer::QVDisplayClients {
  public:
    std::shared_ptr<Viewer::QVIClient> getClientForCamera(QVLib::Container* camera) override {
        for (const auto& client : clients)
            if (camera && client->container()->containsContainer(camera)) return client;
        return nullptr;
    }
    std::shared_ptr<Viewer::QVIClient> getClientForId(const std::string& id) override {
        ++idLookups;
        for (const auto& client : clients)
            if (client->getParamValue(QVLib::ParamName::Id) == id) return client;
        return nullptr;
    }
    std::shared_ptr<Viewer::QVIClient> getClientForParam(QVLib::ParamName param,
                                                         const std::string& value) override {
        for (const auto& client : clients)
            if (client->container()->getParam(param, false) == value) return client;
        return nullptr;
    }
    void remove(const std::shared_ptr<FakeClient>& client) {
        std::erase(clients, std::static_pointer_cast<Viewer::QVIClient>(client));
    }

    std::vector<std::shared_ptr<Viewer::QVIClient>> clients;
    int idLookups = 0;
};

// The viewer's root, one recorder client "rec" (UUID "u-rec") whose
// recorder "r1" holds the cameras "c1" to "c3" and a non-camera "m1", and
// one camera client "cam" (UUID "u-cam").
struct World {
    World() {
        root->setParam(QVLib::ParamName::Name, "All");
        recorderClient = std::make_shared<FakeClient>(root.get());
        recorderClient->setParamValue(QVLib::ParamName::Id, "rec");
        recorderClient->setParamValue(QVLib::ParamName::UUID, "u-rec");
        recorder = recorderClient->container()->createChild();
        recorder->setParam(QVLib::ParamName::Id, "r1");
        for (const char* id : {"c1", "c2", "c3"}) {
            QVLib::Container* camera = recorder->createChild();
            camera->setParam(QVLib::ParamName::Id, id);
            camera->setParamInt(QVLib::ParamName::IsCamera, 1);
            camera->setParam(QVLib::ParamName::CurrentUUID, std::string("cu-") + id);
            cameras.push_back(camera);
        }
        notCamera = recorder->createChild();
        notCamera->setParam(QVLib::ParamName::Id, "m1");

        cameraClient = std::make_shared<FakeClient>(root.get());
        cameraClient->setParamValue(QVLib::ParamName::Id, "cam");
        cameraClient->setParamValue(QVLib::ParamName::UUID, "u-cam");
        cameraClient->container()->setParamInt(QVLib::ParamName::IsCamera, 1);
        cameraClient->container()->setParam(QVLib::ParamName::CurrentUUID, "cu-direct");

        clients.clients = {recorderClient, cameraClient};
    }

    QVLib::AutoContainer root = QVLib::Container::create();
    std::shared_ptr<FakeClient> recorderClient;
    std::shared_ptr<FakeClient> cameraClient;
    QVLib::Container* recorder = nullptr;
    QVLib::Container* notCamera = nullptr;
    std::vector<QVLib::Container*> cameras;
    FakeClients clients;
};

// A display on a fake owner whose tiles are FakeTiles numbered as made.
struct DisplayRig {
    explicit DisplayRig(World& world)
        : display(
              &owner, &world.clients, [this] { return std::make_shared<FakeTile>(++made); }, &settings) {}

    std::vector<FakeTile*> tiles() const {
        std::vector<FakeTile*> out;
        for (const Viewer::TilePtr& tile : display.imageControls()) out.push_back(&fake(tile));
        return out;
    }
    FakeTile& tile(int index) const { return fake(display.getImageControl(index)); }

    int made = 0;
    FakeOwner owner;
    Viewer::ViewerSettings settings;
    Viewer::QVDisplay display;
};

}  // namespace DisplayTesting
