// The recorder requests and their factory against loaders that the test
// answers: what each request sends, how it reads each kind of reply, and that
// it reports once to the right receiver.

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

struct Heard {
    int done = 0;
    int failed = 0;
    int id = 0;
    OptionalText text;
    AutoContainer list;
};

class ListDelegate final : public QVMIListRequestDelegate {
  public:
    void OnListRequestDone(QVMIListRequest&, Container* list) override {
        ++heard.done;
        heard.list = list;
    }
    void OnListRequestFailed(QVMIListRequest&, const OptionalText& text) override {
        ++heard.failed;
        heard.text = text;
    }
    Heard heard;
};

class AddDelegate final : public QVMIAddRequestDelegate {
  public:
    void OnAddRequestDone(QVMIAddRequest&, int id) override {
        ++heard.done;
        heard.id = id;
    }
    void OnAddRequestFailed(QVMIAddRequest&, const OptionalText& text) override {
        ++heard.failed;
        heard.text = text;
    }
    Heard heard;
};

class UpdateDelegate final : public QVMIUpdateRequestDelegate {
  public:
    void OnUpdateRequestDone(QVMIUpdateRequest&) override { ++heard.done; }
    void OnUpdateRequestFailed(QVMIUpdateRequest&, const OptionalText& text) override {
        ++heard.failed;
        heard.text = text;
    }
    Heard heard;
};

class RemoveDelegate final : public QVMIRemoveRequestDelegate {
  public:
    void OnRemoveRequestDone(QVMIRemoveRequest&, int id) override {
        ++heard.done;
        heard.id = id;
    }
    void OnRemoveRequestFailed(QVMIRemoveRequest&, const OptionalText& text) override {
        ++heard.failed;
        heard.text = text;
    }
    Heard heard;
};

class TypesDelegate final : public QVMIListCameraTypesRequestDelegate,
                            public QVMIGetCameraTypeRequestDelegate,
                            public QVMIGetCameraInstanceTypeRequestDelegate {
  public:
    void listTypesDone(QVMIListCameraTypesRequest&, const QVariant& types) override {
        ++done;
        typeCount = static_cast<int>(types.toList().size());
    }
    void listTypesByBrands(QVMIListCameraTypesRequest&, const std::vector<uint8_t>& reply) override {
        ++brands;
        raw = reply;
    }
    void listTypesFailed(QVMIListCameraTypesRequest&, const OptionalText& error) override {
        ++failed;
        text = error;
    }
    void getCameraTypeDone(QVMIGetCameraTypeRequest&, const QVLib::CapabilityList& settings) override {
        ++done;
        settingCount = settings.getCount();
    }
    void getCameraTypeFailed(QVMIGetCameraTypeRequest&, const OptionalText& error) override {
        ++failed;
        text = error;
    }
    void getCameraInstanceTypeDone(QVMIGetCameraInstanceTypeRequest&,
                                   const QVLib::CapabilityList& s) override {
        ++done;
        settingCount = s.getCount();
    }
    void getCameraInstanceTypeFailed(QVMIGetCameraInstanceTypeRequest&, const OptionalText& error) override {
        ++failed;
        text = error;
    }
    int done = 0, brands = 0, failed = 0, typeCount = -1, settingCount = -1;
    std::vector<uint8_t> raw;
    OptionalText text;
};

// A recorder as the viewer holds it.
AutoContainer makeRecorder() {
    AutoContainer recorder = Container::create();
    recorder->setApi(QVLib::VelmoraNvrApi::getInstance());
    recorder->setParam(ParamName::Protocol, "http");
    recorder->setParam(ParamName::Address, "10.0.0.5");
    recorder->setParamInt(ParamName::Port, 47127);
    recorder->setParam(ParamName::UserName, "admin");
    recorder->setParam(ParamName::Password, "s3cret");
    return recorder;
}

class RecorderRequests : public ::testing::Test {
  protected:
    // A request still in flight and its loader hold each other; the test's
    // network lets the loaders go (no callback is pending by then).
    void TearDown() override {
        for (const auto& loader : loaders->made) loader->clearDelegate();
    }

    const std::string base = "http://10.0.0.5:47127/qvnvr/";
    AutoContainer recorder = makeRecorder();
    std::shared_ptr<FakeLoaderFactory> loaders = std::make_shared<FakeLoaderFactory>();
    QVMHServer server{recorder.get(), loaders};
};

