#include <gtest/gtest.h>

#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "QVLib/Network/STUN/ReflexiveAddressFinder.h"
#include "QVLib/Network/STUN/StunMessage.h"
#include "support/LogCapture.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"

namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using QVLib::ManualClock;
using QVLib::Network::STUN::ReflexiveAddressFinder;
using QVLib::Network::STUN::ReflexiveAddressFinderDelegate;
using QVLib::Network::STUN::StunMessage;

struct RecordingDelegate : ReflexiveAddressFinderDelegate {
    void onReflexiveAddressFound(const boost::asio::ip::address& address) override {
        found.push_back(address);
    }
    std::vector<boost::asio::ip::address> found;
};

// A STUN server on 127.0.0.1 that counts the requests it gets and answers
// those the test lets it answer, with our own responder.
class FakeStunServer {
  public:
    explicit FakeStunServer(boost::asio::io_context& io)
        : socket_(io, udp::endpoint(make_address("127.0.0.1"), 0)) {
        receive();
    }
    udp::endpoint endpoint() const { return socket_.local_endpoint(); }
    int received = 0;
    // Answers the request of this number (1 for the first); 0 answers none.
    int answerRequest = 0;

  private:
    void receive() {
        socket_.async_receive_from(
            boost::asio::buffer(buffer_), sender_,
            [this](const boost::system::error_code& error, std::size_t size) {
                if (error) return;
                ++received;
                if (received == answerRequest) {
                    StunMessage request, response;
                    if (request.initWithBindingRequest(StunMessage::Datagram(buffer_.data(), size), sender_,
                                                       response) == 0)
                        socket_.send_to(boost::asio::buffer(response.bytes()), sender_);
                }
                receive();
            });
    }
    udp::socket socket_;
    udp::endpoint sender_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(2048);
};

TEST(ReflexiveAddressFinder, RepeatsALostRequestAndReportsTheAnswer) {
    auto io = std::make_shared<boost::asio::io_context>();
    auto clock = std::make_shared<ManualClock>(QVLib::Time(QVLib::Time::kOffset2001));
    FakeStunServer server(*io);
    server.answerRequest = 2;  // the first request is lost
    RecordingDelegate delegate;
    ReflexiveAddressFinder finder(io, &delegate, clock);
    ASSERT_EQ(finder.start(server.endpoint()), 0);
    EXPECT_EQ(finder.start(server.endpoint()), ReflexiveAddressFinder::kAlreadyStarted);
    ASSERT_TRUE(QVTest::runUntil(*io, [&] { return server.received == 1; }));

    clock->advance(250ms);
    ASSERT_TRUE(QVTest::runUntil(*io, [&] { return !delegate.found.empty(); }));
    EXPECT_EQ(server.received, 2);
    ASSERT_EQ(delegate.found.size(), 1u);
    EXPECT_EQ(delegate.found[0], make_address("127.0.0.1"));
    EXPECT_EQ(finder.getFoundEndpoint().port(), finder.getLocalEndpoint().port());
    EXPECT_NE(finder.getLocalEndpoint().port(), 0);
}

TEST(ReflexiveAddressFinder, ReportsNoAddressWhenTheServerNeverAnswers) {
    auto io = std::make_shared<boost::asio::io_context>();
    auto clock = std::make_shared<ManualClock>(QVLib::Time(QVLib::Time::kOffset2001));
    FakeStunServer server(*io);
    RecordingDelegate delegate;
    ReflexiveAddressFinder finder(io, &delegate, clock);
    ASSERT_EQ(finder.start(server.endpoint()), 0);
    // Four attempts, 250, 500 and 750 ms apart; the failure is known at the
    // first poll after the fourth.
    const std::chrono::milliseconds gaps[] = {250ms, 500ms, 750ms};
    for (int n = 1; n <= 4; ++n) {
        ASSERT_TRUE(QVTest::runUntil(*io, [&] { return server.received == n; })) << n;
        EXPECT_TRUE(delegate.found.empty());
        if (n < 4) clock->advance(gaps[n - 1]);
    }
    ASSERT_TRUE(QVTest::runUntil(*io, [&] { return !delegate.found.empty(); }));
    EXPECT_EQ(server.received, 4);
    EXPECT_EQ(delegate.found, std::vector<boost::asio::ip::address>{make_address("0.0.0.0")});
    EXPECT_EQ(finder.getFoundEndpoint().port(), 0);
}

// A folder of the test's own under the system's temporary folder.
std::filesystem::path makeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-stun-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// A UDP port on 127.0.0.1 that was free a moment ago.
int freeUdpPort() {
    boost::asio::io_context io;
    udp::socket socket(io, udp::endpoint(make_address("127.0.0.1"), 0));
    return socket.local_endpoint().port();
}

// Sends binding requests from a socket of the test's own until one is
// answered: the server is up.
bool waitForStunServer(boost::asio::io_context& io, const udp::endpoint& server,
                       std::chrono::milliseconds limit) {
    udp::socket probe(io, udp::endpoint(make_address("127.0.0.1"), 0));
    std::vector<uint8_t> buffer(2048);
    udp::endpoint from;
    bool answered = false;
    probe.async_receive_from(boost::asio::buffer(buffer), from,
                             [&](const boost::system::error_code& error, std::size_t) { answered = !error; });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        StunMessage request;
        request.initBindingRequest("", false);
        boost::system::error_code ignored;
        probe.send_to(boost::asio::buffer(request.bytes()), server, 0, ignored);
        QVTest::runUntil(
            io, [&] { return answered; }, 200ms);
    }
    probe.close();
    io.restart();
    io.poll();
    return answered;
}

