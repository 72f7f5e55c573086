#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "QVLib/Event/EventRecord.h"
#include "notify/push/APNSServer.h"
#include "notify/push/ManagerAPNS.h"
#include "support/ExactTime.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::Time;
using QVLib::Server::APNSServer;
using QVLib::Server::ManagerAPNS;
using QVLib::Server::PushGatewaySettings;
using namespace std::chrono_literals;

Time at(const std::string& text) {
    return QVTest::exactTime(text);
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(PushFrame, HoldsCommandLengthsTokenBytesAndPayload) {
    const std::string token64 = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
    const std::string payload(100, 'p');
    const std::vector<uint8_t> frame = APNSServer::buildFrame(token64, payload);
    ASSERT_EQ(frame.size(), 137u);
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[1], 0x00);
    EXPECT_EQ(frame[2], 0x20);
    const std::vector<uint8_t> token(frame.begin() + 3, frame.begin() + 35);
    EXPECT_EQ(token[0], 0x00);
    EXPECT_EQ(token[1], 0x11);
    EXPECT_EQ(token[15], 0xff);
    EXPECT_EQ(token[16], 0xff);
    EXPECT_EQ(token[31], 0x00);
    EXPECT_EQ(frame[35], 0x00);
    EXPECT_EQ(frame[36], 0x64);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 37, frame.end()), bytesOf(payload));

    // An odd last character is ignored.
    EXPECT_EQ(APNSServer::buildFrame(token64 + "7", payload), frame);

    // The largest payload the 16-bit length field can describe is framed
    // exactly; one byte more cannot be, and no frame is made.
    const std::string largest(65535, 'x');
    const auto largestFrame = APNSServer::buildFrame(token64, largest);
    ASSERT_EQ(largestFrame.size(), 5u + 32 + 65535);
    EXPECT_EQ((largestFrame[35] << 8) | largestFrame[36], 65535);
    for (const size_t size : {size_t{65536}, size_t{70000}})
        EXPECT_THROW(APNSServer::buildFrame(token64, std::string(size, 'x')), std::length_error) << size;
}

// A payload too long to frame is refused on its own: the frames queued
// around it stay whole and in order.
TEST(PushSender, PayloadTooLongToFrameIsDroppedAndTheQueueStaysWhole) {
    boost::asio::io_context io;
    APNSServer server(io, "test", PushGatewaySettings{}, APNSServer::Options{});
    QVLib::Testing::ScopedLogCapture log;
    server.send("00ff", "{}");
    server.send("00ff", std::string(65536, 'x'));
    server.send("00ff", "{\"a\":1}");
    EXPECT_EQ(server.queuedCount(), 2u);
    EXPECT_EQ(server.droppedCount(), 0u);
    ASSERT_EQ(log.calls().size(), 1u);
    // The log names the size, not the payload.
    EXPECT_LT(log.calls()[0].comment.size(), 100u);
}

TEST(PushFrame, TokenPairsReadUntilTheirFirstNonDigit) {
    struct Case {
        const char* token;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"", {}}, {"a", {}}, {"0aF0", {0x0a, 0xf0}}, {"1z", {0x01}}, {"z1", {0x00}}, {"zz10", {0x00, 0x10}},
    };
    for (const Case& c : cases) EXPECT_EQ(APNSServer::tokenBytes(c.token), c.bytes) << c.token;
}

// The users child of a configuration with users 1 (token), 2 (none) and 3
// (token).
struct Users {
    AutoContainer root = Container::create();
    Container* users = nullptr;
    Users() {
        users = root->getNamedChild(QVLib::ContainerType::Users);
        for (int id : {1, 2, 3}) users->createChild()->setParamInt(ParamName::Id, id);
    }
};

struct Sent {
    std::string token;
    std::string payload;
};

TEST(PushSubscriptions, SubscribeReplacesRemoveClearsAndUnknownUsersChangeNothing) {
    Users config;
    int saves = 0;
    ManagerAPNS manager(ManagerAPNS::Sender([](const std::string&, const std::string&) {}), [&] {
        ++saves;
        return 0;
    });
    manager.setUsers(AutoContainer(config.users));
    Container* user2 = config.users->getChild(1);

    EXPECT_EQ(manager.subscribe(2, "aaaa"), 0);
    EXPECT_EQ(manager.subscribe(2, "bbbb"), 0);
    EXPECT_EQ(user2->getParam(ManagerAPNS::kDeviceToken, false), "bbbb");
    EXPECT_EQ(saves, 2);

    EXPECT_EQ(manager.subscribe(9, "cccc"), -1);
    EXPECT_EQ(manager.unsubscribe(9), -1);
    EXPECT_EQ(saves, 2);

    EXPECT_EQ(manager.unsubscribe(2), 0);
    EXPECT_FALSE(user2->hasParam(ManagerAPNS::kDeviceToken, false));
    // A user without a token unsubscribes too.
    EXPECT_EQ(manager.unsubscribe(2), 0);
    EXPECT_EQ(saves, 4);
}