TEST_F(RecorderRequests, FactoriesSendTheirRowsMethodUrlAndBody) {
    AutoContainer camera = Container::create();
    camera->setParam(ParamName::Id, "7");
    camera->setParam(ParamName::Name, "Gate");
    // A job's picture: the job's Id comes from the parent ("{p1}").
    AutoContainer job = Container::create(recorder.get());
    job->setParam(ParamName::Id, "3");
    AutoContainer picture = Container::create(job.get());
    picture->setParam(ParamName::Id, "12");
    recorder->setParam(ParamName::StartTime, "2024-01-02T03:04:05Z");

    struct Case {
        std::string what;
        std::function<int()> start;
        std::string method;
        std::string url;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {"remove camera 7", [&] { return server.createRemoveCameraRequest(nullptr)->removeResource(7); },
         "DELETE", base + "devices/7", std::nullopt},
        {"update camera",
         [&] { return server.createUpdateCameraRequest(nullptr)->updateResource(camera.get()); }, "PUT",
         base + "devices/7", QVLib::VelmoraNvrApi::containerToJson(camera.get(), false)},
        {"add camera", [&] { return server.createAddCameraRequest(nullptr)->addResource(camera.get()); },
         "POST", base + "devices", QVLib::VelmoraNvrApi::containerToJson(camera.get(), false)},
        {"list cameras", [&] { return server.createListCamerasRequest(nullptr)->listResources(); }, "GET",
         base + "devices", std::nullopt},
        {"space used", [&] { return server.createGetSpaceUsedRequest()->getResourceWithBlock(nullptr); },
         "GET", base + "space/used/all?start=2024-01-02T03%3A04%3A05Z", std::nullopt},
        {"motion search picture",
         [&] {
             return server.createGetMotionSearchImageRequest()->getResourceWithContainer(picture.get(),
                                                                                         nullptr);
         },
         "GET", base + "analytics/search/3?image=12", std::nullopt},
        {"type list", [&] { return server.createListCameraTypesRequest(nullptr)->listCameraTypes(); }, "GET",
         base + "cameratypes/types?v=2", std::nullopt},
        {"type list as a get",
         [&] { return server.createListCameraTypesRequest2()->getResourceWithBlock(nullptr); }, "GET",
         base + "cameratypes/types?v=2", std::nullopt},
        // A type name is one path segment, whatever it holds.
        {"one type", [&] { return server.createGetCameraTypeRequest(nullptr)->getCameraType("Acme Cam/2"); },
         "GET", base + "cameratypes/types/Acme%20Cam%2F2", std::nullopt},
        {"instance type",
         [&] { return server.createGetCameraInstanceTypeRequest(nullptr)->getCameraInstanceType(42); }, "GET",
         base + "cameratypes/cameras/42", std::nullopt},
        {"mail test",
         [&] { return server.createMailTestRequest(nullptr)->updateResourceWithBody(camera.get(), "{}"); },
         "POST", base + "mail/test", "{}"},
        {"map picture",
         [&] {
             return server.createUpdateMapImageRequest(nullptr)->updateResourceWithBody(
                 camera.get(), "", {0xFF, 0xD8}, nullptr);
         },
         "PUT", base + "map/image/7", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = loaders->made.size();
        ASSERT_EQ(c.start(), 0);
        ASSERT_EQ(loaders->made.size(), before + 1);
        const auto loader = loaders->last();
        EXPECT_EQ(loader->httpMethod().value_or(""), c.method);
        EXPECT_EQ(loader->stringRequest(), c.url);
        EXPECT_EQ(loader->bodyString(), c.body);
        EXPECT_EQ(loader->connects, 1);
        EXPECT_EQ(loaders->credentials.back().user, "admin");
        EXPECT_EQ(loaders->credentials.back().passw, "s3cret");
    }
    EXPECT_EQ(loaders->last()->bodyData(), (std::vector<uint8_t>{0xFF, 0xD8}));
}

TEST_F(RecorderRequests, BodiesAreSentAsGivenNeverFilledAsTemplates) {
    // A camera named "{12}" must not pull the recorder's password into the body.
    AutoContainer camera = Container::create();
    camera->setParam(ParamName::Name, "{12}");
    ASSERT_EQ(server.createAddCameraRequest(nullptr)->addResource(camera.get()), 0);
    const std::string body = loaders->last()->bodyString().value_or("");
    EXPECT_NE(body.find("{12}"), std::string::npos) << body;
    EXPECT_EQ(body.find("s3cret"), std::string::npos) << body;

    ASSERT_EQ(server.createAddUserRequest(nullptr)->addBodyWithBlock(R"({"Name":"{3}"})", nullptr), 0);
    EXPECT_EQ(loaders->last()->bodyString(), R"({"Name":"{3}"})");
}

TEST_F(RecorderRequests, ASecondStartIsRefusedAndAFinishedRequestCannotStartAgain) {
    auto request = server.createListSchedulesRequest(nullptr);
    std::vector<OptionalText> heard;
    const ListBlock block = [&](QVMIListRequest&, const OptionalText& text, Container*) {
        heard.push_back(text);
    };
    ASSERT_EQ(request->listResourcesWithBlock(block), 0);
    EXPECT_EQ(request->listResourcesWithBlock(block), -1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], "reentry to listResources.");
    EXPECT_EQ(loaders->made.size(), 1u);

    // The first operation goes on and reports.
    answer(*loaders->last(), "[]");
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1], std::nullopt);
    EXPECT_TRUE(request->isClosed());
    EXPECT_FALSE(loaders->last()->hasDelegate());

    EXPECT_EQ(request->listResourcesWithBlock(block), -2);
    EXPECT_EQ(heard.back(), "missing api");

    // The get request names its reentry the same way on both sides.
    auto get = server.createGetSystemInfoRequest();
    OptionalText getText;
    ASSERT_EQ(get->getResourceWithBlock(nullptr), 0);
    EXPECT_EQ(get->getResourceWithBlock([&](QVMIGetRequest&, const OptionalText& t, const QVariant*,
                                            const std::vector<uint8_t>*) { getText = t; }),
              -1);
    EXPECT_EQ(getText, "reentry to getResourceWithBlock");
}

