// The system endpoint through a real listener: the recorder's description
// member by member, the caller's role, the operating system, and which port
// changes reach the recorder (and which are refused with nothing stored).
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/endpoints/OsDescription.h"
#include "api/endpoints/SystemInfoEndpoint.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Recorder/Interfaces/IRecorderSystemInfo.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"
#include "support/Peers.h"

namespace {

using QVLib::HttpServer::CRUD::OsDescription;
using QVTest::EndpointHarness;
using QVTest::HttpReply;

class SystemInfoEndpointStore final : public QVLib::Recorder::CRUD::IRecorderSystemInfo {
  public:
    SystemInfoEndpointStore() {
        info.friendlyVersion = "6.49";
        info.version = 10;
        info.name = "Shop/North";
        info.modelName = "Trevalo";
        info.id = "3f2a-77";
        info.cameras = 4;
        info.httpPort = 8090;
        info.httpsPort = 8091;
    }

    QVLib::Recorder::CRUD::SystemInfo getSystemInfo() override { return info; }
    int setPorts(std::optional<int> http, std::optional<int> https) override {
        const auto text = [](std::optional<int> port) {
            return port ? std::to_string(*port) : std::string("-");
        };
        calls.push_back("ports " + text(http) + " " + text(https));
        if (result != 0) return result;
        if (http) info.httpPort = *http;
        if (https) info.httpsPort = *https;
        return 0;
    }
    int refreshCloud() override {
        calls.push_back("refresh cloud");
        return 0;
    }
    void logCameras() override { calls.push_back("log cameras"); }
    std::string importOldInstallation() override { return {}; }

    QVLib::Recorder::CRUD::SystemInfo info;
    std::vector<std::string> calls;
    int result = 0;
};

class SystemInfoEndpointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        h.add("/qvnvr/system", std::make_shared<QVLib::HttpServer::CRUD::SystemInfo>(
                                   &store, OsDescription{"linux", "Debian GNU/Linux 12 (bookworm)", "6.1"}));
        h.start();
    }

    SystemInfoEndpointStore store;
    EndpointHarness h;
};

TEST_F(SystemInfoEndpointTest, DescribesTheRecorderMemberByMember) {
    const HttpReply reply = h.get("/qvnvr/system/system");
    EXPECT_EQ(reply.body,
              "{\n"
              "    \"version\": \"10\",\n"
              "    \"friendlyVersion\": \"6.49\",\n"
              "    \"name\": \"Shop\\/North\",\n"
              "    \"modelName\": \"Trevalo\",\n"
              "    \"id\": \"3f2a-77\",\n"
              "    \"cameras\": \"4\",\n"
              "    \"httpPort\": \"8090\",\n"
              "    \"httpsPort\": \"8091\",\n"
              "    \"cloudId\": \"\",\n"
              "    \"role\": \"0\",\n"
              "    \"os\": \"linux\",\n"
              "    \"friendlyOs\": \"Debian GNU\\/Linux 12 (bookworm)\",\n"
              "    \"osVersion\": \"6.1\"\n"
              "}\n");
    EXPECT_EQ(h.get("/qvnvr/system/system", h.as("viewer")).json("role"), "2");
    EXPECT_EQ(h.get("/qvnvr/system/system", h.as("admin")).json("role"), "0");
    EXPECT_TRUE(store.calls.empty());

    const HttpReply errors = h.get("/qvnvr/system/error", h.as("viewer"));
    EXPECT_EQ(errors.body, "{\n    \"errors\": \"\"\n}\n");
    EXPECT_EQ(store.calls, std::vector<std::string>{"log cameras"});

    EXPECT_EQ(h.get("/qvnvr/system/version").message(), "unexpected resource");
    EXPECT_EQ(h.get("/qvnvr/system").message(), "could not list resources");

    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    EXPECT_TRUE(QVTest::isValidJson(reply.body));
    EXPECT_TRUE(QVTest::isValidJson(errors.body));
}

