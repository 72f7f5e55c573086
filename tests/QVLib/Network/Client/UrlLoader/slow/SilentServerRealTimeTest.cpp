// Real-time runs of the HTTP loader's timers with their production values: a
// server that never answers fails the request 33 seconds after the request
// was written (the inactivity tick); one that sends its head a byte at a time
// fails it after the head's time limit.

#include <gtest/gtest.h>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVLib::Network::Client {
namespace {

TEST(UrlLoaderRealTime, SilentServerFailsAfterElevenTicksOfThreeSeconds) {
    QV_REQUIRE_PROGRAMS(QVTest::kPython);
    const auto peer = QVTest::startPythonPeer("http_auth_peer.py");
    const int port = peer->port();
    ASSERT_GT(port, 0) << "the peer reported no port";

    auto io = std::make_shared<boost::asio::io_context>();
    auto loaders =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock());
    ASSERT_EQ(loaders->getTickPeriod(), kInactivityTickPeriod);
    auto delegate = std::make_shared<QVTest::RecordingDelegate>();
    HttpServer::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/silent";
    const auto start = std::chrono::steady_clock::now();
    IUrlLoaderPtr loader = loaders->createLoader(delegate, request, 0, nullptr);
    ASSERT_TRUE(QVTest::runUntil(
        *io, [&] { return delegate->finished; }, std::chrono::seconds(60)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
    EXPECT_FALSE(delegate->error);
    EXPECT_GE(elapsed, std::chrono::seconds(33));
    EXPECT_LT(elapsed, std::chrono::seconds(40));
}

TEST(UrlLoaderRealTime, TrickledHeadFailsAtItsTimeLimit) {
    QV_REQUIRE_PROGRAMS(QVTest::kPython);
    const auto peer = QVTest::startPythonPeer("http_auth_peer.py");
    const int port = peer->port();
    ASSERT_GT(port, 0) << "the peer reported no port";

    auto io = std::make_shared<boost::asio::io_context>();
    auto loaders =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock());
    ASSERT_EQ(loaders->getResponseHeadTimeout(), kResponseHeadTimeout);
    auto delegate = std::make_shared<QVTest::RecordingDelegate>();
    HttpServer::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/trickle";
    const auto start = std::chrono::steady_clock::now();
    IUrlLoaderPtr loader = loaders->createLoader(delegate, request, 0, nullptr);
    ASSERT_TRUE(QVTest::runUntil(
        *io, [&] { return delegate->finished; }, kResponseHeadTimeout + std::chrono::seconds(20)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
    EXPECT_FALSE(delegate->error);
    EXPECT_GE(elapsed, kResponseHeadTimeout);
    EXPECT_LT(elapsed, kResponseHeadTimeout + std::chrono::seconds(7));
}

}  // namespace
}  // namespace QVLib::Network::Client