TEST_F(RecorderRequests, ANumberMissingFromTheDescriptionIsNotSent) {
    QVLib::Testing::FakeApi api(2, "Other | Recorder");
    AutoContainer other = Container::create();
    other->setApi(&api);
    QVMHServer otherServer(other.get(), loaders);
    OptionalText text;
    EXPECT_EQ(otherServer.createRemoveUserRequest(nullptr)->removeResourceWithBlock(
                  3, [&](QVMIRemoveRequest&, const OptionalText& t) { text = t; }),
              -3);
    EXPECT_EQ(text, "missing request");
    EXPECT_EQ(otherServer.createListCameraTypesRequest(nullptr)->listCameraTypes(), -3);
    EXPECT_TRUE(loaders->made.empty());

    AutoContainer bare = Container::create();
    EXPECT_THROW(QVMHServer(bare.get(), loaders), std::logic_error);
    EXPECT_THROW(QVMHRemoveRequest(bare.get(), loaders, nullptr, 135), std::logic_error);
    EXPECT_THROW(QVMHGetCameraTypeRequest(bare.get(), loaders, nullptr), std::logic_error);
}

TEST_F(RecorderRequests, ListRepliesNeedExactlyTheJsonContentTypeAndAnArray) {
    struct Case {
        std::string contentType;
        std::string body;
        OptionalText blockText;
        OptionalText delegateText;
        int children;  // -1: no list
    };
    const Case cases[] = {
        {"application/json", "[]", std::nullopt, std::nullopt, 0},
        {"application/json", R"([{"Id":"1"},{"Id":"2"}])", std::nullopt, std::nullopt, 2},
        {"text/html", "[]", QVMHListRequest::kServerError, QVMHListRequest::kServerError, -1},
        {"application/json; charset=utf-8", "[]", QVMHListRequest::kServerError,
         QVMHListRequest::kServerError, -1},
        {"application/json", R"({"Id":"1"})", "Invalid response", std::nullopt, -1},
        {"application/json", "[1,", "Invalid response", ReplyFields::parserErrorText(2), -1},
        // Replies without members are no empty list: a recorder that answers
        // so must not empty the viewer's camera list.
        {"application/json", "{}", "Invalid response", std::nullopt, -1},
        {"application/json", " null", "Invalid response", std::nullopt, -1},
        {"application/json", "0", "Invalid response", std::nullopt, -1},
        {"application/json", R"("[]")", "Invalid response", std::nullopt, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType + " " + c.body);
        // Through a callback...
        OptionalText text = "unset";
        int children = -1;
        ASSERT_EQ(server.createListUsersRequest(nullptr)->listResourcesWithBlock(
                      [&](QVMIListRequest&, const OptionalText& t, Container* list) {
                          text = t;
                          children = list ? list->getChildCount() : -1;
                      }),
                  0);
        answer(*loaders->last(), c.body, c.contentType);
        EXPECT_EQ(text, c.blockText);
        EXPECT_EQ(children, c.children);

        // ...and through the delegate.
        auto delegate = std::make_shared<ListDelegate>();
        ASSERT_EQ(server.createListUsersRequest(delegate)->listResources(), 0);
        answer(*loaders->last(), c.body, c.contentType);
        EXPECT_EQ(delegate->heard.done + delegate->heard.failed, 1);
        if (c.children >= 0) {
            ASSERT_TRUE(delegate->heard.list);
            EXPECT_EQ(delegate->heard.list->getChildCount(), c.children);
        } else {
            EXPECT_EQ(delegate->heard.text, c.delegateText);
        }
    }
}

