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

#include <atomic>
#include <cerrno>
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
#include "viewer/cloud/ice/QVObjCICEClientChannel.h"
#include "viewer/cloud/ice/QVObjCIceUrlLoader.h"
#include "server/icehttp/HttpManager.h"
#include "QVLib/Network/ICE/Nice/NiceChannel.h"
#include "bridge/loaders/QVUrlLoaderStream.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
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

// The recorder's libnice side answering through its request handling, and
// the viewer's channel made by its manager, joined over the loopback.
struct Tunnel {
    explicit Tunnel(Service& recorder) {
        const std::shared_ptr<boost::asio::io_context> serviceIo = recorder.service->runtime().io;
        recorderOwner = std::make_shared<RecorderOwner>();
        recorderThread = std::make_unique<ICE::NiceServerThread>(serviceIo, recorderOwner, "", 0, true);
        recorderChannel = recorderThread->createChannel();
        http = std::make_shared<ICE::HttpManager>(serviceIo, recorderChannel,
                                                  recorder.service->requestHandler().get());
        recorderChannel->setDelegate(http);
        // The viewer's libnice results arrive on the same service thread, as
        // in the viewer with its embedded recorder. The STUN server answers
        // nothing; host candidates do on the loopback.
        clients = QVManager::create({});
        manager = QVObjCICEClientManager::create("127.0.0.1", 9, clients,
                                                 {serviceIo, QVLib::makeSystemClock(), nullptr});
        heard = std::make_shared<Heard>();
    }
    ~Tunnel() {
        manager.reset();
        recorderThread->removeChannel(recorderChannel);
        recorderThread.reset();
    }
    // The HTTP channel once libnice has selected a pair; null on failure.
    std::shared_ptr<QVIceHttpChannel> connect() {
        if (manager->createChannel("recorder-1", 0, nullptr, heard) != 0) return nullptr;
        const auto channel = manager->getIceChannelForRecorderId("recorder-1");
        if (!QTest::qWaitFor([&] { return !heard->sdp.empty() && !recorderOwner->get().empty(); }, kWaitMs))
            return nullptr;
        if (recorderChannel->setRemoteSdp(recorderChannel->getLocalSdpId(), heard->sdp) != 0) return nullptr;
        // The recorder's answer comes back with the challenge it was given.
        channel->setServerSdp(recorderOwner->get(), channel->clientChallenge());
        if (!QTest::qWaitFor([&] { return heard->holePunched == 1; }, kWaitMs)) return nullptr;
        EXPECT_EQ(channel->state(), QVObjCICEClientChannel::kConnected);
        return manager->getHttpChannelForRecorderId("recorder-1");
    }

    std::shared_ptr<RecorderOwner> recorderOwner;
    std::unique_ptr<ICE::NiceServerThread> recorderThread;
    std::shared_ptr<ICE::NiceChannel> recorderChannel;
    std::shared_ptr<ICE::HttpManager> http;
    std::shared_ptr<QVManager> clients;
    std::shared_ptr<QVObjCICEClientManager> manager;
    std::shared_ptr<Heard> heard;
};

