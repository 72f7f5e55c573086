// The raw TCP loader against a real peer (tests/peers/tcp_echo_peer.py).

#include "QVLib/Network/Client/UrlLoader/TcpUrlLoader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVLib::Network::Client {
namespace {

using QVTest::RecordingDelegate;

constexpr std::chrono::milliseconds kTcpFastTick{10};
// The tick of the test whose peer must answer within the four silent ticks:
// long enough for a busy machine to schedule the peer.
constexpr std::chrono::milliseconds kEchoTick{250};

class TcpLoaderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without the peer, SetUp skips (or fails under CI) each test.
        if (!QVTest::haveProgram(QVTest::kPython)) return;
        peer_ = QVTest::startPythonPeer("tcp_echo_peer.py");
        ASSERT_TRUE(peer_->started());
        port_ = peer_->port();
        ASSERT_GT(port_, 0) << "the peer reported no port";
    }
    static void TearDownTestSuite() { peer_.reset(); }

    void SetUp() override {
        QV_REQUIRE_PROGRAMS(QVTest::kPython);
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        loaders_->setTickPeriod(kTcpFastTick);
    }
    void TearDown() override {
        if (!io_) return;
        loaders_->setTickPeriod(kInactivityTickPeriod);
        QVTest::drain(*io_);
    }

    IUrlLoaderPtr connect(const std::shared_ptr<RecordingDelegate>& delegate, int inactivitySeconds = 0,
                          const std::string& host = "127.0.0.1") {
        IUrlLoaderPtr loader =
            loaders_->createTcpLoader(delegate, host, port_, inactivitySeconds, 9, nullptr);
        EXPECT_TRUE(
            QVTest::runUntil(*io_, [&] { return delegate->count("connected") == 1 || delegate->finished; }));
        return loader;
    }

    static std::string received(const IUrlLoaderPtr& loader) { return loader->getReceivedData()->toString(); }

    static inline int port_ = 0;
    static inline std::unique_ptr<QVTest::PeerProcess> peer_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
};

TEST_F(TcpLoaderTest, WritesArriveInCallOrderAndEchoesAreDelivered) {
    auto delegate = std::make_shared<RecordingDelegate>();
    IUrlLoaderPtr loader = connect(delegate);
    ASSERT_EQ(delegate->events.front(), "connected");
    auto* tcp = dynamic_cast<TcpUrlLoader*>(loader.get());
    ASSERT_NE(tcp, nullptr);

    const std::string first = "echo\n" + std::string(100000, 'a');
    const std::string second(50000, 'b');
    const std::string third = "ccc";
    EXPECT_EQ(loader->write(first.data(), static_cast<int>(first.size())), 0);
    EXPECT_EQ(loader->write(second.data(), static_cast<int>(second.size())), 0);
    EXPECT_EQ(loader->write(third.data(), static_cast<int>(third.size())), 0);
    EXPECT_EQ(tcp->getPendingWriteCount(), 3u);
    const std::string all = first + second + third;
    ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return received(loader).size() >= all.size(); }));
    EXPECT_EQ(received(loader), all);
    EXPECT_EQ(tcp->getPendingWriteCount(), 0u);
    EXPECT_GE(delegate->count("data"), 1);

    std::string address;
    int localPort = 0;
    EXPECT_EQ(loader->getLocalEndpoint(address, localPort), 0);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(loader->getStatus(), 200);
    EXPECT_FALSE(loader->areResponseHeadersComplete());
    EXPECT_EQ(loader->getUrl(), "");
    EXPECT_EQ(loader->getId(), 9);
    loader->close();
    EXPECT_TRUE(loader->isClosed());
    EXPECT_EQ(loader->write("x", 1), -1);
}

TEST_F(TcpLoaderTest, PeerClosingCompletesWithoutClosingTheLoader) {
    auto delegate = std::make_shared<RecordingDelegate>();
    IUrlLoaderPtr loader = connect(delegate);
    loader->write("close\n", 6);
    ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return delegate->count("complete") == 1; }));
    EXPECT_FALSE(loader->isClosed());
    EXPECT_EQ(delegate->count("failed"), 0);
    loader->close();
}

TEST_F(TcpLoaderTest, FullReceiveBufferFailsTheLoader) {
    auto delegate = std::make_shared<RecordingDelegate>();
    IUrlLoaderPtr loader = connect(delegate);
    loader->write("flood\n", 6);  // 2 MiB that nobody consumes
    ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return delegate->finished; }));
    EXPECT_EQ(delegate->events.back(), "failed");
    EXPECT_EQ(delegate->error, boost::system::errc::no_buffer_space);
    EXPECT_TRUE(loader->isClosed());
}

TEST_F(TcpLoaderTest, SilentConnectionIsDroppedAtTheFourthTickWhenTheSwitchIsOn) {
    loaders_->setTickPeriod(kEchoTick);
    auto delegate = std::make_shared<RecordingDelegate>();
    IUrlLoaderPtr loader = connect(delegate, 3);
    loader->write("echo\n", 5);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return delegate->count("failed") == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4 * kEchoTick);
    EXPECT_EQ(received(loader), "echo\n");
    EXPECT_TRUE(loader->isClosed());
}

TEST_F(TcpLoaderTest, NoTickBelowThreeSeconds) {
    auto delegate = std::make_shared<RecordingDelegate>();
    IUrlLoaderPtr loader = connect(delegate, 2);
    loader->write("echo\n", 5);
    // Forty tick periods of silence: the connection stays.
    QVTest::runUntil(
        *io_, [] { return false; }, 40 * kTcpFastTick);
    EXPECT_EQ(delegate->count("failed"), 0);
    EXPECT_FALSE(loader->isClosed());
    loader->close();
}

TEST_F(TcpLoaderTest, ResolutionAndConnectionFailuresAreReported) {
    auto unresolved = std::make_shared<RecordingDelegate>();
    IUrlLoaderPtr loader = connect(unresolved, 0, "::1");  // IPv4 only
    EXPECT_EQ(unresolved->events, std::vector<std::string>{"failed"});
    EXPECT_TRUE(unresolved->error);
    EXPECT_TRUE(loader->isClosed());

    auto refused = std::make_shared<RecordingDelegate>();
    const QVTest::ReservedPort refusing;
    ASSERT_GT(refusing.port(), 0);
    loader = loaders_->createTcpLoader(refused, "127.0.0.1", refusing.port(), 0, 0, nullptr);
    ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return refused->finished; }));
    EXPECT_EQ(refused->error, boost::asio::error::connection_refused);
}

TEST_F(TcpLoaderTest, BadArgumentsAndCloseNeverThrow) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto loader = std::make_shared<TcpUrlLoader>(delegate, io_, 0, nullptr, 0);
    EXPECT_EQ(loader->write(nullptr, 3), -1);
    EXPECT_EQ(loader->write("abc", 0), -1);
    std::string address;
    int port = 0;
    EXPECT_THROW(loader->getLocalEndpoint(address, port), boost::system::system_error);
    EXPECT_NO_THROW(loader->close());
    EXPECT_NO_THROW(loader->close());
    EXPECT_THROW(TcpUrlLoader(nullptr, io_, 0, nullptr, 0), std::invalid_argument);
}

}  // namespace
}  // namespace QVLib::Network::Client