TEST_F(RecorderRequests, ListElementsBecomeContainersOfKnownKeys) {
    AutoContainer list = Container::create();
    auto delegate = std::make_shared<ListDelegate>();
    ASSERT_EQ(server.createListMapInfoRequest(delegate)->listResources(), 0);
    answer(
        *loaders->last(),
        R"([{"Id":"4","Name":"Lobby","NotAKey":"x","Extra":{"a":"b"},"children":[{"Id":"1","id":"9"}]},5])");
    ASSERT_TRUE(delegate->heard.list);
    Container* listed = delegate->heard.list.get();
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
        std::string body;
        int id;
        OptionalText blockText;
        OptionalText delegateText;
        bool done;
    };
    const Case adds[] = {
        {R"({"success":"true","id":"12"})", 12, std::nullopt, std::nullopt, true},
        {R"({"success":true,"id":"-3x"})", -3, std::nullopt, std::nullopt, true},
        {R"({"success":"false","message":"Name taken"})", 0, "Name taken", "Name taken", false},
        // A refusal without a message is never a callback without a text.
        {R"({"success":"false"})", 0, QVMHAddRequest::kNotAdded, std::nullopt, false},
        {R"([{"success":"true"}])", 0, "Invalid response", std::nullopt, false},
    };
    for (const Case& c : adds) {
        SCOPED_TRACE(c.body);
        int id = -99;
        OptionalText text = "unset";
        ASSERT_EQ(server.createAddScheduleRequest(nullptr)->addBodyWithBlock(
                      "{}",
                      [&](QVMIAddRequest&, int i, const OptionalText& t) {
                          id = i;
                          text = t;
                      }),
                  0);
        answer(*loaders->last(), c.body);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(text, c.blockText);

        auto delegate = std::make_shared<AddDelegate>();
        ASSERT_EQ(server.createAddScheduleRequest(delegate)->addBodyWithBlock("{}", nullptr), 0);
        answer(*loaders->last(), c.body);
        EXPECT_EQ(delegate->heard.done, c.done ? 1 : 0);
        EXPECT_EQ(delegate->heard.failed, c.done ? 0 : 1);
        if (c.done) {
            EXPECT_EQ(delegate->heard.id, c.id);
        }
        if (!c.done) {
            EXPECT_EQ(delegate->heard.text, c.delegateText);
        }
    }

    // Without a message, update and remove give texts of their own.
    OptionalText updateText, removeText;
    server.createUpdateUserRequest(nullptr)->updateResourceWithBlock(
        recorder.get(), [&](QVMIUpdateRequest&, const OptionalText& t) { updateText = t; });
    answer(*loaders->last(), R"({"success":"false"})");
    server.createRemoveUserRequest(nullptr)->removeResourceWithBlock(
        2, [&](QVMIRemoveRequest&, const OptionalText& t) { removeText = t; });
    answer(*loaders->last(), R"({"success":"0"})");
    EXPECT_EQ(updateText, "Could not update resource");
    EXPECT_EQ(removeText, "Could not remove the resource");

    auto removed = std::make_shared<RemoveDelegate>();
    server.createRemoveMapInfoRequest(removed)->removeResource(5);
    answer(*loaders->last(), R"({"success":"yes","id":"5"})");
    EXPECT_EQ(removed->heard.done, 1);
    EXPECT_EQ(removed->heard.id, -1);

    auto updated = std::make_shared<UpdateDelegate>();
    server.createUpdateStorageRequest(updated)->updateResource(recorder.get());
    answer(*loaders->last(), R"({"success":"True"})");
    EXPECT_EQ(updated->heard.done, 1);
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
        OptionalText text = "unset";
        bool gotValue = false;
        std::string got;
        server.createGetSystemLogRequest()->getResourceWithBlock([&](QVMIGetRequest&, const OptionalText& t,
                                                                     const QVariant* value,
                                                                     const std::vector<uint8_t>* raw) {
            text = t;
            gotValue = value != nullptr;
            if (raw) got.assign(raw->begin(), raw->end());
        });
        answer(*loaders->last(), c.body);
        EXPECT_EQ(gotValue, c.success);
        // A failure is never a callback without a text.
        EXPECT_EQ(text.has_value(), !c.success);
        EXPECT_EQ(got, c.body);
    }

    // A camera's motion areas are "{}" when it has none: an answer there.
    bool answered = false;
    server.createGetMotionPolygonsRequest()->getResourceWithBlock(
        [&](QVMIGetRequest&, const OptionalText& t, const QVariant* value, const std::vector<uint8_t>*) {
            answered = !t && value && value->typeId() == QMetaType::QVariantMap && value->toMap().isEmpty();
        });
    answer(*loaders->last(), "{}");
    EXPECT_TRUE(answered);

    // A transport failure carries the bytes received so far.
    OptionalText text;
    std::string got;
    server.createGetFtpHistoryRequest()->getResourceWithBlock(
        [&](QVMIGetRequest&, const OptionalText& t, const QVariant*, const std::vector<uint8_t>* raw) {
            text = t;
            if (raw) got.assign(raw->begin(), raw->end());
        });
    loaders->last()->receive(bytes("partial"));
    loaders->last()->fail();
    EXPECT_TRUE(text.has_value());
    EXPECT_EQ(got, "partial");
}

