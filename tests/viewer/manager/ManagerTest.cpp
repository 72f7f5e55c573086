// The viewer manager without a network: client numbering and the client
// factory, lookups, subscribers and event listeners that change their lists
// while called, the saved form and its round trip through a settings file.
// ManagerPeer logs in to a real qvrecorder through the manager.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Util/Clock.h"
#include "bridge/streams/FakeLoaders.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Settings.h"
#include "platform/core/Timers.h"
#include "support/LogCapture.h"
#include "viewer/manager/ManagerStore.h"
#include "viewer/manager/ManagerTilesRig.h"
#include "viewer/display/DisplayFakes.h"
#include "viewer/manager/QVManager.h"

namespace {

using QVLib::Container;
using QVLib::ParamName;
using Viewer::QVIClient;
using Viewer::QVManager;

// The recorder driver, registered with the viewer's drivers.
QVLib::IHttpApi* recorderApi(QVLib::DriverRegistry& drivers) {
    QVLib::IHttpApi* api = QVLib::VelmoraNvrApi::getInstance();
    drivers.registerApi(api->getTypeName(), api);
    return api;
}

// Records what it hears as text; may act on a message through `onUpdated`.
class Subscriber : public Viewer::QVManagerCallback {
  public:
    explicit Subscriber(std::string name, std::vector<std::string>* heard)
        : name_(std::move(name)), heard_(heard) {}

    void cameraTouched(QVManager&, Container* camera) override {
        note("touched " + (camera ? camera->getParam(ParamName::Name, false) : std::string("none")));
    }
    void loadedThumbForCam(QVManager&, QVIClient&, Container*) override { note("thumb"); }
    void downloadedPtzPresets(QVManager&, QVIClient&, Container*) override { note("presets"); }
    void imageControlTouched(QVManager&, Viewer::QVIImageStreamControl*, int count) override {
        note("tile touched " + std::to_string(count));
    }
    void imageControlEditCamera(QVManager&, Viewer::QVIImageStreamControl*) override { note("edit"); }
    void clientUpdated(QVManager& manager, QVIClient& client) override {
        note("updated " + client.getParamValue(ParamName::Id));
        if (onUpdated) onUpdated(manager);
    }
    void clientFailed(QVManager&, QVIClient&, const QString& message) override {
        note("failed " + message.toStdString());
    }
    void imageControlSaveImage(QVManager&, Viewer::QVIImageStreamControl*, QVLib::VideoSample*) override {
        note("image");
    }
    void imageControlReachedEOSWithError(QVManager&, Viewer::QVIImageStreamControl*, int error) override {
        note("eos " + std::to_string(error));
    }
    void imageControlTimeRef(QVManager&, Viewer::QVIImageStreamControl*, double start, double current,
                             double end) override {
        note("time " + std::to_string(static_cast<int>(start)) + " " +
             std::to_string(static_cast<int>(current)) + " " + std::to_string(static_cast<int>(end)));
    }
    void imageControlSaveMovie(QVManager&, Viewer::QVIImageStreamControl*,
                               const Viewer::SavedClip&) override {
        note("movie");
    }
    void clientAdded(QVManager&, QVIClient& client) override {
        // Heard before the API is set: no Category yet.
        note("added " + client.getParamValue(ParamName::Id) + " category '" +
             client.getParamValue(ParamName::Category) + "'");
    }

    std::function<void(QVManager&)> onUpdated;

  private:
    void note(const std::string& text) { heard_->push_back(name_ + ": " + text); }
    std::string name_;
    std::vector<std::string>* heard_;
};

class Listener : public Viewer::QVEventRecordListener {
  public:
    Listener(std::string name, std::vector<std::string>* heard) : name_(std::move(name)), heard_(heard) {}
    void onEventRecord(const Viewer::EventRecordPtr&, QVIClient* client) override {
        heard_->push_back(name_ +
                          (client ? " " + client->getParamValue(ParamName::Id) : std::string(" none")));
        if (onEvent) onEvent();
    }
    std::function<void()> onEvent;

