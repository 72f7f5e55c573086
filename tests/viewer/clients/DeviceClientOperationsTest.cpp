// The device client after login: a camera's picture (with its one retry on
// the injected clock), PTZ commands and presets, the events poll, and the
// server-of-recorders paths. Fake loaders play the device; the peer tests at
// the end drive an Axis camera (PTZ requests logged by the camera) and an
// ffmpeg MJPEG camera over real sockets.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/streams/FakeLoaders.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "devices/Axis/AxisIpCameras.h"
#include "devices/GenericDrivers.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "viewer/clients/DeviceClientFakes.h"
#include "viewer/clients/QVClient.h"
#include "viewer/log/Logger.h"

namespace {

using namespace std::chrono_literals;
using Bridge::Testing::FakeLoader;
using Bridge::Testing::FakeLoaderFactory;
using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::Request;
using Viewer::QVClient;

Request request(const std::string& url, int32_t mode = Request::ModeOne) {
    return Request(url, "", nullptr, 0, mode, 0);
}

std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

using Viewer::Testing::Manager;
using Viewer::Testing::TestApi;

class Alerts final : public Viewer::LoggerDelegate {
  public:
    bool loggerAlert(Container*, const QString& title, const QString& message, const QString& comment,
                     const QString&) override {
        shown.push_back((title + " | " + message + " | " + comment).toStdString());
        return true;
    }
    std::vector<std::string> shown;
};

class DeviceOperations : public ::testing::Test {
  protected:
    DeviceOperations() {
        log->setDelegate(alerts);
        api.qualityLevels = true;
    }
    ~DeviceOperations() override {
        // A request a test leaves unanswered holds its client through its
        // loader; ending the client's requests lets both go.
        for (const auto& client : made_)
            if (const auto held = client.lock()) held->deleteContainer();
    }

    std::shared_ptr<QVClient> makeClient() {
        Viewer::ClientContext context;
        context.loaders = loaders;
        context.timers = timers;
        context.log = log;
        auto client = QVClient::create(context, manager, "0");
        Container* cam = client->container();
        cam->setApi(&api);
        cam->setParam(ParamName::Name, "Porch");
        cam->setParam(ParamName::Address, "10.0.0.9");
        cam->setParam(ParamName::Port, "8080");
        cam->setParam(ParamName::Category, "1");
        made_.push_back(client);
        return client;
    }
    std::vector<std::weak_ptr<QVClient>> made_;
    Container* child(QVClient& client, const std::string& id, const std::string& name) {
        Container* c = client.container()->createChild();
        c->setParam(ParamName::Id, id);
        c->setParam(ParamName::Name, name);
        return c;
    }
    std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const auto& loader : loaders->made) out.push_back(loader->stringRequest());
        return out;
    }

    std::shared_ptr<FakeLoaderFactory> loaders = std::make_shared<FakeLoaderFactory>();
    std::shared_ptr<Manager> manager = std::make_shared<Manager>();
    std::shared_ptr<Alerts> alerts = std::make_shared<Alerts>();
    std::shared_ptr<Viewer::Logger> log = Viewer::Logger::create();
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    TestApi api{QVLib::IpCameraKind, "Test cam"};
};

// --- Pictures ---------------------------------------------------------------

TEST_F(DeviceOperations, APictureRequestAsksForTheThumbnailSizeOnce) {
    api.putRequest(QVLib::arGetJpeg, request("http://{3}:{9}/jpg?w={5}&h={6}&q={7}", Request::ModeStream));
    api.setResolutions({{640, 480}, {96, 64}, {320, 240}});
    auto client = makeClient();
    Container* cam = client->container();

    client->requestThumbImage(cam);
    ASSERT_EQ(loaders->made.size(), 1u);
    const auto& loader = loaders->last();
    // 80 by 60 is nearest to 96 by 64; quality level 1 of the driver.
    EXPECT_EQ(loader->stringRequest(), "http://10.0.0.9:8080/jpg?w=96&h=64&q=q1");
    EXPECT_EQ(loader->key(), QVClient::kThumbKey);
    EXPECT_EQ(loader->limit(), QVClient::kStreamPictureLimitBytes)
        << "a stream is cut after its first picture";
    EXPECT_EQ(cam->getParam(ParamName::IsThumbRequested, false), "1");

    client->requestThumbImage(cam);
    EXPECT_EQ(loaders->made.size(), 1u) << "a camera gets one picture request";

    // A camera's own quality stays; a one-response request has no limit.
    api.putRequest(QVLib::arGetJpeg, request("http://{3}/one?q={7}"));
    auto second = makeClient();
    second->container()->setParam(ParamName::Quality, "70");
    second->requestThumbImage(second->container());
    EXPECT_EQ(loaders->last()->stringRequest(), "http://10.0.0.9/one?q=70");
    EXPECT_EQ(loaders->last()->limit(), 0);
}

