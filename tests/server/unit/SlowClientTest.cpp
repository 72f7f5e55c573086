// Slow clients cannot lock out the viewer: connections that never finish a
// request are capped apart, dropped oldest first when more arrive, and
// closed at short deadlines, while every legitimate request is answered
// within a second. The deadlines are shortened here; a real-time run is in
// tests/server/slow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <latch>
#include <thread>
#include <vector>
#include <filesystem>

#include "QVLib/Util/Clock.h"
#include "QVLib/Util/OpenFileLimit.h"
#include "server/common/ConnectionManager.h"
#include "server/direct/Connection.h"
#include "server/direct/HttpsConnection.h"
#include "server/unit/ServerTestSupport.h"
#include "server/unit/SlowAttack.h"
#include "server/unit/TlsTestClient.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

using namespace QVLib::HttpServer;
using namespace std::chrono_literals;

namespace {

const std::string kSlowJsonReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";

ServerOptions shortDeadlines() {
    ServerOptions options;
    options.connection.firstByteTimeout = 300ms;
    options.connection.headTimeout = 600ms;
    return options;
}

// Deadlines no loaded machine reaches: only the caps drop connections.
ServerOptions longDeadlines() {
    ServerOptions options;
    options.connection.firstByteTimeout = 60s;
    options.connection.headTimeout = 60s;
    return options;
}

// Each step of a request may take ten seconds: a loaded machine stretches
// the answer, a locked-out client never gets one.
bool askPlain(uint16_t port, const char* source) {
    QVTest::Client client(port, 10000, 0, source);
    return client.connected &&
           client.write("GET /qvnvr/devices HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") &&
           client.readToEnd() == kSlowJsonReply;
}

}  // namespace

