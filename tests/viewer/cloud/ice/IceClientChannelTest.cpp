// The viewer's ICE channel and its manager, on the main thread, without a
// peer: the channel's checks of its STUN address and credentials, its
// states, the lookups by recorder, and the pausing that follows a client's
// online state.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <set>
#include <string>

#include "QVLib/Util/Time.h"
#include "viewer/cloud/ice/QVObjCICEClientChannel.h"
#include "support/LogCapture.h"
#include "support/StubClient.h"
#include "platform/core/Timers.h"

namespace Viewer {
namespace {

struct Heard : QVObjCICEClientChannelDelegate {
    std::vector<std::string> sdps;
    int holePunched = 0;
    int lost = 0;
    void onStunComplete(QVObjCICEClientChannel&, const std::string& sdp) override { sdps.push_back(sdp); }
    void onHolePunchingComplete(QVObjCICEClientChannel&) override { ++holePunched; }
    void onICEConnectionLost(QVObjCICEClientChannel&) override { ++lost; }
};

IceClientContext context() {
    return {std::make_shared<boost::asio::io_context>(),
            std::make_shared<QVLib::ManualClock>(QVLib::Time(QVLib::Time::kOffset2001)), nullptr};
}

TEST(IceClientChannel, TheStunServerMustBeAnAddressLiteral) {
    auto heard = std::make_shared<Heard>();
    {
        QVLib::Testing::ScopedLogCapture log;
        EXPECT_FALSE(QVObjCICEClientChannel::create("r1", 0, std::nullopt, "stun.example.net", 3478, heard,
                                                    context()));
        EXPECT_TRUE(log.logged("stun.example.net"));
        EXPECT_FALSE(QVObjCICEClientChannel::create("r1", 0, std::nullopt, "127.0.0.1", 0, heard, context()));
    }
    for (const std::string address : {"::1", "127.0.0.1"}) {
        auto channel = QVObjCICEClientChannel::create("r1", 0, std::nullopt, address, 3478, heard, context());
        ASSERT_TRUE(channel) << address;
        EXPECT_EQ(channel->stunEndpoint().address().to_string(), address);
        EXPECT_EQ(channel->stunEndpoint().port(), 3478);
        EXPECT_EQ(channel->state(), QVObjCICEClientChannel::kChecking) << "made with its libnice side";
        EXPECT_FALSE(channel->localAddresses().empty());
        for (const uint32_t local : channel->localAddresses()) EXPECT_NE(local, 0x7f000001u);
    }
}

TEST(IceClientChannel, CredentialsAreDrawnFromTheAlphabet) {
    const std::string alphabet = QVObjCICEClientChannel::kCredentialAlphabet;
    ASSERT_EQ(alphabet.size(), 62u);
    std::set<std::string> passwords;
    for (int i = 0; i < 3; ++i) {
        auto channel =
            QVObjCICEClientChannel::create("r1", 0, std::nullopt, "127.0.0.1", 3478, nullptr, context());
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->username().size(), 6u);
        EXPECT_EQ(channel->password().size(), 30u);
        EXPECT_EQ((channel->username() + channel->password()).find_first_not_of(alphabet), std::string::npos);
        passwords.insert(channel->password());
    }
    EXPECT_EQ(passwords.size(), 3u);
}

TEST(IceClientChannel, StatesGateTheHttpChannelAndTheSending) {
    auto heard = std::make_shared<Heard>();
    auto channel = QVObjCICEClientChannel::create("r1", 0, std::nullopt, "127.0.0.1", 3478, heard, context());
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->start(), -1) << "a made channel is checking already";
    EXPECT_EQ(channel->state(), QVObjCICEClientChannel::kChecking);

    channel->onStunComplete("v=0\r\n");
    EXPECT_EQ(channel->state(), QVObjCICEClientChannel::kCandidatesComplete);
    ASSERT_EQ(heard->sdps.size(), 1u);
    EXPECT_NE(channel->clientChallenge(), 0u);

