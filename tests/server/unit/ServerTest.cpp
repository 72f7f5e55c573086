#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "QVLib/Util/StringUtils.h"
#include "ServerTestSupport.h"
#include "server/direct/Connection.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

using namespace QVLib::HttpServer;
using QVTest::Client;
using namespace std::chrono_literals;

namespace {

const std::string kJsonReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
// The same to a request that asked to close.
const std::string kClosingJsonReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";

// Plain HTTP listeners (QVTest::TestListener).
std::shared_ptr<ConnectionFactory> plain() {
    return std::make_shared<ConnectionFactory>();
}

std::size_t countMessages(const QVLib::Testing::ScopedLogCapture& log, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& call : log.calls()) n += call.message.rfind(prefix, 0) == 0;
    return n;
}

}  // namespace

// RFC 9112 section 9.3: an HTTP/1.1 connection stays open after a reply of
// known length; requests sent ahead (pipelined) are answered in order, and
// "Connection: close" ends it after its reply, which says so.
TEST(Server, KeepsHttp11ConnectionsAndAnswersPipelinedRequestsInOrder) {
    QVTest::TestListener listener(plain());
    ASSERT_NE(listener.port, 0);
    Client client(listener.port);
    ASSERT_TRUE(client.connected);
    ASSERT_TRUE(client.write(
        "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"));
    std::string replies;
    while (replies.size() < 2 * kJsonReply.size() && client.readSome(replies)) {
    }
    EXPECT_EQ(replies, kJsonReply + kJsonReply);
    // The connection is still open: a third request on it is served.
    EXPECT_EQ(listener.connections(), 1u);
    ASSERT_TRUE(client.write("GET /c HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(client.readToEnd(),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: "
              "close\r\n\r\n{}");
    const auto requests = listener.delegate->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].url, "/a?x=1");
    EXPECT_EQ(requests[0].connectionKind, "HTTP");
    EXPECT_EQ(requests[0].remoteAddress, "127.0.0.1");
    EXPECT_EQ(requests[1].url, "/b");
    EXPECT_EQ(requests[1].body, "xyz");
    EXPECT_TRUE(requests[2].query.empty());
    EXPECT_EQ(requests[2].url, "/c");
    EXPECT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 0; }));
}

// Which requests and replies keep the connection: HTTP/1.0 only with
// "keep-alive" (said back in the reply), never a reply without a length or
// one whose body fell short of it; a closing reply says "Connection: close".
TEST(Server, KeepsOrClosesTheConnectionAsTheRequestAndReplyAllow) {
    QVTest::TestListener listener(plain());
    listener.delegate->reply = [](QVLib::HttpServer::Request& request, IConnectionPtr connection) {
        if (request.url == "/stream") {
            // No length: the end of the connection ends the body.
            connection->sendHead(200, {{"Content-Type", "text/plain"}});
            connection->send({ByteRange(std::string_view("abc"))});
            connection->finish();
        } else if (request.url == "/short") {
            connection->sendHead(200, {{"Content-Length", "10"}});
            connection->send({ByteRange(std::string_view("abc"))});
            connection->finish();
        } else {
            Responder(connection).sendJson("{}");
        }
    };
    const struct {
        const char* name;
        std::string request;
        std::string reply;
        bool keeps;
    } cases[] = {
        {"HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", kJsonReply, true},
        {"HTTP/1.1, close among options", "GET / HTTP/1.1\r\nConnection: te, CLOSE\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: "
         "close\r\n\r\n{}",
         false},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: "
         "close\r\n\r\n{}",
         false},
        {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: "
         "keep-alive\r\n\r\n{}",
         true},
        {"unknown version", "GET / HTTP/2.0\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: "
         "close\r\n\r\n{}",
         false},
        {"no length", "GET /stream HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nabc", false},
        {"body short of its length", "GET /short HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(listener.port, 2000);
        ASSERT_TRUE(client.write(c.request));
        std::string reply;
        while (reply.size() < c.reply.size() && client.readSome(reply)) {
        }
        EXPECT_EQ(reply, c.reply);
        // A kept connection answers a second request; a closed one ends.
        const bool more = client.write("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
        const auto rest = client.readToEnd();
        ASSERT_TRUE(rest.has_value());
        EXPECT_EQ(!rest->empty(), c.keeps) << *rest;
        (void)more;
    }
}

// An idle kept connection is held by the first-byte deadline, counted from
// the end of the reply, and counts as pending (not served) meanwhile; so
// too after a request whose head came slowly, for which the much later head
// deadline was waited for.
TEST(Server, IdleKeptConnectionIsPendingAndClosedAtTheFirstByteDeadline) {
    ServerOptions options;
    options.connection.firstByteTimeout = 300ms;
    options.connection.headTimeout = 60s;
    options.connection.requestTimeout = 60s;
    QVTest::TestListener listener(plain(), options);
    for (const bool slowHead : {false, true}) {
        SCOPED_TRACE(slowHead ? "head in two parts" : "head at once");
        Client client(listener.port, 10000);
        if (slowHead) {
            ASSERT_TRUE(client.write("GET / HTTP/1.1\r\n"));
            // Past the first-byte deadline: the head deadline is waited for.
            std::this_thread::sleep_for(600ms);
            ASSERT_TRUE(client.write("\r\n"));
        } else {
            ASSERT_TRUE(client.write("GET / HTTP/1.1\r\n\r\n"));
        }
        std::string reply;
        while (reply.size() < kJsonReply.size() && client.readSome(reply)) {
        }
        ASSERT_EQ(reply, kJsonReply);
        EXPECT_TRUE(QVTest::waitUntil([&] { return listener.pending() == 1; }));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.readToEnd(), std::string());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 0; }));
    }
}