TEST_F(DeviceOperations, PictureRequestsThatSendNothing) {
    struct Case {
        const char* name;
        int32_t mode;
        bool offline;
        bool needsSession;
        bool hasSession;
        bool hasRequest;
    } cases[] = {
        {"RTSP picture request", Request::ModeRtp, false, false, false, true},
        {"TCP picture request", Request::ModeTcp, false, false, false, true},
        {"offline client", Request::ModeOne, true, false, false, true},
        {"session not yet obtained", Request::ModeOne, false, true, false, true},
        {"no picture request", Request::ModeOne, false, false, false, false},
        {"session obtained (sent)", Request::ModeOne, false, true, true, true},
    };
    for (const Case& c : cases) {
        TestApi driver(QVLib::IpCameraKind, "d");
        if (c.hasRequest) driver.putRequest(QVLib::arGetJpeg, request("http://{3}/p", c.mode));
        driver.session = c.needsSession;
        auto client = makeClient();
        client->container()->setApi(&driver);
        if (c.offline) client->setParamValue(ParamName::IsOffline, "1");
        if (c.hasSession) client->setParamValue(ParamName::IsSessionObtained, "1");
        const std::size_t before = loaders->made.size();
        client->requestThumbImage(client->container());
        const bool sent = loaders->made.size() > before;
        EXPECT_EQ(sent, std::string(c.name) == "session obtained (sent)") << c.name;
    }
}

TEST_F(DeviceOperations, AShortFirstPictureIsFetchedAgainAfterOneSecond) {
    api.putRequest(QVLib::arGetJpeg, request("http://{3}/p"));
    const std::vector<uint8_t> jpeg = Bridge::Testing::jpegBytes();
    ASSERT_LT(jpeg.size(), QVClient::kShortPictureBytes);
    std::vector<uint8_t> exactlyShort = jpeg;  // 1000 bytes: a JPEG and padding
    exactlyShort.resize(QVClient::kShortPictureBytes - 1, 0);
    std::vector<uint8_t> longEnough = exactlyShort;
    longEnough.push_back(0);

    struct Case {
        const char* name;
        std::vector<uint8_t> first;
        bool retried;
    } cases[] = {
        {"1000 bytes", exactlyShort, true},
        {"1001 bytes", longEnough, false},
    };
    for (const Case& c : cases) {
        manager->heard.clear();
        auto client = makeClient();
        client->container()->setParam(ParamName::Id, "4");
        client->requestThumbImage(client->container());
        ASSERT_EQ(loaders->made.size(), 1u) << c.name;
        loaders->last()->completeWith(c.first);
        if (c.retried) {
            EXPECT_TRUE(manager->heard.empty()) << c.name;
            timers->advance(999ms);
            EXPECT_EQ(loaders->made.size(), 1u) << c.name;
            timers->advance(1ms);
            ASSERT_EQ(loaders->made.size(), 2u) << c.name;
            EXPECT_EQ(loaders->last()->stringRequest(), "http://10.0.0.9/p") << c.name;
            // The second reply is used whatever its size.
            loaders->last()->completeWith(jpeg);
            EXPECT_EQ(loaders->made.size(), 2u) << c.name << ": one retry only";
        }
        EXPECT_EQ(manager->heard, (std::vector<std::string>{"thumb Porch"})) << c.name;
        QVLib::AutoVideoSample picture = client->container()->getSample();
        ASSERT_TRUE(picture) << c.name;
        EXPECT_EQ(picture->getWidth(), 80) << c.name;
        EXPECT_EQ(picture->getSize(), jpeg.size()) << c.name << ": the picture without the padding";
        loaders->made.clear();
    }
}