  private:
    std::string name_;
    std::vector<std::string>* heard_;
};

class Manager : public ::testing::Test, protected ManagerTesting::ManagerInputs {
  protected:
    Manager() { manager = makeManager(); }

    std::shared_ptr<QVManager> makeManager() { return QVManager::create(context()); }
    // A recorder client with one camera, as a login would leave it.
    QVManager::ClientPtr recorderWithCamera(const std::string& cameraName, const std::string& cameraUuid) {
        auto client = manager->createClientForApi(recorderApi(drivers));
        Container* camera = client->container()->createChild();
        camera->setParam(ParamName::Name, cameraName);
        camera->setParam(ParamName::UUID, cameraUuid);
        return client;
    }

    std::shared_ptr<QVManager> manager;
    std::vector<std::string> heard;
};

TEST_F(Manager, TheRootIsAllAndClientsAreNumberedAfterTheLargestId) {
    Container* root = manager->container();
    EXPECT_EQ(root->getParam(ParamName::Name, false), "All");
    EXPECT_EQ(root->getParam(ParamName::IsRoot, false), "1");
    EXPECT_EQ(root->getParamCount(), 2);

    EXPECT_EQ(manager->createClientForApi(nullptr)->getParamValue(ParamName::Id), "0");
    auto five = manager->createClientForApi(nullptr);
    five->setParamValue(ParamName::Id, "5");
    manager->createClientForApi(nullptr)->setParamValue(ParamName::Id, "2");
    EXPECT_EQ(manager->createClientForApi(nullptr)->getParamValue(ParamName::Id), "6");
    manager->removeClient(five);
    // Gaps stay: 0, 2, 6 are left.
    EXPECT_EQ(manager->createClientForApi(nullptr)->getParamValue(ParamName::Id), "7");
    manager->removeClient(manager->getClientForId("7"));
    manager->removeClient(manager->getClientForId("6"));
    EXPECT_EQ(manager->createClientForApi(nullptr)->getParamValue(ParamName::Id), "3");
    // A null API makes a plain device client with nothing but its Id.
    auto plain = manager->createClientForApi(nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<Viewer::QVClient>(plain), nullptr);
    EXPECT_FALSE(plain->container()->hasParam(ParamName::DeviceType, true));
    EXPECT_FALSE(plain->container()->hasParam(ParamName::Category, true));
}

TEST_F(Manager, TheFactoryMakesARecorderClientForTheRecorderApiAndADeviceClientOtherwise) {
    auto subscriber = std::make_shared<Subscriber>("s", &heard);
    manager->subscribe(subscriber);

    auto recorder = manager->createClientForApi(recorderApi(drivers));
    ASSERT_NE(std::dynamic_pointer_cast<Viewer::QVMHClient>(recorder), nullptr);
    Container* c = recorder->container();
    EXPECT_EQ(c->getParam(ParamName::DeviceType, false), "Velmora.NVR");
    EXPECT_EQ(c->getParam(ParamName::Category, false), "2");
    EXPECT_EQ(c->getParam(ParamName::Protocol, false), "https");  // a capability default
    EXPECT_EQ(c->getParent(), manager->container());
    ASSERT_EQ(manager->container()->getChildCount(), 1);
    EXPECT_EQ(manager->container()->getChild(0), c);
    EXPECT_EQ(recorder->manager(), manager);

    QVLib::Testing::FakeApi camera(1, "Test.Camera");
    camera.setResolutions({QVLib::Resolution(640, 480)});
    auto device = manager->createClientForApi(&camera);
    ASSERT_NE(std::dynamic_pointer_cast<Viewer::QVClient>(device), nullptr);
    EXPECT_EQ(device->getParamValue(ParamName::Id), "1");
    EXPECT_EQ(device->container()->getParam(ParamName::Category, false), "1");
    EXPECT_EQ(device->container()->getResolutionCount(), 1);

    EXPECT_EQ(heard, (std::vector<std::string>{"s: added 0 category ''", "s: added 1 category ''"}));
}

TEST_F(Manager, LookupsFindClientsByCameraIdParameterAndCategory) {
    auto first = recorderWithCamera("Gate", "uuid-gate");
    auto second = recorderWithCamera("Yard", "uuid-yard");
    second->setParamValue(ParamName::Name, "Office");
    second->setParamValue(ParamName::L, "local");
    Container* yard = second->container()->getChild(0);

    struct Case {
        const char* name;
        ParamName id;
        const char* value;
        QVManager::ClientPtr expected;
    } cases[] = {
        {"camera UUID searches cameras", ParamName::UUID, "uuid-yard", second},
        {"camera name is not searched", ParamName::Name, "Yard", nullptr},
        {"client name", ParamName::Name, "Office", second},
        {"a client without a name inherits All", ParamName::Name, "All", first},
        {"the local recorder", ParamName::L, "local", second},
        {"nothing matches", ParamName::UUID, "uuid-none", nullptr},
    };
    for (const Case& k : cases) EXPECT_EQ(manager->getClientForParam(k.id, k.value), k.expected) << k.name;

    EXPECT_EQ(manager->getClientForCamera(yard), second);
    EXPECT_EQ(manager->getClientForCamera(second->container()), second);
    EXPECT_EQ(manager->getClientForCamera(manager->container()), nullptr);
    EXPECT_EQ(manager->getClientForId("1"), second);
    EXPECT_EQ(manager->getClientForId("01"), nullptr);
    EXPECT_TRUE(manager->isClientContainer(second->container()));
    EXPECT_FALSE(manager->isClientContainer(yard));

    auto device = manager->createClientForApi(nullptr);
    device->setParamValue(ParamName::Category, "1");
    EXPECT_EQ(manager->deviceCountOfCategory(2), 2);
    EXPECT_EQ(manager->deviceCountOfCategory(2 | 1), 3);
    EXPECT_EQ(manager->clientOfCategory(2, 1), second);
    EXPECT_EQ(manager->clientOfCategory(1, 0), device);
    EXPECT_EQ(manager->clientOfCategory(1, 1), nullptr);
}

TEST_F(Manager, RemovingAClientDetachesItsContainerAndForgetsTheManager) {
    auto client = recorderWithCamera("Gate", "uuid-gate");
    Container* c = client->container();
    c->retain();  // kept to look at after the client lets it go
    manager->removeClient(client);
    EXPECT_EQ(manager->container()->getChildCount(), 0);
    EXPECT_EQ(c->getParent(), nullptr);
    EXPECT_EQ(client->container(), nullptr);
    EXPECT_EQ(client->manager(), nullptr);
    EXPECT_TRUE(manager->clients().empty());
    c->release();
}

TEST_F(Manager, SubscribersAndListenersMayLeaveWhileTheyAreCalled) {
    auto a = std::make_shared<Subscriber>("a", &heard);
    auto b = std::make_shared<Subscriber>("b", &heard);
    manager->subscribe(a);
    manager->subscribe(b);
    manager->subscribe(b);  // twice: hears twice, leaves at once
    a->onUpdated = [&](QVManager& m) {
        m.unsubscribe(a.get());
        a.reset();  // the snapshot keeps it alive until the call ends
    };
    auto client = manager->createClientForApi(nullptr);
    heard.clear();
    manager->clientChanged(*client);
    EXPECT_EQ(heard, (std::vector<std::string>{"a: updated 0", "b: updated 0", "b: updated 0"}));
    heard.clear();
    manager->unsubscribe(b.get());
    manager->clientChanged(*client);
    EXPECT_TRUE(heard.empty());

    auto first = std::make_shared<Listener>("first", &heard);
    auto second = std::make_shared<Listener>("second", &heard);
    manager->addEventListener(first);
    manager->addEventListener(second);
    first->onEvent = [&] { manager->removeEventListener(first.get()); };
    manager->onEventRec(nullptr, client.get());
    manager->onEventRec(nullptr, nullptr);
    EXPECT_EQ(heard, (std::vector<std::string>{"first 0", "second 0", "second none"}));
}

TEST_F(Manager, ClientReportsAndTileMessagesReachEverySubscriber) {
    auto s = std::make_shared<Subscriber>("s", &heard);
    manager->subscribe(s);
    auto client = recorderWithCamera("Gate", "uuid-gate");
    Container* gate = client->container()->getChild(0);
    heard.clear();

    manager->clientFailedWithError(*client, "no route");
    manager->loadedThumbForCam(*client, gate);
    manager->downloadedPtzPresets(*client, gate);
    manager->cameraTouched(gate, *client);
    manager->imageControlTouched(nullptr, 2, {});  // any click count becomes 1
    manager->imageControlEditCamera(nullptr);
    manager->imageControlReachedEOSWithError(nullptr, -5);
    manager->imageControlSaveVideo(nullptr, 1.0, 10);  // optional, not implemented: skipped
    EXPECT_EQ(heard,
              (std::vector<std::string>{"s: failed no route", "s: thumb", "s: presets", "s: touched Gate",
                                        "s: tile touched 1", "s: edit", "s: eos -5"}));
    EXPECT_EQ(manager->selectedImageControlIndex(), -1);
}

// Answers the one loader waiting on a URL that ends in `path` with JSON.
void answer(Bridge::Testing::FakeLoaderFactory& loaders, const std::string& path, const std::string& json) {
    std::vector<std::shared_ptr<Bridge::Testing::FakeLoader>> pending;
    for (const auto& loader : loaders.made) {
        const std::string url = loader->stringRequest();
        if (loader->hasDelegate() && url.ends_with(path)) pending.push_back(loader);
    }
    ASSERT_EQ(pending.size(), 1u) << path;
    pending[0]->setAllResponseHeaderFields({{"Content-Type", "application/json"}});
    const std::vector<uint8_t> bytes(json.begin(), json.end());
    pending[0]->completeWith(bytes);
}

TEST_F(Manager, ARecorderClientLogsInThroughTheManagerAndReportsEachNewCameraOnce) {
    auto s = std::make_shared<Subscriber>("s", &heard);
    manager->subscribe(s);
    auto client = manager->createClientForApi(recorderApi(drivers));
    client->setParamValue(ParamName::Address, "10.0.0.9");
    client->setParamValue(ParamName::Protocol, "http");
    heard.clear();

    ASSERT_EQ(client->login(), 0);
    answer(*loaders, "/qvnvr/devices", R"([{"Id": "3", "Name": "Gate"}, {"Id": "4", "Name": "Yard"}])");
    answer(*loaders, "/qvnvr/system/system", R"({"role": "2"})");
    answer(*loaders, "/qvnvr/map/info", "[]");
    EXPECT_EQ(heard, (std::vector<std::string>{"s: touched Gate", "s: touched Yard", "s: updated 0",
                                               "s: updated 0"}));
    ASSERT_EQ(client->container()->getChildCount(), 2);
    Container* gate = client->container()->getChild(0);

    // Known cameras keep their Container and are not reported again.
    heard.clear();
    ASSERT_EQ(client->refresh(), 0);
    answer(*loaders, "/qvnvr/devices", R"([{"Id": "3", "Name": "Gate"}, {"Id": "5", "Name": "Shed"}])");
    EXPECT_EQ(heard.front(), "s: touched Shed");
    ASSERT_EQ(client->container()->getChildCount(), 2);
    EXPECT_EQ(client->container()->getChild(0), gate);
    EXPECT_EQ(manager->getClientForCamera(client->container()->getChild(1)), client);
}

TEST_F(Manager, ASubscriberMayRemoveTheClientWhoseNewCameraItHears) {
    auto s = std::make_shared<Subscriber>("s", &heard);
    manager->subscribe(s);
    auto client = manager->createClientForApi(recorderApi(drivers));
    client->setParamValue(ParamName::Address, "10.0.0.9");
    struct Remover : Subscriber {
        using Subscriber::Subscriber;
        void cameraTouched(QVManager& m, Container* camera) override {
            Subscriber::cameraTouched(m, camera);
            if (!m.clients().empty()) m.removeClient(m.clients().front());
        }
    };
    manager->subscribe(std::make_shared<Remover>("r", &heard));
    heard.clear();
    ASSERT_EQ(client->login(), 0);
    answer(*loaders, "/qvnvr/devices", R"([{"Id": "3", "Name": "Gate"}, {"Id": "4", "Name": "Yard"}])");
    EXPECT_EQ(heard, (std::vector<std::string>{"s: touched Gate", "r: touched Gate"}));
    EXPECT_TRUE(manager->clients().empty());
    EXPECT_EQ(client->container(), nullptr);
}

// A client that notes the requests the manager passes on to it.
class NotingClient final : public QVIClient {
  public:
    explicit NotingClient(Container* root) : container_(Container::create(root)) {}
    int loadFromDict(const QVariantMap&) override { return 0; }
    QVariantMap saveToDict() override { return {}; }
    Container* container() const override { return container_.get(); }
    Bridge::QVMIServer* server() const override { return nullptr; }
    std::shared_ptr<Viewer::QVIClientManager> manager() const override { return nullptr; }
    void setManager(std::weak_ptr<Viewer::QVIClientManager>) override {}
    void deleteContainer() override { container_.reset(); }
    void setParamValue(ParamName id, const std::string& value) override { container_->setParam(id, value); }
    std::string getParamValue(ParamName id) const override { return container_->getParam(id, true); }
    Container* getRecorderById(const std::string&) const override { return nullptr; }
    int login() override { return 0; }
    int refresh() override { return 0; }
    void logConfiguration() override {}
    void requestThumbImage(Container* camera) override { note("thumb", camera); }
    int startPTZ(int command, Container* camera, Viewer::QVIPtzClient* ptz) override {
        note("start " + std::to_string(command) + (ptz ? " with delegate" : ""), camera);
        return 0;
    }
    int stopPTZ(Container* camera, int flags, Viewer::QVIPtzClient*) override {
        note("stop " + std::to_string(flags), camera);
        return 0;
    }
    int selectPtzPreset(Container* preset, Viewer::QVIPtzClient*) override {
        note("preset", preset);
        return 0;
    }
    int downloadPtzPresetsForCamera(Container*) override { return 0; }
    const Viewer::EventRecordList& recentEvents() const override { return events_; }