std::string tcpRequest(const Service& recorder, const std::string& method, const std::string& path,
                       const std::string& body = {}) {
    return method + " " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(recorder.service->httpPort()) +
           "\r\nAuthorization: " + recorder.authorization() +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(IceClientPeer, ALoaderFetchesTheSystemRecordOverALibnicePair) {
    Service recorder("system");
    const uint16_t port = recorder.service->httpPort();
    Tunnel tunnel(recorder);
    const auto httpChannel = tunnel.connect();
    ASSERT_TRUE(httpChannel);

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
    ASSERT_TRUE(tcp.write(tcpRequest(recorder, "GET", "/qvnvr/system/system")));
    const std::optional<std::string> response = tcp.readToEnd();
    ASSERT_TRUE(response);
    ASSERT_EQ(response->rfind("HTTP/1.1 200", 0), 0u) << *response;
    EXPECT_EQ(body, response->substr(response->find("\r\n\r\n") + 4));
    EXPECT_NE(body.find('{'), std::string::npos) << body;
}

struct Samples : Bridge::QVUrlLoaderStreamCallback {
    std::vector<QVLib::AutoVideoSample> got;
    void urlLoaderGotSample(Bridge::QVIObjCUrlLoader&, QVLib::VideoSample* sample) override {
        got.emplace_back(sample);
    }
    void urlLoaderGotError(Bridge::QVIObjCUrlLoader&, int, const char*) override {}
};

std::string bytesOf(const QVLib::AutoVideoSample& sample) {
    const auto* data = reinterpret_cast<const char*>(sample->getData());
    return std::string(data, data + sample->getSize());
}

TEST(IceClientPeer, AStreamerGivesTheSamplesALiveStreamGivesOverTcp) {
    QV_REQUIRE_PEER(
        QVTest::runProgram({QVTest::kPython, QVTest::peerScript("rtsp_gst_camera.py"), "--check"}).exitCode ==
            0,
        "the GStreamer RTSP camera needs python3-gi and the GStreamer plugins");
    const QVTest::PeerProcess camera(
        {QVTest::kPython, QVTest::peerScript("rtsp_gst_camera.py"), "--port", "0"},
        QVTest::PeerPort::Reported);
    ASSERT_GT(camera.port(), 0) << "the RTSP camera did not start";
    Service recorder("stream");
    const uint16_t port = recorder.service->httpPort();

    std::string added;
    {
        QVTest::TcpClient tcp(port, 10000);
        ASSERT_TRUE(tcp.connected);
        ASSERT_TRUE(tcp.write(tcpRequest(recorder, "POST", "/qvnvr/devices",
                                         "{\"DeviceType\": \" IpCamera.rtsp\", \"Name\": \"Yard\", "
                                         "\"StreamUri\": \"rtsp://127.0.0.1:" +
                                             std::to_string(camera.port()) + "/h264\", \"Schedule\": 1}")));
        added = tcp.readToEnd().value_or("");
    }
    const std::size_t idAt = added.find("\"id\": \"");
    ASSERT_NE(idAt, std::string::npos) << added;
    const int cameraId = std::stoi(added.substr(idAt + 7));
    const std::string path = "/qvnvr/video/live/video/" + std::to_string(cameraId);

    Tunnel tunnel(recorder);
    const auto httpChannel = tunnel.connect();
    ASSERT_TRUE(httpChannel);

    // The same live stream over TCP, read on a thread of its own.
    std::mutex tcpMutex;
    std::string tcpBytes;
    std::atomic<bool> stopTcp{false};
    std::thread tcpReader([&] {
        QVTest::TcpClient tcp(port, 500);
        if (!tcp.connected || !tcp.write(tcpRequest(recorder, "GET", path))) return;
        while (!stopTcp) {
            std::string some;
            errno = 0;
            if (!tcp.readSome(some)) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return;
            }
            std::lock_guard lock(tcpMutex);
            tcpBytes += some;
        }
    });

    auto outcome = std::make_shared<Outcome>();
    auto samples = std::make_shared<Samples>();
    auto loader = QVObjCIceUrlLoaderStreamer::create(outcome, samples, 1, nullptr, httpChannel);
    loader->setStringRequest("http://127.0.0.1:" + std::to_string(port) + path);
    loader->setHeaders(Bridge::HeaderMap{{"Authorization", recorder.authorization()}});
    ASSERT_EQ(loader->connect(), 0);
    // Some seconds of a 15 fps camera through the tunnel.
    const bool enough =
        QTest::qWaitFor([&] { return samples->got.size() >= 60 || !outcome->failures.empty(); }, kWaitMs);
    loader->cancel();
    loader->clearDelegate();
    // TCP runs a little longer, so it covers the tunnel's last sample.
    QTest::qWait(500);
    stopTcp = true;
    tcpReader.join();
    ASSERT_TRUE(outcome->failures.empty()) << outcome->failures[0].description;
    ASSERT_TRUE(enough) << samples->got.size() << " samples";
    EXPECT_EQ(loader->responseStatusCode(), 200);

    // The TCP stream's samples, read as the viewer reads a held stream.
    std::vector<QVLib::AutoVideoSample> overTcp;
    {
        const auto* data = reinterpret_cast<const uint8_t*>(tcpBytes.data());
        const int length = static_cast<int>(tcpBytes.size());
        std::string boundary;
        const QVLib::MediaTypePtr type = Bridge::QVUrlLoaderStream::parseHeaders(data, length, boundary);
        ASSERT_TRUE(type);
        int at = static_cast<int>(tcpBytes.find("X-Sign: QVNVR"));
        for (;;) {
            int used = 0;
            QVLib::AutoVideoSample sample =
                Bridge::QVUrlLoaderStream::parseH264Sample(data + at, length - at, used, type.get());
            if (used == 0) break;
            at += used;
            if (sample) overTcp.push_back(sample);
        }
    }
    ASSERT_FALSE(overTcp.empty());

    // The window both streams cover, past the first second of each.
    const auto& tunnelled = samples->got;
    const double from = std::max(tunnelled.front()->getTime(), overTcp.front()->getTime()) + 1.0;
    const double to = std::min(tunnelled.back()->getTime(), overTcp.back()->getTime());
    auto window = [&](const std::vector<QVLib::AutoVideoSample>& all) {
        std::vector<QVLib::AutoVideoSample> in;
        for (const auto& sample : all)
            if (sample->getTime() >= from && sample->getTime() <= to) in.push_back(sample);
        return in;
    };
    const auto a = window(tunnelled);
    const auto b = window(overTcp);
    ASSERT_GE(a.size(), 15u) << "window " << from << " to " << to;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_DOUBLE_EQ(a[i]->getTime(), b[i]->getTime()) << i;
        EXPECT_EQ(a[i]->getSn(), b[i]->getSn()) << i;
        EXPECT_TRUE(bytesOf(a[i]) == bytesOf(b[i])) << i;
    }
}

}  // namespace
}  // namespace Viewer
