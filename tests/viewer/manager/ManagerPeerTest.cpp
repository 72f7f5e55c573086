// The manager against a running qvrecorder: a recorder client made by the
// manager logs in, its cameras reach the subscribers, and the saved clients
// come back from the settings file with their cameras, which keep their
// Containers when the restored client logs in again. The client's delays run
// on a manual clock; only the network is real.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Util/Clock.h"
#include "app/recorder/QvrecorderChild.h"
#include "bridge/loaders/RealLoaders.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Settings.h"
#include "platform/core/Timers.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "viewer/manager/ManagerStore.h"
#include "viewer/manager/QVManager.h"

namespace {

using QVLib::Container;
using QVLib::ParamName;
using Viewer::QVIClient;
using Viewer::QVManager;

constexpr int kReplyWaitMs = 30000;

class Heard final : public Viewer::QVManagerCallback {
  public:
    void cameraTouched(QVManager&, Container* camera) override {
        touched.push_back(camera ? camera->getParam(ParamName::Name, false) : "none");
    }
    void loadedThumbForCam(QVManager&, QVIClient&, Container*) override {}
    void downloadedPtzPresets(QVManager&, QVIClient&, Container*) override {}
    void imageControlTouched(QVManager&, Viewer::QVIImageStreamControl*, int) override {}
    void imageControlEditCamera(QVManager&, Viewer::QVIImageStreamControl*) override {}
    void clientUpdated(QVManager&, QVIClient&) override { ++updates; }
    void clientFailed(QVManager&, QVIClient&, const QString& message) override {
        failures.push_back(message.toStdString());
    }
    void imageControlSaveImage(QVManager&, Viewer::QVIImageStreamControl*, QVLib::VideoSample*) override {}
    void imageControlReachedEOSWithError(QVManager&, Viewer::QVIImageStreamControl*, int) override {}
    void imageControlTimeRef(QVManager&, Viewer::QVIImageStreamControl*, double, double, double) override {}
    void imageControlSaveMovie(QVManager&, Viewer::QVIImageStreamControl*,
                               const Viewer::SavedClip&) override {}

    std::vector<std::string> touched;
    std::vector<std::string> failures;
    int updates = 0;
};

class ManagerPeer : public QVTest::Qvrecorder {
  protected:
    ManagerPeer() {
        QVLib::IHttpApi* api = QVLib::VelmoraNvrApi::getInstance();
        drivers.registerApi(api->getTypeName(), api);
    }

    // The viewer's drivers: the recorder driver.
    QVLib::DriverRegistry drivers;

    std::shared_ptr<QVManager> makeManager() {
        Viewer::ManagerContext context;
        context.recorders = {net.loaders, timers};
        context.devices.loaders = net.loaders;
        context.devices.timers = timers;
        context.drivers = &drivers;
        return QVManager::create(context);
    }
    // As the application does when the embedded recorder hands over its token.
    void pointAtRecorder(QVIClient& client) {
        client.setParamValue(ParamName::Address, "127.0.0.1");
        client.setParamValue(ParamName::Port, std::to_string(httpPort()));
        client.setParamValue(ParamName::Protocol, "http");
        client.setParamValue(ParamName::UserName, "admin");
        client.setParamValue(ParamName::Password, token());
    }
    static bool loggedIn(const QVIClient& client) {
        return QTest::qWaitFor([&] { return client.getParamValue(ParamName::IsSessionObtained) == "1"; },
                               kReplyWaitMs);
    }

    QVTest::RealLoaders net;
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
};

TEST_F(ManagerPeer, ALoginThroughTheManagerSurvivesASaveAndRestore) {
    QV_REQUIRE_PROGRAMS("curl");
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_NE(httpPort(), 0) << console();
    ASSERT_GT(
        addDevice(R"({"DeviceType": " IpCamera.mjpeg", "Name": "Gate", "StreamUri": "http://127.0.0.1:9/"})"),
        0);
    ASSERT_GT(
        addDevice(R"({"DeviceType": " IpCamera.mjpeg", "Name": "Yard", "StreamUri": "http://127.0.0.1:9/"})"),
        0);

    auto manager = makeManager();
    auto heard = std::make_shared<Heard>();
    manager->subscribe(heard);
    auto client = manager->createClientForApi(QVLib::VelmoraNvrApi::getInstance());
    client->setParamValue(ParamName::L, "local");
    pointAtRecorder(*client);
    ASSERT_EQ(client->login(), 0);
    ASSERT_TRUE(loggedIn(*client)) << console();
    EXPECT_EQ(heard->touched, (std::vector<std::string>{"Gate", "Yard"}));
    // The system information and the maps each bring an update; the
    // recorder's own camera-list events may bring more (each is a re-read of
    // the cameras), so the count is a floor and the role read from the
    // system information shows that it came.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return heard->updates >= 2 && client->container()->hasParam(ParamName::Role, QVLib::Inherit::No);
        },
        kReplyWaitMs))
        << "system information and maps, heard " << heard->updates;
    EXPECT_TRUE(heard->failures.empty());
    EXPECT_EQ(manager->getClientForParam(ParamName::L, "local"), client);
    const std::string gateUuid = client->container()->getChild(0)->getParam(ParamName::UUID, false);
    EXPECT_EQ(manager->getClientForParam(ParamName::UUID, gateUuid), client);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("viewer.conf");
    {
        Platform::Settings settings(path);
        ASSERT_TRUE(Viewer::ManagerStore::save(*manager, settings));
    }

    // The restored client shows its cameras before it logs in, without the token.
    auto restored = makeManager();
    auto heardAgain = std::make_shared<Heard>();
    restored->subscribe(heardAgain);
    Platform::Settings settings(path);
    ASSERT_TRUE(Viewer::ManagerStore::restore(*restored, settings));
    const auto local = restored->getClientForParam(ParamName::L, "local");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->getParamValue(ParamName::Password), "");
    Container* c = local->container();
    ASSERT_EQ(c->getChildCount(), 2);
    Container* gate = c->getChild(0);
    Container* yard = c->getChild(1);
    EXPECT_EQ(gate->getParam(ParamName::Name, false), "Gate");

    pointAtRecorder(*local);
    ASSERT_EQ(local->login(), 0);
    ASSERT_TRUE(loggedIn(*local)) << console();
    ASSERT_EQ(c->getChildCount(), 2);
    EXPECT_EQ(c->getChild(0), gate);
    EXPECT_EQ(c->getChild(1), yard);
    EXPECT_TRUE(heardAgain->touched.empty());
}

}  // namespace