TEST_F(RecorderRequests, OnlyTheCallbackHearsWhenBothAreGivenAndCloseCancels) {
    auto delegate = std::make_shared<AddDelegate>();
    int calls = 0;
    auto request = server.createAddUserRequest(delegate);
    request->addBodyWithBlock("{}", [&](QVMIAddRequest&, int, const OptionalText&) { ++calls; });
    answer(*loaders->last(), R"({"success":"true","id":"3"})");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(delegate->heard.done + delegate->heard.failed, 0);

    // Closed in flight: the callback hears the cancel text once, the delegate
    // nothing, the loader is cancelled and a later reply reaches nobody.
    struct Cancel {
        std::string what;
        std::function<int(OptionalText&, int&)> start;
        std::function<void()> close;
        std::string text;
    };
    std::shared_ptr<QVMIAddRequest> add;
    std::shared_ptr<QVMIListRequest> list;
    std::shared_ptr<QVMIGetRequest> get;
    std::shared_ptr<QVMIRemoveRequest> remove;
    const Cancel cancels[] = {
        {"add",
         [&](OptionalText& t, int& n) {
             add = server.createAddUserRequest(delegate);
             return add->addBodyWithBlock("{}",
                                          [&](QVMIAddRequest&, int, const OptionalText& x) { t = x, ++n; });
         },
         [&] { add->close(); }, "request cancelled"},
        {"list",
         [&](OptionalText& t, int& n) {
             list = server.createListUsersRequest(nullptr);
             return list->listResourcesWithBlock([&](QVMIListRequest&, const OptionalText& x, Container*) {
                 t = x;
                 ++n;
             });
         },
         [&] { list->close(); }, "Operation Cancelled"},
        {"get",
         [&](OptionalText& t, int& n) {
             get = server.createGetMailAccountRequest();
             return get->getResourceWithBlock(
                 [&](QVMIGetRequest&, const OptionalText& x, const QVariant*, const std::vector<uint8_t>*) {
                     t = x;
                     ++n;
                 });
         },
         [&] { get->close(); }, "Cancelled"},
        {"remove",
         [&](OptionalText& t, int& n) {
             remove = server.createDeleteMotionSearchRequest();
             return remove->removeResourceWithBlock(4, [&](QVMIRemoveRequest&, const OptionalText& x) {
                 t = x;
                 ++n;
             });
         },
         [&] { remove->close(); }, "request cancelled"},
    };
    for (const Cancel& c : cancels) {
        SCOPED_TRACE(c.what);
        OptionalText text;
        int heard = 0;
        ASSERT_EQ(c.start(text, heard), 0);
        const auto loader = loaders->last();
        c.close();
        EXPECT_EQ(heard, 1);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(loader->cancels, 1);
        EXPECT_FALSE(loader->hasDelegate());
        answer(*loader, R"({"success":"true"})");
        EXPECT_EQ(heard, 1);
    }
    EXPECT_EQ(delegate->heard.done + delegate->heard.failed, 0);
}

