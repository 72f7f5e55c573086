// The API front behind a real listener, spoken to by curl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/HttpRecorderApi.h"
#include "api/unit/FrontTestSupport.h"
#include "server/direct/Connection.h"
#include "server/unit/ServerTestSupport.h"
#include "support/LogCapture.h"
#include "support/Peers.h"
#include "support/RunProgram.h"

using namespace QVLib::HttpServer;

namespace {

class FrontCurl : public ::testing::Test {
  protected:
    void SetUp() override {
        users_.add(1, "admin", "secret1", 0);
        users_.add(2, "viewer", "secret2", 2, {3});
        front_->addCrud("/qvnvr/devices", std::make_shared<QVTest::RecordingCrud>());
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
    // The body, then curl's status code, a blank and the redirect target.
    std::string curl(const std::vector<std::string>& arguments, const std::string& path) {
        std::vector<std::string> command = {"curl", "-s", "-w", "%{http_code} %{redirect_url}\n"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
        return QVTest::runProgram(command).out;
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

TEST_F(FrontCurl, CredentialsMethodsAndRedirect) {
    QV_REQUIRE_PEER(QVTest::haveProgram("curl"), "curl is not installed");
    struct Case {
        std::vector<std::string> arguments;
        std::string path;
        std::string contains;
    };
    const Case cases[] = {
        {{}, "/qvnvr/devices", "401 \n"},
        {{"-u", ":" + tokens_.token}, "/qvnvr/devices", "\"message\": \"list\""},
        {{"-u", "admin:secret1", "-X", "POST"}, "/qvnvr/devices/7?_method=DELETE", "\"message\": \"remove\""},
        {{"-u", "admin:secret1", "-X", "PUT", "--data", "{}"}, "/qvnvr/devices/7", "\"message\": \"update\""},
        {{"-u", "admin:secret1"}, "/qvnvr/devices/7?_method=PUT", "use GET to query the device"},
        {{"-u", "viewer:secret2", "-X", "DELETE"}, "/qvnvr/devices/7", "401 \n"},
        {{"-u", "viewer:wrong"}, "/qvnvr/devices", "401 \n"},
        // From another address plain HTTP is sent to HTTPS at the address it
        // reached, not to the name its Host header gives.
        {{"--interface", "127.0.0.2", "-H", "Host: nvr.example"},
         "/qvnvr/devices?a=b",
         "307 https://127.0.0.1:8443/qvnvr/devices?a=b\n"},
    };
    for (const Case& c : cases) {
        const std::string out = curl(c.arguments, c.path);
        EXPECT_NE(out.find(c.contains), std::string::npos)
            << ::testing::PrintToString(c.arguments) << " " << c.path << "\n---\n"
            << out;
    }
}

}  // namespace
