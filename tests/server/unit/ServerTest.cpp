#include <gtest/gtest.h>

#include <chrono>

#include <boost/asio/ip/tcp.hpp>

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

struct Listener {
    explicit Listener(ServerOptions options = {}, uint16_t port = 0, bool retry = false) {
        server = std::make_shared<Server>(service.io, delegate, std::make_shared<ConnectionFactory>(), port,
                                          retry, boundPort, std::move(options));
        service.run([&] { server->start(); });
    }
    ~Listener() {
        service.run([&] { server->stop(); });
        service.stop();
    }
    std::size_t connections() {
        std::size_t n = 0;
        service.run([&] { n = server->connectionCount(); });
        return n;
    }
    QVTest::ServiceThread service;
    std::shared_ptr<QVTest::StubDelegate> delegate = std::make_shared<QVTest::StubDelegate>();
    uint16_t boundPort = 0;
    std::shared_ptr<Server> server;
};

std::size_t countMessages(const QVLib::Testing::ScopedLogCapture& log, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& call : log.calls()) n += call.message.rfind(prefix, 0) == 0;
    return n;
}

}  // namespace

TEST(Server, ServesOneRequestPerConnection) {
    Listener listener;
    ASSERT_NE(listener.boundPort, 0);
    Client client(listener.boundPort);
    ASSERT_TRUE(client.connected);
    // The second request on the same connection is never read.
    ASSERT_TRUE(client.write("GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.readToEnd(), kJsonReply);
    const auto requests = listener.delegate->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "/a?x=1");
    EXPECT_EQ(requests[0].connectionKind, "HTTP");
    EXPECT_EQ(requests[0].remoteAddress, "127.0.0.1");
    EXPECT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 0; }));
}

TEST(Server, MalformedOrOversizedRequestsCloseWithoutReply) {
    Listener listener;
    for (const std::string& bytes : {std::string("GET /\r\n\r\n"), std::string("\r\n\r\n"),
                                     std::string("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n")}) {
        Client client(listener.boundPort);
        ASSERT_TRUE(client.write(bytes));
        EXPECT_EQ(client.readToEnd(), "") << bytes;
    }
    {
        // A head that never ends is cut off at the receive buffer's limit.
        Client client(listener.boundPort);
        ASSERT_TRUE(client.write("GET /"));
        const std::string chunk(256 * 1024, 'a');
        for (int i = 0; i < 9; ++i) client.write(chunk);
        EXPECT_EQ(client.readToEnd(), "");
    }
    EXPECT_TRUE(listener.delegate->requests().empty());
}

TEST(Server, LargeReplyIsWrittenWholeBeforeClosing) {
    Listener listener;
    const std::string body(8 * 1024 * 1024, 'z');
    listener.delegate->reply = [&](Request&, IConnectionPtr connection) {
        Responder(connection)
            .sendData("application/octet-stream", reinterpret_cast<const uint8_t*>(body.data()),
                      static_cast<int>(body.size()));
    };
    Client client(listener.boundPort);
    ASSERT_TRUE(client.write("GET / HTTP/1.1\r\n\r\n"));
    const auto reply = client.readToEnd();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(),
              body.size() + std::string("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                        "Content-Length: 8388608\r\n\r\n")
                                .size());
}

TEST(Server, SlowHeadIsClosedAtTheTimeLimit) {
    ServerOptions options;
    options.connection.requestTimeout = 100ms;
    Listener listener(options);
    Client client(listener.boundPort);
    ASSERT_TRUE(client.write("GET / HTTP/1.1\r\nHost"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.readToEnd(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 0; }));
    EXPECT_TRUE(listener.delegate->requests().empty());
}

TEST(Server, CapsConnectionsPerAddressAndLogsRefusalsOnce) {
    QVLib::Testing::ScopedLogCapture log;
    ServerOptions options;
    options.limits.maxConnectionsPerAddress = 2;
    Listener listener(options);
    auto first = std::make_unique<Client>(listener.boundPort);
    auto second = std::make_unique<Client>(listener.boundPort);
    ASSERT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 2; }));
    for (int i = 0; i < 3; ++i) {
        Client refused(listener.boundPort);
        EXPECT_EQ(refused.readToEnd(), "");
    }
    EXPECT_EQ(countMessages(log, "connection refused"), 1u);
    first.reset();
    second.reset();
    ASSERT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 0; }));
    Client served(listener.boundPort);
    ASSERT_TRUE(served.write("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(served.readToEnd(), kJsonReply);
}

TEST(Server, TotalCapHolds) {
    ServerOptions options;
    options.limits.maxConnections = 1;
    QVLib::Testing::ScopedLogCapture log;
    Listener listener(options);
    Client held(listener.boundPort);
    ASSERT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 1; }));
    Client refused(listener.boundPort);
    EXPECT_EQ(refused.readToEnd(), "");
}

TEST(Server, AFailingDelegateCostsOnlyItsRequest) {
    QVLib::Testing::ScopedLogCapture log;
    Listener listener;
    int calls = 0;
    listener.delegate->reply = [&](Request&, IConnectionPtr connection) {
        if (++calls == 1) throw std::runtime_error("endpoint failed");
        Responder(connection).sendJson("{}");
    };
    {
        Client client(listener.boundPort);
        ASSERT_TRUE(client.write("GET / HTTP/1.1\r\nAuthorization: Basic c2VjcmV0OnNlY3JldA==\r\n\r\n"));
        EXPECT_EQ(client.readToEnd(), "");
    }
    Client client(listener.boundPort);
    ASSERT_TRUE(client.write("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.readToEnd(), kJsonReply);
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
    Listener fallback(options, wanted, true);
    EXPECT_GT(fallback.boundPort, wanted);
    EXPECT_EQ(fallback.server->getPort(), wanted);

    Listener waiting(options, wanted, false);
    EXPECT_EQ(waiting.boundPort, 0);
    EXPECT_FALSE(waiting.server->isBound());
    holder.reset();
    ASSERT_TRUE(QVTest::waitUntil([&] {
        bool bound = false;
        waiting.service.run([&] { bound = waiting.server->isBound(); });
        return bound;
    }));
    Client client(wanted);
    ASSERT_TRUE(client.write("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.readToEnd(), kJsonReply);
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
    Listener waiting(options, wanted, false);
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
    auto server =
        std::make_shared<Server>(service.io, delegate, std::make_shared<ConnectionFactory>(), 0, false, port);
    service.run([&] { server->start(); });
    Client client(port);
    ASSERT_TRUE(client.write("GET / HTTP/1.1\r\n\r\n"));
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
