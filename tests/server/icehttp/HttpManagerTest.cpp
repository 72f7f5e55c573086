#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/ICE/Checks/HttpPacket.h"
#include "server/icehttp/HttpConnection.h"
#include "server/icehttp/HttpManager.h"
#include "support/LogCapture.h"

namespace {

using namespace QVLib::Network::ICE;
using QVLib::HttpServer::ByteRange;
using QVLib::HttpServer::IConnectionPtr;
using QVLib::HttpServer::Request;

struct RecordingChannel : IIceChannelSender {
    std::vector<std::vector<uint8_t>> sent;
    int setRemoteSdp(uint64_t, const std::string&) override { return 0; }
    uint64_t getLocalSdpId() override { return 0; }
    uint64_t getRemoteSdpId() override { return 0; }
    int send(const std::vector<uint8_t>& bytes) override {
        sent.push_back(bytes);
        return 0;
    }
    int setDelegate(std::shared_ptr<IHttpPacketReceiverDelegate>) override { return 0; }
};

struct RecordingHandler : QVLib::HttpServer::IServerDelegate {
    struct Seen {
        std::string method, url, body, kind;
        IConnectionPtr connection;
    };
    std::vector<Seen> requests;
    void handleRequest(Request& request, IConnectionPtr connection) override {
        requests.push_back({request.method, request.url, request.body, request.connectionKind, connection});
    }
};

std::vector<uint8_t> packet(uint8_t type, uint16_t index, uint64_t id, const std::string& payload) {
    std::vector<uint8_t> out(16 + payload.size());
    out[0] = 1;
    out[1] = type;
    out[2] = static_cast<uint8_t>(index);
    out[3] = static_cast<uint8_t>(index >> 8);
    const uint32_t magic = kPacketMagic;
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(magic >> (8 * i));
    for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<uint8_t>(id >> (8 * i));
    std::memcpy(out.data() + 16, payload.data(), payload.size());
    return out;
}

std::string payloadOf(const std::vector<uint8_t>& p) {
    return std::string(p.begin() + 16, p.end());
}

struct Fixture {
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    RecordingHandler handler;
    std::shared_ptr<HttpManager> manager = std::make_shared<HttpManager>(io, channel, &handler);

    bool feed(const std::vector<uint8_t>& p) { return manager->onHttpPacket(p); }
    std::shared_ptr<HttpConnection> connectionOf(std::size_t request) {
        return std::dynamic_pointer_cast<HttpConnection>(handler.requests.at(request).connection);
    }
    void tick() { manager->onTimer(QVLib::Time::now()); }
};

const std::string kGet = "GET /qvnvr/system/system HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(HttpOverIce, OnePacketRequestReachesTheHandlerAsAnIceRequest) {
    Fixture f;
    EXPECT_TRUE(f.feed(packet(kRequestPart, 0, 77, kGet)));
    ASSERT_EQ(f.handler.requests.size(), 1u);
    EXPECT_EQ(f.handler.requests[0].url, "/qvnvr/system/system");
    EXPECT_EQ(f.handler.requests[0].kind, "ICE ");
    EXPECT_EQ(f.manager->connectionCount(), 1u);

    // A whole small response goes as one type-3 packet and nothing else.
    const std::string body(1000, 'b');
    std::string head;
    ASSERT_FALSE(
        QVLib::HttpServer::ConnectionData::makeResponseHead(200, {{"Content-Length", "1000"}}, head));
    auto connection = f.connectionOf(0);
    EXPECT_FALSE(connection->sendAndClose(200, {{"Content-Length", "1000"}}, {ByteRange(body)}));
    ASSERT_EQ(f.channel->sent.size(), 1u);
    const auto& sent = f.channel->sent[0];
    EXPECT_EQ(sent.size(), 16 + head.size() + 1000);
    EXPECT_EQ(getPacketType(sent), kOnePacketResponse);
    EXPECT_EQ(getPacketIndex(sent), 0);
    EXPECT_EQ(getRequestId(sent), 77u);
    EXPECT_EQ(payloadOf(sent), head + body);
    EXPECT_TRUE(connection->isClosed());
    EXPECT_TRUE(connection->canSend());
    EXPECT_EQ(connection->getSendQueueLength(), 0u);

    // Done connections leave at the next tick.
    f.tick();
    EXPECT_EQ(f.manager->connectionCount(), 0u);
}

