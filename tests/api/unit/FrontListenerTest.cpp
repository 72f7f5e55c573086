// The API front behind a real plain-HTTP listener on the loopback
// interface, driven with raw requests (a second loopback address plays a
// remote client).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "QVLib/Util/StringUtils.h"
#include "api/HttpRecorderApi.h"
#include "api/unit/FrontTestSupport.h"
#include "server/direct/Connection.h"
#include "server/unit/ServerTestSupport.h"
#include "support/LogCapture.h"

using namespace QVLib::HttpServer;

namespace {

// Sends `bytes` from `source` (a loopback address) and reads to the end.
std::string exchange(uint16_t port, const char* source, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "socket failed";
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char buffer[8192];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string basic(const std::string& user, const std::string& password) {
    const std::string pair = user + ":" + password;
    return "Authorization: Basic " + QVLib::base64Encode(pair.data(), pair.size()) + "\r\n";
}

// The header line with its name in lower case.
std::string lowerName(std::string line) {
    for (std::size_t i = 0; i < line.size() && line[i] != ':'; ++i)
        if (line[i] >= 'A' && line[i] <= 'Z') line[i] = static_cast<char>(line[i] - 'A' + 'a');
    return line;
}

class FrontListener : public ::testing::Test {
  protected:
    void SetUp() override {
        users_.add(1, "admin", "secret1", 0);
        users_.add(2, "viewer", "secret2", 2, {3});
        front_->addCrud("/qvnvr/devices", std::make_shared<QVTest::RecordingCrud>());
        front_->addCrud("/qv", std::make_shared<QVTest::RecordingCrud>());
        server_ = std::make_shared<Server>(
            service_.io, front_, std::make_shared<ConnectionFactory>(), 0, false, port_,
            QVLib::HttpServer::ServerOptions::withClock(QVLib::makeSystemClock()));
        ASSERT_NE(port_, 0);
        service_.run([&] {
            server_->start();
            front_->setHttpsPort(8443);
            front_->startLocalAccessServer(port_);
        });
    }
    void TearDown() override {
        if (server_) service_.run([&] { server_->stop(); });
        service_.stop();
    }

    QVLib::Testing::ScopedLogCapture log_;
    QVTest::FakeUsers users_;
    QVTest::FakeTokenStore tokens_;
    std::shared_ptr<QVLib::HttpRecorderApi> front_ =
        std::make_shared<QVLib::HttpRecorderApi>(users_, tokens_, QVLib::makeSystemClock());
    QVTest::ServiceThread service_;
    std::shared_ptr<Server> server_;
    uint16_t port_ = 0;
};

TEST_F(FrontListener, RawRequests) {
    struct Case {
        const char* source;
        std::string request;
        std::string statusLine;
        std::string contains;
    };
    const std::string token = tokens_.token;
    const Case cases[] = {
        {"127.0.0.1", "GET /qvnvr/devices HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 401 Authorization Required",
         "WWW-Authenticate: Basic realm=\"Velmora Secure Area\"\r\n"},
        {"127.0.0.1", "GET /qvnvr/devices HTTP/1.1\r\n" + basic("", token) + "\r\n", "HTTP/1.1 200 OK",
         "\"message\": \"list\""},
        {"127.0.0.1", "GET /qvnvr/devices/7?x=1 HTTP/1.1\r\n" + basic("admin", "secret1") + "\r\n",
         "HTTP/1.1 200 OK", "\"id\": \"7\""},
        {"127.0.0.1", "DELETE /qvnvr/devices/7 HTTP/1.1\r\n" + basic("viewer", "secret2") + "\r\n",
         "HTTP/1.1 401 Authorization Required", "401 Unauthorized."},
        {"127.0.0.1", "GET /qvnvr/devices/7?_method=PUT HTTP/1.1\r\n" + basic("admin", "secret1") + "\r\n",
         "HTTP/1.1 200 OK",
         "\"message\": \"unexpected HTTP method. use GET to query the device; POST or PUT"},
        {"127.0.0.1", "GET /nothing HTTP/1.1\r\n" + basic("admin", "secret1") + "\r\n", "HTTP/1.1 200 OK",
         "\"message\": \"unexpected request\""},
        {"127.0.0.1", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 307 Temporary Redirect",
         "\r\nLocation: /qv/\r\n"},
        // A remote client: sent to HTTPS at the address it reached, its path
        // encoded; its Host header is never echoed.
        {"127.0.0.2", "GET /qvnvr/devices HTTP/1.1\r\nHost: nvr.example:80\r\n" + basic("", token) + "\r\n",
         "HTTP/1.1 307 Temporary Redirect", "\r\nLocation: https://127.0.0.1:8443/qvnvr/devices\r\n"},
        {"127.0.0.2", "GET /qv/\xc3\xa9%0d%0a HTTP/1.1\r\nHost: nvr.example\r\n\r\n",
         "HTTP/1.1 307 Temporary Redirect", "\r\nLocation: https://127.0.0.1:8443/qv/%C3%A9%0d%0a\r\n"},
        {"127.0.0.2", "GET /qv/ HTTP/1.1\r\nhost: evil.example\r\n\r\n", "HTTP/1.1 307 Temporary Redirect",
         "\r\nLocation: https://127.0.0.1:8443/qv/\r\n"},
        {"127.0.0.2", "GET /qv/ HTTP/1.1\r\n\r\n", "HTTP/1.1 307 Temporary Redirect",
         "\r\nLocation: https://127.0.0.1:8443/qv/\r\n"},
        // Header names in any letter case (RFC 9110 section 5.1).
        {"127.0.0.1", "GET /qvnvr/devices HTTP/1.1\r\n" + lowerName(basic("admin", "secret1")) + "\r\n",
         "HTTP/1.1 200 OK", "\"message\": \"list\""},
    };
    for (const Case& c : cases) {
        const std::string reply = exchange(port_, c.source, c.request);
        EXPECT_EQ(reply.rfind(c.statusLine + "\r\n", 0), 0u) << c.request << "\n---\n" << reply;
        EXPECT_NE(reply.find(c.contains), std::string::npos) << c.request << "\n---\n" << reply;
    }
}

}  // namespace