TEST_F(DeviceOperations, PictureRepliesWithoutAPicture) {
    api.putRequest(QVLib::arGetJpeg, request("http://{3}/p"));
    std::vector<uint8_t> noJpeg(2000, 'x');
    // An empty reply ends it with a log line: no retry, no news.
    auto empty = makeClient();
    empty->requestThumbImage(empty->container());
    loaders->last()->completeWith({});
    timers->advance(5s);
    EXPECT_EQ(loaders->made.size(), 1u);
    EXPECT_TRUE(manager->heard.empty());

    // A reply without JPEG still tells the manager; the old picture stays.
    auto client = makeClient();
    const QVLib::AutoVideoSample old = QVLib::VideoSample::createBuiltinJpeg80x60();
    client->container()->setSample(old);
    client->requestThumbImage(client->container());
    loaders->last()->status = 500;
    loaders->last()->completeWith(noJpeg);
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"thumb Porch"}));
    EXPECT_EQ(client->container()->getSample().get(), old.get());

    // A camera that left the client meanwhile is not touched.
    manager->heard.clear();
    auto other = makeClient();
    AutoContainer stray = Container::create();
    other->requestThumbImage(stray.get());
    loaders->last()->completeWith(std::vector<uint8_t>(2000, 'x'));
    EXPECT_TRUE(manager->heard.empty());
}

TEST_F(DeviceOperations, TheStreamLimitCountsOpenPictureLoads) {
    api.putRequest(QVLib::arGetJpeg, request("http://{3}/p"));
    api.maxStreams = 1;
    auto client = makeClient();
    Container* a = child(*client, "1", "A");
    Container* b = child(*client, "2", "B");
    auto open = [&] { return client->getParamValue(ParamName::OpenedLiveVideoStreamsCount); };

    client->requestThumbImage(a);
    EXPECT_EQ(open(), "1");
    client->requestThumbImage(b);
    EXPECT_EQ(loaders->made.size(), 1u) << "the limit is reached";
    EXPECT_NE(b->getParam(ParamName::IsThumbRequested, false), "1") << "b may ask again later";

    // A short first reply and its retry hold the place until the retry's reply.
    loaders->last()->completeWith(bytes("short"));
    EXPECT_EQ(open(), "1");
    timers->advance(QVClient::kPictureRetryDelay);
    loaders->last()->completeWith(bytes("short again"));
    EXPECT_EQ(open(), "0");

    // A failed load gives its place back too.
    client->requestThumbImage(b);
    EXPECT_EQ(open(), "1");
    loaders->last()->fail();
    EXPECT_EQ(open(), "0");
    EXPECT_TRUE(alerts->shown.empty()) << "a failed picture is only logged";
}

TEST_F(DeviceOperations, APendingRetryDiesWithItsClient) {
    api.putRequest(QVLib::arGetJpeg, request("http://{3}/p"));
    auto client = makeClient();
    client->requestThumbImage(client->container());
    loaders->last()->completeWith(bytes("short"));
    ASSERT_EQ(timers->pendingCount(), 1u);
    std::weak_ptr<QVClient> weak = client;
    client.reset();
    EXPECT_TRUE(weak.expired()) << "a pending retry does not keep the client";
    EXPECT_EQ(timers->pendingCount(), 0u);
    timers->advance(2s);
    EXPECT_EQ(loaders->made.size(), 1u);
}

// --- PTZ --------------------------------------------------------------------

class PtzDelegate final : public Viewer::QVIPtzClient {
  public:
    bool ptzClientIsAvailable() override { return available; }
    void ptzClientStart(int id, Container*) override { calls.push_back("start " + std::to_string(id)); }
    void ptzClientStop(Container*, int flags) override { calls.push_back("stop " + std::to_string(flags)); }
    void ptzClientSelectPreset(Container* preset) override {
        calls.push_back("preset " + preset->getParam(ParamName::Id, false));
    }
    bool available = false;
    std::vector<std::string> calls;
};

