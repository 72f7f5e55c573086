// A tunnelled request through two libnice agents in one process reaches the
// recorder service's real request handler, and its answer is byte for byte
// what curl gets from the same service over TCP.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/HttpRecorderApi.h"
#include "app/service/NVRService.h"
#include "app/service/RecorderRuntime.h"
#include "QVLib/Network/ICE/Checks/HttpPacket.h"
#include "server/icehttp/HttpManager.h"
#include "QVLib/Network/ICE/Nice/NiceChannel.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"

namespace QVLib {
namespace {

namespace fs = std::filesystem;
using namespace Network::ICE;

// Descriptions arrive on the thread of each side's I/O context.
struct Owner : ICEChannelDelegate {
    std::mutex mutex;
    std::string sdp;
    void onStunComplete(std::shared_ptr<IIceChannelSender>, const std::string& text) override {
        std::lock_guard lock(mutex);
        sdp = text;
    }
    void onPairSelected(std::shared_ptr<IIceChannelSender>) override {}
    void onICEConnectionLost(std::shared_ptr<IIceChannelSender>) override {}
    std::string get() {
        std::lock_guard lock(mutex);
        return sdp;
    }
};

// The viewer's side: the response's packets, put together.
struct ResponseCollector : IHttpPacketReceiverDelegate {
    std::string response;
    bool complete = false;
    bool onHttpPacket(std::span<const uint8_t> buffer) override {
        if (!isHttpPacket(buffer)) return false;
        const uint8_t type = getPacketType(buffer);
        const std::string payload(buffer.begin() + kPacketHeaderSize, buffer.end());
        if (type == kOnePacketResponse) {
            response = payload;
            complete = true;
        } else if (type == kResponsePart) {
            if (payload.empty()) complete = true;
            response += payload;
        }
        return true;
    }
};

std::string base64(const std::string& text) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = -6;
    for (unsigned char c : text) {
        value = (value << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(kAlphabet[(value >> bits) & 63]);
            bits -= 6;
        }
    }
    if (bits > -6) out.push_back(kAlphabet[((value << 8) >> (bits + 8)) & 63]);
    while (out.size() % 4) out.push_back('=');
    return out;
}

TEST(IceTunnel, SystemRequestThroughTwoAgentsMatchesCurlOverTcp) {
    QV_REQUIRE_PEER(QVTest::haveProgram("curl"), "curl");
    const fs::path base = fs::temp_directory_path() / ("qv-ice-tunnel-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "qv_storage" / "qvdb");
    NVRServiceParams params;
    params.configPath = (base / "qv_storage" / "qvnvr.config").string();
    params.databaseFolder = (base / "qv_storage" / "qvdb").string();
    params.storageFolder = (base / "qv_storage").string();
    params.tlsFolder = (base / "ssl").string() + "/";
    params.applicationName = "IceTunnelTest";
    params.systemPickedPorts = true;
    params.handleSignals = false;

    std::shared_ptr<NVRService> service;
    std::promise<void> started;
    std::thread serviceThread([&] {
        service = NVRService::create(params);
        started.set_value();
        service->run();
    });
    started.get_future().wait();
    const std::string token = service->getLocalAccessToken();
    const uint16_t port = service->httpPort();
    const std::shared_ptr<boost::asio::io_context> serviceIo = service->runtime().io;

    // The recorder's side on the service's I/O context, the viewer's on ours.
    auto recorderOwner = std::make_shared<Owner>();
    auto viewerOwner = std::make_shared<Owner>();
    auto viewerIo = std::make_shared<boost::asio::io_context>();
    auto recorderThread = std::make_unique<NiceServerThread>(serviceIo, recorderOwner, "", 0, true);
    auto viewerThread = std::make_unique<NiceServerThread>(viewerIo, viewerOwner, "", 0, false);
    auto recorderChannel = recorderThread->createChannel();
    auto viewerChannel = viewerThread->createChannel();
    auto manager = std::make_shared<HttpManager>(serviceIo, recorderChannel, service->requestHandler().get());
    recorderChannel->setDelegate(manager);
    auto collector = std::make_shared<ResponseCollector>();
    viewerChannel->setDelegate(collector);

    ASSERT_TRUE(QVTest::waitUntil([&] { return !recorderOwner->get().empty(); }));
    ASSERT_TRUE(QVTest::runUntil(*viewerIo, [&] { return !viewerOwner->get().empty(); }));
    ASSERT_EQ(recorderChannel->setRemoteSdp(recorderChannel->getLocalSdpId(), viewerOwner->get()), 0);
    ASSERT_EQ(viewerChannel->setRemoteSdp(viewerChannel->getLocalSdpId(), recorderOwner->get()), 0);

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/qvnvr/system/system";
    const QVTest::ProgramResult curl = QVTest::runProgram(
        {QVTest::findProgram("curl"), "-s", "-i", "-H", "Authorization: Basic " + base64(":" + token), url});
    ASSERT_EQ(curl.exitCode, 0) << curl.err;
    ASSERT_EQ(curl.out.rfind("HTTP/1.1 200", 0), 0u) << curl.out;

    // The same request as curl sends it, through the tunnel.
    const std::string request =
        "GET /qvnvr/system/system HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nAuthorization: Basic " + base64(":" + token) + "\r\nUser-Agent: curl\r\nAccept: */*\r\n\r\n";
    std::vector<uint8_t> packet;
    generateRequestPacket({reinterpret_cast<const uint8_t*>(request.data()), request.size()}, packet);
    ASSERT_EQ(viewerChannel->send(packet), 0);
    ASSERT_TRUE(QVTest::runUntil(
        *viewerIo, [&] { return collector->complete; }, std::chrono::seconds(60)));
    EXPECT_EQ(collector->response, curl.out);

    recorderThread->removeChannel(recorderChannel);
    viewerThread->removeChannel(viewerChannel);
    recorderThread.reset();
    viewerThread.reset();
    service->stop();
    serviceThread.join();
    service.reset();
    fs::remove_all(base);
}

}  // namespace
}  // namespace QVLib
