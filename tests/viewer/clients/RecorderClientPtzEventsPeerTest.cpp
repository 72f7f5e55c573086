// The recorder client against a running qvrecorder: PTZ moves, a stop, a
// preset list and a preset recall reach a Python HTTP camera that logs every
// request it gets; the events poll hears the recorder's camera-added event
// and reads the cameras again, goes offline when the recorder stops, and
// sees the local recorder refuse a token as the state 401. The client's
// delays run on a manual clock; only the network is real.

#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "RealLoaders.h"
#include "app/recorder/QvrecorderChild.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "viewer/clients/QVMHClient.h"

namespace {

namespace fs = std::filesystem;
using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using Viewer::QVMHClient;

constexpr int kPtzReplyWaitMs = 30000;

class PtzManager final : public Viewer::QVIClientManager {
  public:
    Container* container() override { return root.get(); }
    void clientConnecting(Viewer::QVIClient&) override {}
    void clientChanged(Viewer::QVIClient&) override {}
    void clientFailedWithError(Viewer::QVIClient&, const QString&) override {}
    void clientOnlineStateChanged(Viewer::QVIClient& client) override {
        online.push_back(client.getParamValue(QVMHClient::kOnlineState));
    }
    void downloadedPtzPresets(Viewer::QVIClient&, Container* camera) override {
        presetReports += camera != nullptr;
    }
    void cameraTouched(Container* camera, Viewer::QVIClient&) override {
        touched.push_back(camera->getParam(ParamName::Name, false));
    }

    AutoContainer root = Container::create();
    std::vector<std::string> online;
    std::vector<std::string> touched;
    int presetReports = 0;
};

class RecorderClientPeerPtzEvents : public QVTest::Qvrecorder, public RecorderClientTesting::RealLoaders {
  protected:
    std::shared_ptr<QVMHClient> loggedInClient() {
        Viewer::RecorderClientContext context{loaders, timers};
        auto client = QVMHClient::initWithManager(context, manager, 1, QVLib::VelmoraNvrApi::getInstance());
        client->setParamValue(ParamName::Protocol, "http");
        client->setParamValue(ParamName::Address, "127.0.0.1");
        client->setParamValue(ParamName::Port, std::to_string(httpPort()));
        client->setParamValue(ParamName::UserName, "admin");
        client->setParamValue(ParamName::Password, token());
        EXPECT_EQ(client->login(), 0);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return client->getParamValue(ParamName::IsSessionObtained) == "1"; }, kPtzReplyWaitMs))
            << console();
        return client;
    }
    bool heardOnline(const std::string& state, std::size_t count = 1) {
        return QTest::qWaitFor(
            [&] {
                std::size_t n = 0;
                for (const std::string& s : manager->online) n += s == state;
                return n >= count;
            },
            kPtzReplyWaitMs);
    }

    std::shared_ptr<PtzManager> manager = std::make_shared<PtzManager>();
};