TEST_F(DeviceOperations, PtzCommandsGoToTheDeviceOrToAnAvailableDelegate) {
    for (int id = QVLib::arPtzUp; id <= QVLib::arPtzStop; ++id)
        api.putRequest(id, request("http://{3}:{9}/ptz?r=" + std::to_string(id)));
    api.putRequest(QVLib::arPtzGotoPreset, request("http://{3}:{9}/ptz?preset={1}&u={11}"));
    auto client = makeClient();
    client->setParamValue(ParamName::UserName, "op");
    Container* preset = child(*client, "5", "Gate");
    PtzDelegate unavailable;

    EXPECT_EQ(client->startPTZ(QVLib::arPtzLeft, client->container(), &unavailable), 0);
    EXPECT_EQ(client->stopPTZ(client->container(), 1, nullptr), 0) << "no zoom stop: the stop";
    EXPECT_EQ(client->selectPtzPreset(preset, nullptr), 0);
    api.putRequest(QVLib::arPtzZoomStop, request("http://{3}:{9}/ptz?r=211"));
    EXPECT_EQ(client->stopPTZ(client->container(), 1, nullptr), 0);
    EXPECT_EQ(client->stopPTZ(client->container(), 2, nullptr), 0);
    EXPECT_NE(client->startPTZ(QVLib::arPtzZoomStop + 5, client->container(), nullptr), 0);

    EXPECT_EQ(urls(), (std::vector<std::string>{
                          "http://10.0.0.9:8080/ptz?r=202",
                          "http://10.0.0.9:8080/ptz?r=210",
                          "http://10.0.0.9:8080/ptz?preset=5&u=op",
                          "http://10.0.0.9:8080/ptz?r=211",
                          "http://10.0.0.9:8080/ptz?r=210",
                      }));
    std::vector<int> keys;
    for (const auto& loader : loaders->made) keys.push_back(loader->key());
    EXPECT_EQ(keys, (std::vector<int>{5, 6, 7, 6, 6}));
    // PTZ replies are not examined.
    for (const auto& loader : loaders->made) loader->completeWith(bytes("Error"));
    EXPECT_TRUE(manager->heard.empty());
    EXPECT_TRUE(unavailable.calls.empty());

    PtzDelegate available;
    available.available = true;
    loaders->made.clear();
    client->startPTZ(QVLib::arPtzUp, client->container(), &available);
    client->stopPTZ(client->container(), 1, &available);
    client->selectPtzPreset(preset, &available);
    EXPECT_TRUE(loaders->made.empty());
    EXPECT_EQ(available.calls, (std::vector<std::string>{"start 200", "stop 1", "preset 5"}));
}

TEST_F(DeviceOperations, PresetListReplies) {
    api.putRequest(QVClient::kPtzPresetListRequest, request("http://{3}/presets"));
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> children;  // "id name"
        bool alert;
    } cases[] = {
        {"a list",
         R"({"Presets":[{"id":"3","name":"Door"},{"id":7,"name":"Gate"},{"name":"no id"}]})",
         {"3 Door", "7 Gate"},
         false},
        {"no list", R"({"Error":"none"})", {}, true},
        {"not JSON", "<html>", {}, true},
    };
    for (const Case& c : cases) {
        alerts->shown.clear();
        manager->heard.clear();
        auto client = makeClient();
        EXPECT_EQ(client->downloadPtzPresetsForCamera(client->container()), 0) << c.name;
        loaders->last()->completeWith(bytes(c.reply));
        std::vector<std::string> children;
        for (Container* p : client->container()->getChildren())
            children.push_back(p->getParam(ParamName::Id, false) + " " + p->getParam(ParamName::Name, false));
        EXPECT_EQ(children, c.children) << c.name;
        EXPECT_EQ(manager->heard, (std::vector<std::string>{"presets Porch"})) << c.name;
        ASSERT_EQ(alerts->shown.size(), c.alert ? 1u : 0u) << c.name;
        if (c.alert) {
            EXPECT_EQ(alerts->shown[0], "Porch | No PTZ Presets are available | " + c.reply) << c.name;
        }

        // A camera with presets asks no more.
        const std::size_t made = loaders->made.size();
        child(*client, "1", "x");
        EXPECT_EQ(client->downloadPtzPresetsForCamera(client->container()), -1) << c.name;
        EXPECT_EQ(loaders->made.size(), made) << c.name;
    }
}

// --- Events -----------------------------------------------------------------

std::string eventJson(int id, int type, int device) {
    return R"({"time":"2026-12-15T03:00:00.000Z","type":)" + std::to_string(type) + R"(,"id":)" +
           std::to_string(id) + R"(,"device":)" + std::to_string(device) + "}";
}

std::string eventArray(int firstId, int count, int type, int device) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + eventJson(firstId + i, type, device);
    return out + "]";
}