TEST(HttpOverIce, PartsAreReassembledInIndexOrderAndDuplicatesDropped) {
    Fixture f;
    QVLib::Testing::ScopedLogCapture log;
    const std::string request = "POST /x HTTP/1.1\r\nContent-Length: 6\r\n\r\nabcdef";
    const std::string a = request.substr(0, 20), b = request.substr(20, 20), c = request.substr(40);
    f.feed(packet(kRequestPart, 0, 5, a));
    f.feed(packet(kRequestPart, 2, 5, c));
    f.feed(packet(kRequestPart, 2, 5, c));  // already pending
    f.feed(packet(kRequestPart, 0, 5, a));  // already taken
    EXPECT_TRUE(f.handler.requests.empty());
    int duplicates = 0;
    for (const auto& call : log.calls()) duplicates += call.message == "duplicated packet";
    EXPECT_EQ(duplicates, 2);
    f.feed(packet(kRequestPart, 1, 5, b));
    ASSERT_EQ(f.handler.requests.size(), 1u);
    EXPECT_EQ(f.handler.requests[0].method, "POST");
    EXPECT_EQ(f.handler.requests[0].body, "abcdef");
    EXPECT_EQ(f.manager->connectionCount(), 1u);
}

TEST(HttpOverIce, ResponseInPartsEndsWithAHeaderOnlyPart) {
    Fixture f;
    f.feed(packet(kRequestPart, 0, 9, kGet));
    auto connection = f.connectionOf(0);
    const std::string body(1000, 'b');
    std::string head;
    ASSERT_FALSE(QVLib::HttpServer::ConnectionData::makeResponseHead(200, {}, head));
    EXPECT_FALSE(connection->sendHead(200, {}));
    EXPECT_FALSE(connection->send({ByteRange(body)}));
    connection->finish();
    ASSERT_EQ(f.channel->sent.size(), 3u);
    for (uint16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(getPacketType(f.channel->sent[i]), kResponsePart);
        EXPECT_EQ(getPacketIndex(f.channel->sent[i]), i);
        EXPECT_EQ(getRequestId(f.channel->sent[i]), 9u);
    }
    EXPECT_EQ(payloadOf(f.channel->sent[0]), head);
    EXPECT_EQ(payloadOf(f.channel->sent[1]), body);
    EXPECT_EQ(f.channel->sent[2].size(), 16u);

    // Nothing goes out after the closing part.
    EXPECT_EQ(connection->send({ByteRange(body)}), std::make_error_code(std::errc::connection_aborted));
    connection->finish();
    EXPECT_EQ(f.channel->sent.size(), 3u);
}

TEST(HttpOverIce, LargeBodiesAreCutAtTheLimitAcrossBuffers) {
    Fixture f;
    f.feed(packet(kRequestPart, 0, 3, kGet));
    auto connection = f.connectionOf(0);
    // One 150000-byte buffer, then two that straddle a packet's end.
    std::string big(150000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    EXPECT_FALSE(connection->send({ByteRange(big)}));
    const std::string x(50000, 'x'), y(20000, 'y');
    EXPECT_FALSE(connection->send({ByteRange(x), ByteRange(y)}));
    ASSERT_EQ(f.channel->sent.size(), 5u);
    const std::size_t sizes[] = {60000, 60000, 30048, 60000, 10032};
    std::string joined;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(f.channel->sent[i].size(), sizes[i]) << i;
        EXPECT_EQ(getPacketIndex(f.channel->sent[i]), i);
        joined += payloadOf(f.channel->sent[i]);
    }
    EXPECT_EQ(joined, big + x + y);

    // A whole response too large for one packet goes in parts too.
    f.feed(packet(kRequestPart, 0, 4, kGet));
    auto second = f.connectionOf(1);
    const std::string body(65137, 'z');
    f.channel->sent.clear();
    EXPECT_FALSE(second->sendAndClose(200, {}, {ByteRange(body)}));
    ASSERT_EQ(f.channel->sent.size(), 4u);  // head, 59984 + 5153 of body, closing part
    EXPECT_EQ(f.channel->sent.back().size(), 16u);
    for (const auto& p : f.channel->sent) EXPECT_EQ(getPacketType(p), kResponsePart);
}