    EXPECT_FALSE(channel->httpChannel());
    channel->onPairSelected();
    channel->onPairSelected();
    EXPECT_EQ(heard->holePunched, 1) << "the second selection changes nothing";
    const auto http = channel->httpChannel();
    ASSERT_TRUE(http);
    EXPECT_EQ(channel->state(), QVObjCICEClientChannel::kConnected);

    const uint8_t packet[20] = {};
    EXPECT_EQ(channel->sendHttpPacket(packet, sizeof packet), 0);
    EXPECT_EQ(channel->pause(), 0);
    EXPECT_EQ(channel->state(), QVObjCICEClientChannel::kIdle);
    EXPECT_EQ(channel->sendHttpPacket(packet, sizeof packet), 0) << "dropped while paused";
    EXPECT_EQ(channel->start(), 0);
    channel->onICEConnectionLost();
    EXPECT_EQ(heard->lost, 1) << "a lost connection reaches the delegate";

    channel->stop();
    EXPECT_EQ(channel->sendHttpPacket(packet, sizeof packet), -1) << "nothing sends after stop";
    // Received packets reach the HTTP channel's loaders only as HTTP over ICE.
    channel->onReceivedHttpPacket({1, 2, 3});
}

TEST(IceClientManager, KeepsOneChannelPerRecorderAndPausesOnClientNews) {
    auto clients = QVManager::create({});
    EXPECT_THROW(QVObjCICEClientManager::create("", 3478, clients, context()), std::invalid_argument);
    EXPECT_THROW(QVObjCICEClientManager::create("127.0.0.1", 0, clients, context()), std::invalid_argument);
    EXPECT_THROW(QVObjCICEClientManager::create("127.0.0.1", 3478, nullptr, context()),
                 std::invalid_argument);
    ASSERT_EQ(clients->subscriberCount(), 0u);

    auto manager = QVObjCICEClientManager::create("127.0.0.1", 3478, clients, context());
    EXPECT_EQ(clients->subscriberCount(), 1u);
    auto heard = std::make_shared<Heard>();
    int actual = -7;
    ASSERT_EQ(manager->createChannel("rec-A", 5000, &actual, heard), 0);
    ASSERT_EQ(manager->createChannel("rec-A", 5000, &actual, heard), 0);
    ASSERT_EQ(manager->createChannel("rec-B", 5000, &actual, heard), 0);
    EXPECT_EQ(actual, -7) << "the actual port is not written";
    ASSERT_EQ(manager->channels().size(), 3u);
    const auto firstA = manager->channels()[0];
    const auto secondA = manager->channels()[1];
    const auto b = manager->channels()[2];
    EXPECT_EQ(manager->getIceChannelForRecorderId("rec-A"), firstA);
    EXPECT_EQ(manager->getIceChannelForRecorderId("rec-a"), nullptr) << "ids match exactly";
    EXPECT_EQ(manager->getHttpChannelForRecorderId("rec-A"), nullptr) << "no pair selected yet";
    EXPECT_EQ(manager->getHttpChannelForRecorderId("nobody"), nullptr);
    firstA->onPairSelected();
    EXPECT_EQ(manager->getHttpChannelForRecorderId("rec-A"), firstA->httpChannel());

    // Only a client marked as reached directly pauses its recorder's channel.
    struct Case {
        std::optional<int> direct;
        std::optional<int> relayed;
        bool pauses;
    } cases[] = {{std::nullopt, std::nullopt, false}, {1, std::nullopt, true}, {1, 1, false}, {0, 0, false}};
    for (const Case& c : cases) {
        QVTest::StubClient client;
        if (c.direct) client.container()->setParamInt(QVObjCICEClientManager::kDirectRoute, *c.direct);
        if (c.relayed) client.container()->setParamInt(QVObjCICEClientManager::kRelayedRoute, *c.relayed);
        client.container()->setParam(QVObjCICEClientManager::kRecorderCloudId, "rec-B");
        ASSERT_EQ(b->state(), QVObjCICEClientChannel::kChecking);
        clients->clientOnlineStateChanged(client);
        EXPECT_EQ(b->state() == QVObjCICEClientChannel::kIdle, c.pauses) << c.direct.value_or(-1);
        b->onStunComplete("v=0\r\n");
        b->createSocket(std::nullopt);
    }
    EXPECT_NE(secondA->state(), QVObjCICEClientChannel::kIdle);

    manager.reset();
    EXPECT_EQ(clients->subscriberCount(), 0u) << "the manager unsubscribes when it goes";
    uint8_t packet[20] = {};
    EXPECT_EQ(firstA->sendHttpPacket(packet, sizeof packet), -1) << "its channels are stopped";
}

}  // namespace
}  // namespace Viewer