    std::vector<std::string> calls;

  private:
    void note(const std::string& what, Container* c) {
        calls.push_back(what + " " + (c ? c->getParam(ParamName::Name, false) : std::string("none")));
    }
    QVLib::AutoContainer container_;
    Viewer::EventRecordList events_;
};

TEST_F(Manager, ThumbnailAndPtzRequestsGoToTheCamerasClientOnly) {
    auto client = std::make_shared<NotingClient>(manager->container());
    manager->addClient(client);
    Container* cam = client->container()->createChild();
    cam->setParam(ParamName::Name, "Gate");
    Container* preset = cam->createChild();
    preset->setParam(ParamName::Name, "Door");
    QVLib::AutoContainer stray = Container::create();
    stray->setParam(ParamName::Name, "Stray");

    for (Container* camera : {cam, stray.get()}) {
        manager->requestThumbImage(camera);
        manager->imageControlStartPTZ(nullptr, 3, camera);
        manager->imageControlStopPTZ(nullptr, camera, 1);
        manager->imageControlSelectPtzPreset(nullptr, preset, camera);
    }
    EXPECT_EQ(client->calls,
              (std::vector<std::string>{"thumb Gate", "start 3 Gate", "stop 1 Gate", "preset Door"}));
}

TEST_F(Manager, ReloadingAClientReplacesItWithAFreshOneThatKeepsItsSavedParameters) {
    auto old = manager->createClientForApi(recorderApi(drivers));
    old->setParamValue(ParamName::Address, "10.0.0.9");
    old->setParamValue(ParamName::Protocol, "http");
    old->setParamValue(Viewer::QVMHClient::kOnlineState, "1");
    auto other = manager->createClientForApi(nullptr);

    const auto fresh = manager->reloadClient(old);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(old->container(), nullptr);
    EXPECT_EQ(manager->clients(), (std::vector<QVManager::ClientPtr>{other, fresh}));
    EXPECT_EQ(fresh->getParamValue(ParamName::Id), "0");
    EXPECT_EQ(fresh->getParamValue(ParamName::Address), "10.0.0.9");
    EXPECT_NE(fresh->getParamValue(Viewer::QVMHClient::kOnlineState), "1");  // run-time: not copied
    // Logged in at once.
    answer(*loaders, "/qvnvr/devices", "[]");
    EXPECT_EQ(fresh->getParamValue(ParamName::IsSessionObtained), "1");
    EXPECT_EQ(manager->reloadClient(old), nullptr);
}

TEST_F(Manager, OnlyTheFirstImageMakesAReachabilityMonitorAndTheLinkIsNeverCellular) {
    auto client = recorderWithCamera("Gate", "uuid-gate");
    Container* gate = client->container()->getChild(0);
    EXPECT_EQ(manager->netReachability(), nullptr);
    manager->imageControlFirstImageForCamera(nullptr, gate);
    const auto monitor = manager->netReachability();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->delegate(), manager);
    manager->imageControlFirstImageForCamera(nullptr, gate);
    EXPECT_EQ(manager->netReachability(), monitor);
    EXPECT_EQ(manager->cellularStartTime(), -1);

