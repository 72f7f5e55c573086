// The recorder requests as jobs against loaders that the test answers: what
// each operation sends, how each reply form reads, and the server's merges.

#include <gtest/gtest.h>

#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/FakeApi.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/streams/FakeLoaders.h"
#include "devices/Velmora/VelmoraNvrApi.h"

namespace Bridge {
namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using Testing::FakeLoader;
using Testing::FakeLoaderFactory;

std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Answers a loader with a JSON body.
void answer(FakeLoader& loader, const std::string& body,
            const std::string& contentType = "application/json") {
    loader.setAllResponseHeaderFields({{"Content-Type", contentType}});
    loader.completeWith(bytes(body));
}

// What the completions of a job reported, copied out of the call.
struct Heard {
    int calls = 0;
    OptionalText error;
    std::optional<QVariant> value;
    std::optional<std::string> body;
    AutoContainer list;
    int id = 0;
    int settings = -1;
    bool byBrands = false;

    RecorderCompletion record() {
        return [this](const RecorderReply& reply) {
            ++calls;
            error = reply.error;
            if (reply.value) value = *reply.value;
            if (reply.bytes) body = std::string(reply.bytes->begin(), reply.bytes->end());
            list = reply.list;
            id = reply.id;
            if (reply.settings) settings = reply.settings->getCount();
            byBrands = reply.byBrands;
        };
    }
};

// A recorder as the viewer holds it.
AutoContainer makeRequestsRecorder() {
    AutoContainer recorder = Container::create();
    recorder->setApi(QVLib::VelmoraNvrApi::getInstance());
    recorder->setParam(ParamName::Protocol, "http");
    recorder->setParam(ParamName::Address, "10.0.0.5");
    recorder->setParamInt(ParamName::Port, 47127);
    recorder->setParam(ParamName::UserName, "admin");
    recorder->setParam(ParamName::Password, "s3cret");
    return recorder;
}

RecorderRequest withId(RecorderOperation operation, const std::string& id, std::string body = {}) {
    RecorderRequest request(operation, std::move(body));
    request.resourceId = id;
    return request;
}

class RecorderRequests : public ::testing::Test {
  protected:
    // Starts a job that the test keeps until its end; the start's result.
    int send(RecorderRequest request, Heard& heard) {
        jobs.push_back(server.job(std::move(request)));
        return jobs.back()->start(heard.record());
    }
    // Starts a job, answers it with `body`, and returns what it reported.
    Heard exchange(RecorderRequest request, const std::string& body,
                   const std::string& contentType = "application/json") {
        Heard heard;
        EXPECT_EQ(send(std::move(request), heard), 0);
        answer(*loaders->last(), body, contentType);
        EXPECT_EQ(heard.calls, 1);
        return heard;
    }

