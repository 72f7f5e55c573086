// A viewer manager with one recorder client (cameras "Gate" and "Yard")
// and a display of 2x2 tiles made by the test, for the tests of the
// manager's tile operations. The subscriber notes the tile messages as text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Util/Clock.h"
#include "bridge/streams/FakeLoaders.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Timers.h"
#include "support/LogCapture.h"
#include "viewer/display/DisplayFakes.h"
#include "viewer/manager/QVManager.h"

namespace ManagerTesting {

// Tiles are named by a number the test gives them.
using TileNumber = std::function<int(Viewer::QVIImageStreamControl*)>;

class TileSubscriber : public Viewer::QVManagerCallback {
  public:
    TileSubscriber(std::vector<std::string>* heard, TileNumber number)
        : heard_(heard), number_(std::move(number)) {}

    void cameraTouched(Viewer::QVManager&, QVLib::Container* camera) override {
        note("touched " + (camera ? camera->getParam(QVLib::ParamName::Name, false) : std::string("none")));
    }
    void loadedThumbForCam(Viewer::QVManager&, Viewer::QVIClient&, QVLib::Container*) override {}
    void downloadedPtzPresets(Viewer::QVManager&, Viewer::QVIClient&, QVLib::Container*) override {}
    void imageControlTouched(Viewer::QVManager&, Viewer::QVIImageStreamControl* tile, int count) override {
        note("tile " + std::to_string(number_(tile)) + " touched " + std::to_string(count));
    }
    void imageControlEditCamera(Viewer::QVManager&, Viewer::QVIImageStreamControl*) override {}
    void clientUpdated(Viewer::QVManager&, Viewer::QVIClient&) override {}
    void clientFailed(Viewer::QVManager&, Viewer::QVIClient&, const QString&) override {}
    void imageControlSaveImage(Viewer::QVManager&, Viewer::QVIImageStreamControl*,
                               QVLib::VideoSample*) override {}
    void imageControlReachedEOSWithError(Viewer::QVManager&, Viewer::QVIImageStreamControl*, int) override {}
    void imageControlTimeRef(Viewer::QVManager&, Viewer::QVIImageStreamControl* tile, double start,
                             double current, double end) override {
        note("time " + std::to_string(number_(tile)) + ": " + std::to_string(static_cast<int>(start)) + " " +
             std::to_string(static_cast<int>(current)) + " " + std::to_string(static_cast<int>(end)));
    }
    void imageControlSaveMovie(Viewer::QVManager&, Viewer::QVIImageStreamControl*,
                               const Viewer::SavedClip&) override {
        note("movie");
    }
    void imageControlOnDroppedCamera(Viewer::QVManager&, Viewer::QVIImageStreamControl* tile,
                                     QVLib::Container* camera) override {
        note("dropped " + camera->getParam(QVLib::ParamName::Name, false) + " on " +
             std::to_string(number_(tile)));
    }

  private:
    void note(const std::string& text) { heard_->push_back(text); }
    std::vector<std::string>* heard_;
    TileNumber number_;
};

// What a manager without a network is made with: a captured log, a manual
// clock and timers, and fake loaders.
struct ManagerInputs {
    Viewer::ManagerContext context() const {
        Viewer::ManagerContext made;
        made.recorders.loaders = loaders;
        made.recorders.timers = timers;
        made.devices.loaders = loaders;
        made.devices.timers = timers;
        made.clock = clock;
        made.drivers = &drivers;
        return made;
    }

    QVLib::Testing::ScopedLogCapture log;
    // The viewer's drivers; empty until a test registers one.
    QVLib::DriverRegistry drivers;
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    std::shared_ptr<Bridge::Testing::FakeLoaderFactory> loaders =
        std::make_shared<Bridge::Testing::FakeLoaderFactory>();
};

// Derived fixtures call makeManager from their constructor with an owner
// they keep, and dropManager from their destructor, before the owner goes.
class TilesRig : public ::testing::Test, protected ManagerInputs {
  protected:
    // How the manager learns whether Shift or Control is held.
    enum class CopyKeys { FromTest, FromKeyboard };

    void makeManager(Viewer::QVBaseGridDelegate* owner, Viewer::QVDisplay::TileFactory makeTile,
                     TileNumber number, CopyKeys keys = CopyKeys::FromTest) {
        Viewer::ManagerContext context = this->context();
        if (keys == CopyKeys::FromTest) context.isCopyModifierHeld = [this] { return copyHeld; };
        manager = Viewer::QVManager::create(context);
        client = manager->createClientForApi(QVLib::VelmoraNvrApi::getInstance());
        gate = addCamera(client->container(), "Gate");
        yard = addCamera(client->container(), "Yard");
        manager->setDisplay(std::make_shared<Viewer::QVDisplay>(owner, manager.get(), std::move(makeTile)));
        manager->subscribe(std::make_shared<TileSubscriber>(&heard, std::move(number)));
    }
    void dropManager() {
        manager.reset();
        client.reset();
    }

    static QVLib::Container* addCamera(QVLib::Container* parent, const std::string& name) {
        QVLib::Container* camera = parent->createChild();
        camera->setParam(QVLib::ParamName::Name, name);
        camera->setParam(QVLib::ParamName::Id, name);
        camera->setParamInt(QVLib::ParamName::IsCamera, 1);
        camera->setParam(QVLib::ParamName::CurrentUUID, "cu-" + name);
        return camera;
    }
    Viewer::QVDisplay& display() { return *manager->display(); }
    Viewer::TilePtr at(int index) { return display().getImageControl(index); }

    bool copyHeld = false;
    std::shared_ptr<Viewer::QVManager> manager;
    Viewer::QVManager::ClientPtr client;
    QVLib::Container* gate = nullptr;
    QVLib::Container* yard = nullptr;
    std::vector<std::string> heard;
};

}  // namespace ManagerTesting
