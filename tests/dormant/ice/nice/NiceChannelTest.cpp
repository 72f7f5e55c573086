#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dormant/ice/nice/NiceChannel.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace {

using namespace QVLib::Network::ICE;

// The owner's side, called on the I/O thread (the test's own).
struct Owner : ICEChannelDelegate {
    std::vector<std::pair<std::shared_ptr<IIceChannelSender>, std::string>> descriptions;
    int pairsSelected = 0;
    int lost = 0;
    void onStunComplete(std::shared_ptr<IIceChannelSender> sender, const std::string& sdp) override {
        descriptions.emplace_back(sender, sdp);
    }
    void onPairSelected(std::shared_ptr<IIceChannelSender>) override { ++pairsSelected; }
    void onICEConnectionLost(std::shared_ptr<IIceChannelSender>) override { ++lost; }
    std::string sdpOf(const std::shared_ptr<NiceChannel>& channel) const {
        for (const auto& [sender, sdp] : descriptions)
            if (sender == channel) return sdp;
        return {};
    }
};

struct Chunks : IHttpPacketReceiverDelegate {
    std::vector<std::vector<uint8_t>> received;
    bool onHttpPacket(std::span<const uint8_t> buffer) override {
        received.emplace_back(buffer.begin(), buffer.end());
        return true;
    }
};

// Two libnice agents in one process, each on a thread of its own, joined
// through their owners.
struct AgentPair {
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<Owner> serverOwner = std::make_shared<Owner>(), clientOwner = std::make_shared<Owner>();
    std::unique_ptr<NiceServerThread> serverThread =
        std::make_unique<NiceServerThread>(io, serverOwner, "", 0, true);
    std::unique_ptr<NiceServerThread> clientThread =
        std::make_unique<NiceServerThread>(io, clientOwner, "", 0, false);
    std::shared_ptr<NiceChannel> server = serverThread->createChannel();
    std::shared_ptr<NiceChannel> client = clientThread->createChannel();

    ~AgentPair() {
        serverThread->removeChannel(server);
        clientThread->removeChannel(client);
        serverThread.reset();
        clientThread.reset();
        io->poll();
    }

    void describe() {
        ASSERT_TRUE(QVTest::runUntil(
            *io, [&] { return !serverOwner->sdpOf(server).empty() && !clientOwner->sdpOf(client).empty(); }));
    }

    void connect() {
        describe();
        // The client answers the server's description and the other way
        // round, each with the id of the description it answers.
        ASSERT_EQ(server->setRemoteSdp(server->getLocalSdpId(), clientOwner->sdpOf(client)), 0);
        ASSERT_EQ(client->setRemoteSdp(client->getLocalSdpId(), serverOwner->sdpOf(server)), 0);
        ASSERT_TRUE(QVTest::runUntil(*io, [&] { return server->isReady() && client->isReady(); }));
    }
};

TEST(NiceChannel, ChunksArriveWholeAndInOrder) {
    AgentPair pair;
    auto received = std::make_shared<Chunks>();
    pair.server->setDelegate(received);
    pair.describe();
    // Queued before the transport is writable: sent once it is.
    std::vector<std::vector<uint8_t>> sent;
    sent.push_back({1, 2, 3});
    ASSERT_EQ(pair.client->send(sent.back()), 0);
    pair.connect();
    EXPECT_TRUE(QVTest::runUntil(*pair.io, [&] {
        return pair.serverOwner->pairsSelected > 0 && pair.clientOwner->pairsSelected > 0;
    }));
    for (std::size_t size : {0u, 1u, 60000u, 200000u, 5u}) {
        std::vector<uint8_t> chunk(size);
        for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<uint8_t>(i * 31 + size);
        sent.push_back(chunk);
        ASSERT_EQ(pair.client->send(chunk), 0);
    }
    ASSERT_TRUE(QVTest::runUntil(
        *pair.io, [&] { return received->received.size() >= sent.size(); }, std::chrono::seconds(60)));
    EXPECT_EQ(received->received, sent);
}

TEST(NiceChannel, DescriptionsAreAcceptedOnceAndOnlyForTheirId) {
    AgentPair pair;
    pair.describe();
    QVLib::Testing::ScopedLogCapture log;
    const std::string peer = pair.clientOwner->sdpOf(pair.client);
    EXPECT_EQ(pair.server->setRemoteSdp(pair.server->getLocalSdpId() + 1, peer), -30);
    EXPECT_EQ(pair.client->setRemoteSdp(pair.client->getLocalSdpId() + 1, peer), -30);
    EXPECT_TRUE(log.logged("server"));
    EXPECT_TRUE(log.logged("client"));
    EXPECT_EQ(pair.server->setRemoteSdp(pair.server->getLocalSdpId(), peer), 0);
    EXPECT_EQ(pair.server->getRemoteSdpId(), pair.server->getLocalSdpId());
    EXPECT_EQ(pair.server->setRemoteSdp(pair.server->getLocalSdpId(), peer), -20);
    EXPECT_TRUE(log.logged("SDP was already set"));
}

// Channels removed at any point (before gathering ends, while the checks
// run, while data flows) and threads ended with channels still open never
// call into what is gone. Run under the address and thread sanitizers.
TEST(NiceChannel, RemovalAtAnyPointIsSafe) {
    auto io = std::make_shared<boost::asio::io_context>();
    auto owner = std::make_shared<Owner>();
    auto peerOwner = std::make_shared<Owner>();
    auto thread = std::make_unique<NiceServerThread>(io, owner, "", 0, true);
    auto peerThread = std::make_unique<NiceServerThread>(io, peerOwner, "", 0, false);

    auto early = thread->createChannel();
    thread->removeChannel(early);
    thread->removeChannel(early);  // twice: nothing more

    auto checking = thread->createChannel();
    auto peer = peerThread->createChannel();
    ASSERT_TRUE(QVTest::runUntil(
        *io, [&] { return !owner->sdpOf(checking).empty() && !peerOwner->sdpOf(peer).empty(); }));
    ASSERT_EQ(checking->setRemoteSdp(checking->getLocalSdpId(), peerOwner->sdpOf(peer)), 0);
    ASSERT_EQ(peer->setRemoteSdp(peer->getLocalSdpId(), owner->sdpOf(checking)), 0);
    for (int i = 0; i < 50; ++i) peer->send(std::vector<uint8_t>(1000, static_cast<uint8_t>(i)));
    // Mid-check: the checking side goes first.
    thread->removeChannel(checking);
    EXPECT_TRUE(QVTest::waitUntil([&] { return checking->send({1}) == -10; }));
    auto lingering = thread->createChannel();  // left open when its thread ends
    thread.reset();
    peerThread.reset();
    io->restart();
    io->poll();
    EXPECT_TRUE(owner->sdpOf(early).empty());
    EXPECT_EQ(lingering->send({1}), -10);
}

}  // namespace