TEST(PushSubscriptions, MotionGoesToEverySubscribedUserWithOnePayload) {
    Users config;
    std::vector<Sent> sent;
    ManagerAPNS manager(
        [&](const std::string& token, const std::string& payload) {
            sent.push_back({token, payload});
        },
        [] { return 0; });
    manager.setUsers(AutoContainer(config.users));
    manager.subscribe(1, "t1");
    manager.subscribe(3, "t3");

    AutoContainer camera = Container::create();
    camera->setParam(ParamName::Name, "Door");
    camera->setParam(ParamName::UUID, "U");
    const Time time = at("2019-03-04T05:06:07.089Z");
    const std::string expected =
        "{\"aps\":{\"alert\":\"Motion Detected: Door\",\"badge\":1,\"sound\":\"default\"},\"gu\":\"U\","
        "\"ty\":3000,\"id\":17,\"ti\":\"2019-03-04T05:06:07.089Z\"}";
    EXPECT_EQ(manager.sendNotification(camera, QVLib::kEventMotion, 17, time), 0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].token, "t1");
    EXPECT_EQ(sent[0].payload, expected);
    EXPECT_EQ(sent[1].token, "t3");
    EXPECT_EQ(sent[1].payload, expected);

    sent.clear();
    EXPECT_EQ(manager.sendNotification(camera, QVLib::kEventMotionRestored, 18, time), -1);
    EXPECT_TRUE(sent.empty());
}

TEST(PushSubscriptions, PayloadStaysJsonForAnyCameraName) {
    AutoContainer parent = Container::create();
    parent->setParam(ParamName::Name, "Back \"yard\" \\ gate\n");
    AutoContainer camera = Container::create(parent.get());
    const std::string payload =
        ManagerAPNS::buildPayload(*camera, QVLib::kEventMotion, 5, at("2020-01-01T00:00:00.000Z"));
    // The name is inherited from the parent and escaped (RFC 8259 section 7).
    EXPECT_NE(payload.find("\"alert\":\"Motion Detected: Back \\\"yard\\\" \\\\ gate\\n\""),
              std::string::npos)
        << payload;
}

TEST(PushSender, WithoutGatewayFramesWaitAndNoConnectionIsTried) {
    boost::asio::io_context io;
    int armed = 0;
    APNSServer::Options options;
    options.onReconnectArmed = [&](std::chrono::milliseconds) { ++armed; };
    options.maxQueuedFrames = 3;
    APNSServer server(io, "test", PushGatewaySettings{}, options);
    server.init();
    for (int i = 0; i < 5; ++i) server.send("00ff", "{}");
    io.run_for(50ms);
    EXPECT_EQ(server.state(), APNSServer::csNotConnected);
    EXPECT_EQ(server.queuedCount(), 3u);
    EXPECT_EQ(server.droppedCount(), 2u);
    EXPECT_EQ(armed, 0);
}

TEST(PushSender, ReconnectDelayGrowsByAStepUpToTheLimit) {
    boost::asio::io_context io;
    QVTest::ReservedPort refusing;
    PushGatewaySettings settings;
    settings.host = "127.0.0.1";
    settings.port = std::to_string(refusing.port());
    // A certificate that cannot be loaded: every attempt fails at once.
    settings.certificateFile = "/nonexistent/client.pem";
    std::vector<std::chrono::milliseconds> delays;
    APNSServer::Options options;
    options.firstReconnectDelay = 6ms;
    options.reconnectStep = 1ms;
    options.maxReconnectDelay = 10ms;
    options.onReconnectArmed = [&](std::chrono::milliseconds delay) { delays.push_back(delay); };
    APNSServer server(io, "test", settings, options);
    server.send("00ff", "{}");
    server.init();
    while (delays.size() < 7) io.run_one_for(1s);
    const std::vector<std::chrono::milliseconds> expected = {6ms, 7ms, 8ms, 9ms, 10ms, 10ms, 10ms};
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(delays.begin(), delays.begin() + 7), expected);
    EXPECT_EQ(server.queuedCount(), 1u);
}

TEST(PushSender, DefaultDelaysFollowSixtySecondsPlusTenUpToAnHour) {
    EXPECT_EQ(APNSServer::kFirstReconnectDelay, 60s);
    EXPECT_EQ(APNSServer::kReconnectStep, 10s);
    EXPECT_EQ(APNSServer::kMaxReconnectDelay, 3600s);
    // The fifth consecutive failure waits 60 + 4 x 10 seconds.
    EXPECT_EQ(APNSServer::kFirstReconnectDelay + 4 * APNSServer::kReconnectStep, 100s);
}