    // A change to cellular stamps the time once; leaving it clears it.
    clock->setWall(QVLib::Time::fromCFAbsoluteTime(1000.0));
    manager->netReachability(*monitor, true);
    clock->setWall(QVLib::Time::fromCFAbsoluteTime(2000.0));
    manager->netReachability(*monitor, true);
    EXPECT_EQ(manager->cellularStartTime(), 1000.0);
    manager->netReachability(*monitor, false);
    EXPECT_EQ(manager->cellularStartTime(), -1);
    EXPECT_TRUE(log.logged("man: cell: +"));
    EXPECT_TRUE(log.logged("man: cell: -"));
}

// --- The saved form ---

QVariantMap entry(std::initializer_list<std::pair<ParamName, const char*>> params) {
    QVariantMap map;
    for (const auto& [id, value] : params) map.insert(QString::number(static_cast<int>(id)), value);
    return map;
}

TEST_F(Manager, RestoringKeepsOnlyRecorderClientsAndCompletesThem) {
    recorderApi(drivers);
    const QVariantList clients{
        entry({{ParamName::DeviceType, "Velmora.NVR"}, {ParamName::Id, "4"}, {ParamName::Protocol, "https"}}),
        entry({{ParamName::DeviceType, "Test.Camera"}, {ParamName::Id, "5"}}),
        entry({{ParamName::Id, "6"}}),
        entry({{ParamName::DeviceType, "Velmora.NVR"}, {ParamName::Id, "7"}, {ParamName::Protocol, "HTTPS"}}),
        entry({{ParamName::DeviceType, "Velmora.NVR"}, {ParamName::Id, "8"}}),
        entry({{ParamName::DeviceType, "Velmora.NVR"},
               {ParamName::Id, "9"},
               {ParamName::Protocol, "https"},
               {ParamName::Port, "8443"},
               {ParamName::Category, "2"}}),
    };
    EXPECT_EQ(manager->loadFromDict({{"clients", clients}}), 0);

    struct Expected {
        const char* id;
        const char* port;
        const char* category;
    } expected[] = {
        {"4", "443", "4"},
        {"7", "80", "4"},   // the comparison is exact
        {"8", "443", "4"},  // no Protocol saved: the recorder API's default "https"
        {"9", "8443", "2"},
    };
    ASSERT_EQ(manager->clients().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& client = manager->clients()[i];
        EXPECT_EQ(client->getParamValue(ParamName::Id), expected[i].id);
        EXPECT_EQ(client->getParamValue(ParamName::Port), expected[i].port) << expected[i].id;
        EXPECT_EQ(client->getParamValue(ParamName::Category), expected[i].category) << expected[i].id;
        EXPECT_EQ(client->container()->getApi(), recorderApi(drivers));
        EXPECT_NE(std::dynamic_pointer_cast<Viewer::QVMHClient>(client), nullptr);
    }
    EXPECT_TRUE(log.calls().empty());
}

