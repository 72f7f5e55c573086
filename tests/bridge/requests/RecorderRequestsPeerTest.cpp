// Every operation of the table sent to a running qvrecorder through the
// viewer's own loaders: each reaches the route its number stands for, with
// its method, and answers as that route does; cameras go through the whole
// round of add, list, update, type settings and remove, so bodies are read
// by the recorder and replies by the requests.

#include <gtest/gtest.h>

#include <QTest>
#include <QVariant>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "app/recorder/QvrecorderChild.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/requests/QVMHServer.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "support/Peers.h"

namespace Bridge {
namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;

constexpr int kReplyWaitMs = 30000;

// What one job reported.
struct Outcome {
    bool reported = false;
    bool success = false;
    OptionalText text;
    int id = 0;
    std::string body;  // the reply's bytes
    AutoContainer list;
    int settings = -1;
};

class RecorderRequestsPeer : public QVTest::Qvrecorder {
  protected:
    void SetUp() override {
        Qvrecorder::SetUp();
        LoaderContext context;
        context.clock = QVLib::makeSystemClock();
        context.streams = streams;
        loaders = std::make_shared<QVUrlLoaderFactory>(context);
    }

    // The recorder as the viewer holds it: the token as the password.
    void connectServer() {
        recorder = Container::create();
        recorder->setApi(QVLib::VelmoraNvrApi::getInstance());
        recorder->setParam(ParamName::Protocol, "http");
        recorder->setParam(ParamName::Address, "127.0.0.1");
        recorder->setParamInt(ParamName::Port, httpPort());
        recorder->setParam(ParamName::UserName, "admin");
        recorder->setParam(ParamName::Password, token());
        recorder->setParam(ParamName::StartTime, QVTest::rfc3339(std::time(nullptr) - 3600));
        server = std::make_unique<QVMHServer>(recorder.get(), loaders);
    }

    static bool wait(const Outcome& outcome) {
        return QTest::qWaitFor([&] { return outcome.reported; }, kReplyWaitMs);
    }

    // Runs a job to its outcome.
    Outcome run(RecorderRequest request) {
        Outcome outcome;
        const std::unique_ptr<RecorderJob> job = server->job(std::move(request));
        EXPECT_EQ(job->start([&](const RecorderReply& reply) {
            outcome.reported = true;
            outcome.success = reply.ok();
            outcome.text = reply.error;
            outcome.id = reply.id;
            if (reply.bytes) outcome.body.assign(reply.bytes->begin(), reply.bytes->end());
            outcome.list = reply.list;
            if (reply.settings) outcome.settings = reply.settings->getCount();
        }),
                  0);
        EXPECT_TRUE(wait(outcome));
        return outcome;
    }
    Outcome get(RecorderOperation operation, Container* context = nullptr) {
        RecorderRequest request(operation);
        request.context = context;
        return run(request);
    }
    Outcome list(RecorderOperation operation) { return run(operation); }
    Outcome add(RecorderOperation operation, const std::string& body) { return run({operation, body}); }
    Outcome update(RecorderOperation operation, const Container* resource, const std::string& body) {
        return run(RecorderRequest::about(operation, resource, body));
    }
    Outcome remove(RecorderOperation operation, int id) { return withId(operation, std::to_string(id)); }
    Outcome withId(RecorderOperation operation, const std::string& id) {
        RecorderRequest request(operation);
        request.resourceId = id;
        return run(request);
    }

    // The camera of the list whose Id is `id`; none when absent.
    static Container* listed(const Outcome& outcome, int id) {
        return outcome.list ? outcome.list->findChild(ParamName::Id, std::to_string(id)) : nullptr;
    }

    QVTest::IoThread io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io.io, QVLib::makeSystemClock());
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams =
        std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
    std::shared_ptr<QVUrlLoaderFactory> loaders;
    AutoContainer recorder;
    std::unique_ptr<QVMHServer> server;
};