TEST_F(DeviceOperations, LastEventsThenAPollEveryThreeSeconds) {
    api.putRequest(QVClient::kLastEventRequest, request("http://{3}/last"));
    api.putRequest(QVClient::kRecentEventsRequest, request("http://{3}/recent?after={69}"));
    auto client = makeClient();
    Container* cam = child(*client, "2", "Cam2");
    cam->setParam(ParamName::UUID, "uuid-2");

    client->listenForEvents();
    ASSERT_EQ(urls(), (std::vector<std::string>{"http://10.0.0.9/last"}));
    EXPECT_EQ(loaders->last()->key(), QVClient::kLastEventKey);
    loaders->last()->completeWith(bytes(eventArray(1, 150, 3000, 2)));

    ASSERT_EQ(client->recentEvents().size(), 100u);
    EXPECT_EQ(client->recentEvents().front()->eventId(), 51);
    EXPECT_EQ(client->recentEvents().back()->eventId(), 150);
    EXPECT_EQ(client->recentEvents().back()->deviceUUID(), "uuid-2");
    EXPECT_EQ(client->getParamValue(ParamName::EventId), "151");
    EXPECT_EQ(manager->heard.size(), 300u) << "a record and an alarm per event";

    timers->advance(2999ms);
    EXPECT_EQ(loaders->made.size(), 1u);
    timers->advance(1ms);
    ASSERT_EQ(loaders->made.size(), 2u);
    EXPECT_EQ(loaders->last()->stringRequest(), "http://10.0.0.9/recent?after=151");
    EXPECT_TRUE(client->isLoadingRecentEvents());
    client->requestRecentEvents();
    EXPECT_EQ(loaders->made.size(), 2u) << "one poll at a time";

    // An empty list is a reply too: the poll goes on.
    loaders->last()->completeWith(bytes("[]"));
    EXPECT_FALSE(client->isLoadingRecentEvents());
    timers->advance(QVClient::kEventPollDelay);
    ASSERT_EQ(loaders->made.size(), 3u);
    loaders->last()->completeWith(bytes("[" + eventJson(151, 3001, 2) + "]"));
    EXPECT_EQ(client->getParamValue(ParamName::EventId), "152");
    timers->advance(QVClient::kEventPollDelay);
    ASSERT_EQ(loaders->made.size(), 4u);

    // Another shape ends the poll.
    loaders->last()->completeWith(bytes(R"({"error":1})"));
    timers->advance(10 * QVClient::kEventPollDelay);
    EXPECT_EQ(loaders->made.size(), 4u);
    EXPECT_EQ(timers->pendingCount(), 0u);
}

TEST_F(DeviceOperations, WhatAnEventDoesToRecordsAndAlarms) {
    auto client = makeClient();
    child(*client, "2", "Cam2");
    // Without an events request nothing goes out, and no load is left under way.
    client->requestRecentEvents();
    EXPECT_FALSE(client->isLoadingRecentEvents());
    struct Case {
        const char* name;
        int type;
        int device;
        std::vector<std::string> heard;
        std::size_t recent;
    } cases[] = {
        {"motion", 3000, 2, {"event 9", "alarm Cam2"}, 1},
        {"motion restored", 3001, 2, {"event 9", "disalarm Cam2"}, 1},
        {"no alarm type", 103, 2, {"event 9"}, 1},
        {"no camera", 3000, -1, {"event 9", "alarm none"}, 1},
        {"unknown camera", 3000, 7, {}, 0},
    };
    for (const Case& c : cases) {
        manager->heard.clear();
        client->setParamValue(ParamName::EventId, "");
        const std::size_t before = client->recentEvents().size();
        EXPECT_EQ(client->onLiveEvent(std::make_shared<Bridge::QVEventRecord>(c.type, c.device, 0.0, 9)), 0);
        EXPECT_EQ(manager->heard, c.heard) << c.name;
        EXPECT_EQ(client->recentEvents().size() - before, c.recent) << c.name;
        EXPECT_EQ(client->getParamValue(ParamName::EventId), c.recent ? "10" : "") << c.name;
    }
}