// A CA, a gateway certificate for 127.0.0.1 and a client certificate, all
// signed by the CA; a second CA that signed nothing of it.
class PushGatewayPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(std::filesystem::exists(QVTest::kPython), "Debian's python3 is not installed");
        QV_REQUIRE_PROGRAMS("openssl");
        dir_ = std::filesystem::temp_directory_path() /
               ("qv_push_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "out");
        makeCa("ca");
        makeCa("otherca");
        makeSigned("server", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1");
        makeSigned("client", "/CN=push client", "");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    void makeCa(const std::string& name) {
        const auto made = QVTest::runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048",
                                              "-nodes", "-days", "2", "-subj", "/CN=" + name, "-keyout",
                                              file(name + ".key"), "-out", file(name + ".pem")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    void makeSigned(const std::string& name, const std::string& subject, const std::string& san) {
        auto made =
            QVTest::runProgram({"/usr/bin/openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj",
                                subject, "-keyout", file(name + ".key"), "-out", file(name + ".csr")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        std::vector<std::string> sign = {"/usr/bin/openssl",
                                         "x509",
                                         "-req",
                                         "-in",
                                         file(name + ".csr"),
                                         "-CA",
                                         file("ca.pem"),
                                         "-CAkey",
                                         file("ca.key"),
                                         "-CAcreateserial",
                                         "-days",
                                         "2",
                                         "-out",
                                         file(name + ".pem")};
        if (!san.empty()) {
            std::ofstream(file(name + ".ext")) << san << "\n";
            sign.insert(sign.end(), {"-extfile", file(name + ".ext")});
        }
        made = QVTest::runProgram(sign);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    int startPeer(const std::string& mode = "normal") {
        peer_ = QVTest::startPythonPeer("push_gateway_peer.py", {file("out"), file("server.pem"),
                                                                 file("server.key"), file("ca.pem"), mode});
        return peer_->port();
    }

    PushGatewaySettings settings(int port, const std::string& ca) const {
        PushGatewaySettings s;
        s.host = "127.0.0.1";
        s.port = std::to_string(port);
        s.certificateFile = file("client.pem");
        s.keyFile = file("client.key");
        s.caFile = file(ca);
        return s;
    }

    std::string received(int connection) const {
        std::ifstream in(dir_ / "out" / (std::to_string(connection) + ".bin"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
    std::unique_ptr<QVTest::PeerProcess> peer_;
};

TEST_F(PushGatewayPeerTest, FramesArriveExactlyOverAVerifiedConnection) {
    const int port = startPeer();
    ASSERT_GT(port, 0);
    boost::asio::io_context io;
    APNSServer::Options options;
    options.writeDelay = 1ms;
    APNSServer server(io, "test", settings(port, "ca.pem"), options);
    const std::string token = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    const std::string payloads[] = {"{\"a\":1}", std::string(3000, 'b'), "{}"};
    std::string expected;
    for (const auto& payload : payloads) {
        server.send(token, payload);
        const auto frame = APNSServer::buildFrame(token, payload);
        expected.append(frame.begin(), frame.end());
    }
    server.init();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (received(1).size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        io.run_for(20ms);
    EXPECT_EQ(received(1), expected);
    EXPECT_EQ(server.queuedCount(), 0u);
    EXPECT_EQ(server.state(), APNSServer::csConnected);
}

TEST_F(PushGatewayPeerTest, GatewayThatDoesNotVerifyGetsNothing) {
    const int port = startPeer();
    ASSERT_GT(port, 0);
    boost::asio::io_context io;
    std::vector<std::chrono::milliseconds> delays;
    APNSServer::Options options;
    options.onReconnectArmed = [&](std::chrono::milliseconds delay) { delays.push_back(delay); };
    // The gateway's certificate chains to "ca", which this sender does not trust.
    APNSServer server(io, "test", settings(port, "otherca.pem"), options);
    server.send("00ff", "{\"secret\":1}");
    server.init();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (delays.empty() && std::chrono::steady_clock::now() < deadline) io.run_for(20ms);
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_EQ(delays[0], APNSServer::kFirstReconnectDelay);
    EXPECT_EQ(server.state(), APNSServer::csNotConnected);
    EXPECT_EQ(server.queuedCount(), 1u);
    EXPECT_TRUE(received(1).empty());
}

TEST_F(PushGatewayPeerTest, GatewayRefusesASenderWithoutClientCertificate) {
    const int port = startPeer();
    ASSERT_GT(port, 0);
    boost::asio::io_context io;
    // The client certificate of another CA: the gateway refuses the handshake.
    makeCa("stranger");
    PushGatewaySettings s = settings(port, "ca.pem");
    s.certificateFile = file("stranger.pem");
    s.keyFile = file("stranger.key");
    APNSServer::Options options;
    options.writeDelay = 1ms;
    APNSServer server(io, "test", s, options);
    server.send("00ff", "{}");
    server.init();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(dir_ / "out" / "1.refused") &&
           std::chrono::steady_clock::now() < deadline)
        io.run_for(20ms);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "1.refused"));
    EXPECT_TRUE(received(1).empty());
}

}  // namespace
