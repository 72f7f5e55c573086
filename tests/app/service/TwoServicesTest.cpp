// Two recorder services in one process, each with its own folders, ports,
// I/O context and thread: nothing one of them holds reaches the other, and
// stopping one leaves the other running.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/File/FileStreamFolders.h"
#include "app/service/NVRService.h"
#include "server/direct/HttpsConnection.h"
#include "support/TcpClient.h"
#include "support/Wait.h"

namespace QVLib {
namespace {

namespace fs = std::filesystem;

std::string base64(const std::string& text) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8) |
                           static_cast<unsigned char>(text[i + 2]);
        out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
                kAlphabet[n & 63]};
    }
    if (i + 1 == text.size()) {
        const unsigned n = static_cast<unsigned char>(text[i]) << 16;
        out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == text.size()) {
        const unsigned n =
            (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
        out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
    }
    return out;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A port the kernel handed out a moment ago. The service moves on to the
// next port should another process take it in between.
uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

struct Reply {
    int status = 0;
    std::string body;
};

// One recorder service on a thread of its own, which makes it (the catalogue
// belongs to that thread), runs it and destroys it.
class RunningService {
  public:
    // configure: what the host does with the runtime before the service is
    // made on it (none when empty).
    explicit RunningService(const fs::path& base, std::function<void(RecorderRuntime&)> configure = {})
        : base_(base) {
        fs::create_directories(base / "qv_storage" / "qvdb");
        NVRServiceParams params;
        params.configPath = (base / "qv_storage" / "qvnvr.config").string();
        params.databaseFolder = (base / "qv_storage" / "qvdb").string();
        params.storageFolder = (base / "qv_storage").string();
        params.tlsFolder = (base / "ssl").string() + "/";
        params.applicationName = "TwoServicesTest";
        configuredPort_ = freePort();
        params.httpPortOverride = configuredPort_;
        params.httpsPortOverride = freePort();
        // The test process keeps its own signal handling.
        params.handleSignals = false;
        params.configureRuntime = std::move(configure);
        std::promise<void> started;
        std::future<void> ready = started.get_future();
        thread_ = std::thread([this, params, &started] {
            service_ = NVRService::create(params);
            port_ = service_->httpPort();
            httpsPort_ = service_->httpsPort();
            token_ = service_->getLocalAccessToken();
            started.set_value();
            service_->run();
            service_.reset();
        });
        ready.wait();
    }
    ~RunningService() { stop(); }

    void stop() {
        if (!thread_.joinable()) return;
        service_->stop();
        thread_.join();
    }

    uint16_t port() const { return port_; }
    // The port in its settings; port() differs when another process took
    // this one first.
    uint16_t configuredPort() const { return configuredPort_; }
    uint16_t httpsPort() const { return httpsPort_; }
    const std::string& token() const { return token_; }
    fs::path tlsFolder() const { return base_ / "ssl"; }

    // A request with the given token as the password of an empty user name.
    Reply requestWith(const std::string& token, const std::string& method, const std::string& path,
                      const std::string& body = {}) const {
        QVTest::TcpClient client(port(), 10000);
        Reply reply;
        if (!client.connected) return reply;
        std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        text += "Authorization: Basic " + base64(":" + token) + "\r\n";
        if (!body.empty() || method == "POST")
            text +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n" + body;
        if (!client.write(text)) return reply;
        const std::optional<std::string> answer = client.readToEnd();
        if (!answer || answer->size() < 12) return reply;
        reply.status = std::atoi(answer->substr(9, 3).c_str());
        const std::size_t headEnd = answer->find("\r\n\r\n");
        if (headEnd != std::string::npos) reply.body = answer->substr(headEnd + 4);
        return reply;
    }
    Reply request(const std::string& method, const std::string& path, const std::string& body = {}) const {
        return requestWith(token_, method, path, body);
    }

  private:
    fs::path base_;
    std::shared_ptr<NVRService> service_;
    uint16_t port_ = 0;
    uint16_t configuredPort_ = 0;
    uint16_t httpsPort_ = 0;
    std::string token_;
    std::thread thread_;
};

// Accepts one connection and keeps what its peer sent first.
class ListeningCamera {
  public:
    ListeningCamera() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 4) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~ListeningCamera() { ::close(fd_); }

    uint16_t port() const { return port_; }

    // The first bytes of the first connection; empty when none came in time.
    std::string firstRequest(std::chrono::seconds limit) {
        timeval tv{static_cast<time_t>(limit.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const int connection = ::accept(fd_, nullptr, nullptr);
        if (connection < 0) return {};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buffer[4096];
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        ::close(connection);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class TwoServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("qv-two-services-" + std::to_string(::getpid()));
        fs::remove_all(base_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    fs::path base_;
};

TEST_F(TwoServicesTest, RunSideBySideAndOneStopsWhileTheOtherGoesOn) {
    RunningService first(base_ / "first");
    RunningService second(base_ / "second");
    ASSERT_NE(first.port(), 0);
    ASSERT_NE(second.port(), 0);
    ASSERT_NE(first.port(), second.port());

    // Each answers with its own settings, and only to its own token.
    ASSERT_NE(first.token(), second.token());
    for (const RunningService* service : {&first, &second}) {
        const Reply system = service->request("GET", "/qvnvr/system/system");
        EXPECT_EQ(system.status, 200) << system.body;
        EXPECT_NE(system.body.find("\"httpPort\": \"" + std::to_string(service->configuredPort()) + "\""),
                  std::string::npos)
            << system.body;
    }
    EXPECT_EQ(first.requestWith(second.token(), "GET", "/qvnvr/system/system").status, 401);
    EXPECT_EQ(second.requestWith(first.token(), "GET", "/qvnvr/system/system").status, 401);

    // Each serves HTTPS with the key pair made in its own folder.
    ASSERT_NE(first.httpsPort(), 0);
    ASSERT_NE(second.httpsPort(), 0);
    const std::string firstCert =
        readFile(first.tlsFolder() / HttpServer::TlsServerContext::kGeneratedCertFile);
    const std::string secondCert =
        readFile(second.tlsFolder() / HttpServer::TlsServerContext::kGeneratedCertFile);
    EXPECT_FALSE(firstCert.empty());
    EXPECT_FALSE(secondCert.empty());
    EXPECT_NE(firstCert, secondCert);

    // A camera added to one is configured there only.
    ListeningCamera camera;
    ASSERT_NE(camera.port(), 0);
    second.stop();
    const Reply added = first.request("POST", "/qvnvr/devices",
                                      "{\"DeviceType\": \" IpCamera.mjpeg\", \"Name\": \"Gate\", "
                                      "\"StreamUri\": \"http://127.0.0.1:" +
                                          std::to_string(camera.port()) + "/video\", \"Schedule\": 1}");
    ASSERT_EQ(added.status, 200) << added.body;
    // The first service's camera opens its connection on the first
    // service's loop, which runs on, although the second one has stopped.
    const std::string request = camera.firstRequest(std::chrono::seconds(10));
    EXPECT_EQ(request.rfind("GET ", 0), 0u) << request;
    const Reply devices = first.request("GET", "/qvnvr/devices");
    EXPECT_EQ(devices.status, 200);
    EXPECT_NE(devices.body.find("\"Gate\""), std::string::npos) << devices.body;
    first.stop();

    // Nothing of the first service's camera reached the second's settings.
    RunningService again(base_ / "second");
    const Reply secondDevices = again.request("GET", "/qvnvr/devices");
    EXPECT_EQ(secondDevices.status, 200);
    EXPECT_EQ(secondDevices.body.find("\"Gate\""), std::string::npos) << secondDevices.body;
}

// Each runtime has its own driver registry: beside the program's own drivers,
// one runtime knows a driver the other never heard of. The camera type list,
// a camera type's settings and new cameras each go by their own runtime's
// drivers only.
TEST_F(TwoServicesTest, EachRuntimeFindsOnlyItsOwnDrivers) {
    Testing::FakeApi firstOnly(IpCameraKind, "Test.Only.First");
    Testing::FakeApi secondOnly(IpCameraKind, "Test.Only.Second");
    auto registering = [](Testing::FakeApi& driver) {
        return [&driver](RecorderRuntime& runtime) {
            runtime.drivers->registerApi(driver.getTypeName(), &driver);
        };
    };
    RunningService first(base_ / "first", registering(firstOnly));
    RunningService second(base_ / "second", registering(secondOnly));
    ASSERT_NE(first.port(), 0);
    ASSERT_NE(second.port(), 0);

    const struct {
        const RunningService* service;
        const char* own;
        const char* other;
    } cases[] = {{&first, "Test.Only.First", "Test.Only.Second"},
                 {&second, "Test.Only.Second", "Test.Only.First"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own);
        const Reply types = c.service->request("GET", "/qvnvr/cameratypes/types");
        ASSERT_EQ(types.status, 200) << types.body;
        EXPECT_NE(types.body.find(c.own), std::string::npos) << types.body.substr(0, 400);
        EXPECT_EQ(types.body.find(c.other), std::string::npos);
        // The program's own drivers are in both.
        EXPECT_NE(types.body.find("IpCamera.mjpeg"), std::string::npos);

        const Reply own = c.service->request("GET", std::string("/qvnvr/cameratypes/types/") + c.own);
        EXPECT_EQ(own.status, 200) << own.body;
        const Reply other = c.service->request("GET", std::string("/qvnvr/cameratypes/types/") + c.other);
        EXPECT_NE(other.body, own.body);

        // A camera of the other runtime's driver cannot be added here.
        const Reply added = c.service->request(
            "POST", "/qvnvr/devices",
            std::string("{\"DeviceType\": \"") + c.other + "\", \"Name\": \"Elsewhere\", \"Schedule\": 1}");
        const Reply devices = c.service->request("GET", "/qvnvr/devices");
        EXPECT_EQ(devices.status, 200);
        EXPECT_EQ(devices.body.find("Elsewhere"), std::string::npos) << added.body;
    }
}

// A file camera of either service may replay files from that service's own
// storage folder only.
TEST_F(TwoServicesTest, EachRuntimesFileCamerasReadFromItsOwnStorageFolder) {
    std::vector<std::string> firstFolders;
    std::vector<std::string> secondFolders;
    auto reading = [](std::vector<std::string>& folders) {
        return [&folders](RecorderRuntime& runtime) {
            folders = runtime.streams->getFileFolders()->getAllowedFolders();
        };
    };
    RunningService first(base_ / "first", reading(firstFolders));
    RunningService second(base_ / "second", reading(secondFolders));
    EXPECT_EQ(firstFolders, std::vector<std::string>{(base_ / "first" / "qv_storage").string()});
    EXPECT_EQ(secondFolders, std::vector<std::string>{(base_ / "second" / "qv_storage").string()});
}

}  // namespace
}  // namespace QVLib
