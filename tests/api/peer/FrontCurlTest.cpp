// The API front behind a real listener, spoken to by curl.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "api/HttpRecorderApi.h"
#include "api/unit/FrontTestSupport.h"
#include "server/direct/Connection.h"
#include "server/unit/ServerTestSupport.h"
#include "support/LogCapture.h"
#include "support/Peers.h"

using namespace QVLib::HttpServer;

namespace {

bool haveCurl() {
    return std::system("command -v curl >/dev/null 2>&1") == 0;
}

// Standard output of a shell command.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

class FrontCurl : public ::testing::Test {
  protected:
    void SetUp() override {
        users_.add(1, "admin", "secret1", 0);
        users_.add(2, "viewer", "secret2", 2, {3});
        front_->addCrud("/qvnvr/devices", std::make_shared<QVTest::RecordingCrud>());
        server_ = std::make_shared<Server>(service_.io, front_, std::make_shared<ConnectionFactory>(), 0,
                                           false, port_);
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
    // curl's status code, a blank, then the body.
    std::string curl(const std::string& arguments, const std::string& path) {
        return run("curl -s -w '%{http_code} %{redirect_url}\\n' " + arguments +
                   " 'http://127.0.0.1:" + std::to_string(port_) + path + "'");
    }

    QVLib::Testing::ScopedLogCapture log_;
    QVTest::FakeUsers users_;
    QVTest::FakeTokenStore tokens_;
    std::shared_ptr<QVLib::HttpRecorderApi> front_ =
        std::make_shared<QVLib::HttpRecorderApi>(users_, tokens_);
    QVTest::ServiceThread service_;
    std::shared_ptr<Server> server_;
    uint16_t port_ = 0;
};

TEST_F(FrontCurl, CredentialsMethodsAndRedirect) {
    QV_REQUIRE_PEER(haveCurl(), "curl is not installed");
    struct Case {
        std::string arguments;
        std::string path;
        std::string contains;
    };
    const Case cases[] = {
        {"", "/qvnvr/devices", "401 \n"},
        {"-u ':" + tokens_.token + "'", "/qvnvr/devices", "\"message\": \"list\""},
        {"-u admin:secret1 -X POST", "/qvnvr/devices/7?_method=DELETE", "\"message\": \"remove\""},
        {"-u admin:secret1 -X PUT --data '{}'", "/qvnvr/devices/7", "\"message\": \"update\""},
        {"-u admin:secret1", "/qvnvr/devices/7?_method=PUT", "use GET to query the device"},
        {"-u viewer:secret2 -X DELETE", "/qvnvr/devices/7", "401 \n"},
        {"-u viewer:wrong", "/qvnvr/devices", "401 \n"},
        // From another address plain HTTP is sent to HTTPS at the address it
        // reached, not to the name its Host header gives.
        {"--interface 127.0.0.2 -H 'Host: nvr.example'", "/qvnvr/devices?a=b",
         "307 https://127.0.0.1:8443/qvnvr/devices?a=b\n"},
    };
    for (const Case& c : cases) {
        const std::string out = curl(c.arguments, c.path);
        EXPECT_NE(out.find(c.contains), std::string::npos) << c.arguments << " " << c.path << "\n---\n"
                                                           << out;
    }
}

}  // namespace