TEST_F(RecorderRequestsPeer, ACameraGoesThroughAddListTypesUpdateMergeAndRemove) {
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_NE(httpPort(), 0) << console();
    connectServer();

    // Added from a Container's JSON form, as the settings screens add one.
    AutoContainer camera = Container::create();
    camera->setParam(ParamName::DeviceType, " IpCamera.mjpeg");
    camera->setParam(ParamName::Name, "Gate");
    camera->setParam(ParamName::StreamUri, "http://127.0.0.1:9/");
    const Outcome added = add(RecorderOps::AddCamera, RecorderRequest::containerBody(camera.get()));
    ASSERT_TRUE(added.reported);
    ASSERT_TRUE(added.success) << added.text.value_or("");
    ASSERT_GT(added.id, 0);
    const int id = added.id;

    Outcome cameras = list(RecorderOps::ListCameras);
    ASSERT_TRUE(cameras.success) << cameras.text.value_or("");
    ASSERT_NE(listed(cameras, id), nullptr);
    EXPECT_EQ(listed(cameras, id)->getParam(ParamName::Name, false), "Gate");

    // The recorder's list merged into the viewer's Containers.
    std::vector<Container*> touched;
    server->mergeCameras(cameras.list.get(), [&](Container* c) { touched.push_back(c); });
    ASSERT_EQ(touched.size(), 1u);
    Container* viewerCamera = recorder->findChild(ParamName::Id, std::to_string(id));
    ASSERT_NE(viewerCamera, nullptr);
    EXPECT_EQ(viewerCamera->getParam(ParamName::Name, false), "Gate");

    // The camera's type and the catalogue.
    const Outcome instance = withId(RecorderOps::GetCameraInstanceType, std::to_string(id));
    EXPECT_TRUE(instance.success) << instance.text.value_or("");
    EXPECT_GT(instance.settings, 0);
    const Outcome type = withId(RecorderOps::GetCameraType, " IpCamera.mjpeg");
    EXPECT_TRUE(type.success) << type.text.value_or("");
    EXPECT_GT(type.settings, 0);
    const Outcome types = run(RecorderOps::ListCameraTypes);
    EXPECT_TRUE(types.success) << types.text.value_or("");
    EXPECT_FALSE(types.body.empty());
    const Outcome typesAsGet = get(RecorderOps::GetCameraTypeList);
    EXPECT_TRUE(typesAsGet.success);
    EXPECT_EQ(typesAsGet.body, types.body);

    // Renamed through the viewer's camera: only its Id names the resource.
    AutoContainer renamed = Container::create();
    renamed->setParam(ParamName::Name, "Gate 2");
    const Outcome updated = update(RecorderOps::UpdateCamera, viewerCamera,
                                   QVLib::VelmoraNvrApi::containerToJson(renamed.get(), false));
    EXPECT_TRUE(updated.success) << updated.text.value_or("");
    cameras = list(RecorderOps::ListCameras);
    ASSERT_NE(listed(cameras, id), nullptr);
    EXPECT_EQ(listed(cameras, id)->getParam(ParamName::Name, false), "Gate 2");
    server->mergeCameras(cameras.list.get(), nullptr);
    EXPECT_EQ(recorder->findChild(ParamName::Id, std::to_string(id)), viewerCamera);
    EXPECT_EQ(viewerCamera->getParam(ParamName::Name, false), "Gate 2");

    // Removed: gone from the recorder's list and from the viewer's.
    const Outcome removed = remove(RecorderOps::RemoveCamera, id);
    EXPECT_TRUE(removed.success) << removed.text.value_or("");
    cameras = list(RecorderOps::ListCameras);
    ASSERT_TRUE(cameras.success);
    EXPECT_EQ(listed(cameras, id), nullptr);
    server->mergeCameras(cameras.list.get(), nullptr);
    EXPECT_EQ(recorder->findChild(ParamName::Id, std::to_string(id)), nullptr);

    // A wrong token is refused before any route: a failure, never success.
    recorder->setParam(ParamName::Password, "wrong");
    const Outcome refused = list(RecorderOps::ListCameras);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(terminate(), 0) << console();
}

// One row of the walk: its number, how it is sent, and what the recorder's
// route answers to what the walk sends: success, or a failure whose text
// holds `failure` (the route read the request and refused it).
struct Row {
    int number;
    std::function<Outcome()> send;
    std::optional<std::string> failure;
};

