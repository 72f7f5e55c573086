// The FastCGI connection behind a real listener on 127.0.0.1, driven by a
// scripted client that writes records as a web server does.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "server/fastcgi/FcgiConnection.h"
#include "server/fastcgi/FcgiTestRecords.h"
#include "server/unit/ServerTestSupport.h"
#include "support/Wait.h"

namespace QVLib::FcgiServer {
namespace {

using QVTest::fcgiRecord;
using QVTest::fcgiRequest;
using QVTest::readRecords;

struct FcgiListener : QVTest::TestListener {
    FcgiListener() : TestListener(std::make_shared<ConnectionFactory>()) {}
};

// What a client got back until the connection closed.
std::vector<QVTest::FcgiRecord> exchange(uint16_t port, const std::string& bytes, bool* whole = nullptr) {
    QVTest::TcpClient client(port, 10000);
    EXPECT_TRUE(client.connected);
    EXPECT_TRUE(client.write(bytes));
    const std::optional<std::string> answer = client.readToEnd();
    EXPECT_TRUE(answer.has_value()) << "the connection did not close";
    return readRecords(answer.value_or(""), whole);
}

TEST(FcgiConnection, RequestReachesTheDelegateAndTheReplyEndsTheRequest) {
    FcgiListener listener;
    const std::string body(70000, 'b');
    std::error_code badField;
    listener.delegate->reply = [&](HttpServer::Request&, HttpServer::IConnectionPtr connection) {
        badField = connection->sendHead(200, {{"X-Bad", "a\r\nInjected: 1"}});
        connection->sendHead(404, {{"Content-Type", "text/html"}});
        connection->send({HttpServer::ByteRange(body)});
        connection->finish();
        connection->finish();
    };
    bool whole = false;
    const auto records = exchange(listener.port,
                                  fcgiRequest(0x0102,
                                              {{"REQUEST_METHOD", "POST"},
                                               {"REQUEST_URI", "/qvnvr/system?x=1"},
                                               {"QUERY_STRING", "x=1"},
                                               {"REMOTE_ADDR", "192.0.2.7"}},
                                              "posted"),
                                  &whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(badField, std::errc::invalid_argument);

    const auto requests = listener.delegate->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].url, "/qvnvr/system?x=1");
    EXPECT_EQ(requests[0].query.at("x"), "1");
    EXPECT_EQ(requests[0].body, "posted");
    EXPECT_EQ(requests[0].connectionKind, "FCGI");
    // The web server's client, not the web server.
    EXPECT_EQ(requests[0].remoteAddress, "192.0.2.7");

    // The head in one record, the body in records of at most 30,720 bytes,
    // then the end of the output and END_REQUEST, all of this request.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].content, "Status: 404\r\nContent-Type: text/html\r\n\r\n");
    EXPECT_EQ((8 + records[0].content.size() + records[0].padding) % 8, 0u);
    EXPECT_EQ(records[1].content.size(), 30720u);
    EXPECT_EQ(records[2].content.size(), 30720u);
    EXPECT_EQ(records[3].content.size(), 8560u);
    EXPECT_EQ(records[4].type, kStdout);
    EXPECT_TRUE(records[4].content.empty());
    EXPECT_EQ(records[5].type, kEndRequest);
    EXPECT_EQ(records[5].content, std::string(8, '\0'));
    for (const auto& record : records) EXPECT_EQ(record.id, 0x0102);
    EXPECT_EQ(QVTest::stdoutText(records).substr(records[0].content.size()), body);
    EXPECT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 0; }));
}

TEST(FcgiConnection, RequestInPiecesIsHandedOnOnceWhole) {
    FcgiListener listener;
    const std::string bytes =
        fcgiRequest(1, {{"REQUEST_METHOD", "GET"}, {"REQUEST_URI", "/qvnvr/system"}, {"HTTP_X", "y"}});
    QVTest::TcpClient client(listener.port, 10000);
    ASSERT_TRUE(client.connected);
    // Cut inside the PARAMS record.
    ASSERT_TRUE(client.write(bytes.substr(0, 20)));
    ASSERT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 1; }));
    EXPECT_TRUE(listener.delegate->requests().empty());
    ASSERT_TRUE(client.write(bytes.substr(20)));
    const std::optional<std::string> answer = client.readToEnd();
    ASSERT_TRUE(answer.has_value());
    const auto records = readRecords(*answer);
    ASSERT_EQ(listener.delegate->requests().size(), 1u);
    EXPECT_EQ(listener.delegate->requests()[0].url, "/qvnvr/system");
    // No Status line for 200; the remote address is the peer's.
    EXPECT_EQ(QVTest::stdoutText(records).find("Status:"), std::string::npos);
    EXPECT_NE(QVTest::stdoutText(records).find("\r\n\r\n{}"), std::string::npos);
    EXPECT_EQ(listener.delegate->requests()[0].remoteAddress, "127.0.0.1");
}

TEST(FcgiConnection, MalformedRecordClosesOnlyItsOwnConnection) {
    FcgiListener listener;
    // A second client is mid-request while the first sends a bad record.
    QVTest::TcpClient other(listener.port, 10000);
    ASSERT_TRUE(other.connected);
    const std::string good = fcgiRequest(3, {{"REQUEST_METHOD", "GET"}, {"REQUEST_URI", "/ok"}});
    ASSERT_TRUE(other.write(good.substr(0, 30)));

    for (const std::string& bad :
         {fcgiRecord(kBeginRequest, 1, "short"), QVTest::fcgiBegin(1) + fcgiRecord(kParams, 1,
                                                                                   std::string("\x05\x01"
                                                                                               "ab",
                                                                                               4))}) {
        const auto records = exchange(listener.port, bad);
        EXPECT_TRUE(records.empty()) << "no reply to a broken stream";
    }
    ASSERT_TRUE(other.write(good.substr(30)));
    const std::optional<std::string> answer = other.readToEnd();
    ASSERT_TRUE(answer.has_value());
    const auto records = readRecords(*answer);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().type, kEndRequest);
    ASSERT_EQ(listener.delegate->requests().size(), 1u);
    EXPECT_EQ(listener.delegate->requests()[0].url, "/ok");
}

TEST(FcgiConnection, OversizedRequestsAreAnsweredWithTheirStatus) {
    FcgiListener listener;
    std::string tooManyParams = QVTest::fcgiBegin(9);
    const std::string value(60000, 'v');
    tooManyParams += fcgiRecord(kParams, 9, QVTest::fcgiPairs({{"A", value}}));
    tooManyParams += fcgiRecord(kParams, 9, QVTest::fcgiPairs({{"B", value}}));
    std::string tooLongBody = QVTest::fcgiBegin(9) + fcgiRecord(kParams, 9, {});
    for (std::size_t sent = 0; sent <= RequestReader::kMaxBodyBytes; sent += kMaxContentLength)
        tooLongBody += fcgiRecord(kStdin, 9, std::string(kMaxContentLength, 'b'));
    for (const auto& [bytes, status] : {std::pair{tooManyParams, "431"}, std::pair{tooLongBody, "413"}}) {
        const auto records = exchange(listener.port, bytes);
        EXPECT_EQ(QVTest::stdoutText(records).rfind(std::string("Status: ") + status + "\r\n", 0), 0u);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().type, kEndRequest);
        EXPECT_EQ(records.back().id, 9);
    }
    EXPECT_TRUE(listener.delegate->requests().empty());
}

}  // namespace
}  // namespace QVLib::FcgiServer
