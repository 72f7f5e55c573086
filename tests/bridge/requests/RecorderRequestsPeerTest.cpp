// Every request of the factory sent to a running qvrecorder through the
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

// What one request reported.
struct Outcome {
    bool reported = false;
    bool success = false;
    OptionalText text;
    int id = 0;
    std::string body;  // a get request's reply bytes
    AutoContainer list;
};

class TypesHeard final : public QVMIListCameraTypesRequestDelegate,
                         public QVMIGetCameraTypeRequestDelegate,
                         public QVMIGetCameraInstanceTypeRequestDelegate {
  public:
    void listTypesDone(QVMIListCameraTypesRequest&, const QVariant&) override { finish(true, {}); }
    void listTypesByBrands(QVMIListCameraTypesRequest&, const std::vector<uint8_t>& reply) override {
        outcome.body.assign(reply.begin(), reply.end());
        finish(true, {});
    }
    void listTypesFailed(QVMIListCameraTypesRequest&, const OptionalText& e) override { finish(false, e); }
    void getCameraTypeDone(QVMIGetCameraTypeRequest&, const QVLib::CapabilityList& s) override {
        settings = s.getCount();
        finish(true, {});
    }
    void getCameraTypeFailed(QVMIGetCameraTypeRequest&, const OptionalText& e) override { finish(false, e); }
    void getCameraInstanceTypeDone(QVMIGetCameraInstanceTypeRequest&,
                                   const QVLib::CapabilityList& s) override {
        settings = s.getCount();
        finish(true, {});
    }
    void getCameraInstanceTypeFailed(QVMIGetCameraInstanceTypeRequest&, const OptionalText& e) override {
        finish(false, e);
    }
    void finish(bool success, const OptionalText& text) {
        outcome.reported = true;
        outcome.success = success;
        outcome.text = text;
    }
    Outcome outcome;
    int settings = -1;
};

class RecorderRequestsPeer : public QVTest::Qvrecorder {
  protected:
    void SetUp() override {
        Qvrecorder::SetUp();
        LoaderContext context;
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

    // Starts through `start` with a callback, waits for the outcome.
    Outcome get(const std::shared_ptr<QVMIGetRequest>& request, Container* context = nullptr) {
        Outcome outcome;
        const GetBlock block = [&](QVMIGetRequest&, const OptionalText& text, const QVariant* value,
                                   const std::vector<uint8_t>* bytes) {
            outcome.reported = true;
            outcome.success = value != nullptr;
            outcome.text = text;
            if (bytes) outcome.body.assign(bytes->begin(), bytes->end());
        };
        EXPECT_EQ(context ? request->getResourceWithContainer(context, block)
                          : request->getResourceWithBlock(block),
                  0);
        EXPECT_TRUE(wait(outcome));
        return outcome;
    }
    Outcome list(const std::shared_ptr<QVMIListRequest>& request) {
        Outcome outcome;
        EXPECT_EQ(
            request->listResourcesWithBlock([&](QVMIListRequest&, const OptionalText& text, Container* l) {
                outcome.reported = true;
                outcome.success = l != nullptr;
                outcome.text = text;
                outcome.list = l;
            }),
            0);
        EXPECT_TRUE(wait(outcome));
        return outcome;
    }
    // A callback that writes an add request's outcome into `outcome`.
    static AddBlock recordAdd(Outcome& outcome) {
        return [&outcome](QVMIAddRequest&, int id, const OptionalText& text) {
            outcome.reported = true;
            outcome.success = !text;
            outcome.text = text;
            outcome.id = id;
        };
    }
    Outcome add(const std::shared_ptr<QVMIAddRequest>& request, const std::string& body) {
        Outcome outcome;
        EXPECT_EQ(request->addBodyWithBlock(body, recordAdd(outcome)), 0);
        EXPECT_TRUE(wait(outcome));
        return outcome;
    }
    Outcome update(const std::shared_ptr<QVMIUpdateRequest>& request, const Container* resource,
                   const std::string& body) {
        Outcome outcome;
        EXPECT_EQ(request->updateResourceWithBody(resource, body,
                                                  [&](QVMIUpdateRequest&, const OptionalText& text) {
                                                      outcome.reported = true;
                                                      outcome.success = !text;
                                                      outcome.text = text;
                                                  }),
                  0);
        EXPECT_TRUE(wait(outcome));
        return outcome;
    }
    Outcome remove(const std::shared_ptr<QVMIRemoveRequest>& request, int id) {
        Outcome outcome;
        EXPECT_EQ(request->removeResourceWithBlock(id,
                                                   [&](QVMIRemoveRequest&, const OptionalText& text) {
                                                       outcome.reported = true;
                                                       outcome.success = !text;
                                                       outcome.text = text;
                                                   }),
                  0);
        EXPECT_TRUE(wait(outcome));
        return outcome;
    }

    Outcome typesList() {
        auto heard = std::make_shared<TypesHeard>();
        EXPECT_EQ(server->createListCameraTypesRequest(heard)->listCameraTypes(), 0);
        EXPECT_TRUE(wait(heard->outcome));
        return heard->outcome;
    }
    Outcome typeSettings(const std::string& typeName) {
        auto heard = std::make_shared<TypesHeard>();
        EXPECT_EQ(server->createGetCameraTypeRequest(heard)->getCameraType(typeName), 0);
        EXPECT_TRUE(wait(heard->outcome));
        return heard->outcome;
    }
    Outcome instanceSettings(int cameraId) {
        auto heard = std::make_shared<TypesHeard>();
        EXPECT_EQ(server->createGetCameraInstanceTypeRequest(heard)->getCameraInstanceType(cameraId), 0);
        EXPECT_TRUE(wait(heard->outcome));
        return heard->outcome;
    }

    // The camera of the list whose Id is `id`; none when absent.
    static Container* listed(const Outcome& outcome, int id) {
        return outcome.list ? outcome.list->findChild(ParamName::Id, std::to_string(id)) : nullptr;
    }

    QVTest::IoThread io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io.io);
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
    Outcome added;
    ASSERT_EQ(server->createAddCameraRequest(nullptr)->addResourceWithBlock(camera.get(), recordAdd(added)),
              0);
    ASSERT_TRUE(wait(added));
    ASSERT_TRUE(added.success) << added.text.value_or("");
    ASSERT_GT(added.id, 0);
    const int id = added.id;