TEST_F(Manager, ARecorderTypeTheFactoryDoesNotKnowIsLoggedAndRemoved) {
    const QVariantList clients{entry({{ParamName::DeviceType, "Velmora.NVR"}, {ParamName::Id, "3"}})};
    manager->loadFromDict({{"clients", clients}});
    recorderApi(drivers);
    EXPECT_TRUE(manager->clients().empty());
    EXPECT_EQ(manager->container()->getChildCount(), 0);
    ASSERT_EQ(log.calls().size(), 1u);
    EXPECT_EQ(log.calls()[0].message, "missing camera type");
    EXPECT_EQ(log.calls()[0].comment, "Velmora.NVR");
}

TEST_F(Manager, ARoundTripThroughTheSettingsFileKeepsClientsCamerasAndRootButNotTheLocalToken) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("viewer/viewer.conf");

    auto remote = recorderWithCamera("Gate", "uuid-gate");
    remote->setParamValue(ParamName::Address, "10.0.0.9");
    remote->setParamValue(ParamName::UserName, "admin");
    remote->setParamValue(ParamName::Password, "remote-secret");
    remote->setParamValue(Viewer::QVMHClient::kOnlineState, "1");  // run-time only
    auto local = recorderWithCamera("Yard", "uuid-yard");
    local->setParamValue(ParamName::L, "local");
    local->setParamValue(ParamName::Password, "access-token");
    local->setParamValue(ParamName::Id, "5");
    {
        Platform::Settings settings(path);
        ASSERT_TRUE(Viewer::ManagerStore::save(*manager, settings));
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto restored = makeManager();
    restored->container()->clearParams();
    Platform::Settings settings(path);
    ASSERT_TRUE(Viewer::ManagerStore::restore(*restored, settings));
    EXPECT_EQ(restored->container()->getParam(ParamName::Name, false), "All");
    EXPECT_EQ(restored->container()->getParam(ParamName::IsRoot, false), "1");
    ASSERT_EQ(restored->clients().size(), 2u);
    const auto& r = restored->clients()[0];
    const auto& l = restored->clients()[1];
    EXPECT_EQ(r->getParamValue(ParamName::Id), "0");
    EXPECT_EQ(r->getParamValue(ParamName::Address), "10.0.0.9");
    EXPECT_EQ(r->getParamValue(ParamName::Password), "remote-secret");
    EXPECT_EQ(r->getParamValue(Viewer::QVMHClient::kOnlineState), "");
    ASSERT_EQ(r->container()->getChildCount(), 1);
    EXPECT_EQ(r->container()->getChild(0)->getParam(ParamName::UUID, false), "uuid-gate");
    EXPECT_EQ(restored->getClientForParam(ParamName::UUID, "uuid-yard"), l);
    EXPECT_EQ(l->getParamValue(ParamName::Id), "5");
    EXPECT_EQ(l->getParamValue(ParamName::L), "local");
    EXPECT_EQ(l->getParamValue(ParamName::Password), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("access-token"));
}

