// HTTP-over-ICE datagrams arrive from whoever reaches the channel: the input
// is a series of datagrams, each preceded by its 16-bit little-endian length,
// fed to a manager whose handler answers every request it is handed. Any
// packet, of any type, index or id, in any order, must be handled without
// reading outside it. The datagrams go to a manager of their own and then to
// one that lives across inputs, so that a series of inputs (parts that never
// find their part 0, ever new request ids) meets its limits: whatever comes,
// it holds no more connections and waiting parts than it may.
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"
#include "common/QuietLog.h"
#include "QVLib/Network/ICE/Checks/HttpPacket.h"
#include "server/icehttp/HttpManager.h"

namespace {

using namespace QVLib::Network::ICE;

void check(bool condition) {
    if (!condition) std::abort();
}

struct Channel : IIceChannelSender {
    int setRemoteSdp(uint64_t, const std::string&) override { return 0; }
    uint64_t getLocalSdpId() override { return 0; }
    uint64_t getRemoteSdpId() override { return 0; }
    int send(const std::vector<uint8_t>& bytes) override {
        check(isHttpPacket(bytes));
        check(bytes.size() <= MAX_SIZE || getPacketType(bytes) == kOnePacketResponse);
        return 0;
    }
    int setDelegate(std::shared_ptr<IHttpPacketReceiverDelegate>) override { return 0; }
};

struct Handler : QVLib::HttpServer::IServerDelegate {
    void handleRequest(QVLib::HttpServer::Request& request,
                       QVLib::HttpServer::IConnectionPtr connection) override {
        check(request.connectionKind == "ICE ");
        connection->sendAndClose(200, {{"Content-Length", std::to_string(request.url.size())}},
                                 {QVLib::HttpServer::ByteRange(request.url)});
    }
};

}  // namespace

namespace {

void feed(HttpManager& manager, const uint8_t* data, size_t size) {
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = data[at] | data[at + 1] << 8;
        at += 2;
        const std::size_t take = length < size - at ? length : size - at;
        const PacketBuffer datagram(data + at, take);
        check(manager.onHttpPacket(datagram) == isHttpPacket(datagram));
        at += take;
        manager.onTimer(QVLib::Time::now());
        check(manager.connectionCount() <= HttpManager::kMaxConnections);
        check(manager.pendingBytes() <= HttpManager::kMaxPendingBytesInAll);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVFuzz::quietLog();
    auto io = std::make_shared<boost::asio::io_context>();
    auto channel = std::make_shared<Channel>();
    Handler handler;
    auto manager = std::make_shared<HttpManager>(io, channel, &handler);
    feed(*manager, data, size);

    static Handler lastingHandler;
    static const auto lastingChannel = std::make_shared<Channel>();
    static const auto lasting = std::make_shared<HttpManager>(io, lastingChannel, &lastingHandler);
    feed(*lasting, data, size);
    return 0;
}
