// curl over the Unix-domain socket of a whole recorder service gets the
// same bytes as over its TCP listener.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/fastcgi/RecorderServiceHost.h"
#include "server/unix/UnixHttpServer.h"
#include "support/Peers.h"
#include "support/RunProgram.h"

namespace QVLib::HttpServer {
namespace {

namespace fs = std::filesystem;

class UnixPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("qv-unix-peer-" + std::to_string(::getpid()));
        fs::remove_all(base_);
        fs::create_directories(base_ / "run");
        fs::permissions(base_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    fs::path base_;
};

TEST_F(UnixPeer, CurlOverTheSocketGetsTheSameBytesAsOverTcp) {
    QV_REQUIRE_PEER(QVTest::haveProgram("curl"), "curl");
    const std::string path = (base_ / "run" / "api.sock").string();
    QVTest::RecorderServiceHost recorder(base_ / "recorder", [&](NVRService& service) {
        auto server = std::make_shared<UnixHttpServer>(*service.runtime().io, path, service.requestHandler(),
                                                       std::make_shared<UnixConnectionFactory>());
        server->start();
        return std::function<void()>([server] { server->stop(); });
    });
    ASSERT_TRUE(fs::exists(path));

    // Head and body, as curl received them.
    const auto fetch = [&](const std::vector<std::string>& extra, const std::string& url) {
        std::vector<std::string> command = {"curl", "-s", "-i", "--max-time", "20"};
        command.insert(command.end(), extra.begin(), extra.end());
        command.push_back(url);
        return QVTest::runProgram(command).out;
    };
    const std::string tcp = "http://127.0.0.1:" + std::to_string(recorder.httpPort());
    const std::vector<std::string> token = {"-u", recorder.credentials()};
    for (const char* target : {"/qvnvr/system/system", "/qvnvr/no/such/thing"}) {
        const std::string overTcp = fetch(token, tcp + target);
        ASSERT_FALSE(overTcp.empty()) << target;
        std::vector<std::string> local = token;
        local.insert(local.end(), {"--unix-socket", path});
        EXPECT_EQ(fetch(local, tcp + target), overTcp) << target;
    }
    // The socket is no way around the credentials.
    const std::string anonymous = fetch({"--unix-socket", path}, tcp + "/qvnvr/system/system");
    EXPECT_EQ(anonymous.rfind("HTTP/1.1 401", 0), 0u) << anonymous;
}

}  // namespace
}  // namespace QVLib::HttpServer