TEST_F(DeviceOperations, ASuccessfulInitStartsTheEventsAndDestructionStopsThePoll) {
    api.putRequest(QVLib::arInit0, request("http://{3}/init"));
    api.putRequest(QVClient::kLastEventRequest, request("http://{3}/last"));
    api.putRequest(QVClient::kRecentEventsRequest, request("http://{3}/recent"));
    Viewer::ClientContext context{
        loaders,
        [](const QVLib::IHttpApi*) {
            return Viewer::InitReplyReader(
                [](int, const Bridge::QVIObjCUrlLoader&, Container*, std::string&) { return 0; });
        },
        timers};
    auto client = QVClient::create(context, manager, "0");
    client->container()->setApi(&api);
    client->container()->setParam(ParamName::Address, "cam");
    client->login();
    loaders->last()->complete();
    ASSERT_EQ(urls(), (std::vector<std::string>{"http://cam/init", "http://cam/last"}));
    EXPECT_EQ(manager->heard.back(), "changed");
    loaders->last()->completeWith(bytes(eventArray(1, 1, 3000, -1)));
    EXPECT_EQ(timers->pendingCount(), 1u);

    std::weak_ptr<QVClient> weak = client;
    client.reset();
    EXPECT_TRUE(weak.expired()) << "a pending poll does not keep the client";
    EXPECT_EQ(timers->pendingCount(), 0u);
}

TEST_F(DeviceOperations, TheManagerMayLetTheClientGoWhileItHearsOfIt) {
    api.putRequest(QVClient::kLastEventRequest, request("http://{3}/last"));
    api.putRequest(QVClient::kRecorderListRequest, request("http://{3}/servers"));
    api.putRequest(QVClient::kRecorderCamerasRequest, request("http://{3}/cams"));
    auto client = makeClient();
    // As the manager's removal does: detach, then let the Container go.
    manager->onHeard = [&](const std::string& line) {
        if (line == "event 1" || line == "changed") {
            client->container()->setParentLink(nullptr);
            client->deleteContainer();
        }
    };
    child(*client, "2", "Cam2");
    client->listenForEvents();
    loaders->last()->completeWith(bytes(eventArray(1, 2, 3000, 2)));
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"event 1", "alarm Cam2"}));

    manager->heard.clear();
    auto server = makeClient();
    client = server;
    server->login();
    loaders->last()->completeWith(bytes(R"({"list":[{"name":"Yard","id":"12","login":false}]})"));
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"changed"}));
    EXPECT_EQ(loaders->last()->stringRequest(), "http://10.0.0.9/servers") << "no cameras of a recorder gone";
}

// --- Servers of recorders ---------------------------------------------------

TEST_F(DeviceOperations, AServerListBecomesRecordersWithTheirCamerasOrSessions) {
    api.putRequest(QVClient::kRecorderListRequest, request("http://{3}/servers"));
    api.putRequest(QVClient::kRecorderCamerasRequest, request("http://{3}/cams?r={1}&s={8}"));
    api.putRequest(QVLib::arInit2, request("http://{3}/init2?r={1}"));
    api.putRequest(QVClient::kRecorderSessionRequest, request("http://{3}/login?r={1}&u={11}"));
    auto client = makeClient();
    client->setParamValue(ParamName::UserName, "admin");
    client->login();
    ASSERT_EQ(loaders->made.size(), 1u);
    loaders->last()->completeWith(bytes(
        R"({"list":[{"name":"Yard","id":"12","login":false},{"name":"Gate","id":"11","login":true}]})"));

    ASSERT_EQ(client->recorderCount(), 2);
    Container* gate = client->getRecorderByName("Gate");
    Container* yard = client->getRecorderByName("Yard");
    ASSERT_TRUE(gate && yard);
    EXPECT_EQ(client->getRecorder(0), gate) << "sorted";
    EXPECT_EQ(gate->getParam(ParamName::IsLoginRequired, false), "1");
    EXPECT_EQ(yard->getParam(ParamName::NeedCredentials, false), "1");
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"changed"}));
    // A recorder that needs a login waits for its session.
    EXPECT_EQ(urls(), (std::vector<std::string>{"http://10.0.0.9/servers", "http://10.0.0.9/cams?r=12&s=12",
                                                "http://10.0.0.9/init2?r=12"}));

    // A session of 3 to 20 characters: the recorder's cameras follow.
    struct Case {
        const char* name;
        std::string reply;
        bool accepted;
    } cases[] = {
        {"too short", "ab", false},
        {"too long", std::string(21, 's'), false},
        {"three", "abc", true},
    };
    for (const Case& c : cases) {
        manager->heard.clear();
        alerts->shown.clear();
        client->requestSessionIdForRecorder(gate);
        const std::size_t made = loaders->made.size();
        loaders->last()->completeWith(bytes(c.reply));
        EXPECT_EQ(gate->getParam(ParamName::IsSessionObtained, false) == "1", c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(gate->getParam(ParamName::Session, false), c.reply);
            EXPECT_EQ(manager->heard, (std::vector<std::string>{"recorder Gate"}));
            EXPECT_EQ(loaders->made.size(), made + 2) << "the cameras and init 2";
            EXPECT_EQ(loaders->made[made]->stringRequest(), "http://10.0.0.9/cams?r=11&s=abc");
        } else {
            ASSERT_EQ(alerts->shown.size(), 1u) << c.name;
            EXPECT_EQ(alerts->shown[0], "Gate | Invalid username or password | " + c.reply) << c.name;
            EXPECT_EQ(loaders->made.size(), made) << c.name;
        }
    }

    // Editing a recorder takes it off the display and lists it again.
    Container* cam = gate->createChild();
    cam->setParam(ParamName::Name, "cam");
    manager->heard.clear();
    const std::size_t made = loaders->made.size();
    client->editRecorder(gate);
    EXPECT_EQ(gate->getChildCount(), 0);
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"undisplay Gate"}));
    EXPECT_EQ(loaders->made.size(), made + 1) << "a session first: it needs a login";
    EXPECT_EQ(loaders->last()->key(), QVClient::kRecSessionKey);
}

