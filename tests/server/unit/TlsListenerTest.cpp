// The HTTPS listener against an in-process TLS client: which TLS 1.2 suites
// it accepts.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/direct/HttpsConnection.h"
#include "server/unit/ServerTestSupport.h"
#include "server/unit/TlsTestClient.h"
#include "support/LogCapture.h"

using namespace QVLib::HttpServer;

namespace {

struct TlsListener : ::testing::Test {
    void SetUp() override {
        char pattern[] = "/tmp/qv_tls_listener_XXXXXX";
        folder = ::mkdtemp(pattern);
        context = TlsServerContext::create({folder, ""});
        ASSERT_TRUE(context);
        listener = std::make_unique<QVTest::TestListener>(std::make_shared<HttpsConnectionFactory>(context));
    }
    void TearDown() override {
        listener.reset();
        std::filesystem::remove_all(folder);
    }
    QVLib::Testing::ScopedLogCapture log;
    std::string folder;
    std::shared_ptr<boost::asio::ssl::context> context;
    std::unique_ptr<QVTest::TestListener> listener;
};

}  // namespace

// TLS 1.2 offers ECDHE key exchange with AEAD ciphers only: no CBC suite
// and no static RSA key exchange, whatever the client asks for.
TEST_F(TlsListener, Tls12OffersOnlyEcdheWithAead) {
    for (const char* suite : {"ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA", "ECDHE-ECDSA-AES128-SHA256",
                              "ECDHE-ECDSA-AES256-SHA384", "AES128-SHA", "AES256-SHA", "AES128-SHA256",
                              "AES256-SHA384", "AES128-GCM-SHA256"}) {
        QVTest::TlsTestClient client(std::string(suite) + ":@SECLEVEL=0", TLS1_2_VERSION);
        EXPECT_FALSE(client.handshake(listener->port)) << suite;
    }
    for (const char* suite : {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                              "ECDHE-ECDSA-CHACHA20-POLY1305"}) {
        QVTest::TlsTestClient client(suite, TLS1_2_VERSION);
        ASSERT_TRUE(client.handshake(listener->port)) << suite;
        EXPECT_EQ(client.cipher(), suite);
        const auto reply = client.exchange("GET / HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(reply) << suite;
        EXPECT_EQ(reply->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << suite;
    }
    // TLS 1.3 keeps its own (all AEAD) suites.
    QVTest::TlsTestClient client;
    ASSERT_TRUE(client.handshake(listener->port));
    EXPECT_EQ(client.cipher().rfind("TLS_", 0), 0u) << client.cipher();
}

// Persistent connections over TLS as over TCP: two requests sent at once on
// one connection are answered in order, and the one asking to close ends the
// connection after its reply, which says so.
TEST_F(TlsListener, KeepsTheConnectionForTheNextRequest) {
    QVTest::TlsTestClient client;
    ASSERT_TRUE(client.handshake(listener->port));
    const auto replies = client.exchange(
        "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nConnection: close\r\n\r\n", std::chrono::seconds(3));
    ASSERT_TRUE(replies);
    EXPECT_EQ(*replies,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: "
              "close\r\n\r\n{}");
    const auto requests = listener->delegate->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, "/a");
    EXPECT_EQ(requests[1].url, "/b");
}