TEST(HttpOverIce, WhichPacketsOpenConnections) {
    Fixture f;
    QVLib::Testing::ScopedLogCapture log;
    // A new id opens a connection whatever the type, when it carries bytes.
    EXPECT_TRUE(f.feed(packet(kConfirmation, 0, 1, std::string("\x03\x00", 2))));
    EXPECT_EQ(f.manager->connectionCount(), 1u);
    // A header-only packet of a new id carries no request: dropped.
    EXPECT_TRUE(f.feed(packet(kRequestPart, 0, 2, "")));
    EXPECT_TRUE(f.feed(packet(9, 0, 3, "")));
    EXPECT_EQ(f.manager->connectionCount(), 1u);
    // A known id never opens another; an unexpected type is logged.
    EXPECT_TRUE(f.feed(packet(kOnePacketResponse, 0, 1, "zz")));
    EXPECT_EQ(f.manager->connectionCount(), 1u);
    EXPECT_TRUE(log.logged("unexpected packet"));
    // No HTTP-over-ICE packet at all.
    std::vector<uint8_t> notOurs = packet(kRequestPart, 0, 1, "x");
    notOurs[0] = 2;
    EXPECT_FALSE(f.feed(notOurs));
    EXPECT_TRUE(f.handler.requests.empty());
}

TEST(HttpOverIce, UnansweredConnectionsStayUntilIdleThenLeave) {
    Fixture f;
    f.feed(packet(kRequestPart, 0, 11, kGet));
    f.feed(packet(kRequestPart, 0, 12, "GARBAGE\r\n\r\n"));     // bad request line
    f.feed(packet(kRequestPart, 0, 13, "GET / HTTP/1.1\r\n"));  // incomplete
    ASSERT_EQ(f.handler.requests.size(), 1u);
    auto connection = f.connectionOf(0);
    connection->finish();  // nothing was sent: nothing to close
    EXPECT_TRUE(f.channel->sent.empty());
    EXPECT_FALSE(connection->isClosed());
    for (int i = 0; i < HttpManager::kIdleTicks; ++i) f.tick();
    EXPECT_EQ(f.manager->connectionCount(), 3u);
    // A packet keeps its connection alive.
    f.feed(packet(kRequestPart, 1, 13, "Host: x\r\n"));
    f.tick();
    EXPECT_EQ(f.manager->connectionCount(), 1u);
    // The responder still holds and can answer the dropped one.
    EXPECT_FALSE(connection->sendAndClose(404, {}, {}));
    EXPECT_EQ(f.channel->sent.size(), 1u);
}