TEST_F(RecorderClientPeerPtzEvents, MovesAStopAndPresetsReachTheCameraThroughTheRecorder) {
    QV_REQUIRE_PEER(QVTest::haveProgram("curl") && QVTest::haveProgram(QVTest::kPython),
                    "curl and python3 are needed");
    const fs::path requestLog = root_ / "camera-requests.txt";
    auto camera = QVTest::startPythonPeer(
        "catalogue_http_camera.py", {"--picture", std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg",
                                     "--jpeg", "/snapshot.cgi", "--mjpeg", "/videostream.cgi", "--user",
                                     "admin", "--password", "pw", "--request-log", requestLog.string()});
    ASSERT_TRUE(camera->started() && camera->port() > 0) << "the HTTP camera did not start";
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    // A catalogue model whose PTZ set moves with decoder_control.cgi: up 0,
    // left 6, stop 1, a preset by its number.
    const int id = addDevice(
        "{\"DeviceType\": \"Foscam | FI8910\", \"Name\": \"Dome\", \"Address\": "
        "\"127.0.0.1\", \"Port\": " +
        std::to_string(camera->port()) + ", \"UserName\": \"admin\", \"Password\": \"pw\", \"Schedule\": 1}");
    ASSERT_GT(id, 0);
    const auto cameraLogHas = [&](const std::string& text, int waitMs) {
        return QTest::qWaitFor([&] { return QVTest::readFile(requestLog).find(text) != std::string::npos; },
                               waitMs);
    };
    ASSERT_TRUE(cameraLogHas("/videostream.cgi", kPtzReplyWaitMs)) << console();

    auto client = loggedInClient();
    ASSERT_EQ(client->container()->getChildCount(), 1);
    Container* dome = client->container()->getChild(0);

    // The recorder takes a move once its camera connection is up; until
    // then the move is refused, and the client (which reads no reply) is
    // asked again, as a user holding the button would.
    bool moved = false;
    for (int attempt = 0; attempt < 15 && !moved; ++attempt) {
        ASSERT_EQ(client->startPTZ(QVLib::arPtzLeft, dome, nullptr), 0);
        moved = cameraLogHas("/decoder_control.cgi?command=6&user=admin&pwd=pw", 2000);
    }
    ASSERT_TRUE(moved) << QVTest::readFile(requestLog);
    ASSERT_EQ(client->stopPTZ(dome, 0, nullptr), 0);
    EXPECT_TRUE(cameraLogHas("/decoder_control.cgi?command=1&", kPtzReplyWaitMs))
        << QVTest::readFile(requestLog);

    // The presets as the recorder lists them, into a camera that has none.
    dome->removeAllChildren();
    ASSERT_EQ(client->downloadPtzPresetsForCamera(dome), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->presetReports == 1; }, kPtzReplyWaitMs));
    Container* preset = dome->findChild(ParamName::Id, 33);
    ASSERT_NE(preset, nullptr) << dome->getChildCount() << " presets";
    EXPECT_FALSE(preset->getParam(ParamName::Name, false).empty());
    ASSERT_EQ(client->selectPtzPreset(preset, nullptr), 0);
    EXPECT_TRUE(cameraLogHas("/decoder_control.cgi?command=33&", kPtzReplyWaitMs))
        << QVTest::readFile(requestLog);
    // Nothing else moved the camera down (command 2).
    EXPECT_EQ(QVTest::readFile(requestLog).find("command=2&"), std::string::npos)
        << QVTest::readFile(requestLog);
}

TEST_F(RecorderClientPeerPtzEvents, ThePollHearsTheRecordersEventsAndDecidesTheOnlineState) {
    QV_REQUIRE_PEER(QVTest::haveProgram("curl"), "curl is needed");
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    auto client = loggedInClient();
    ASSERT_TRUE(heardOnline("1")) << console();
    EXPECT_EQ(client->container()->getChildCount(), 0);

    // A camera added on the recorder is an event of the recorder's camera
    // list: the next poll hears it and the client reads its cameras again.
    ASSERT_GT(
        addDevice(R"({"DeviceType": " IpCamera.mjpeg", "Name": "Gate", "StreamUri": "http://127.0.0.1:9/"})"),
        0);
    timers->advance(QVMHClient::kPollAfterLastEvents);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->touched.size() == 1; }, kPtzReplyWaitMs)) << console();
    EXPECT_EQ(manager->touched[0], "Gate");
    EXPECT_EQ(client->container()->getChildCount(), 1);
    EXPECT_GT(client->newEventId(), 0);

    // The local recorder refusing the token: the state 401 is heard, no login follows.
    client->setParamValue(ParamName::L, QVMHClient::kLocalMark);
    client->setParamValue(ParamName::Password, "not-the-token");
    timers->advance(QVMHClient::kPollAfterFailure + QVMHClient::kPollAfterUnreadableEvents);
    ASSERT_TRUE(heardOnline("401")) << console();
    EXPECT_EQ(client->getParamValue(QVMHClient::kOnlineState), "0");
    EXPECT_EQ(manager->online, (std::vector<std::string>{"1", "401"}))
        << "no offline report for a refused token";

    // With the token again the next answer brings it online; the recorder
    // gone, the next poll takes it offline.
    client->setParamValue(ParamName::Password, token());
    client->setParamValue(ParamName::L, "");
    timers->advance(QVMHClient::kPollAfterFailure);
    ASSERT_TRUE(heardOnline("1", 2)) << console();
    killRecorder();
    timers->advance(QVMHClient::kPollAfterUnreadableEvents);
    ASSERT_TRUE(heardOnline("0")) << console();
}

}  // namespace