TEST_F(RecorderRequests, ARequestDroppedByItsCallerStillReports) {
    int calls = 0;
    server.createListStoragesRequest(nullptr)->listResourcesWithBlock(
        [&](QVMIListRequest&, const OptionalText&, Container*) { ++calls; });
    // The caller kept no reference: the loader holds the request.
    answer(*loaders->last(), "[]");
    EXPECT_EQ(calls, 1);

    QVariantMap notAnObject;
    int id = -1;
    OptionalText text;
    EXPECT_EQ(server.createAddPairingCodeRequest(nullptr)->addDictionaryWithBlock(
                  QVariant(QStringLiteral("plain")),
                  [&](QVMIAddRequest&, int i, const OptionalText& t) {
                      id = i;
                      text = t;
                  }),
              -10);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(text, QVMHAddRequest::kCannotConvert);
    notAnObject.insert(QStringLiteral("Code"), QStringLiteral("12 34"));
    ASSERT_EQ(server.createAddPairingCodeRequest(nullptr)->addDictionaryWithBlock(notAnObject, nullptr), 0);
    EXPECT_EQ(loaders->last()->bodyString(), R"({"Code":"12 34"})");
}

TEST_F(RecorderRequests, CameraTypeRepliesChooseTheirForm) {
    struct Case {
        std::string body;
        int done, brands, failed;
        OptionalText text;
    };
    const Case cases[] = {
        {R"({"ver":"2","brands":[{"name":"Acme"}]})", 0, 1, 0, std::nullopt},
        {R"({"ver":"1"})", 0, 0, 1, std::nullopt},
        {R"({"types":[{"name":"a"},{"name":"b"}]})", 1, 0, 0, std::nullopt},
        {R"([1])", 0, 0, 1, std::nullopt},
        {R"({"ver":)", 0, 0, 1, ReplyFields::parserErrorText(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto delegate = std::make_shared<TypesDelegate>();
        ASSERT_EQ(server.createListCameraTypesRequest(delegate)->listCameraTypes(), 0);
        answer(*loaders->last(), c.body);
        EXPECT_EQ(delegate->done, c.done);
        EXPECT_EQ(delegate->brands, c.brands);
        EXPECT_EQ(delegate->failed, c.failed);
        if (c.brands) {
            EXPECT_EQ(delegate->raw, bytes(c.body));
        }
        if (c.done) {
            EXPECT_EQ(delegate->typeCount, 2);
        }
        if (c.failed) {
            EXPECT_EQ(delegate->text, c.text);
        }
    }

    auto delegate = std::make_shared<TypesDelegate>();
    auto list = server.createListCameraTypesRequest(delegate);
    ASSERT_EQ(list->listCameraTypes(), 0);
    EXPECT_EQ(list->listCameraTypes(), -1);
    EXPECT_EQ(loaders->made.size(), std::size(cases) + 1);
    loaders->last()->fail();
    EXPECT_EQ(delegate->failed, 1);
    EXPECT_TRUE(delegate->text.has_value());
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
        auto byType = std::make_shared<TypesDelegate>();
        ASSERT_EQ(server.createGetCameraTypeRequest(byType)->getCameraType("Acme.One"), 0);
        answer(*loaders->last(), c.body);
        auto byCamera = std::make_shared<TypesDelegate>();
        ASSERT_EQ(server.createGetCameraInstanceTypeRequest(byCamera)->getCameraInstanceType(3), 0);
        answer(*loaders->last(), c.body);
        for (const auto& delegate : {byType, byCamera}) {
            if (c.settings < 0) {
                EXPECT_EQ(delegate->failed, 1);
                EXPECT_EQ(delegate->text, std::nullopt);
            } else {
                EXPECT_EQ(delegate->done, 1);
                EXPECT_EQ(delegate->settingCount, c.settings);
            }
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