    Outcome cameras = list(server->createListCamerasRequest(nullptr));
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
    auto instance = std::make_shared<TypesHeard>();
    ASSERT_EQ(server->createGetCameraInstanceTypeRequest(instance)->getCameraInstanceType(id), 0);
    ASSERT_TRUE(wait(instance->outcome));
    EXPECT_TRUE(instance->outcome.success) << instance->outcome.text.value_or("");
    EXPECT_GT(instance->settings, 0);
    auto type = std::make_shared<TypesHeard>();
    ASSERT_EQ(server->createGetCameraTypeRequest(type)->getCameraType(" IpCamera.mjpeg"), 0);
    ASSERT_TRUE(wait(type->outcome));
    EXPECT_TRUE(type->outcome.success) << type->outcome.text.value_or("");
    EXPECT_GT(type->settings, 0);
    auto types = std::make_shared<TypesHeard>();
    ASSERT_EQ(server->createListCameraTypesRequest(types)->listCameraTypes(), 0);
    ASSERT_TRUE(wait(types->outcome));
    EXPECT_TRUE(types->outcome.success) << types->outcome.text.value_or("");
    EXPECT_FALSE(types->outcome.body.empty());
    const Outcome typesAsGet = get(server->createListCameraTypesRequest2());
    EXPECT_TRUE(typesAsGet.success);
    EXPECT_EQ(typesAsGet.body, types->outcome.body);

    // Renamed through the viewer's camera: only its Id names the resource.
    AutoContainer renamed = Container::create();
    renamed->setParam(ParamName::Name, "Gate 2");
    const Outcome updated = update(server->createUpdateCameraRequest(nullptr), viewerCamera,
                                   QVLib::VelmoraNvrApi::containerToJson(renamed.get(), false));
    EXPECT_TRUE(updated.success) << updated.text.value_or("");
    cameras = list(server->createListCamerasRequest(nullptr));
    ASSERT_NE(listed(cameras, id), nullptr);
    EXPECT_EQ(listed(cameras, id)->getParam(ParamName::Name, false), "Gate 2");
    server->mergeCameras(cameras.list.get(), nullptr);
    EXPECT_EQ(recorder->findChild(ParamName::Id, std::to_string(id)), viewerCamera);
    EXPECT_EQ(viewerCamera->getParam(ParamName::Name, false), "Gate 2");