TEST_F(Manager, ADamagedSavedValueIsLoggedAndReplacedByDefaults) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("viewer.conf");
    const char* damaged[] = {
        "[General]\nmanager=not a dictionary\n",
        "[General]\nmanager=@Variant(\\0\\0\\0\\x1c\\0\\0\\0\\x1)\n",
    };
    for (const char* text : damaged) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        auto restored = makeManager();
        restored->createClientForApi(nullptr);
        Platform::Settings settings(path);
        EXPECT_FALSE(Viewer::ManagerStore::restore(*restored, settings)) << text;
        EXPECT_TRUE(restored->clients().empty()) << text;
        EXPECT_TRUE(log.logged("damaged saved servers")) << text;
        EXPECT_FALSE(settings.contains(Viewer::ManagerStore::kSettingsKey)) << text;
        // The next save replaces it.
        ASSERT_TRUE(Viewer::ManagerStore::save(*restored, settings));
        EXPECT_TRUE(Viewer::ManagerStore::restore(*restored, settings));
    }
}

}  // namespace

namespace {

// The manager keeps its display's saved form with its own and empties the
// tiles of a client it removes.
TEST_F(Manager, TheDisplayIsSavedAndRestoredWithTheManagerAndLosesARemovedClientsTiles) {
    auto gate = recorderWithCamera("Gate", "uuid-gate");
    auto yard = recorderWithCamera("Yard", "uuid-yard");
    gate->setParamValue(ParamName::Address, "gate.example");
    yard->setParamValue(ParamName::Address, "yard.example");
    for (const auto& client : {gate, yard}) {
        Container* camera = client->container()->getChild(0);
        camera->setParam(ParamName::Id, "1");
        camera->setParam(ParamName::IsCamera, "1");
    }
    DisplayTesting::FakeOwner owner;
    int made = 0;
    auto makeDisplay = [&](QVManager& m) {
        return std::make_shared<Viewer::QVDisplay>(
            &owner, &m, [&made] { return std::make_shared<DisplayTesting::FakeTile>(++made); });
    };
    manager->setDisplay(makeDisplay(*manager));
    const Viewer::TilePtr gateTile = manager->display()->addCamera(gate->container()->getChild(0), gate);
    const Viewer::TilePtr yardTile = manager->display()->addCamera(yard->container()->getChild(0), yard);
    ASSERT_TRUE(gateTile && yardTile);

    const QVariantMap saved = manager->saveToDict();
    ASSERT_TRUE(saved.contains(QVManager::kDisplayKey));
    EXPECT_EQ(saved.value(QVManager::kDisplayKey).toMap(), manager->display()->saveToDict());

    // Without a display, as at start, the display's part waits.
    auto restored = makeManager();
    EXPECT_EQ(restored->loadFromDict(saved), 0);
    restored->setDisplay(makeDisplay(*restored));
    EXPECT_EQ(restored->loadFromDict(saved), 0);
    ASSERT_EQ(restored->clients().size(), 2u);
    int shown = 0;
    for (const Viewer::TilePtr& tile : restored->display()->imageControls())
        if (tile->camera()) ++shown;
    EXPECT_EQ(shown, 2);

    manager->removeClient(gate);
    EXPECT_EQ(gateTile->camera(), nullptr) << "the removed client's tile is emptied";
    ASSERT_NE(yardTile->camera(), nullptr);
    EXPECT_EQ(yardTile->camera()->getParam(ParamName::Name, false), "Yard");
}

}  // namespace