// RFC 9112: a request the server cannot take is answered with its status
// and the connection closes; the delegate never sees it.
TEST(Server, RefusedRequestsAreAnsweredAndClosed) {
    QVTest::TestListener listener(plain());
    const struct {
        const char* name;
        std::string bytes;
        const char* status;
    } cases[] = {
        {"two tokens", "GET /\r\n\r\n", "400 Bad Request"},
        {"empty head", "\r\n\r\n", "400 Bad Request"},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "400 Bad Request"},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 4\r\n\r\nabcd",
         "400 Bad Request"},
        {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n",
         "400 Bad Request"},
        {"folded header", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", "400 Bad Request"},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "501 Not Implemented"},
        {"body too large", "POST / HTTP/1.1\r\nContent-Length: 3000000\r\n\r\n", "413 Content Too Large"},
        {"head too large", "GET /" + std::string(70 * 1024, 'a'), "431 Request Header Fields Too Large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(listener.port);
        ASSERT_TRUE(client.write(c.bytes));
        const auto reply = client.readToEnd();
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply,
                  "HTTP/1.1 " + std::string(c.status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    {
        // The client is still sending its body when the 413 goes out: the
        // reply still reaches it whole, the rest of the body is dropped.
        Client client(listener.port);
        ASSERT_TRUE(client.write("POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 9000000\r\n\r\n"));
        auto sender = std::async(std::launch::async, [&] {
            const std::string chunk(64 * 1024, 'b');
            for (int i = 0; i < 16; ++i) {
                if (!client.write(chunk)) return;
            }
        });
        std::string reply;
        while (client.readSome(reply)) {
        }
        sender.wait();
        EXPECT_EQ(reply.rfind("HTTP/1.1 413 Content Too Large\r\n", 0), 0u) << reply;
    }
    EXPECT_TRUE(listener.delegate->requests().empty());
    // Header names in any case: the body of a lower-case content-length
    // arrives, credentials of a lower-case authorization too.
    Client client(listener.port);
    ASSERT_TRUE(
        client.write("POST / HTTP/1.1\r\nConnection: close\r\ncontent-length: 5\r\nauthorization: Basic " +
                     QVLib::base64Encode("u:p", 3) + "\r\n\r\nhello"));
    EXPECT_EQ(client.readToEnd(), kClosingJsonReply);
    const auto requests = listener.delegate->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "hello");
    EXPECT_EQ(requests[0].userName, "u");
    EXPECT_EQ(requests[0].password, "p");
}

TEST(Server, LargeReplyIsWrittenWholeBeforeClosing) {
    QVTest::TestListener listener(plain());
    const std::string body(8 * 1024 * 1024, 'z');
    listener.delegate->reply = [&](Request&, IConnectionPtr connection) {
        Responder(connection)
            .sendData("application/octet-stream", reinterpret_cast<const uint8_t*>(body.data()),
                      static_cast<int>(body.size()));
    };
    Client client(listener.port);
    ASSERT_TRUE(client.write("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
    const auto reply = client.readToEnd();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(),
              body.size() + std::string("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                        "Content-Length: 8388608\r\nConnection: close\r\n\r\n")
                                .size());
}

// Bytes queued without a copy go out in their place among copied ones, each
// an item of its own, and their owner is let go once they are written; a
// closed connection refuses them and lets go at once.
TEST(Server, HeldBytesGoOutInTheirPlaceAndTheirOwnerIsLetGoOnceWritten) {
    QVTest::TestListener listener(plain());
    // Larger than the socket takes at once: written over several calls.
    auto held = std::make_shared<std::string>(3 * 1024 * 1024, 'h');
    const std::weak_ptr<std::string> watch = held;
    std::size_t queued = 0;
    IConnectionPtr kept;
    listener.delegate->reply = [&](Request&, IConnectionPtr connection) {
        const char* data = held->data();
        const std::size_t size = held->size();
        connection->send({ByteRange("<")});
        connection->sendHeld(std::move(held), data, size);
        connection->sendHeld(std::make_shared<int>(0), "none", 0);
        connection->send({ByteRange(">")});
        queued = connection->getSendQueueLength();
        connection->finish();
        kept = connection;
    };
    Client client(listener.port);
    ASSERT_TRUE(client.write("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
    const auto reply = client.readToEnd();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "<" + std::string(3 * 1024 * 1024, 'h') + ">");
    EXPECT_EQ(queued, 3u);
    EXPECT_TRUE(QVTest::waitUntil([&] { return watch.expired(); }));

    auto late = std::make_shared<int>(1);
    const std::weak_ptr<int> lateWatch = late;
    std::error_code refused;
    listener.service.run([&] {
        refused = kept->sendHeld(std::move(late), "late", 4);
        kept.reset();
    });
    EXPECT_EQ(refused, std::errc::connection_aborted);
    EXPECT_TRUE(lateWatch.expired());
}

// Each phase of the request has its own deadline, counted from the accept:
// the first byte, the whole head, the whole request.
TEST(Server, RequestDeadlinesCloseSlowClients) {
    ServerOptions options;
    options.connection.firstByteTimeout = 150ms;
    options.connection.headTimeout = 1500ms;
    options.connection.requestTimeout = 3000ms;
    QVTest::TestListener listener(plain(), options);
    struct Case {
        const char* name;
        std::string head;
        bool trickle;  // then one more byte every 50 ms
        std::chrono::milliseconds closedAfter;
        std::chrono::milliseconds closedBefore;
    };
    const Case cases[] = {
        {"says nothing", "", false, 150ms, 1500ms},
        {"half a head", "GET / HTTP/1.1\r\nConnection: close\r\nHo", false, 1500ms, 3000ms},
        {"head trickles", "GET / HTTP/1.1\r\nConnection: close\r\n", true, 1500ms, 3000ms},
        {"body trickles", "POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 100000\r\n\r\n", true,
         3000ms, 4500ms},
    };
    std::vector<std::future<void>> runs;
    for (const Case& c : cases) {
        runs.push_back(std::async(std::launch::async, [&listener, c] {
            // The server counts from its accept, which may run before connect()
            // returns here: the clock starts before connecting.
            const auto start = std::chrono::steady_clock::now();
            Client client(listener.port, 10000);
            ASSERT_TRUE(client.connected);
            if (!c.head.empty()) {
                ASSERT_TRUE(client.write(c.head));
            }
            std::atomic<bool> stop{false};
            auto trickle = std::async(std::launch::async, [&] {
                while (c.trickle && !stop && client.write("X: y\r\n")) std::this_thread::sleep_for(50ms);
            });
            EXPECT_EQ(client.readToEnd(), "") << c.name;
            const auto elapsed = std::chrono::steady_clock::now() - start;
            stop = true;
            trickle.wait();
            EXPECT_GE(elapsed, c.closedAfter) << c.name;
            EXPECT_LT(elapsed, c.closedBefore) << c.name;
        }));
    }
    for (auto& run : runs) run.wait();
    EXPECT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 0; }));
    EXPECT_TRUE(listener.delegate->requests().empty());
}

// A complete request over a cap gets 503 with Retry-After, not silence;
// the refusals are logged once per stretch.
TEST(Server, RequestsOverTheCapsAreAnswered503AndLoggedOnce) {
    QVLib::Testing::ScopedLogCapture log;
    ServerOptions options;
    options.limits.maxConnections = 3;
    options.limits.maxConnectionsPerAddress = 2;
    QVTest::TestListener listener(plain(), options);
    // Served connections are held as long as a stream would hold them.
    std::vector<IConnectionPtr> held;
    std::mutex heldMutex;
    listener.delegate->reply = [&](Request& request, IConnectionPtr connection) {
        if (request.url == "/hold") {
            std::lock_guard lock(heldMutex);
            held.push_back(connection);
        } else {
            Responder(connection).sendJson("{}");
        }
    };
    const std::string kRefused =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
    std::vector<std::unique_ptr<Client>> viewers;
    for (int i = 0; i < 2; ++i) {
        viewers.push_back(std::make_unique<Client>(listener.port));
        ASSERT_TRUE(viewers.back()->write("GET /hold HTTP/1.1\r\nConnection: close\r\n\r\n"));
    }
    ASSERT_TRUE(QVTest::waitUntil([&] { return listener.delegate->requests().size() == 2; }));
    // The same address once more: over its cap, three times.
    for (int i = 0; i < 3; ++i) {
        Client refused(listener.port);
        ASSERT_TRUE(refused.write("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
        EXPECT_EQ(refused.readToEnd(), kRefused);
    }
    // Another address still has room under the total, then hits it.
    viewers.push_back(std::make_unique<Client>(listener.port, 5000, 0, "127.0.0.2"));
    ASSERT_TRUE(viewers.back()->write("GET /hold HTTP/1.1\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(QVTest::waitUntil([&] { return listener.delegate->requests().size() == 3; }));
    Client overTotal(listener.port, 5000, 0, "127.0.0.3");
    ASSERT_TRUE(overTotal.write("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(overTotal.readToEnd(), kRefused);
    EXPECT_EQ(countMessages(log, "connection over the cap answered 503"), 1u);
    EXPECT_EQ(listener.delegate->requests().size(), 3u);
    // Once the held connections end, requests are served again.
    listener.service.run([&] {
        for (auto& connection : held) connection->finish();
        held.clear();
    });
    ASSERT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 0; }));
    Client served(listener.port);
    ASSERT_TRUE(served.write("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(served.readToEnd(), kClosingJsonReply);
}

namespace {

// Pending caps of a test, on a clock the test moves.
ServerOptions pendingCaps(std::shared_ptr<QVLib::ManualClock> clock, std::size_t perAddress,
                          std::size_t total) {
    ServerOptions options;
    options.clock = std::move(clock);
    options.limits.maxPendingPerAddress = perAddress;
    options.limits.maxPendingConnections = total;
    return options;
}

}  // namespace

// Connections that have not sent a whole request have caps of their own;
// one more over them drops the oldest of its address that had its grace
// (over the total: the oldest of the address holding the most, whatever its
// age), and served connections never count there.
TEST(Server, PendingConnectionsHaveTheirOwnCapsAndTheOldestMakesRoom) {
    QVLib::Testing::ScopedLogCapture log;
    auto clock = std::make_shared<QVLib::ManualClock>();
    QVTest::TestListener listener(plain(), pendingCaps(clock, 3, 4));
    std::vector<IConnectionPtr> held;
    listener.delegate->reply = [&](Request&, IConnectionPtr connection) { held.push_back(connection); };
    // A served connection from the same address.
    Client viewer(listener.port);
    ASSERT_TRUE(viewer.write("GET /live HTTP/1.1\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(QVTest::waitUntil([&] { return listener.delegate->requests().size() == 1; }));

    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Client>(listener.port, 2000));
    ASSERT_TRUE(QVTest::waitUntil([&] { return listener.pending() == 3; }));
    listener.service.run([&] { clock->advance(ConnectionManager::kPendingGrace + 1ms); });
    // A fourth from the same address: the first one is dropped.
    idle.push_back(std::make_unique<Client>(listener.port, 2000));
    EXPECT_EQ(idle[0]->readToEnd(), "");
    ASSERT_TRUE(QVTest::waitUntil([&] { return listener.pending() == 3; }));
    // Another address fills the total; a third address makes room at the
    // busiest one, whose oldest left is the second client.
    idle.push_back(std::make_unique<Client>(listener.port, 2000, 0, "127.0.0.2"));
    ASSERT_TRUE(QVTest::waitUntil([&] { return listener.pending() == 4; }));
    idle.push_back(std::make_unique<Client>(listener.port, 2000, 0, "127.0.0.3"));
    EXPECT_EQ(idle[1]->readToEnd(), "");
    ASSERT_TRUE(QVTest::waitUntil([&] { return listener.pending() == 4; }));
    // The served viewer was never touched, and the newest are served.
    for (const std::size_t i : {2u, 3u, 4u, 5u}) {
        ASSERT_TRUE(idle[i]->write("GET /x HTTP/1.1\r\nConnection: close\r\n\r\n"));
    }
    EXPECT_TRUE(QVTest::waitUntil([&] { return listener.delegate->requests().size() == 5; }));
    listener.service.run([&] { EXPECT_FALSE(held.at(0)->isClosed()); });
    EXPECT_EQ(countMessages(log, "too many connections without a request"), 1u);
    listener.service.run([&] {
        for (auto& connection : held) connection->finish();
        held.clear();
    });
}

// Clients of one address that connect at once (a load tool, a browser, TLS
// clients in their handshakes) go over the address's pending cap: young
// connections are let in up to four times the cap; over that the oldest
// goes whatever its age, and once they had their grace a newcomer drops the
// oldest again. Whoever is let in is served.
TEST(Server, ABurstOfYoungConnectionsFromOneAddressIsLetInUpToFourTimesTheCap) {
    QVLib::Testing::ScopedLogCapture log;
    auto clock = std::make_shared<QVLib::ManualClock>();
    QVTest::TestListener listener(plain(), pendingCaps(clock, 3, 100));
    std::vector<std::unique_ptr<Client>> clients;
    const auto open = [&](std::size_t pendingThen) {
        clients.push_back(std::make_unique<Client>(listener.port, 2000));
        ASSERT_TRUE(QVTest::waitUntil([&] { return listener.pending() == pendingThen; }));
    };
    for (std::size_t i = 1; i <= 12; ++i) open(i);
    EXPECT_EQ(countMessages(log, "too many connections without a request"), 0u);
    // The thirteenth is over the hard cap: the first goes.
    open(12);
    EXPECT_EQ(clients[0]->readToEnd(), "");
    // All had their grace: a newcomer drops the oldest left, not the newest.
    listener.service.run([&] { clock->advance(ConnectionManager::kPendingGrace + 1ms); });
    open(12);
    EXPECT_EQ(clients[1]->readToEnd(), "");
    for (std::size_t i = 2; i < clients.size(); ++i)
        ASSERT_TRUE(clients[i]->write("GET /x HTTP/1.1\r\nConnection: close\r\n\r\n"));
    for (std::size_t i = 2; i < clients.size(); ++i)
        EXPECT_EQ(clients[i]->readToEnd().value_or("").rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << i;
}

TEST(Server, AFailingDelegateCostsOnlyItsRequest) {
    QVLib::Testing::ScopedLogCapture log;
    QVTest::TestListener listener(plain());
    int calls = 0;
    listener.delegate->reply = [&](Request&, IConnectionPtr connection) {
        if (++calls == 1) throw std::runtime_error("endpoint failed");
        Responder(connection).sendJson("{}");
    };
    {
        Client client(listener.port);
        ASSERT_TRUE(client.write(
            "GET / HTTP/1.1\r\nConnection: close\r\nAuthorization: Basic c2VjcmV0OnNlY3JldA==\r\n\r\n"));
        EXPECT_EQ(client.readToEnd(), "");
    }
    Client client(listener.port);
    ASSERT_TRUE(client.write("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(client.readToEnd(), kClosingJsonReply);
    EXPECT_EQ(countMessages(log, "endpoint failed"), 1u);
    for (const auto& call : log.calls()) EXPECT_EQ(call.comment.find("c2VjcmV0"), std::string::npos);
}

TEST(Server, FallsBackToTheNextPortAndTakesTheWantedOneBack) {
    QVLib::Testing::ScopedLogCapture log;
    boost::asio::io_context holderIo;
    auto holder = std::make_unique<boost::asio::ip::tcp::acceptor>(
        holderIo, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), 0));
    const uint16_t wanted = holder->local_endpoint().port();

    ServerOptions options;
    options.bindRetryDelay = 10ms;
    options.rebindPeriod = 50ms;
    QVTest::TestListener fallback(plain(), options, wanted, true);
    EXPECT_GT(fallback.port, wanted);
    EXPECT_EQ(fallback.server->getPort(), wanted);

    QVTest::TestListener waiting(plain(), options, wanted, false);
    EXPECT_EQ(waiting.port, 0);
    EXPECT_FALSE(waiting.server->isBound());
    holder.reset();
    ASSERT_TRUE(QVTest::waitUntil([&] {
        bool bound = false;
        waiting.service.run([&] { bound = waiting.server->isBound(); });
        return bound;
    }));
    Client client(wanted);
    ASSERT_TRUE(client.write("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(client.readToEnd(), kClosingJsonReply);
    EXPECT_EQ(countMessages(log, "server started on port: "), 1u);
    EXPECT_EQ(countMessages(log, "HTTP Server Started on Port"), 1u);
}

TEST(Server, StopCancelsTheRebind) {
    boost::asio::io_context holderIo;
    auto holder = std::make_unique<boost::asio::ip::tcp::acceptor>(
        holderIo, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), 0));
    const uint16_t wanted = holder->local_endpoint().port();
    ServerOptions options;
    options.rebindPeriod = 20ms;
    QVLib::Testing::ScopedLogCapture log;
    QVTest::TestListener waiting(plain(), options, wanted, false);
    waiting.service.run([&] { waiting.server->stop(); });
    holder.reset();
    std::this_thread::sleep_for(150ms);
    bool bound = true;
    waiting.service.run([&] { bound = waiting.server->isBound(); });
    EXPECT_FALSE(bound);
}

namespace {
class FakeSeconds : public QVLib::ISecondsClock {
  public:
    int64_t nowSeconds() const override { return now; }
    int64_t now = 1000;
};
}  // namespace

TEST(Connection, SlowConnectionLog) {
    const struct {
        const char* path;
        int seconds;
        bool logged;
    } cases[] = {{"/qvnvr/devices", 4, true},
                 {"/qvnvr/devices", 3, false},
                 {"/qvnvr/video/rec/video/1", 9, false},
                 {"", 9, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QVLib::Testing::ScopedLogCapture log;
        boost::asio::io_context io;
        FakeSeconds clock;
        ConnectionSettings settings;
        settings.clock = &clock;
        {
            auto connection = Connection::create(io, nullptr, settings);
            clock.now += 100;
            if (*c.path) connection->setRequestPath(c.path);
            clock.now += c.seconds;
        }
        const std::string expected = "sCon(" + std::to_string(c.seconds) + ", " + c.path + ")";
        EXPECT_EQ(countMessages(log, expected), c.logged ? 1u : 0u);
    }
}

TEST(Server, ConnectionsOutliveAStoppedListenerUntilTheirReplyIsOut) {
    QVTest::ServiceThread service;
    auto delegate = std::make_shared<QVTest::StubDelegate>();
    const std::string body(8 * 1024 * 1024, 'q');
    std::atomic<bool> replied{false};
    delegate->reply = [&](Request&, IConnectionPtr connection) {
        Responder(connection)
            .sendData("x/y", reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size()));
        replied = true;
    };
    uint16_t port = 0;
    auto server = std::make_shared<Server>(service.io, delegate, std::make_shared<ConnectionFactory>(), 0,
                                           false, port, ServerOptions::withClock(QVLib::makeSystemClock()));
    service.run([&] { server->start(); });
    Client client(port);
    ASSERT_TRUE(client.write("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(QVTest::waitUntil([&] { return replied.load(); }));
    // The client has not read yet: most of the reply is still queued.
    service.run([&] {
        server->stop();
        server.reset();
    });
    const auto reply = client.readToEnd();
    ASSERT_TRUE(reply);
    EXPECT_GT(reply->size(), body.size());
}