TEST_F(DeviceOperations, AServerListWithoutAListFailsTheLogin) {
    api.putRequest(QVClient::kRecorderListRequest, request("http://{3}/servers"));
    auto client = makeClient();
    client->login();
    loaders->last()->completeWith(bytes(R"({"error":"denied"})"));
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"failed"}));
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0], R"(Porch |  | {"error":"denied"})");
    EXPECT_EQ(client->recorderCount(), 0);
}

TEST_F(DeviceOperations, TriggersPushRegistrationAndSessionRenewal) {
    api.putRequest(QVClient::kTriggerOnRequest, request("http://{3}/on?s={56}"));
    api.putRequest(QVClient::kPushRegistrationRequest, request("http://{3}/push?d={104}"));
    api.putRequest(QVClient::kUpdateSessionInit, request("http://{3}/renew"));
    auto client = makeClient();
    Container* trigger = child(*client, "1", "Relay");
    EXPECT_EQ(client->setTrigger(trigger, 1), 0);
    EXPECT_EQ(client->setTrigger(trigger, 0), -1) << "no off request";
    EXPECT_EQ(trigger->getParam(ParamName::State, false), "0");
    client->registeredAPNWithDevice("tok123");
    client->updateSession();
    client->setParamValue(ParamName::IsOffline, "1");
    client->updateSession();
    EXPECT_EQ(urls(), (std::vector<std::string>{"http://10.0.0.9/on?s=1", "http://10.0.0.9/push?d=tok123",
                                                "http://10.0.0.9/renew"}));
    std::vector<int> keys;
    for (const auto& loader : loaders->made) keys.push_back(loader->key());
    EXPECT_EQ(keys, (std::vector<int>{QVClient::kTriggerKey, QVClient::kPushRegistrationKey,
                                      QVClient::kInitKeyBase + QVClient::kUpdateSessionInit}));
}

// --- Real cameras -----------------------------------------------------------

