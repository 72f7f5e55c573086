#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLib/Network/Discovery/netns/NetnsLab.h"
#include "QVLib/Network/ICE/Nice/NiceChannel.h"
#include "support/LogCapture.h"
#include "support/Peers.h"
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

// Bytes that differ from chunk to chunk and along each chunk, so that a
// piece sent twice, lost or out of its place shows.
std::vector<uint8_t> patterned(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// Waits until as many chunks arrived as were sent, or the receiver gave up
// on the stream, and compares them one by one (not printing megabytes).
void expectReceived(AgentPair& pair, const Chunks& received, const std::vector<std::vector<uint8_t>>& sent,
                    const QVLib::Testing::ScopedLogCapture& log) {
    EXPECT_TRUE(QVTest::runUntil(
        *pair.io,
        [&] {
            return received.received.size() >= sent.size() || log.logged("chunk too large, stream dropped");
        },
        std::chrono::seconds(120)));
    EXPECT_FALSE(log.logged("chunk too large, stream dropped"));
    ASSERT_EQ(received.received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& got = received.received[i];
        ASSERT_EQ(got.size(), sent[i].size()) << "chunk " << i;
        const auto mismatch = std::mismatch(got.begin(), got.end(), sent[i].begin());
        EXPECT_EQ(mismatch.first, got.end())
            << "chunk " << i << " differs at byte " << (mismatch.first - got.begin());
    }
}

// While the transport is not writable, chunks wait only up to a bound; once
// the pair connects, the queue drains, every byte arrives in order, and the
// channel takes chunks again.
TEST(NiceChannel, TheSendQueueIsBoundedUntilTheTransportIsWritable) {
    AgentPair pair;
    auto received = std::make_shared<Chunks>();
    pair.server->setDelegate(received);
    pair.describe();
    QVLib::Testing::ScopedLogCapture log;
    std::vector<std::vector<uint8_t>> sent;
    const std::size_t chunkBytes = NiceChannel::kMaxQueuedBytes / 64 - 4;
    for (uint32_t i = 0; i < 64; ++i) {
        sent.push_back(patterned(chunkBytes, i));
        ASSERT_EQ(pair.client->send(sent.back()), 0) << i;
    }
    // Exactly full (each chunk waits with its 4-byte length).
    const std::size_t rest = NiceChannel::kMaxQueuedBytes - 64 * (chunkBytes + 4);
    ASSERT_GE(rest, 4u);
    sent.push_back(patterned(rest - 4, 64));
    ASSERT_EQ(pair.client->send(sent.back()), 0);
    EXPECT_FALSE(log.logged("send queue full, chunk dropped"));
    EXPECT_EQ(pair.client->send({0xee}), -40);
    EXPECT_TRUE(log.logged("send queue full, chunk dropped"));
    pair.connect();
    // What waited goes out once the transport is writable, making room.
    EXPECT_TRUE(QVTest::waitUntil([&] { return pair.client->send({7}) == 0; }, std::chrono::seconds(60)));
    sent.push_back({7});
    expectReceived(pair, *received, sent, log);
}

// The largest chunks, as many as the queue holds, queued at once and sent
// as the pair connects, while the agents still check candidate pairs: the
// transport takes each in many pieces. The stream runs on UDP candidates
// only (on TCP ones the agents' checks can land inside the data).
TEST(NiceChannel, LargestChunksQueuedAtOnceArriveWholeAndInOrder) {
    AgentPair pair;
    auto received = std::make_shared<Chunks>();
    pair.server->setDelegate(received);
    pair.describe();
    for (const auto& sdp : {pair.serverOwner->sdpOf(pair.server), pair.clientOwner->sdpOf(pair.client)}) {
        EXPECT_NE(sdp.find(" UDP "), std::string::npos) << sdp;
        EXPECT_EQ(sdp.find(" TCP "), std::string::npos) << sdp;
    }
    QVLib::Testing::ScopedLogCapture log;
    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t i = 0; i < NiceChannel::kMaxQueuedBytes / (NiceChannel::kMaxChunk + 4); ++i) {
        sent.push_back(patterned(NiceChannel::kMaxChunk, 100 + i));
        ASSERT_EQ(pair.client->send(sent.back()), 0) << i;
    }
    pair.connect();
    expectReceived(pair, *received, sent, log);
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

// Port mapping is the port forwarder's job: in a network of their own, two
// agents that gather and connect send no SSDP search for a router. A
// listener on the other side of the lab's link hears the searches; a
// datagram the test sends after the pair connected marks the end.
TEST(NiceChannelNetns, AgentsSearchForNoRouter) {
    using QVTest::NetnsLab;
    const std::string why = NetnsLab::unavailableReason();
    QV_REQUIRE_PEER(why.empty(), "network namespace tests skipped: " << why);
    NetnsLab lab;
    QV_REQUIRE_PEER(lab.ok(), "network namespace tests skipped: " << lab.error());
    const char* const listener =
        "import socket,struct\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
        "s.bind(('',1900))\n"
        "s.setsockopt(socket.IPPROTO_IP,socket.IP_ADD_MEMBERSHIP,"
        "struct.pack('4s4s',socket.inet_aton('239.255.255.250'),socket.inet_aton('0.0.0.0')))\n"
        "print('listening',flush=True)\n"
        "while True:\n"
        "    data,sender=s.recvfrom(65536)\n"
        "    print(data.decode('latin-1').replace('\\r\\n',' | '),flush=True)\n";
    ASSERT_GT(lab.spawn({"/usr/bin/python3", "-c", listener}, lab.ns(NetnsLab::kCamera), "ssdp.log"), 0);
    ASSERT_TRUE(NetnsLab::waitFor([&] { return lab.countLines("ssdp.log", "listening") == 1; },
                                  std::chrono::seconds(30)))
        << lab.readFile("ssdp.log");

    ASSERT_TRUE(lab.enterRecorder());
    {
        // The agents' threads start here, inside the lab's recorder side.
        AgentPair pair;
        pair.connect();
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    group.sin_addr.s_addr = inet_addr("239.255.255.250");
    const std::string mark = "END OF TEST";
    const auto sendMark = [&] {
        ::sendto(fd, mark.data(), mark.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group);
        return lab.readFile("ssdp.log").find(mark) != std::string::npos;
    };
    const bool marked = NetnsLab::waitFor(sendMark, std::chrono::seconds(30));
    ::close(fd);
    lab.leave();
    ASSERT_TRUE(marked) << lab.readFile("ssdp.log");
    const std::string heard = lab.readFile("ssdp.log");
    EXPECT_EQ(heard.find("M-SEARCH"), std::string::npos) << heard;
}

}  // namespace