// The reply is kept between requests, yet every change of what it shows is
// seen by the next request, whichever path made it; each role has its own.
TEST_F(SystemInfoEndpointTest, KeptReplyFollowsEveryChangeAtOnce) {
    EXPECT_EQ(h.get("/qvnvr/system/system").json("cameras"), "4");
    EXPECT_EQ(h.get("/qvnvr/system/system", h.as("viewer")).json("role"), "2");
    const struct {
        const char* member;
        std::function<void(QVLib::Recorder::CRUD::SystemInfo&)> change;
        const char* shown;
    } cases[] = {
        {"cameras", [](auto& info) { info.cameras = 5; }, "5"},
        {"name", [](auto& info) { info.name = "Shop/South"; }, "Shop/South"},
        {"id", [](auto& info) { info.id = "3f2a-78"; }, "3f2a-78"},
        {"cloudId", [](auto& info) { info.cloudId = "c1"; }, "c1"},
        {"httpsPort", [](auto& info) { info.httpsPort = 0; }, "0"},
        {"version", [](auto& info) { info.version = 11; }, "11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        h.onService([&] { c.change(store.info); });
        EXPECT_EQ(h.get("/qvnvr/system/system").json(c.member), c.shown);
        EXPECT_EQ(h.get("/qvnvr/system/system", h.as("viewer")).json(c.member), c.shown);
        EXPECT_EQ(h.get("/qvnvr/system/system", h.as("viewer")).json("role"), "2");
        EXPECT_EQ(h.get("/qvnvr/system/system").json("role"), "0");
    }
    // A change through the endpoint itself.
    EXPECT_TRUE(h.put("/qvnvr/system/system", R"({"httpPort": 8085})").success());
    EXPECT_EQ(h.get("/qvnvr/system/system").json("httpPort"), "8085");
}

TEST_F(SystemInfoEndpointTest, PortChanges) {
    struct Case {
        const char* method;
        const char* path;
        std::string body;
        const char* outcome;  // the reply's message, or the HTTP status
        const char* call;     // what reached the recorder; "" for nothing
    };
    const std::vector<Case> cases = {
        {"PUT", "/qvnvr/system/system", R"({"httpPort": 8080})", "system is updated", "ports 8080 -"},
        {"POST", "/qvnvr/system/system", R"({"httpsPort": 0})", "system is updated", "ports - 0"},
        {"PUT", "/qvnvr/system/system", R"({"httpPort": "8081", "httpsPort": "8443"})", "system is updated",
         "ports 8081 8443"},
        {"PUT", "/qvnvr/system/system", R"({"httpPort": 1, "httpsPort": 65535})", "system is updated",
         "ports 1 65535"},
        {"PUT", "/qvnvr/system/system", R"({"name": "other"})", "system is updated", "ports - -"},
        // Refused values: nothing reaches the recorder, the other port included.
        {"PUT", "/qvnvr/system/system", R"({"httpPort": "eighty"})",
         "invalid httpPort: expected a whole number from 1 to 65535", ""},
        {"PUT", "/qvnvr/system/system", R"({"httpPort": 0, "httpsPort": 8443})",
         "invalid httpPort: expected a whole number from 1 to 65535", ""},
        {"PUT", "/qvnvr/system/system", R"({"httpPort": 65536})",
         "invalid httpPort: expected a whole number from 1 to 65535", ""},
        {"PUT", "/qvnvr/system/system", R"({"httpPort": -80})",
         "invalid httpPort: expected a whole number from 1 to 65535", ""},
        {"PUT", "/qvnvr/system/system", R"({"httpPort": 8080.5})",
         "invalid httpPort: expected a whole number from 1 to 65535", ""},
        {"PUT", "/qvnvr/system/system", R"({"httpPort": true})",
         "invalid httpPort: expected a whole number from 1 to 65535", ""},
        {"PUT", "/qvnvr/system/system", R"({"httpPort": null})",
         "invalid httpPort: expected a whole number from 1 to 65535", ""},
        {"PUT", "/qvnvr/system/system", R"({"httpPort": {"port": 80}})",
         "invalid httpPort: expected a whole number from 1 to 65535", ""},
        {"PUT", "/qvnvr/system/system", R"({"httpPort": 8080, "httpsPort": -1})",
         "invalid httpsPort: expected a whole number from 0 to 65535 (0 turns HTTPS off)", ""},
        {"PUT", "/qvnvr/system/system", R"({"httpsPort": 99999999999})",
         "invalid httpsPort: expected a whole number from 0 to 65535 (0 turns HTTPS off)", ""},
        {"PUT", "/qvnvr/system/system", R"({"httpPort": 8080)", "incorrect request", ""},
        {"PUT", "/qvnvr/system/system", "[8080]", "incorrect request", ""},
        {"PUT", "/qvnvr/system/system", "", "incorrect request", ""},
        {"PUT", "/qvnvr/system/system", R"({"httpPort": 8080})", "401", ""},  // as the viewer
        {"PUT", "/qvnvr/system/cloud", "", "update is pending", "refresh cloud"},
        {"PUT", "/qvnvr/system/error", R"({"httpPort": 8080})", "expected resource: system", ""},
        {"DELETE", "/qvnvr/system/system", "", "could not delete resource", ""},
        {"POST", "/qvnvr/system", R"({"httpPort": 8080})", "could not create resource", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        store.calls.clear();
        const std::string auth = std::string(c.outcome) == "401" ? h.as("viewer") : h.as("admin");
        const HttpReply reply = h.request(c.method, c.path, c.body, auth);
        EXPECT_EQ(reply.status == 200 ? reply.message() : std::to_string(reply.status), c.outcome);
        EXPECT_EQ(store.calls.empty() ? std::string() : store.calls.front(), c.call);
    }
    // Only the accepted changes were stored.
    EXPECT_EQ(store.info.httpPort, 1);
    EXPECT_EQ(store.info.httpsPort, 65535);
}

TEST_F(SystemInfoEndpointTest, PortsTheRecorderRefusesAreAnError) {
    const struct {
        int result;
        const char* message;
    } cases[] = {
        {-3, "could not update system"},
        {QVLib::Recorder::CRUD::kNotSaved, "the change could not be saved"},
    };
    for (const auto& c : cases) {
        store.result = c.result;
        const HttpReply reply = h.put("/qvnvr/system/system", R"({"httpsPort": 0})");
        EXPECT_FALSE(reply.success());
        EXPECT_EQ(reply.message(), c.message) << c.result;
        EXPECT_EQ(store.info.httpsPort, 8091);
    }
}

TEST(SystemInfoOsDescription, ReadsTheDistributionAndTheKernelVersion) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"# comment\nNAME=Fedora\nVERSION_ID=40\n", "Fedora"},
        {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\o/\"\r\n", "Say \"hi\" \\o/"},
        {"PRETTY_NAME=\nNAME=Alpine Linux\n", "Alpine Linux"},
        {"ID=nothing\n", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : names)
        EXPECT_EQ(QVLib::HttpServer::CRUD::osReleaseName(text), expected);

    const std::vector<std::pair<std::string, std::string>> versions = {
        {"6.1.0-18-amd64", "6.1"},
        {"6.18.44-fc-v1607", "6.18"},
        {"10.0", "10.0"},
        {"6", ""},
        {"6.", ""},
        {"6.x", ""},
        {"", ""},
        {"v6.1", ""},
    };
    for (const auto& [text, expected] : versions)
        EXPECT_EQ(QVLib::HttpServer::CRUD::majorMinorVersion(text), expected) << text;

    // The running system: Linux, as os-release and uname describe it.
    const OsDescription os = QVLib::HttpServer::CRUD::describeOs();
    EXPECT_EQ(os.os, "linux");
    std::ifstream in("/etc/os-release");
    std::stringstream release;
    release << in.rdbuf();
    if (!release.str().empty()) {
        EXPECT_EQ(os.friendlyOs, QVLib::HttpServer::CRUD::osReleaseName(release.str()));
    }
    struct utsname names_ {};
    ASSERT_EQ(::uname(&names_), 0);
    EXPECT_EQ(os.osVersion, QVLib::HttpServer::CRUD::majorMinorVersion(names_.release));
    EXPECT_FALSE(os.osVersion.empty());
}

}  // namespace