TEST_F(RecorderRequestsPeer, EveryOperationReachesItsRouteAndAnswersAsItDoes) {
    QV_REQUIRE_PEER(QVTest::haveProgram("curl"), "curl is needed");
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_NE(httpPort(), 0) << console();
    connectServer();

    const QVTest::CurlReply added =
        api("POST", httpUrl("/qvnvr/devices"),
            R"({"DeviceType": " IpCamera.mjpeg", "Name": "Gate", "StreamUri": "http://127.0.0.1:9/"})");
    const int cameraId = std::atoi(QVTest::firstMatch(added.body, "\"id\": \"([0-9]+)\"").c_str());
    ASSERT_GT(cameraId, 0) << added.body;

    // The resources the requests are about, each below the recorder
    // Container; a job's item below its job for the "{p1}" templates.
    const auto below = [&](Container* parent, int id) {
        AutoContainer c = Container::create(parent);
        c->setParamInt(ParamName::Id, id);
        return c;
    };
    const AutoContainer camera = below(recorder.get(), cameraId);
    int scheduleId = 0, mapId = 0, userId = 0, jobId = 0;
    const std::string week(168, '0');
    const auto idOf = [](int& id) {
        return [&id](Outcome outcome) {
            id = outcome.id;
            return outcome;
        };
    };

    const std::vector<Row> rows = {
        // Reads.
        {111, [&] { return get(RecorderOps::GetSpaceUsed); }, std::nullopt},
        {130, [&] { return get(RecorderOps::GetCameraTypeList); }, std::nullopt},
        {157, [&] { return get(RecorderOps::GetSystemInfo); }, std::nullopt},
        {161, [&] { return get(RecorderOps::GetSystemLog); }, std::nullopt},
        {162, [&] { return get(RecorderOps::GetCameraStatus, camera.get()); }, std::nullopt},
        {164, [&] { return get(RecorderOps::GetMailAccount); }, std::nullopt},
        {166, [&] { return get(RecorderOps::GetFtpAccount); }, std::nullopt},
        {168, [&] { return get(RecorderOps::GetFtpHistory); }, std::nullopt},
        {169, [&] { return get(RecorderOps::GetAutodetectedCameras); }, std::nullopt},
        {170, [&] { return get(RecorderOps::GetMotionPolygons, camera.get()); }, std::nullopt},
        {174, [&] { return get(RecorderOps::GetCloudToken); }, std::nullopt},
        {179, [&] { return get(RecorderOps::GetCloudUploadHistory); }, std::nullopt},
        {231,
         [&] { return get(RecorderOps::GetMotionSearch, below(below(recorder.get(), 1).get(), 0).get()); },
         std::nullopt},
        {232,
         [&] {
             return get(RecorderOps::GetMotionSearchImage, below(below(recorder.get(), 1).get(), 0).get());
         },
         std::nullopt},
        {134, [&] { return list(RecorderOps::ListCameras); }, std::nullopt},
        {137, [&] { return list(RecorderOps::ListStorages); }, std::nullopt},
        {140, [&] { return list(RecorderOps::ListSchedules); }, std::nullopt},
        {144, [&] { return list(RecorderOps::ListMapInfo); }, std::nullopt},
        {150, [&] { return list(RecorderOps::ListUsers); }, std::nullopt},
        {130, [&] { return run(RecorderOps::ListCameraTypes); }, std::nullopt},
        {131, [&] { return withId(RecorderOps::GetCameraType, " IpCamera.mjpeg"); }, std::nullopt},
        {132, [&] { return withId(RecorderOps::GetCameraInstanceType, std::to_string(cameraId)); },
         std::nullopt},
        // Additions, whose ids the changes and removals below use.
        {133,
         [&] {
             return add(
                 RecorderOps::AddCamera,
                 R"({"DeviceType":" IpCamera.mjpeg","Name":"Yard","StreamUri":"http://127.0.0.1:9/"})");
         },
         std::nullopt},
        {139,
         [&] {
             return idOf(scheduleId)(
                 add(RecorderOps::AddSchedule, R"({"Name":"Nights","Schedule":")" + week + "\"}"));
         },
         std::nullopt},
        {143, [&] { return idOf(mapId)(add(RecorderOps::AddMapInfo, R"({"Name":"Floor"})")); }, std::nullopt},
        {149,
         [&] {
             return idOf(userId)(add(RecorderOps::AddUser, R"({"Name":"viewer1","Password":"pw12345"})"));
         },
         std::nullopt},
        {226,
         [&] {
             return idOf(jobId)(add(RecorderOps::AddDriverDetector, R"({"Address":"127.0.0.1","Port":"9"})"));
         },
         std::nullopt},
        {227, [&] { return get(RecorderOps::GetDriverDetector, below(recorder.get(), jobId).get()); },
         std::nullopt},
        // Pictures: the caller gets the bytes, which are no JSON.
        {228,
         [&] {
             return get(RecorderOps::GetDriverDetectorImage,
                        below(below(recorder.get(), jobId).get(), 0).get());
         },
         "not UTF-8"},
        {147, [&] { return get(RecorderOps::GetMapImage, below(recorder.get(), mapId).get()); }, "not UTF-8"},
        // Refused by the recorder: what the route says shows that it read it.
        {173, [&] { return add(RecorderOps::AddPairingCode, R"({"Code":"1234"})"); },
         "the cloud service is not available"},
        {230, [&] { return add(RecorderOps::AddMotionSearch, R"({"Id":"1"})"); }, "incorrect request"},
        // Changes.
        {136, [&] { return update(RecorderOps::UpdateCamera, camera.get(), R"({"Name":"Gate 2"})"); },
         std::nullopt},
        {138,
         [&] {
             return update(RecorderOps::UpdateStorage, below(recorder.get(), 1).get(),
                           R"({"IsRecording":"1"})");
         },
         std::nullopt},
        {142,
         [&] {
             return update(RecorderOps::UpdateSchedule, below(recorder.get(), scheduleId).get(),
                           R"({"Name":"Nights 2","Schedule":")" + week + "\"}");
         },
         std::nullopt},
        {146,
         [&] {
             return update(RecorderOps::UpdateMapInfo, below(recorder.get(), mapId).get(),
                           R"({"Name":"Floor 2"})");
         },
         std::nullopt},
        {148,
         [&] {
             return update(RecorderOps::UpdateMapImage, below(recorder.get(), mapId).get(), "not a form");
         },
         "no empty line"},
        {152,
         [&] {
             return update(RecorderOps::UpdateUser, below(recorder.get(), userId).get(),
                           R"({"Name":"viewer1","Password":"pw99999"})");
         },
         std::nullopt},
        {158, [&] { return update(RecorderOps::UpdateSystemInfo, recorder.get(), R"({"Name":"Office"})"); },
         std::nullopt},
        {159, [&] { return update(RecorderOps::UpdateSystemCloud, recorder.get(), "{}"); }, std::nullopt},
        {163, [&] { return update(RecorderOps::MailTest, recorder.get(), "{}"); },
         "Could not send the email"},
        {165, [&] { return update(RecorderOps::UpdateMailAccount, recorder.get(), "{}"); }, std::nullopt},
        {167, [&] { return update(RecorderOps::UpdateFtpAccount, recorder.get(), "{}"); }, std::nullopt},
        {171, [&] { return update(RecorderOps::UpdateMotionPolygons, camera.get(), "{}"); }, std::nullopt},
        {175, [&] { return update(RecorderOps::UpdateCloudToken, recorder.get(), "{}"); },
         "could not store the token"},
        {180, [&] { return update(RecorderOps::UpdateLiveStream, camera.get(), R"({"mute":"1"})"); },
         "unexpected uuid"},
        {160, [&] { return update(RecorderOps::ImportSystem, recorder.get(), "{}"); },
         "expected resource: system"},
        // Removals.
        {172, [&] { return remove(RecorderOps::RemoveMotionPolygons, cameraId); }, std::nullopt},
        {176, [&] { return remove(RecorderOps::RemoveCloudToken, 1); }, std::nullopt},
        {229, [&] { return remove(RecorderOps::DeleteDriverDetector, jobId); }, std::nullopt},
        {233, [&] { return remove(RecorderOps::DeleteMotionSearch, 1); }, "Invalid request ID"},
        {141, [&] { return remove(RecorderOps::RemoveSchedule, scheduleId); }, std::nullopt},
        {145, [&] { return remove(RecorderOps::RemoveMapInfo, mapId); }, std::nullopt},
        {151, [&] { return remove(RecorderOps::RemoveUser, userId); }, std::nullopt},
        {135, [&] { return remove(RecorderOps::RemoveCamera, cameraId); }, std::nullopt},
    };
    ASSERT_EQ(rows.size(), 55u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        const Outcome outcome = row.send();
        ASSERT_TRUE(outcome.reported);
        EXPECT_NE(outcome.text.value_or(""), "unexpected request");
        EXPECT_EQ(outcome.body.find("unexpected request"), std::string::npos) << outcome.body;
        if (!row.failure) {
            EXPECT_TRUE(outcome.success) << outcome.text.value_or("") << outcome.body;
        } else {
            EXPECT_FALSE(outcome.success);
            EXPECT_NE(outcome.text.value_or("").find(*row.failure), std::string::npos)
                << outcome.text.value_or("(no text)");
        }
    }
    EXPECT_GT(scheduleId, 0);
    EXPECT_GT(mapId, 0);
    EXPECT_GT(userId, 0);
    EXPECT_GT(jobId, 0);

    // What the additions sent was stored, and the removals took it away.
    const std::string maps = api("GET", httpUrl("/qvnvr/map/info")).body;
    EXPECT_EQ(maps.find("Floor"), std::string::npos) << maps;
    const std::string cameras = api("GET", httpUrl("/qvnvr/devices")).body;
    EXPECT_NE(cameras.find("Yard"), std::string::npos) << cameras;
    EXPECT_EQ(cameras.find("Gate"), std::string::npos) << cameras;
    EXPECT_EQ(terminate(), 0) << console();
}

}  // namespace
}  // namespace Bridge
