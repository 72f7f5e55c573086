#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/ICE/Checks/HttpPacket.h"
#include "server/icehttp/ICEChannel.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace {

using namespace QVLib::Network::ICE;
using boost::asio::ip::udp;

struct Owner : ICEChannelDelegate {
    std::string sdp;
    void onStunComplete(std::shared_ptr<IIceChannelSender>, const std::string& text) override { sdp = text; }
    void onPairSelected(std::shared_ptr<IIceChannelSender>) override {}
    void onICEConnectionLost(std::shared_ptr<IIceChannelSender>) override {}
};

struct Answering : QVLib::HttpServer::IServerDelegate {
    std::vector<std::string> urls, kinds;
    void handleRequest(QVLib::HttpServer::Request& request,
                       QVLib::HttpServer::IConnectionPtr connection) override {
        urls.push_back(request.url);
        kinds.push_back(request.connectionKind);
        connection->sendAndClose(200, {{"Content-Length", "2"}}, {QVLib::HttpServer::ByteRange("ok")});
    }
};

std::vector<uint8_t> requestPacket(const std::string& text) {
    std::vector<uint8_t> out;
    generateRequestPacket({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, out);
    return out;
}

// Two channels on loopback, each with a STUN server that never answers, so
// that each publishes a description of host candidates only.
struct LoopbackPair {
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    udp::socket silentStun{*io, udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)};
    std::shared_ptr<Owner> ownerA = std::make_shared<Owner>(), ownerB = std::make_shared<Owner>();
    Answering handlerA, handlerB;
    std::shared_ptr<ICEChannel> a =
        ICEChannel::createInstance(io, &handlerA, ownerA, QVLib::makeSystemClock());
    std::shared_ptr<ICEChannel> b =
        ICEChannel::createInstance(io, &handlerB, ownerB, QVLib::makeSystemClock());

    ~LoopbackPair() {
        a->close();
        b->close();
        io->restart();
        io->poll();
    }

    void describe() {
        ASSERT_EQ(a->requestReflexiveAddress(silentStun.local_endpoint()), 0);
        ASSERT_EQ(b->requestReflexiveAddress(silentStun.local_endpoint()), 0);
        EXPECT_EQ(a->requestReflexiveAddress(silentStun.local_endpoint()), -1);
        ASSERT_TRUE(QVTest::runUntil(*io, [&] { return !ownerA->sdp.empty() && !ownerB->sdp.empty(); }));
    }
};

TEST(OwnIceChannel, LoopbackPairCompletesItsChecksAndCarriesHttp) {
    LoopbackPair pair;
    ASSERT_NE(pair.a->localEndpoint().port(), 0);
    EXPECT_EQ(pair.a->state(), ICEChannel::kWaitingForPeer);
    pair.describe();
    EXPECT_NE(pair.ownerA->sdp.find("a=ice-ufrag:" + pair.a->localUsername()), std::string::npos);
    EXPECT_EQ(pair.ownerA->sdp.find(" srflx "), std::string::npos);

    ASSERT_EQ(pair.a->setRemoteSdp(0, pair.ownerB->sdp), 0);
    ASSERT_EQ(pair.b->setRemoteSdp(0, pair.ownerA->sdp), 0);
    EXPECT_EQ(pair.a->setRemoteSdp(0, pair.ownerB->sdp), -1);  // unchanged
    EXPECT_EQ(pair.a->setRemoteSdp(0, ""), -1);
    EXPECT_EQ(pair.a->state(), ICEChannel::kChecking);
    ASSERT_TRUE(QVTest::runUntil(*pair.io, [&] {
        return pair.a->state() == ICEChannel::kConnected && pair.b->state() == ICEChannel::kConnected;
    }));
    EXPECT_EQ(pair.a->bestEndpoint().port(), pair.b->localEndpoint().port());
    EXPECT_EQ(pair.b->bestEndpoint().port(), pair.a->localEndpoint().port());

    // A request from the peer reaches the handler; a stranger's does not.
    QVLib::Testing::ScopedLogCapture log;
    udp::socket stranger(*pair.io, udp::endpoint(udp::v4(), 0));
    stranger.send_to(
        boost::asio::buffer(requestPacket("GET /stranger HTTP/1.1\r\n\r\n")),
        udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), pair.a->localEndpoint().port()));
    ASSERT_TRUE(QVTest::runUntil(
        *pair.io, [&] { return log.logged("packet from outside the peer's candidates dropped"); }));
    ASSERT_EQ(pair.b->send(requestPacket("GET /qvnvr/system/system HTTP/1.1\r\n\r\n")), 0);
    ASSERT_TRUE(QVTest::runUntil(*pair.io, [&] { return !pair.handlerA.urls.empty(); }));
    EXPECT_EQ(pair.handlerA.urls, std::vector<std::string>{"/qvnvr/system/system"});
    EXPECT_EQ(pair.handlerA.kinds, std::vector<std::string>{"ICE "});
}

TEST(OwnIceChannel, AnswersOnlyChecksThatNameItsUserFragment) {
    LoopbackPair pair;
    udp::socket peer(*pair.io, udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
    const udp::endpoint to(boost::asio::ip::make_address_v4("127.0.0.1"), pair.a->localEndpoint().port());
    // Sent in this order from one socket on loopback: an answer to either of
    // the first two would arrive before the answer to the third.
    const std::string names[] = {"zzzzzz:peer", pair.a->localUsername() + "x:peer",
                                 pair.a->localUsername() + ":peer"};
    std::vector<QVLib::Network::STUN::StunMessage> sent(3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sent[i].initBindingRequest(names[i], false), 0);
        peer.send_to(boost::asio::buffer(sent[i].bytes()), to);
    }
    std::vector<uint8_t> answer(2048);
    std::size_t got = 0;
    udp::endpoint from;
    peer.async_receive_from(
        boost::asio::buffer(answer), from,
        [&](const boost::system::error_code& error, std::size_t n) { got = error ? 0 : n; });
    ASSERT_TRUE(QVTest::runUntil(*pair.io, [&] { return got > 0; }));
    QVLib::Network::STUN::StunMessage response;
    udp::endpoint mapped;
    ASSERT_EQ(response.parseBindingResponse({answer.data(), got}, &mapped), 0);
    EXPECT_TRUE(response.hasSameTransactionId(sent[2]));
    EXPECT_EQ(mapped, peer.local_endpoint());
}

}  // namespace