// A peer that never sends part 0 holds only so much, per request and in
// all; a request that would pass its share is given up, and its bytes with it.
TEST(HttpOverIce, PartsWaitingForAnEarlierOneAreBounded) {
    struct Case {
        const char* what;
        std::size_t partBytes;
        std::size_t partsKept;  // parts 1.. that wait before the next is refused
    };
    const std::size_t bigPart = HttpConnection::kMaxPendingBytes / 4;
    const std::vector<Case> cases = {
        {"many small parts", 100, HttpConnection::kMaxPendingParts},
        {"few large parts", bigPart, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        QVLib::Testing::ScopedLogCapture log;
        const std::string part(c.partBytes, 'p');
        for (uint16_t index = 1; index <= c.partsKept; ++index) f.feed(packet(kRequestPart, index, 21, part));
        ASSERT_EQ(f.manager->connectionCount(), 1u);
        EXPECT_EQ(f.manager->pendingBytes(), c.partsKept * (16 + c.partBytes));
        EXPECT_FALSE(log.logged("too many request parts waiting, request dropped"));
        f.feed(packet(kRequestPart, static_cast<uint16_t>(c.partsKept + 1), 21, part));
        EXPECT_TRUE(log.logged("too many request parts waiting, request dropped"));
        EXPECT_EQ(f.manager->connectionCount(), 0u);
        EXPECT_EQ(f.manager->pendingBytes(), 0u);
        EXPECT_TRUE(f.handler.requests.empty());
    }
}

TEST(HttpOverIce, PartsWaitingAreBoundedInAllAcrossRequests) {
    Fixture f;
    QVLib::Testing::ScopedLogCapture log;
    // Each request holds just under its own limit, until the manager's is
    // nearly used up.
    const std::string part(HttpConnection::kMaxPendingBytes / 2 - 100, 'p');
    const std::size_t requests = HttpManager::kMaxPendingBytesInAll / HttpConnection::kMaxPendingBytes;
    for (uint64_t id = 1; id <= requests; ++id) {
        f.feed(packet(kRequestPart, 1, id, part));
        f.feed(packet(kRequestPart, 2, id, part));
    }
    ASSERT_EQ(f.manager->connectionCount(), requests);
    EXPECT_EQ(f.manager->pendingBytes(), requests * 2 * (16 + part.size()));
    EXPECT_FALSE(log.logged("too many request parts waiting, request dropped"));
    // One more waiting part of any request passes the manager's limit: that
    // request alone is given up.
    f.feed(packet(kRequestPart, 1, 99, std::string(2000, 'q')));
    EXPECT_TRUE(log.logged("too many request parts waiting, request dropped"));
    EXPECT_EQ(f.manager->connectionCount(), requests);
    // Completing a request frees its share for the others.
    f.feed(packet(kRequestPart, 0, 1, kGet));
    ASSERT_EQ(f.handler.requests.size(), 1u);
    EXPECT_EQ(f.manager->pendingBytes(), (requests - 1) * 2 * (16 + part.size()));
    f.feed(packet(kRequestPart, 1, 99, std::string(2000, 'q')));
    EXPECT_EQ(f.manager->connectionCount(), requests + 1);
    // Every byte goes back when the connections go.
    f.manager.reset();
    f.handler.requests.clear();
}

TEST(HttpOverIce, PartsAfterAHandedOverRequestAreDropped) {
    Fixture f;
    QVLib::Testing::ScopedLogCapture log;
    f.feed(packet(kRequestPart, 3, 31, std::string(500, 'x')));
    f.feed(packet(kRequestPart, 1, 31, "Host: x\r\n\r\n"));
    EXPECT_EQ(f.manager->pendingBytes(), 16 + 500 + 16 + 11u);
    // Parts 0 and 1 complete the request: part 3 is no part of it.
    f.feed(packet(kRequestPart, 0, 31, "GET /a HTTP/1.1\r\n"));
    ASSERT_EQ(f.handler.requests.size(), 1u);
    EXPECT_EQ(f.handler.requests[0].url, "/a");
    auto connection = f.connectionOf(0);
    EXPECT_EQ(connection->pendingPartCount(), 0u);
    EXPECT_EQ(f.manager->pendingBytes(), 0u);
    // Nor is anything later, in order or not.
    f.feed(packet(kRequestPart, 2, 31, "GET /b HTTP/1.1\r\n\r\n"));
    f.feed(packet(kRequestPart, 9, 31, std::string(500, 'y')));
    EXPECT_EQ(connection->pendingPartCount(), 0u);
    EXPECT_EQ(f.manager->pendingBytes(), 0u);
    EXPECT_EQ(f.handler.requests.size(), 1u);
    EXPECT_EQ(f.manager->connectionCount(), 1u);
}

TEST(HttpOverIce, OpenConnectionsAreBounded) {
    Fixture f;
    QVLib::Testing::ScopedLogCapture log;
    // Incomplete requests up to the limit; each new id beyond it takes the
    // place of the oldest incomplete one.
    const auto limit = static_cast<uint64_t>(HttpManager::kMaxConnections);
    for (uint64_t id = 1; id <= limit + 2; ++id) f.feed(packet(kRequestPart, 0, id, "GET / HTTP/1.1\r\n"));
    EXPECT_EQ(f.manager->connectionCount(), limit);
    EXPECT_TRUE(log.logged("too many connections, oldest incomplete request dropped"));
    // Id 3 is still there and completes; ids 1 and 2 are gone, so their
    // next part completes nothing.
    f.feed(packet(kRequestPart, 1, 3, "Host: x\r\n\r\n"));
    ASSERT_EQ(f.handler.requests.size(), 1u);
    f.feed(packet(kRequestPart, 1, 1, "Host: x\r\n\r\n"));
    EXPECT_EQ(f.handler.requests.size(), 1u);
    EXPECT_EQ(f.manager->connectionCount(), limit);

    // Requests being answered are never pushed out: with only those, a new
    // id is refused.
    Fixture busy;
    for (uint64_t id = 1; id <= limit; ++id) busy.feed(packet(kRequestPart, 0, id, kGet));
    ASSERT_EQ(busy.handler.requests.size(), limit);
    busy.feed(packet(kRequestPart, 0, 500, kGet));
    EXPECT_TRUE(log.logged("too many connections, packet dropped"));
    EXPECT_EQ(busy.handler.requests.size(), limit);
    EXPECT_EQ(busy.manager->connectionCount(), limit);
}

}  // namespace
