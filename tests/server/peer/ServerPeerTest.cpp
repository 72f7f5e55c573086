// The servers against real clients: curl over HTTP and HTTPS, and
// openssl s_client with each TLS version.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server/direct/Connection.h"
#include "server/direct/HttpsConnection.h"
#include "server/unit/ServerTestSupport.h"
#include "support/LogCapture.h"
#include "support/Peers.h"
#include "support/RunProgram.h"

using namespace QVLib::HttpServer;

namespace {

// A program's standard output and exit status.
std::pair<std::string, int> run(const std::vector<std::string>& arguments) {
    const QVTest::ProgramResult result = QVTest::runProgram(arguments);
    return {result.out, result.exitCode};
}

class ServerPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv_tls_peer_XXXXXX";
        folder_ = ::mkdtemp(pattern);
        context_ = TlsServerContext::create({folder_, ""});
        ASSERT_TRUE(context_);
        delegate_->reply = [](Request& request, IConnectionPtr connection) {
            Responder responder(connection);
            if (request.url == "/missing") {
                responder.sendNotFound();
            } else {
                responder.sendSuccess(request.connectionKind, {{"user", request.userName}});
            }
        };
        http_ =
            std::make_shared<Server>(service_.io, delegate_, std::make_shared<ConnectionFactory>(), 0, false,
                                     httpPort_, ServerOptions::withClock(QVLib::makeSystemClock()));
        https_ = std::make_shared<Server>(service_.io, delegate_,
                                          std::make_shared<HttpsConnectionFactory>(context_), 0, false,
                                          httpsPort_, ServerOptions::withClock(QVLib::makeSystemClock()));
        service_.run([&] {
            http_->start();
            https_->start();
        });
    }
    void TearDown() override {
        if (http_) {
            service_.run([&] {
                http_->stop();
                https_->stop();
            });
        }
        service_.stop();
        std::filesystem::remove_all(folder_);
    }

    // What openssl's client reads after sending a request; `versionFlags`
    // are further arguments, separated by blanks.
    std::string sClient(const std::string& versionFlags) {
        std::vector<std::string> arguments = {"openssl", "s_client", "-connect",
                                              "127.0.0.1:" + std::to_string(httpsPort_)};
        std::istringstream flags(versionFlags);
        for (std::string flag; flags >> flag;) arguments.push_back(flag);
        arguments.insert(arguments.end(), {"-ign_eof", "-quiet"});
        return QVTest::runProgram(arguments, std::chrono::seconds(20), "GET /x HTTP/1.1\r\n\r\n").out;
    }

    QVLib::Testing::ScopedLogCapture log_;
    QVTest::ServiceThread service_;
    std::shared_ptr<QVTest::StubDelegate> delegate_ = std::make_shared<QVTest::StubDelegate>();
    std::string folder_;
    std::shared_ptr<boost::asio::ssl::context> context_;
    std::shared_ptr<Server> http_;
    std::shared_ptr<Server> https_;
    uint16_t httpPort_ = 0;
    uint16_t httpsPort_ = 0;
};

const char* kHttpsReply =
    "{\n    \"success\": \"true\",\n    \"message\": \"HTTPS\",\n    \"user\": \"me\"\n}\n";

}  // namespace

TEST_F(ServerPeer, CurlOverHttpAndHttps) {
    QV_REQUIRE_PEER(QVTest::haveProgram("curl"), "curl is not installed");
    auto [plain, plainStatus] =
        run({"curl", "-s", "-u", "me:pa:ss", "http://127.0.0.1:" + std::to_string(httpPort_) + "/x"});
    EXPECT_EQ(plainStatus, 0);
    EXPECT_EQ(plain, "{\n    \"success\": \"true\",\n    \"message\": \"HTTP\",\n    \"user\": \"me\"\n}\n");
    const std::string cert = folder_ + "/" + TlsServerContext::kGeneratedCertFile;
    auto [secure, secureStatus] = run({"curl", "-s", "--cacert", cert, "-u", "me:x",
                                       "https://localhost:" + std::to_string(httpsPort_) + "/x"});
    EXPECT_EQ(secureStatus, 0);
    EXPECT_EQ(secure, kHttpsReply);
    // A reply that ends where the connection closes is read whole too.
    auto [missing, missingStatus] = run({"curl", "-s", "-w", "%{http_code}", "--cacert", cert,
                                         "https://localhost:" + std::to_string(httpsPort_) + "/missing"});
    EXPECT_EQ(missingStatus, 0);
    EXPECT_EQ(missing.substr(missing.size() - 3), "404");
    const auto requests = delegate_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].password, "pa:ss");
}

TEST_F(ServerPeer, TlsVersionsTwelveAndThirteenOnly) {
    QV_REQUIRE_PEER(QVTest::haveProgram("openssl"), "openssl is not installed");
    for (const char* flags : {"-tls1_2", "-tls1_3"}) {
        const std::string reply = sClient(flags);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << flags << ": " << reply;
        EXPECT_NE(reply.find("\"HTTPS\""), std::string::npos) << flags;
    }
    for (const char* flags : {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", "-tls1 -cipher DEFAULT@SECLEVEL=0"}) {
        EXPECT_EQ(sClient(flags), "") << flags;
    }
    // TLS 1.2 with CBC or static RSA key exchange is refused; ECDHE with
    // AEAD is served.
    for (const char* suite : {"AES128-SHA", "AES256-SHA", "AES128-SHA256", "AES256-SHA384",
                              "ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA384"}) {
        EXPECT_EQ(sClient(std::string("-tls1_2 -cipher ") + suite + ":@SECLEVEL=0"), "") << suite;
    }
    const std::string aead = sClient("-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256");
    EXPECT_EQ(aead.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << aead;
    // Plain HTTP on the HTTPS port fails its handshake; nothing is served.
    QVTest::Client plain(httpsPort_);
    ASSERT_TRUE(plain.write("GET / HTTP/1.1\r\n\r\n"));
    plain.readToEnd();
    EXPECT_EQ(delegate_->requests().size(), 3u);
}