namespace Viewer {
namespace {

namespace STUN = QVLib::Network::STUN;

TEST(IceClientDirectChecks, BindingRequestsNeedTheLocalUserNameAndFailedPassesBeginAgain) {
    auto clock = std::make_shared<QVLib::ManualClock>(QVLib::Time(QVLib::Time::kOffset2001));
    auto timers = std::make_shared<Platform::ManualTimerService>(clock);
    auto heard = std::make_shared<Heard>();
    auto channel =
        QVObjCICEClientChannel::create("r1", 0, std::nullopt, "127.0.0.1", 3478, heard,
                                       {std::make_shared<boost::asio::io_context>(), clock, timers});
    ASSERT_TRUE(channel);
    const boost::asio::ip::udp::endpoint peer(boost::asio::ip::make_address("192.0.2.7"), 40000);

    EXPECT_FALSE(channel->handleStunPacket(std::vector<uint8_t>{1, 2, 3}, peer)) << "not STUN";
    {
        QVLib::Testing::ScopedLogCapture log;
        STUN::StunMessage stranger(clock->now());
        ASSERT_EQ(stranger.initBindingRequest("someone:peer", true), 0);
        EXPECT_TRUE(channel->handleStunPacket(stranger.datagram(), peer));
        EXPECT_TRUE(log.logged("UNAUTH BIND REQ:192.0.2.7"));
        EXPECT_TRUE(channel->candidatePairs().pairs().empty()) << "a stranger is no candidate";
    }
    STUN::StunMessage request(clock->now());
    ASSERT_EQ(request.initBindingRequest(channel->username() + ":peer", false), 0);
    EXPECT_TRUE(channel->handleStunPacket(request.datagram(), peer));
    EXPECT_EQ(channel->candidatePairs().pairs().size(), 1u) << "the sender became a candidate";
    EXPECT_EQ(heard->holePunched, 0);

    // No answer to the checks: the pass fails and begins again 15 s later,
    // unless the channel is paused.
    for (int i = 0; i < 120 && channel->state() == QVObjCICEClientChannel::kChecking; ++i) {
        clock->advance(std::chrono::seconds(1));
        channel->onTimerCandidatePairs();
    }
    EXPECT_EQ(channel->state(), QVObjCICEClientChannel::kStarted);
    EXPECT_EQ(timers->pendingCount(), 1u);
    channel->pause();
    EXPECT_EQ(timers->pendingCount(), 0u);

    EXPECT_EQ(channel->start(), 0);
    EXPECT_EQ(channel->requestStunServerReflexiveAddress(), 0);
    EXPECT_EQ(channel->requestStunServerReflexiveAddress(), -1) << "one transaction at a time";
    for (int i = 0; i < 120 && channel->hasStunServerBinding(); ++i) {
        clock->advance(std::chrono::seconds(1));
        channel->onTimerStunBinding();
    }
    EXPECT_FALSE(channel->hasStunServerBinding()) << "an unanswered transaction ends";
}

}  // namespace
}  // namespace Viewer