    // Removed: gone from the recorder's list and from the viewer's.
    const Outcome removed = remove(server->createRemoveCameraRequest(nullptr), id);
    EXPECT_TRUE(removed.success) << removed.text.value_or("");
    cameras = list(server->createListCamerasRequest(nullptr));
    ASSERT_TRUE(cameras.success);
    EXPECT_EQ(listed(cameras, id), nullptr);
    server->mergeCameras(cameras.list.get(), nullptr);
    EXPECT_EQ(recorder->findChild(ParamName::Id, std::to_string(id)), nullptr);

    // A wrong token is refused before any route: a failure, never success.
    recorder->setParam(ParamName::Password, "wrong");
    const Outcome refused = list(server->createListCamerasRequest(nullptr));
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

TEST_F(RecorderRequestsPeer, EveryFactoryRowReachesItsRouteAndAnswersAsItDoes) {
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
    QVMHServer& s = *server;
    const auto idOf = [](int& id) {
        return [&id](Outcome outcome) {
            id = outcome.id;
            return outcome;
        };
    };

    const std::vector<Row> rows = {
        // Reads.
        {111, [&] { return get(s.createGetSpaceUsedRequest()); }, std::nullopt},
        {130, [&] { return get(s.createListCameraTypesRequest2()); }, std::nullopt},
        {157, [&] { return get(s.createGetSystemInfoRequest()); }, std::nullopt},
        {161, [&] { return get(s.createGetSystemLogRequest()); }, std::nullopt},
        {162, [&] { return get(s.createGetCameraStatusRequest(), camera.get()); }, std::nullopt},
        {164, [&] { return get(s.createGetMailAccountRequest()); }, std::nullopt},
        {166, [&] { return get(s.createGetFtpAccountRequest()); }, std::nullopt},
        {168, [&] { return get(s.createGetFtpHistoryRequest()); }, std::nullopt},
        {169, [&] { return get(s.createGetAutodetectedCamerasRequest()); }, std::nullopt},
        {170, [&] { return get(s.createGetMotionPolygonsRequest(), camera.get()); }, std::nullopt},
        {174, [&] { return get(s.createGetCloudTokenRequest()); }, std::nullopt},
        {179, [&] { return get(s.createGetCloudUploadHistoryRequest()); }, std::nullopt},
        {231,
         [&] {
             return get(s.createGetMotionSearchRequest(), below(below(recorder.get(), 1).get(), 0).get());
         },
         std::nullopt},
        {232,
         [&] {
             return get(s.createGetMotionSearchImageRequest(),
                        below(below(recorder.get(), 1).get(), 0).get());
         },
         std::nullopt},
        {134, [&] { return list(s.createListCamerasRequest(nullptr)); }, std::nullopt},
        {137, [&] { return list(s.createListStoragesRequest(nullptr)); }, std::nullopt},
        {140, [&] { return list(s.createListSchedulesRequest(nullptr)); }, std::nullopt},
        {144, [&] { return list(s.createListMapInfoRequest(nullptr)); }, std::nullopt},
        {150, [&] { return list(s.createListUsersRequest(nullptr)); }, std::nullopt},
        {130, [&] { return typesList(); }, std::nullopt},
        {131, [&] { return typeSettings(" IpCamera.mjpeg"); }, std::nullopt},
        {132, [&] { return instanceSettings(cameraId); }, std::nullopt},
        // Additions, whose ids the changes and removals below use.
        {133,
         [&] {
             return add(
                 s.createAddCameraRequest(nullptr),
                 R"({"DeviceType":" IpCamera.mjpeg","Name":"Yard","StreamUri":"http://127.0.0.1:9/"})");
         },
         std::nullopt},
        {139,
         [&] {
             return idOf(scheduleId)(
                 add(s.createAddScheduleRequest(nullptr), R"({"Name":"Nights","Schedule":")" + week + "\"}"));
         },
         std::nullopt},
        {143, [&] { return idOf(mapId)(add(s.createAddMapInfoRequest(nullptr), R"({"Name":"Floor"})")); },
         std::nullopt},
        {149,
         [&] {
             return idOf(userId)(
                 add(s.createAddUserRequest(nullptr), R"({"Name":"viewer1","Password":"pw12345"})"));
         },
         std::nullopt},
        {226,
         [&] {
             return idOf(jobId)(
                 add(s.createAddDriverDetectorRequest(), R"({"Address":"127.0.0.1","Port":"9"})"));
         },
         std::nullopt},
        {227, [&] { return get(s.createGetDriverDetectorRequest(), below(recorder.get(), jobId).get()); },
         std::nullopt},
        // Pictures: the caller gets the bytes, which are no JSON.
        {228,
         [&] {
             return get(s.createGetDriverDetectorImageRequest(),
                        below(below(recorder.get(), jobId).get(), 0).get());
         },
         "not UTF-8"},
        {147, [&] { return get(s.createGetMapImageRequest(), below(recorder.get(), mapId).get()); },
         "not UTF-8"},
        // Refused by the recorder: what the route says shows that it read it.
        {173, [&] { return add(s.createAddPairingCodeRequest(nullptr), R"({"Code":"1234"})"); },
         "the cloud service is not available"},
        {230, [&] { return add(s.createAddMotionSearchRequest(), R"({"Id":"1"})"); }, "incorrect request"},
        // Changes.
        {136,
         [&] { return update(s.createUpdateCameraRequest(nullptr), camera.get(), R"({"Name":"Gate 2"})"); },
         std::nullopt},
        {138,
         [&] {
             return update(s.createUpdateStorageRequest(nullptr), below(recorder.get(), 1).get(),
                           R"({"IsRecording":"1"})");
         },
         std::nullopt},
        {142,
         [&] {
             return update(s.createUpdateScheduleRequest(nullptr), below(recorder.get(), scheduleId).get(),
                           R"({"Name":"Nights 2","Schedule":")" + week + "\"}");
         },
         std::nullopt},
        {146,
         [&] {
             return update(s.createUpdateMapInfoRequest(nullptr), below(recorder.get(), mapId).get(),
                           R"({"Name":"Floor 2"})");
         },
         std::nullopt},
        {148,
         [&] {
             return update(s.createUpdateMapImageRequest(nullptr), below(recorder.get(), mapId).get(),
                           "not a form");
         },
         "no empty line"},
        {152,
         [&] {
             return update(s.createUpdateUserRequest(nullptr), below(recorder.get(), userId).get(),
                           R"({"Name":"viewer1","Password":"pw99999"})");
         },
         std::nullopt},
        {158,
         [&] {
             return update(s.createUpdateSystemInfoRequest(nullptr), recorder.get(), R"({"Name":"Office"})");
         },
         std::nullopt},
        {159, [&] { return update(s.createUpdateSystemCloudRequest(nullptr), recorder.get(), "{}"); },
         std::nullopt},
        {163, [&] { return update(s.createMailTestRequest(nullptr), recorder.get(), "{}"); },
         "Could not send the email"},
        {165, [&] { return update(s.createUpdateMailAccountRequest(nullptr), recorder.get(), "{}"); },
         std::nullopt},
        {167, [&] { return update(s.createUpdateFtpAccountRequest(nullptr), recorder.get(), "{}"); },
         std::nullopt},
        {171, [&] { return update(s.createUpdateMotionPolygonsRequest(nullptr), camera.get(), "{}"); },
         std::nullopt},
        {175, [&] { return update(s.createUpdateCloudTokenRequest(nullptr), recorder.get(), "{}"); },
         "could not store the token"},
        {180,
         [&] { return update(s.createUpdateLiveStreamRequest(nullptr), camera.get(), R"({"mute":"1"})"); },
         "unexpected uuid"},
        {160, [&] { return update(s.createImportSystemRequest(nullptr), recorder.get(), "{}"); },
         "expected resource: system"},
        // Removals.
        {172, [&] { return remove(s.createRemoveMotionPolygonsRequest(nullptr), cameraId); }, std::nullopt},
        {176, [&] { return remove(s.createRemoveCloudTokenRequest(nullptr), 1); }, std::nullopt},
        {229, [&] { return remove(s.createDeleteDriverDetectorRequest(), jobId); }, std::nullopt},
        {233, [&] { return remove(s.createDeleteMotionSearchRequest(), 1); }, "Invalid request ID"},
        {141, [&] { return remove(s.createRemoveScheduleRequest(nullptr), scheduleId); }, std::nullopt},
        {145, [&] { return remove(s.createRemoveMapInfoRequest(nullptr), mapId); }, std::nullopt},
        {151, [&] { return remove(s.createRemoveUserRequest(nullptr), userId); }, std::nullopt},
        {135, [&] { return remove(s.createRemoveCameraRequest(nullptr), cameraId); }, std::nullopt},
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
