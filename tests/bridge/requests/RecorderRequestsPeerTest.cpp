// Every request of the factory sent to a running qvrecorder through the
// viewer's own loaders: each reaches the route its number stands for, with
// its method, and answers as that route does; cameras go through the whole
// round of add, list, update, type settings and remove, so bodies are read
// by the recorder and replies by the requests.

#include <gtest/gtest.h>

#include <QTest>
#include <QVariant>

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
    Outcome add(const std::shared_ptr<QVMIAddRequest>& request, const std::string& body) {
        Outcome outcome;
        EXPECT_EQ(request->addBodyWithBlock(body,
                                            [&](QVMIAddRequest&, int id, const OptionalText& text) {
                                                outcome.reported = true;
                                                outcome.success = !text;
                                                outcome.text = text;
                                                outcome.id = id;
                                            }),
                  0);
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
    ASSERT_EQ(server->createAddCameraRequest(nullptr)->addResourceWithBlock(
                  camera.get(),
                  [&](QVMIAddRequest&, int id, const OptionalText& text) {
                      added.reported = true;
                      added.success = !text;
                      added.text = text;
                      added.id = id;
                  }),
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

}  // namespace
}  // namespace Bridge