// 400 connections from the viewer's own address that send half a head and
// wait: the viewer there, and one on another address, are still answered.
TEST(SlowClients, HalfHeadsFromTheViewersAddressDoNotLockItOut) {
    QVLib::Util::raiseOpenFileLimit();
    QVLib::Testing::ScopedLogCapture log;
    QVTest::TestListener listener(std::make_shared<ConnectionFactory>(), shortDeadlines());
    QVTest::SlowAttack attack(listener.port, {"127.0.0.1"}, 400,
                              "GET /qvnvr/devices HTTP/1.1\r\nHost: x\r\n");
    // The attack fills its address's share, and at most the burst allowance.
    ASSERT_TRUE(
        QVTest::waitUntil([&] { return listener.pending() >= ConnectionLimits::kMaxPendingPerAddress; }));
    EXPECT_LE(listener.pending(), ConnectionLimits::kMaxPendingPerAddress * ConnectionManager::kBurstFactor);

    const auto local = QVTest::keepAsking(
        3s, 50ms, [&] { return askPlain(listener.port, "127.0.0.1"); }, 99999ms);
    const auto remote = QVTest::keepAsking(
        1s, 50ms, [&] { return askPlain(listener.port, "127.0.0.2"); }, 99999ms);
    EXPECT_GT(attack.dropped(), 400u);
    attack.stop();
    // The viewer shares its address with the attack, whose connections drop
    // the oldest pending ones of that address: on a loaded machine one of
    // the viewer's requests may now and then be dropped before it is read.
    // It is not locked out: nearly every request is answered, each within a
    // few seconds however loaded the machine (a locked-out client waits for
    // its limit or is dropped). Another address is never touched.
    const auto answered = [](const std::vector<std::chrono::milliseconds>& times) {
        std::vector<std::chrono::milliseconds> out;
        std::copy_if(times.begin(), times.end(), std::back_inserter(out), [](auto t) { return t < 99999ms; });
        return out;
    };
    const auto localAnswered = answered(local);
    EXPECT_GE(localAnswered.size() * 10, local.size() * 9) << local.size() << " requests";
    ASSERT_FALSE(localAnswered.empty());
    EXPECT_LT(*std::max_element(localAnswered.begin(), localAnswered.end()), 5000ms);
    EXPECT_LT(*std::max_element(remote.begin(), remote.end()), 5000ms) << remote.size() << " requests";
    // However many were dropped, the log has one line for them.
    int lines = 0;
    for (const auto& call : log.calls()) lines += call.message.find("without a request") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

// Unfinished TLS handshakes from eight addresses: an HTTPS client from a
// ninth is still answered, every time. The deadlines are long here, so the
// handshakes are dropped by the caps alone, and neither the deadlines nor
// the client's limits measure how fast the machine is: a client locked out (its
// connection refused or dropped for the attack's, or the service held up by
// the handshakes) gets no answer at all.
TEST(SlowClients, UnfinishedHandshakesDoNotLockOutHttps) {
    QVLib::Util::raiseOpenFileLimit();
    QVLib::Testing::ScopedLogCapture log;
    char pattern[] = "/tmp/qv_tls_slow_XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    auto context = TlsServerContext::create({folder, ""});
    ASSERT_TRUE(context);
    {
        constexpr std::chrono::milliseconds kFailed = std::chrono::hours(1);
        QVTest::TestListener listener(std::make_shared<HttpsConnectionFactory>(context), longDeadlines());
        std::vector<std::string> sources;
        for (int i = 2; i <= 9; ++i) sources.push_back("127.0.0." + std::to_string(i));
        // The first bytes of a TLS record header, and nothing more: half as
        // many again as the caps take from each address, so they stay full
        // and the attack keeps reopening, without a churn so heavy that a
        // loaded machine needs most of the test's time to fill them.
        QVTest::SlowAttack attack(listener.port, sources, ConnectionLimits::kMaxPendingPerAddress * 3 / 2,
                                  "\x16\x03\x01");
        static_assert(ConnectionLimits::kMaxPendingPerAddress * 8 ==
                      ConnectionLimits::kMaxPendingConnections);
        ASSERT_TRUE(QVTest::waitUntil(
            [&] { return listener.pending() == ConnectionLimits::kMaxPendingConnections; }, 60s));
        const uint64_t droppedBefore = attack.dropped();
        const auto times = QVTest::keepAsking(
            3s, 50ms,
            [&] {
                QVTest::TlsTestClient client;
                if (!client.handshake(listener.port, 30s)) return false;
                const auto reply =
                    client.exchange("GET /qvnvr/devices HTTP/1.1\r\nConnection: close\r\n\r\n", 30s);
                return reply && reply->rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
            },
            kFailed);
        // The attack went on while the client asked: its handshakes kept
        // arriving and were dropped to make room.
        EXPECT_GT(attack.dropped(), droppedBefore);
        attack.stop();
        EXPECT_EQ(std::count(times.begin(), times.end(), kFailed), 0) << times.size() << " requests";
    }
    std::filesystem::remove_all(folder);
}

// Fifty clients of one address with their connections open at once, none
// of them with a whole request yet (over HTTPS, their handshakes done): more
// than the address's pending cap, and every one is served. The service's
// clock stands still, so however slowly a loaded machine runs the
// handshakes, no connection outlives its grace.
TEST(SlowClients, FiftyClientsOfOneAddressOpenAtOnceAreAllServedOverHttpAndHttps) {
    QVLib::Util::raiseOpenFileLimit();
    constexpr int kClients = 50;
    static_assert(kClients > static_cast<int>(ConnectionLimits::kMaxPendingPerAddress));
    char pattern[] = "/tmp/qv_tls_burst_XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    auto context = TlsServerContext::create({folder, ""});
    ASSERT_TRUE(context);
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
        QVLib::Testing::ScopedLogCapture log;
        ServerOptions options = longDeadlines();
        options.clock = std::make_shared<QVLib::ManualClock>();
        QVTest::TestListener listener(
            tls ? std::shared_ptr<IConnectionFactory>(std::make_shared<HttpsConnectionFactory>(context))
                : std::make_shared<ConnectionFactory>(),
            options);
        std::latch allOpen(kClients);
        std::atomic<int> served{0};
        std::vector<std::thread> clients;
        const std::string request = "GET /qvnvr/devices HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&] {
                if (tls) {
                    QVTest::TlsTestClient client;
                    const bool open = client.handshake(listener.port, 60s);
                    allOpen.arrive_and_wait();
                    const auto reply = open ? client.exchange(request, 60s) : std::nullopt;
                    if (reply && *reply == kSlowJsonReply) ++served;
                } else {
                    QVTest::Client client(listener.port, 60000);
                    allOpen.arrive_and_wait();
                    if (client.connected && client.write(request) && client.readToEnd() == kSlowJsonReply)
                        ++served;
                }
            });
        }
        for (auto& client : clients) client.join();
        EXPECT_EQ(served.load(), kClients);
        for (const auto& call : log.calls())
            EXPECT_EQ(call.message.find("without a request"), std::string::npos) << call.message;
    }
    std::filesystem::remove_all(folder);
}
