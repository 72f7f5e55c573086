// The FastCGI connection behind real peers: nginx passing requests with
// fastcgi_pass (its own configuration and prefix in a temporary folder, on
// a port the test chose), cgi-fcgi as a raw client, and ab through nginx.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "server/fastcgi/FcgiConnection.h"
#include "server/fastcgi/RecorderServiceHost.h"
#include "server/common/Server.h"
#include "server/unit/ServerTestSupport.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"

namespace QVLib::FcgiServer {
namespace {

namespace fs = std::filesystem;

const char* const kNginx = "/usr/sbin/nginx";

// nginx in front of a FastCGI listener on 127.0.0.1:upstreamPort, passing
// the client's Authorization value in the parameter the connection reads.
class NginxFront {
  public:
    NginxFront(const fs::path& prefix, uint16_t upstreamPort) : log_(prefix / "error.log") {
        fs::create_directories(prefix);
        // The port is free when chosen, but another process may take it
        // before nginx binds it: nginx then ends without writing its pid
        // file, and another port is tried.
        for (int attempt = 0; attempt < kAttempts && !started_; ++attempt) {
            port_ = QVTest::freePort();
            writeConfiguration(prefix, upstreamPort);
            const std::string p = prefix.string();
            if (!process_.start(
                    {.arguments = {kNginx, "-p", p, "-c", p + "/nginx.conf", "-e", p + "/error.log"},
                     .err = QVTest::ChildOutput::file(p + "/stderr.log")}))
                return;
            const fs::path pidFile = prefix / "nginx.pid";
            QVTest::waitUntil([&] { return fs::exists(pidFile) || process_.exited(); });
            started_ = fs::exists(pidFile) && !process_.exited() && QVTest::waitForPort(port_);
        }
    }
    bool started() const { return started_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    static constexpr int kAttempts = 3;
    fs::path log_;

    void writeConfiguration(const fs::path& prefix, uint16_t upstreamPort) const {
        const std::string p = prefix.string();
        std::ofstream(prefix / "nginx.conf")
            << "daemon off;\n"
               "master_process off;\n"
               "worker_processes 1;\n"
               "pid "
            << p << "/nginx.pid;\n"
            << "error_log " << p << "/error.log;\n"
            << "events { worker_connections 1024; }\n"
               "http {\n"
               "  access_log off;\n"
               "  client_body_temp_path "
            << p << "/body;\n  fastcgi_temp_path " << p << "/fastcgi;\n  proxy_temp_path " << p
            << "/proxy;\n  uwsgi_temp_path " << p << "/uwsgi;\n  scgi_temp_path " << p
            << "/scgi;\n"
               "  server {\n"
               "    listen 127.0.0.1:"
            << port_
            << ";\n"
               "    location / {\n"
               "      fastcgi_pass 127.0.0.1:"
            << upstreamPort
            << ";\n"
               "      fastcgi_param REQUEST_METHOD $request_method;\n"
               "      fastcgi_param REQUEST_URI $request_uri;\n"
               "      fastcgi_param QUERY_STRING $query_string;\n"
               "      fastcgi_param REMOTE_ADDR $remote_addr;\n"
               "      fastcgi_param CONTENT_LENGTH $content_length;\n"
               "      fastcgi_param VELMORA_AUTH $http_authorization;\n"
               "    }\n"
               "  }\n"
               "}\n";
    }

    int port_ = 0;
    QVTest::ChildProcess process_;
    bool started_ = false;
};

// curl's body, then its status on the last line, split.
struct CurlReply {
    int status = 0;
    std::string body;
};

CurlReply curl(const std::vector<std::string>& extra, const std::string& url) {
    std::vector<std::string> command = {"curl", "-s", "--max-time", "20", "-w", "\n%{http_code}"};
    command.insert(command.end(), extra.begin(), extra.end());
    command.push_back(url);
    const std::string text = QVTest::runProgram(command).out;
    CurlReply reply;
    const std::size_t cut = text.rfind('\n');
    if (cut == std::string::npos) return reply;
    reply.status = std::atoi(text.c_str() + cut + 1);
    reply.body = text.substr(0, cut);
    return reply;
}

class FcgiPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("qv-fcgi-peer-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    // A FastCGI listener on the service, as the service would make one.
    std::unique_ptr<QVTest::RecorderServiceHost> hostRecorder() {
        return std::make_unique<QVTest::RecorderServiceHost>(base_ / "recorder", [this](NVRService& service) {
            uint16_t bound = 0;
            auto server = std::make_shared<HttpServer::Server>(
                *service.runtime().io, service.requestHandler(), std::make_shared<ConnectionFactory>(), 0,
                false, bound, HttpServer::ServerOptions::withClock(service.runtime().clock));
            server->start();
            fcgiPort_ = bound;
            return std::function<void()>([server] { server->stop(); });
        });
    }

    fs::path base_;
    uint16_t fcgiPort_ = 0;
};

TEST_F(FcgiPeer, NginxInFrontAnswersWithTheRecordersOwnReply) {
    QV_REQUIRE_PEER(QVTest::haveProgram(kNginx) && QVTest::haveProgram("curl"), "nginx and curl");
    const auto recorder = hostRecorder();
    ASSERT_NE(fcgiPort_, 0);
    NginxFront nginx(base_ / "nginx", fcgiPort_);
    ASSERT_TRUE(nginx.started()) << nginx.log();

    const CurlReply direct =
        curl({"-u", recorder->credentials()},
             "http://127.0.0.1:" + std::to_string(recorder->httpPort()) + "/qvnvr/system/system");
    ASSERT_EQ(direct.status, 200) << direct.body;
    ASSERT_NE(direct.body.find("\"httpPort\""), std::string::npos) << direct.body;
    const CurlReply through = curl({"-u", recorder->credentials()}, nginx.url("/qvnvr/system/system"));
    EXPECT_EQ(through.status, 200) << nginx.log();
    EXPECT_EQ(through.body, direct.body);

    // The credentials are checked as over HTTP: none, or a wrong token, get
    // no system information.
    EXPECT_EQ(curl({}, nginx.url("/qvnvr/system/system")).status, 401);
    EXPECT_EQ(curl({"-u", ":wrong"}, nginx.url("/qvnvr/system/system")).status, 401);
}

TEST_F(FcgiPeer, CgiFcgiAsARawClientGetsTheReplyAsACgiHead) {
    QV_REQUIRE_PEER(QVTest::haveProgram("/usr/bin/cgi-fcgi") && QVTest::haveProgram("curl"),
                    "cgi-fcgi and curl");
    const auto recorder = hostRecorder();
    ASSERT_NE(fcgiPort_, 0);
    const std::string basic = "Basic " + [&] {
        const std::string text =
            QVTest::runProgram({"sh", "-c", "printf %s \"$0\" | base64 -w0", recorder->credentials()}).out;
        return text;
    }();
    const QVTest::ProgramResult result =
        QVTest::runProgram({"env", "-i", "REQUEST_METHOD=GET", "REQUEST_URI=/qvnvr/system/system",
                            "QUERY_STRING=", "VELMORA_AUTH=" + basic, "/usr/bin/cgi-fcgi", "-bind",
                            "-connect", "127.0.0.1:" + std::to_string(fcgiPort_)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::size_t headEnd = result.out.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << result.out;
    // 200: no Status line.
    EXPECT_EQ(result.out.find("Status:"), std::string::npos) << result.out.substr(0, headEnd);
    EXPECT_NE(result.out.substr(0, headEnd).find("Content-Type: application/json"), std::string::npos);
    const CurlReply direct =
        curl({"-u", recorder->credentials()},
             "http://127.0.0.1:" + std::to_string(recorder->httpPort()) + "/qvnvr/system/system");
    EXPECT_EQ(result.out.substr(headEnd + 4), direct.body);
}

TEST_F(FcgiPeer, TenThousandRequestsOfAbThroughNginxLoseNone) {
    QV_REQUIRE_PEER(QVTest::haveProgram(kNginx) && QVTest::haveProgram("ab"), "nginx and ab");
    constexpr int kRequests = 10000;
    QVTest::TestListener listener(std::make_shared<ConnectionFactory>());
    NginxFront nginx(base_ / "nginx", listener.port);
    ASSERT_TRUE(nginx.started()) << nginx.log();
    const QVTest::ProgramResult result = QVTest::runProgram(
        {"ab", "-q", "-n", std::to_string(kRequests), "-c", "16", "-s", "30", nginx.url("/qvnvr/echo?n=1")},
        std::chrono::seconds(300));
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto field = [&](const char* name) {
        std::smatch match;
        const std::regex pattern(std::string(name) + R"(:\s+(\d+))");
        return std::regex_search(result.out, match, pattern) ? std::stoi(match[1]) : -1;
    };
    EXPECT_EQ(field("Complete requests"), kRequests) << result.out;
    EXPECT_EQ(field("Failed requests"), 0) << result.out;
    EXPECT_EQ(result.out.find("Non-2xx responses"), std::string::npos) << result.out;
    EXPECT_EQ(listener.delegate->requests().size(), static_cast<std::size_t>(kRequests));
    EXPECT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 0; }));
}

}  // namespace
}  // namespace QVLib::FcgiServer
