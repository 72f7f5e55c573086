// The viewer's ICE client against a recorder service running in the process:
// the viewer's channel (made by its manager) and the recorder's libnice
// channel exchange their descriptions, libnice selects a pair over the
// loopback, and a loader on the channel's HTTP channel fetches the system
// record through the recorder's real request handling; its body is the one
// the same service sends over TCP.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "QVLib/Util/StringUtils.h"
#include "api/HttpRecorderApi.h"
#include "app/service/NVRService.h"
#include "app/service/RecorderRuntime.h"
#include "dormant/cloud/viewer/ice/QVObjCICEClientChannel.h"
#include "dormant/cloud/viewer/ice/QVObjCIceUrlLoader.h"
#include "dormant/ice/http/HttpManager.h"
#include "dormant/ice/nice/NiceChannel.h"
#include "support/TcpClient.h"
#include "support/Wait.h"

namespace Viewer {
namespace {

namespace fs = std::filesystem;
namespace ICE = QVLib::Network::ICE;
constexpr int kWaitMs = 60000;

// The recorder's side: its description arrives on the service's thread.
struct RecorderOwner : ICE::ICEChannelDelegate {
    std::mutex mutex;
    std::string sdp;
    void onStunComplete(std::shared_ptr<ICE::IIceChannelSender>, const std::string& text) override {
        std::lock_guard lock(mutex);
        sdp = text;
    }
    void onPairSelected(std::shared_ptr<ICE::IIceChannelSender>) override {}
    void onICEConnectionLost(std::shared_ptr<ICE::IIceChannelSender>) override {}
    std::string get() {
        std::lock_guard lock(mutex);
        return sdp;
    }
};

struct Heard : QVObjCICEClientChannelDelegate {
    std::string sdp;
    int holePunched = 0;
    void onStunComplete(QVObjCICEClientChannel&, const std::string& text) override { sdp = text; }
    void onHolePunchingComplete(QVObjCICEClientChannel&) override { ++holePunched; }
    void onICEConnectionLost(QVObjCICEClientChannel&) override {}
};

struct Outcome : Bridge::QVUrlLoaderCallback {
    int completes = 0;
    std::vector<Bridge::LoaderError> failures;
    void urlLoaderComplete(Bridge::QVIObjCUrlLoader&) override { ++completes; }
    void urlLoaderDidFailWithError(Bridge::QVIObjCUrlLoader&, const Bridge::LoaderError& error) override {
        failures.push_back(error);
    }
};

struct Service {
    explicit Service(const std::string& name) {
        base = fs::temp_directory_path() / ("qv-ice-client-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(base);
        fs::create_directories(base / "qv_storage" / "qvdb");
        QVLib::NVRServiceParams params;
        params.configPath = (base / "qv_storage" / "qvnvr.config").string();
        params.databaseFolder = (base / "qv_storage" / "qvdb").string();
        params.storageFolder = (base / "qv_storage").string();
        params.tlsFolder = (base / "ssl").string() + "/";
        params.applicationName = "IceClientTest";
        params.systemPickedPorts = true;
        params.handleSignals = false;
        std::promise<void> started;
        thread = std::thread([&] {
            service = QVLib::NVRService::create(params);
            started.set_value();
            service->run();
        });
        started.get_future().wait();
    }
    ~Service() {
        service->stop();
        thread.join();
        service.reset();
        fs::remove_all(base);
    }
    std::string authorization() const {
        const std::string pair = ":" + service->getLocalAccessToken();
        return "Basic " + QVLib::base64Encode(pair.data(), pair.size());
    }
    fs::path base;
    std::shared_ptr<QVLib::NVRService> service;
    std::thread thread;
};

TEST(IceClientPeer, ALoaderFetchesTheSystemRecordOverALibnicePair) {
    Service recorder("system");
    const std::shared_ptr<boost::asio::io_context> serviceIo = recorder.service->runtime().io;
    const uint16_t port = recorder.service->httpPort();

    // The recorder's libnice side, answering through its request handling.
    auto recorderOwner = std::make_shared<RecorderOwner>();
    auto recorderThread = std::make_unique<ICE::NiceServerThread>(serviceIo, recorderOwner, "", 0, true);
    auto recorderChannel = recorderThread->createChannel();
    auto http = std::make_shared<ICE::HttpManager>(serviceIo, recorderChannel,
                                                   recorder.service->requestHandler().get());
    recorderChannel->setDelegate(http);

    // The viewer's side, its libnice results arriving on the same service
    // thread as in the viewer with its embedded recorder. The STUN server
    // answers nothing; host candidates do on the loopback.
    auto clients = QVManager::create({});
    auto manager =
        QVObjCICEClientManager::create("127.0.0.1", 9, clients, {serviceIo, QVLib::defaultClock()});
    auto heard = std::make_shared<Heard>();
    ASSERT_EQ(manager->createChannel("recorder-1", 0, nullptr, heard), 0);
    const auto channel = manager->getIceChannelForRecorderId("recorder-1");

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !heard->sdp.empty() && !recorderOwner->get().empty(); }, kWaitMs));
    ASSERT_EQ(recorderChannel->setRemoteSdp(recorderChannel->getLocalSdpId(), heard->sdp), 0);
    // The recorder's answer comes back with the challenge it was given.
    channel->setServerSdp(recorderOwner->get(), channel->clientChallenge());
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard->holePunched == 1; }, kWaitMs));
    const auto httpChannel = manager->getHttpChannelForRecorderId("recorder-1");
    ASSERT_TRUE(httpChannel);
    EXPECT_EQ(channel->state(), QVObjCICEClientChannel::kConnected);

    auto outcome = std::make_shared<Outcome>();
    auto loader = QVObjCIceUrlLoader::create(outcome, 1, nullptr, httpChannel);
    loader->setStringRequest("http://127.0.0.1:" + std::to_string(port) + "/qvnvr/system/system");
    loader->setHeaders(Bridge::HeaderMap{{"Authorization", recorder.authorization()}});
    ASSERT_EQ(loader->connect(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->completes + outcome->failures.size() > 0; }, kWaitMs));
    ASSERT_TRUE(outcome->failures.empty()) << outcome->failures[0].description;
    EXPECT_EQ(outcome->completes, 1);
    EXPECT_EQ(loader->responseStatusCode(), 200);
    const std::string body(loader->totalData().begin(), loader->totalData().end());

    QVTest::TcpClient tcp(port, 10000);
    ASSERT_TRUE(tcp.connected);
    ASSERT_TRUE(tcp.write("GET /qvnvr/system/system HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: " + recorder.authorization() +
                          "\r\nConnection: close\r\n\r\n"));
    const std::optional<std::string> response = tcp.readToEnd();
    ASSERT_TRUE(response);
    ASSERT_EQ(response->rfind("HTTP/1.1 200", 0), 0u) << *response;
    EXPECT_EQ(body, response->substr(response->find("\r\n\r\n") + 4));
    EXPECT_NE(body.find('{'), std::string::npos) << body;

    loader.reset();
    manager.reset();
    recorderThread->removeChannel(recorderChannel);
    recorderThread.reset();
}

}  // namespace
}  // namespace Viewer