class DeviceOperationsPeer : public ::testing::Test {
  protected:
    DeviceOperationsPeer() {
        Bridge::LoaderContext context;
        context.clock = QVLib::makeSystemClock();
        context.streams = streams;
        realLoaders = std::make_shared<Bridge::QVUrlLoaderFactory>(context);
        folder = std::filesystem::temp_directory_path() /
                 ("devops-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    ~DeviceOperationsPeer() override { std::filesystem::remove_all(folder); }

    std::shared_ptr<QVClient> camera(QVLib::IHttpApi* driver, int port) {
        auto client = QVClient::create(
            Viewer::ClientContext{
                realLoaders, {}, std::make_shared<Platform::QtTimerService>(QVLib::makeSystemClock())},
            manager, "0");
        Container* cam = client->container();
        cam->setApi(driver);
        cam->resetResolutionAndDefaults();
        cam->setParam(ParamName::Name, "Cam");
        cam->setParam(ParamName::Address, "127.0.0.1");
        cam->setParamInt(ParamName::Port, port);
        cam->setParam(ParamName::Protocol, "http");
        cam->setParam(ParamName::Category, "1");
        made_.push_back(client);
        return client;
    }
    std::vector<std::weak_ptr<QVClient>> made_;
    bool heard(const std::string& what) {
        return QTest::qWaitFor(
            [&] {
                return std::find(manager->heard.begin(), manager->heard.end(), what) != manager->heard.end();
            },
            20000);
    }

    QVTest::IoThread io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io.io, QVLib::makeSystemClock());
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams =
        std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
    std::shared_ptr<Bridge::QVUrlLoaderFactory> realLoaders;
    std::shared_ptr<Manager> manager = std::make_shared<Manager>();
    std::filesystem::path folder;
};

std::vector<std::string> lines(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(DeviceOperationsPeer, AnAxisCameraGivesItsPictureAndTakesPtzCommands) {
    QV_REQUIRE_PROGRAMS(QVTest::kPython);
    const std::string jpeg = std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg";
    const std::filesystem::path log = folder / "axis.log";
    // VAPIX 3 sends its picture as an MJPEG stream, VAPIX 2 as one JPEG.
    struct Case {
        const char* generation;
        QVLib::IHttpApi* driver;
        const char* picturePath;
    } cases[] = {
        {"3", QVLib::AxisVapix3IpCamera::getInstance(), "/axis-cgi/mjpg/video.cgi"},
        {"2", QVLib::AxisVapix2IpCamera::getInstance(), "/axis-cgi/jpg/image.cgi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generation);
        std::filesystem::remove(log);
        manager->heard.clear();
        auto axis = QVTest::startPythonPeer("axis_camera_peer.py", {"--generation", c.generation, "--ptz",
                                                                    "--jpeg", jpeg, "--log", log.string()});
        ASSERT_TRUE(axis && axis->port() > 0);
        auto client = camera(c.driver, axis->port());
        client->login();
        ASSERT_TRUE(heard("changed"));

        client->requestThumbImage(client->container());
        ASSERT_TRUE(heard("thumb Cam"));
        QVLib::AutoVideoSample picture = client->container()->getSample();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->getWidth(), 320);
        EXPECT_EQ(picture->getHeight(), 240);

        Container* preset = client->container()->createChild();
        preset->setParam(ParamName::Id, "2");
        EXPECT_EQ(client->startPTZ(QVLib::arPtzUpLeft, client->container(), nullptr), 0);
        EXPECT_EQ(client->stopPTZ(client->container(), 1, nullptr), 0);
        EXPECT_EQ(client->stopPTZ(client->container(), 0, nullptr), 0);
        EXPECT_EQ(client->selectPtzPreset(preset, nullptr), 0);
        const std::vector<std::string> expected = {
            "/axis-cgi/com/ptz.cgi?continuouspantiltmove=-10,10",
            "/axis-cgi/com/ptz.cgi?continuouszoommove=0",
            "/axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0",
            "/axis-cgi/com/ptz.cgi?gotoserverpresetno=2",
        };
        auto logged = [&] {
            std::vector<std::string> ptz;
            for (const std::string& line : lines(log))
                if (line.find("/ptz.cgi") != std::string::npos) ptz.push_back(line);
            return ptz;
        };
        // Each command is its own request: they may reach the camera in any order.
        ASSERT_TRUE(QTest::qWaitFor([&] { return logged().size() >= expected.size(); }, 20000));
        std::vector<std::string> got = logged();
        std::sort(got.begin(), got.end());
        std::vector<std::string> want = expected;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        bool askedPicture = false;
        for (const std::string& line : lines(log)) askedPicture |= line.rfind(c.picturePath, 0) == 0;
        EXPECT_TRUE(askedPicture);
    }
}

TEST_F(DeviceOperationsPeer, AnFfmpegMjpegCameraGivesOnePicture) {
    QV_REQUIRE_PROGRAMS(QVTest::kPython, "ffmpeg");
    auto ffmpegCamera =
        QVTest::startPythonPeer("mjpeg_ffmpeg_camera.py", {"--source", "testsrc=s=160x120:r=10"});
    ASSERT_TRUE(ffmpegCamera && ffmpegCamera->port() > 0);
    auto client = camera(QVLib::MjpegIpCamera::getInstance(), ffmpegCamera->port());
    client->setParamValue(ParamName::StreamUri,
                          "http://127.0.0.1:" + std::to_string(ffmpegCamera->port()) + "/");
    client->login();
    client->requestThumbImage(client->container());
    ASSERT_TRUE(heard("thumb Cam"));
    QVLib::AutoVideoSample picture = client->container()->getSample();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->getWidth(), 160);
    EXPECT_EQ(picture->getHeight(), 120);
}

}  // namespace