    const std::string base = "http://10.0.0.5:47127/qvnvr/";
    AutoContainer recorder = makeRequestsRecorder();
    std::shared_ptr<FakeLoaderFactory> loaders = std::make_shared<FakeLoaderFactory>();
    QVMHServer server{recorder.get(), loaders};
    std::vector<std::unique_ptr<RecorderJob>> jobs;
};

TEST_F(RecorderRequests, OperationsSendTheirRowsMethodUrlAndBody) {
    AutoContainer camera = Container::create();
    camera->setParam(ParamName::Id, "7");
    camera->setParam(ParamName::Name, "Gate");
    // A job's picture: the job's Id comes from the parent ("{p1}").
    AutoContainer job = Container::create(recorder.get());
    job->setParam(ParamName::Id, "3");
    AutoContainer picture = Container::create(job.get());
    picture->setParam(ParamName::Id, "12");
    recorder->setParam(ParamName::StartTime, "2024-01-02T03:04:05Z");
    RecorderRequest pictureRequest{RecorderOps::GetMotionSearchImage};
    pictureRequest.context = picture.get();
    RecorderRequest mapPicture = RecorderRequest::about(RecorderOps::UpdateMapImage, camera.get());
    mapPicture.rawBody = {0xFF, 0xD8};
    const std::string cameraJson = RecorderRequest::containerBody(camera.get());

    struct Case {
        std::string what;
        RecorderRequest request;
        std::string method;
        std::string url;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {"remove camera 7", withId(RecorderOps::RemoveCamera, "7"), "DELETE", base + "devices/7",
         std::nullopt},
        {"update camera", RecorderRequest::about(RecorderOps::UpdateCamera, camera.get(), cameraJson), "PUT",
         base + "devices/7", cameraJson},
        {"add camera", {RecorderOps::AddCamera, cameraJson}, "POST", base + "devices", cameraJson},
        {"list cameras", {RecorderOps::ListCameras}, "GET", base + "devices", std::nullopt},
        {"space used",
         {RecorderOps::GetSpaceUsed},
         "GET",
         base + "space/used/all?start=2024-01-02T03%3A04%3A05Z",
         std::nullopt},
        {"motion search picture", pictureRequest, "GET", base + "analytics/search/3?image=12", std::nullopt},
        {"type list", {RecorderOps::ListCameraTypes}, "GET", base + "cameratypes/types?v=2", std::nullopt},
        {"type list as a get",
         {RecorderOps::GetCameraTypeList},
         "GET",
         base + "cameratypes/types?v=2",
         std::nullopt},
        // A type name is one path segment, whatever it holds.
        {"one type", withId(RecorderOps::GetCameraType, "Acme Cam/2"), "GET",
         base + "cameratypes/types/Acme%20Cam%2F2", std::nullopt},
        {"instance type", withId(RecorderOps::GetCameraInstanceType, "42"), "GET",
         base + "cameratypes/cameras/42", std::nullopt},
        {"mail test", RecorderRequest::about(RecorderOps::MailTest, camera.get(), "{}"), "POST",
         base + "mail/test", "{}"},
        {"map picture", mapPicture, "PUT", base + "map/image/7", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = loaders->made.size();
        Heard heard;
        ASSERT_EQ(send(c.request, heard), 0);
        ASSERT_EQ(loaders->made.size(), before + 1);
        const auto loader = loaders->last();
        EXPECT_EQ(loader->httpMethod().value_or(""), c.method);
        EXPECT_EQ(loader->stringRequest(), c.url);
        EXPECT_EQ(loader->bodyString(), c.body);
        EXPECT_EQ(loader->connects, 1);
        EXPECT_EQ(loaders->credentials.back().user, "admin");
        EXPECT_EQ(loaders->credentials.back().passw, "s3cret");
        EXPECT_EQ(heard.calls, 0);
        EXPECT_TRUE(jobs.back()->isRunning());
    }
    EXPECT_EQ(loaders->last()->bodyData(), (std::vector<uint8_t>{0xFF, 0xD8}));
}

TEST_F(RecorderRequests, BodiesAreSentAsGivenNeverFilledAsTemplates) {
    // A camera named "{12}" must not pull the recorder's password into the body.
    AutoContainer camera = Container::create();
    camera->setParam(ParamName::Name, "{12}");
    Heard heard;
    ASSERT_EQ(send({RecorderOps::AddCamera, RecorderRequest::containerBody(camera.get())}, heard), 0);
    const std::string body = loaders->last()->bodyString().value_or("");
    EXPECT_NE(body.find("{12}"), std::string::npos) << body;
    EXPECT_EQ(body.find("s3cret"), std::string::npos) << body;

    ASSERT_EQ(send({RecorderOps::AddUser, R"({"Name":"{3}"})"}, heard), 0);
    EXPECT_EQ(loaders->last()->bodyString(), R"({"Name":"{3}"})");

    // An object becomes compact JSON; any other value is no body.
    QVariantMap code;
    code.insert(QStringLiteral("Code"), QStringLiteral("12 34"));
    EXPECT_EQ(RecorderRequest::dictionaryBody(code), R"({"Code":"12 34"})");
    EXPECT_EQ(RecorderRequest::dictionaryBody(QVariant(QStringLiteral("plain"))), std::nullopt);
    EXPECT_EQ(RecorderRequest::dictionaryBody(QVariantList{1, 2}), std::nullopt);
}

TEST_F(RecorderRequests, AJobStartsOnceAndReportsOnce) {
    Heard heard;
    ASSERT_EQ(send({RecorderOps::ListSchedules}, heard), 0);
    RecorderJob& job = *jobs.back();
    Heard second;
    EXPECT_EQ(job.start(second.record()), -1);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(loaders->made.size(), 1u);

    // The first start goes on and reports, once.
    answer(*loaders->last(), "[]");
    ASSERT_EQ(heard.calls, 1);
    EXPECT_EQ(heard.error, std::nullopt);
    EXPECT_FALSE(job.isRunning());
    EXPECT_FALSE(loaders->last()->hasDelegate());
    answer(*loaders->last(), "[]");
    EXPECT_EQ(heard.calls, 1);

    EXPECT_EQ(job.start(second.record()), -1);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(loaders->made.size(), 1u);
}

TEST_F(RecorderRequests, AStartThatCannotSendReportsAtOnce) {
    QVLib::Testing::FakeApi api(2, "Other | Recorder");
    AutoContainer other = Container::create();
    other->setApi(&api);
    QVMHServer otherServer(other.get(), loaders);
    Heard missing;
    auto job = otherServer.job(withId(RecorderOps::RemoveUser, "3"));
    EXPECT_EQ(job->start(missing.record()), -3);
    EXPECT_EQ(missing.calls, 1);
    EXPECT_EQ(missing.error, "missing request");
    EXPECT_FALSE(job->isRunning());
    Heard types;
    EXPECT_EQ(otherServer.job({RecorderOps::ListCameraTypes})->start(types.record()), -3);
    EXPECT_EQ(types.calls, 1);
    EXPECT_TRUE(loaders->made.empty());

    // No device API, or no loaders to send with.
    AutoContainer bare = Container::create();
    EXPECT_THROW(QVMHServer(bare.get(), loaders), std::logic_error);
    Heard noApi;
    EXPECT_EQ(RecorderJob(bare.get(), loaders, {RecorderOps::ListUsers}).start(noApi.record()), -2);
    EXPECT_EQ(noApi.error, "missing api");
    Heard noLoaders;
    EXPECT_EQ(RecorderJob(recorder.get(), nullptr, {RecorderOps::ListUsers}).start(noLoaders.record()), -2);
    EXPECT_EQ(noLoaders.calls, 1);
    EXPECT_TRUE(loaders->made.empty());
}

TEST_F(RecorderRequests, ListRepliesNeedExactlyTheJsonContentTypeAndAnArray) {
    struct Case {
        std::string contentType;
        std::string body;
        OptionalText error;
        int children;  // -1: no list
    };
    const Case cases[] = {
        {"application/json", "[]", std::nullopt, 0},
        {"application/json", R"([{"Id":"1"},{"Id":"2"}])", std::nullopt, 2},
        {"text/html", "[]", ReplyFields::kServerError, -1},
        {"application/json; charset=utf-8", "[]", ReplyFields::kServerError, -1},
        {"application/json", R"({"Id":"1"})", "Invalid response", -1},
        {"application/json", "[1,", "Invalid response", -1},
        // Replies without members are no empty list: a recorder that answers
        // so must not empty the viewer's camera list.
        {"application/json", "{}", "Invalid response", -1},
        {"application/json", " null", "Invalid response", -1},
        {"application/json", "0", "Invalid response", -1},
        {"application/json", R"("[]")", "Invalid response", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType + " " + c.body);
        const Heard heard = exchange({RecorderOps::ListUsers}, c.body, c.contentType);
        EXPECT_EQ(heard.error, c.error);
        EXPECT_EQ(heard.list ? heard.list->getChildCount() : -1, c.children);
    }
}

TEST_F(RecorderRequests, ListElementsBecomeContainersOfKnownKeys) {
    const Heard heard = exchange(
        {RecorderOps::ListMapInfo},
        R"([{"Id":"4","Name":"Lobby","NotAKey":"x","Extra":{"a":"b"},"children":[{"Id":"1","id":"9"}]},5])");
    ASSERT_TRUE(heard.list);
    Container* listed = heard.list.get();
    ASSERT_EQ(listed->getChildCount(), 1);  // the scalar element is skipped
    const Container* lobby = listed->getChild(0);
    EXPECT_EQ(lobby->getParam(ParamName::Id, false), "4");
    EXPECT_EQ(lobby->getParam(ParamName::Name, false), "Lobby");
    // Id, Name, and the UUID and CurrentUUID every new Container gets.
    EXPECT_EQ(lobby->getParamCount(), 4);
    ASSERT_EQ(lobby->getChildCount(), 1);
    EXPECT_EQ(lobby->getChild(0)->getParam(ParamName::Id, false), "1");  // keys match case and all
}

TEST_F(RecorderRequests, AddUpdateAndRemoveReadSuccessIdAndMessage) {
    struct Case {
        RecorderOperation operation;
        std::string body;
        int id;
        OptionalText error;
    };
    const Case cases[] = {
        {RecorderOps::AddSchedule, R"({"success":"true","id":"12"})", 12, std::nullopt},
        {RecorderOps::AddSchedule, R"({"success":true,"id":"-3x"})", -3, std::nullopt},
        {RecorderOps::AddSchedule, R"({"success":"false","message":"Name taken"})", 0, "Name taken"},
        // A refusal without a message is never a reply without a text.
        {RecorderOps::AddSchedule, R"({"success":"false"})", 0, ReplyFields::kNotAdded},
        {RecorderOps::AddSchedule, R"([{"success":"true"}])", 0, "Invalid response"},
        {RecorderOps::AddSchedule, "{", 0, ReplyFields::parserErrorText(2)},
        {RecorderOps::UpdateUser, R"({"success":"false"})", 0, "Could not update resource"},
        {RecorderOps::UpdateStorage, R"({"success":"True"})", 0, std::nullopt},
        {RecorderOps::UpdateUser, R"({"success":"0","message":"Busy"})", 0, "Busy"},
        {RecorderOps::RemoveUser, R"({"success":"0"})", 0, "Could not remove the resource"},
        // The removed id is not read.
        {RecorderOps::RemoveMapInfo, R"({"success":"yes","id":"5"})", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.operation.number) + " " + c.body);
        const Heard heard = exchange(withId(c.operation, "5", "{}"), c.body);
        EXPECT_EQ(heard.id, c.id);
        EXPECT_EQ(heard.error, c.error);
    }
}

TEST_F(RecorderRequests, SuccessAndIdTextsReadAsTheRecorderWritesThem) {
    const std::pair<std::string, bool> bools[] = {
        {"1", true},  {"true", true},   {"True", true}, {"yes", true}, {" +007", true}, {"Y", true},
        {"0", false}, {"false", false}, {"no", false},  {"", false},   {"-000", false}, {"x1", false},
    };
    for (const auto& [text, value] : bools) EXPECT_EQ(ReplyFields::readBool(text), value) << text;
    const std::pair<std::string, int> ints[] = {
        {"12", 12}, {"-4", -4}, {" 7abc", 7}, {"", 0}, {"abc", 0}, {"99999999999", 2147483647}, {"+3", 3},
    };
    for (const auto& [text, value] : ints) EXPECT_EQ(ReplyFields::readInt(text), value) << text;
}

TEST_F(RecorderRequests, GetHandsOverTheParsedReplyAndItsBytes) {
    struct Case {
        std::string body;
        bool success;
    };
    const Case cases[] = {{R"({"a":"1"})", true}, {R"([1,2])", true}, {"[]", true},
                          {"<html>", false},      {"", false},        {"{}", false},
                          {"null", false},        {"17", false},      {R"("ok")", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Heard heard = exchange({RecorderOps::GetSystemLog}, c.body);
        EXPECT_EQ(heard.value.has_value(), c.success);
        // A failure is never a reply without a text.
        EXPECT_EQ(heard.error.has_value(), !c.success);
        EXPECT_EQ(heard.body, c.body);
    }

    // A camera's motion areas are "{}" when it has none: an answer there.
    const Heard areas = exchange({RecorderOps::GetMotionPolygons}, "{}");
    EXPECT_EQ(areas.error, std::nullopt);
    ASSERT_TRUE(areas.value);
    EXPECT_EQ(areas.value->typeId(), QMetaType::QVariantMap);

    // A transport failure carries the bytes received so far.
    Heard failed;
    ASSERT_EQ(send({RecorderOps::GetFtpHistory}, failed), 0);
    loaders->last()->receive(bytes("partial"));
    loaders->last()->failWith(LoaderError{LoaderError::kUrlDomain, LoaderError::kTimedOut, "timed out"});
    EXPECT_EQ(failed.calls, 1);
    EXPECT_EQ(failed.error, "timed out");
    EXPECT_EQ(failed.body, "partial");
    loaders->last()->fail();
    EXPECT_EQ(failed.calls, 1);
}

TEST_F(RecorderRequests, CameraTypeRepliesChooseTheirForm) {
    struct Case {
        std::string body;
        bool byBrands;
        int types;  // -1: none
        OptionalText error;
    };
    const Case cases[] = {
        {R"({"ver":"2","brands":[{"name":"Acme"}]})", true, -1, std::nullopt},
        {R"({"ver":"1"})", false, -1, "Invalid response"},
        {R"({"types":[{"name":"a"},{"name":"b"}]})", false, 2, std::nullopt},
        {R"([1])", false, -1, "Invalid response"},
        {R"({"ver":)", false, -1, ReplyFields::parserErrorText(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Heard heard = exchange({RecorderOps::ListCameraTypes}, c.body);
        EXPECT_EQ(heard.byBrands, c.byBrands);
        EXPECT_EQ(heard.value ? static_cast<int>(heard.value->toList().size()) : -1, c.types);
        EXPECT_EQ(heard.error, c.error);
        EXPECT_EQ(heard.body, c.body);
    }
}

TEST_F(RecorderRequests, TypeSettingsRepliesBecomeCapabilityLists) {
    struct Case {
        std::string body;
        int settings;  // -1: failed
    };
    const Case cases[] = {
        {R"({"ver":"2","name":"x","capabilities":[{"param":"Port","kind":"Int","default":"80"},)"
         R"({"param":"NoSuchKey","kind":"Bool","default":"1"}]})",
         1},
        {R"({"ver":"2","name":"x"})", -1},
        {"not json", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        for (const RecorderRequest& request : {withId(RecorderOps::GetCameraType, "Acme.One"),
                                               withId(RecorderOps::GetCameraInstanceType, "3")}) {
            const Heard heard = exchange(request, c.body);
            EXPECT_EQ(heard.settings, c.settings);
            EXPECT_EQ(heard.error.has_value(), c.settings < 0);
        }
    }
}

// ---- Merges ----

Container* addCamera(Container* parent, const std::string& id, const std::string& name) {
    Container* camera = parent->createChild();
    camera->setParam(ParamName::Id, id);
    camera->setParam(ParamName::Name, name);
    return camera;
}

TEST_F(RecorderRequests, CameraMergeKeepsIdentityAndOrderAndReportsNewCamerasOnce) {
    Container* a = addCamera(recorder.get(), "1", "A");
    Container* b = addCamera(recorder.get(), "2", "B");
    Container* gone = addCamera(recorder.get(), "9", "Gone");
    a->setParam(ParamName::VideoCodec, "h264");
    addCamera(a, "77", "old child");

    AutoContainer list = Container::create();
    Container* listedB = addCamera(list.get(), "2", "B renamed");
    Container* listedA = addCamera(list.get(), "1", "A");  // no VideoCodec
    Container* child = addCamera(listedA, "5", "Stream");
    child->setParam(ParamName::Address, "10.0.0.9");
    addCamera(list.get(), "3", "C");
    addCamera(list.get(), "3", "C twice");
    listedB->setParam(ParamName::FishEye, "1");
    listedB->setParam(ParamName::Address, "not copied");

    std::vector<Container*> touched;
    server.mergeCameras(list.get(), [&](Container* camera) { touched.push_back(camera); });

    ASSERT_EQ(recorder->getChildCount(), 3);
    EXPECT_EQ(recorder->getChild(0), a);
    EXPECT_EQ(recorder->getChild(1), b);
    Container* c = recorder->getChild(2);
    EXPECT_EQ(c->getParam(ParamName::Name, false), "C");
    ASSERT_EQ(touched.size(), 1u);
    EXPECT_EQ(touched[0], c);
    EXPECT_EQ(recorder->indexOfChild(gone), -1);

    EXPECT_EQ(b->getParam(ParamName::Name, false), "B renamed");
    EXPECT_EQ(b->getParam(ParamName::FishEye, false), "1");
    EXPECT_FALSE(b->hasParam(ParamName::Address, false));
    EXPECT_EQ(a->getParam(ParamName::VideoCodec, false), "h264");
    for (Container* camera : {a, b, c}) {
        EXPECT_EQ(camera->getParam(ParamName::HasRecorded, false), "1");
        EXPECT_EQ(camera->getParam(ParamName::TransportProtocol, false), "TCP");
        EXPECT_EQ(camera->getParam(ParamName::IsCamera, false), "1");
        EXPECT_EQ(camera->getParam(ParamName::IsRecording, false), "1");
    }
    ASSERT_EQ(a->getChildCount(), 1);
    EXPECT_EQ(a->getChild(0)->getParam(ParamName::Id, false), "5");
    EXPECT_EQ(a->getChild(0)->getParam(ParamName::Name, false), "Stream");
    EXPECT_FALSE(a->getChild(0)->hasParam(ParamName::Address, false));
    EXPECT_EQ(recorder->findNamedChild(QVLib::ContainerType::Cameras), list.get());

    // An empty list removes every camera, without a report.
    touched.clear();
    AutoContainer empty = Container::create();
    server.mergeCameras(empty.get(), [&](Container* camera) { touched.push_back(camera); });
    EXPECT_EQ(recorder->getChildCount(), 0);
    EXPECT_TRUE(touched.empty());
}

TEST_F(RecorderRequests, ALargeCameraListMergesByIdAndIsCutAtTheBound) {
    // The viewer holds every other camera of the list and two the recorder
    // no longer lists, in reverse order: each keeps its Container and place.
    const int listed = QVMIServer::kMaxRecorderCameras + 50;
    std::vector<AutoContainer> held;
    for (int id = listed; id >= 1; id -= 2)
        held.emplace_back(addCamera(recorder.get(), std::to_string(id), "old"));
    Container* goneFirst = addCamera(recorder.get(), "-1", "gone");
    Container* goneLast = addCamera(recorder.get(), "-2", "gone");
    const AutoContainer keepGone(goneFirst);
    AutoContainer list = Container::create();
    for (int id = 1; id <= listed; ++id)
        addCamera(list.get(), std::to_string(id), "new " + std::to_string(id));

    int touched = 0;
    server.mergeCameras(list.get(), [&](Container*) { ++touched; });

    // Only the first cameras of the list count; those held beyond them go.
    EXPECT_EQ(list->getChildCount(), QVMIServer::kMaxRecorderCameras);
    ASSERT_EQ(recorder->getChildCount(), QVMIServer::kMaxRecorderCameras);
    int at = 0;
    for (const AutoContainer& camera : held) {
        const int id = std::stoi(camera->getParam(ParamName::Id, false));
        if (id > QVMIServer::kMaxRecorderCameras) {
            EXPECT_EQ(recorder->indexOfChild(camera.get()), -1) << id;
            continue;
        }
        ASSERT_EQ(recorder->getChild(at), camera.get()) << id;
        EXPECT_EQ(camera->getParam(ParamName::Name, false), "new " + std::to_string(id));
        ++at;
    }
    EXPECT_EQ(touched, QVMIServer::kMaxRecorderCameras - at);
    for (int i = at; i < recorder->getChildCount(); ++i)
        EXPECT_EQ(recorder->getChild(i)->getParam(ParamName::Id, false), std::to_string(2 * (i - at) + 1));
    EXPECT_EQ(recorder->indexOfChild(goneLast), -1);
    EXPECT_EQ(recorder->indexOfChild(goneFirst), -1);
    EXPECT_EQ(goneFirst->getParent(), nullptr) << "a removed camera keeps a link to the recorder";
}

TEST_F(RecorderRequests, MapMergeKeepsPicturesAndPlacesOfKnownMaps) {
    Container* oldMaps = recorder->getNamedChild(QVLib::ContainerType::Maps);
    Container* floor = addCamera(oldMaps, "1", "Floor");
    floor->setSample(QVLib::VideoSample::createBuiltinJpeg80x60());
    floor->setParam(ParamName::X, "10");
    floor->setParam(ParamName::Y, "20");
    addCamera(oldMaps, "2", "Dropped");

    AutoContainer list = Container::create();
    Container* floorAgain = addCamera(list.get(), "1", "Floor");
    floorAgain->setParam(ParamName::X, "99");
    floorAgain->setParam(ParamName::Z, "3");
    Container* yard = addCamera(list.get(), "5", "Yard");
    yard->setParam(ParamName::X, "7");

    server.mergeMapInfo(list.get());
    Container* maps = recorder->findNamedChild(QVLib::ContainerType::Maps);
    ASSERT_EQ(maps, list.get());
    ASSERT_EQ(maps->getChildCount(), 2);
    EXPECT_TRUE(floorAgain->getSample());
    EXPECT_EQ(floorAgain->getParam(ParamName::X, false), "10");
    EXPECT_EQ(floorAgain->getParam(ParamName::Y, false), "20");
    EXPECT_EQ(floorAgain->getParam(ParamName::Z, false), "3");
    EXPECT_FALSE(yard->getSample());
    EXPECT_EQ(yard->getParam(ParamName::X, false), "7");
    EXPECT_FALSE(yard->hasParam(ParamName::Y, false));
}

}  // namespace
}  // namespace Bridge