// coturn's turnserver in STUN-only mode on a UDP port of 127.0.0.1, with
// every file it writes in the test's folder and no configuration file read.
// The port was free when chosen; another process may take it before the
// server binds it, so a server that does not answer is tried again on
// another port.
struct TurnServer {
    TurnServer(boost::asio::io_context& io, const std::filesystem::path& folder) {
        for (int attempt = 0; attempt < 3 && !answering; ++attempt) {
            const int port = freeUdpPort();
            const std::string log = (folder / ("turn" + std::to_string(attempt) + ".log")).string();
            process = std::make_unique<QVTest::ChildProcess>(
                QVTest::Launch{.arguments = {"turnserver",
                                             "-n",
                                             "--stun-only",
                                             "--no-cli",
                                             "--no-tls",
                                             "--no-dtls",
                                             "--no-tcp",
                                             "-m",
                                             "1",
                                             "-L",
                                             "127.0.0.1",
                                             "-p",
                                             std::to_string(port),
                                             "--log-file",
                                             log,
                                             "--simple-log",
                                             "--no-stdout-log",
                                             "--pidfile",
                                             (folder / "turn.pid").string(),
                                             "--userdb",
                                             (folder / "turndb").string()},
                               .err = QVTest::ChildOutput::file((folder / "turn.err").string(), true)});
            if (!process->started()) return;
            endpoint = udp::endpoint(make_address("127.0.0.1"), static_cast<unsigned short>(port));
            answering = waitForStunServer(io, endpoint, 15s);
            if (!answering) process->stop(SIGTERM);
        }
    }
    ~TurnServer() {
        if (process) process->stop(SIGTERM);
    }
    std::unique_ptr<QVTest::ChildProcess> process;
    udp::endpoint endpoint;
    bool answering = false;
};

TEST(StunPeers, TurnServerAnswersTheFinder) {
    QV_REQUIRE_PROGRAMS("turnserver");
    const std::filesystem::path folder = makeTempFolder();
    ASSERT_FALSE(folder.empty());
    auto io = std::make_shared<boost::asio::io_context>();
    {
        TurnServer turn(*io, folder);
        ASSERT_TRUE(turn.answering) << "turnserver did not answer; its logs are in " << folder;

        RecordingDelegate delegate;
        ReflexiveAddressFinder finder(io, &delegate, QVLib::makeSystemClock());
        ASSERT_EQ(finder.start(turn.endpoint), 0);
        ASSERT_TRUE(QVTest::runUntil(
            *io, [&] { return !delegate.found.empty(); }, 30s));
        EXPECT_EQ(delegate.found, std::vector<boost::asio::ip::address>{make_address("127.0.0.1")});
        EXPECT_EQ(finder.getFoundEndpoint(),
                  udp::endpoint(make_address("127.0.0.1"), finder.getLocalEndpoint().port()));
    }
    std::filesystem::remove_all(folder);
}

TEST(StunPeers, StunClientAcceptsOurResponder) {
    QV_REQUIRE_PROGRAMS("turnutils_stunclient");
    boost::asio::io_context io;
    udp::socket socket(io, udp::endpoint(make_address("127.0.0.1"), 0));
    std::vector<uint8_t> buffer(2048);
    udp::endpoint sender, answered;
    int requests = 0;
    std::function<void()> receive = [&] {
        socket.async_receive_from(
            boost::asio::buffer(buffer), sender,
            [&](const boost::system::error_code& error, std::size_t size) {
                if (error) return;
                ++requests;
                StunMessage request, response;
                if (request.initWithBindingRequest(StunMessage::Datagram(buffer.data(), size), sender,
                                                   response) == 0) {
                    socket.send_to(boost::asio::buffer(response.bytes()), sender);
                    answered = sender;
                }
                receive();
            });
    };
    receive();

    const std::filesystem::path folder = makeTempFolder();
    ASSERT_FALSE(folder.empty());
    QVTest::ChildProcess client({.arguments = {"turnutils_stunclient", "-p",
                                               std::to_string(socket.local_endpoint().port()), "127.0.0.1"},
                                 .out = QVTest::ChildOutput::file((folder / "out").string()),
                                 .err = QVTest::ChildOutput::sameAsOut()});
    ASSERT_TRUE(client.started());
    // The client waits for ever without a valid answer: the limit ends it.
    const bool ended = QVTest::runUntil(
        io, [&] { return client.exited(); }, 60s);
    std::ifstream file(folder / "out");
    std::stringstream text;
    text << file.rdbuf();
    ASSERT_TRUE(ended) << "stun client still waiting after " << requests << " requests: " << text.str();
    EXPECT_EQ(client.wait(), 0) << text.str();
    EXPECT_GE(requests, 1);
    EXPECT_NE(text.str().find("UDP reflexive addr: 127.0.0.1:" + std::to_string(answered.port())),
              std::string::npos)
        << text.str();
    std::filesystem::remove_all(folder);
}

}  // namespace
