// qvrecorder as users run it: a child process in the foreground, reached
// with curl and openssl, stopped with a signal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/Peers.h"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(QV_BINARY_DIR) + "/src/app/recorder/qvrecorder";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command; its standard output, and the exit status in `status`.
std::string runCommand(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int result = ::pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

bool havePeer(const char* name) {
    return runCommand(std::string("command -v ") + name).size() > 0;
}

// A port held listening on every interface, as the service binds it.
class HeldPort {
  public:
    explicit HeldPort(uint16_t port = 0) {
        // Not inherited by the program under test, so releasing it frees the port.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0) {
            release();
            return;
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort() { release(); }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A port that was free a moment ago, and the one `distance` after it free too.
uint16_t freePortPair(uint16_t distance = 1) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        HeldPort first;
        HeldPort second(static_cast<uint16_t>(first.port() + distance));
        if (first.port() != 0 && second.port() != 0 && first.port() < 65000) return first.port();
    }
    return 0;
}

class Qvrecorder : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("qvrecorder-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(root_);
    }

    void start(uint16_t httpPort, uint16_t httpsPort) {
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (root_ / "unused").c_str(), 1);
            std::freopen((root_ / "stdout.txt").c_str(), "w", stdout);
            std::freopen((root_ / "stderr.txt").c_str(), "w", stderr);
            const std::string http = std::to_string(httpPort);
            const std::string https = std::to_string(httpsPort);
            ::execl(kProgram.c_str(), kProgram.c_str(), "--data", (root_ / "data").c_str(), "--http-port",
                    http.c_str(), "--https-port", https.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    // Waits for the start report; false when the program ended or took too long.
    bool waitStarted(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (console().find("local access token in") != std::string::npos) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // SIGTERM, then the exit status (-1: killed, or no exit within the limit).
    int terminate() {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    std::string console() const { return readFile(root_ / "stdout.txt") + readFile(root_ / "stderr.txt"); }
    fs::path tokenFile() const { return root_ / "data" / "local_access_token"; }
    std::string token() const { return readFile(tokenFile()); }

    // curl's reply body followed by its status code on the last line.
    std::string curl(const std::string& url, bool withToken) const {
        std::string command = "curl -s -k --max-time 10 -w '\\n%{http_code}' ";
        if (withToken) command += "-u \":$(cat '" + tokenFile().string() + "')\" ";
        return runCommand(command + "'" + url + "'");
    }

    fs::path root_;
    pid_t pid_ = -1;
};

TEST_F(Qvrecorder, ServesWithTheTokenAndEndsWithALastBackupOnSigterm) {
    QV_REQUIRE_PEER(havePeer("curl") && havePeer("openssl") && havePeer("sqlite3"),
                    "curl, openssl and sqlite3 are needed");
    const uint16_t http = freePortPair();
    ASSERT_NE(http, 0);
    const uint16_t https = http + 1;
    start(http, https);
    ASSERT_TRUE(waitStarted()) << console();
    const std::string out = console();
    EXPECT_NE(out.find("http://127.0.0.1:" + std::to_string(http) + "/"), std::string::npos) << out;
    EXPECT_NE(out.find("https://127.0.0.1:" + std::to_string(https) + "/"), std::string::npos) << out;

    struct stat info {};
    ASSERT_EQ(::stat(tokenFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string secret = token();
    ASSERT_EQ(secret.rfind(std::to_string(http) + "_", 0), 0u) << "token made for the bound HTTP port";

    // Every path answers after the access check; without the token, 401.
    const struct {
        std::string url;
        bool withToken;
        std::string status;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(http) + "/api/anything", true, "200"},
        {"https://127.0.0.1:" + std::to_string(https) + "/api/anything", true, "200"},
        {"http://127.0.0.1:" + std::to_string(http) + "/api/anything", false, "401"},
        {"https://127.0.0.1:" + std::to_string(https) + "/api/anything", false, "401"},
    };
    for (const auto& c : cases) {
        const std::string reply = curl(c.url, c.withToken);
        EXPECT_EQ(reply.substr(reply.rfind('\n') + 1), c.status) << c.url << " token " << c.withToken;
        if (c.withToken) {
            EXPECT_NE(reply.find("\"unexpected request\""), std::string::npos) << reply;
        }
    }

    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        int status = -1;
        const std::string handshake = runCommand(
            "echo | openssl s_client -connect 127.0.0.1:" + std::to_string(https) + " " + version + " 2>&1",
            &status);
        EXPECT_EQ(status, 0) << version << "\n" << handshake;
        EXPECT_NE(handshake.find("Cipher is"), std::string::npos) << version << "\n" << handshake;
    }

    EXPECT_EQ(terminate(), 0) << console();
    const fs::path catalogue = root_ / "data" / "qv_storage" / "qvdb" / "qvnvr.db";
    ASSERT_TRUE(fs::exists(catalogue));
    int status = -1;
    const std::string tables =
        runCommand("sqlite3 '" + catalogue.string() + "' 'select name from sqlite_master;' 2>&1", &status);
    EXPECT_EQ(status, 0) << tables;
    EXPECT_NE(tables.find("FILES"), std::string::npos) << tables;

    // The error log rotates in the service's own log folder; the token
    // appears in neither the console nor the logs.
    const fs::path logs = root_ / "state" / "Trevalo";
    EXPECT_TRUE(fs::exists(logs / "old.log"));
    const std::string everything = console() + readFile(logs / "old.log") + readFile(logs / "error.log");
    EXPECT_EQ(everything.find(secret), std::string::npos);
    EXPECT_EQ(everything.find(secret.substr(secret.find('_') + 1)), std::string::npos);
}

TEST_F(Qvrecorder, BusyPortMovesOnAndTakesTheConfiguredPortBackWhenItFrees) {
    QV_REQUIRE_PEER(havePeer("curl"), "curl is needed");
    const uint16_t https = freePortPair();
    ASSERT_NE(https, 0);
    HeldPort busy;  // the configured HTTP port, held by someone else
    ASSERT_NE(busy.port(), 0);
    start(busy.port(), https);
    ASSERT_TRUE(waitStarted()) << console();
    const std::string out = console();
    const std::string prefix = "listening on http://127.0.0.1:";
    const auto at = out.find(prefix);
    ASSERT_NE(at, std::string::npos) << out;
    const int moved = std::atoi(out.c_str() + at + prefix.size());
    EXPECT_GT(moved, busy.port()) << out;
    EXPECT_EQ(token().rfind(std::to_string(moved) + "_", 0), 0u) << "the token names the port really bound";
    std::string reply = curl("http://127.0.0.1:" + std::to_string(moved) + "/x", true);
    EXPECT_EQ(reply.substr(reply.rfind('\n') + 1), "200") << reply;

    // The second listener takes the configured port within one re-bind period.
    busy.release();
    const std::string configured = "http://127.0.0.1:" + std::to_string(busy.port()) + "/x";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string status;
    while (std::chrono::steady_clock::now() < deadline) {
        reply = curl(configured, true);
        status = reply.substr(reply.rfind('\n') + 1);
        if (status == "200") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(status, "200") << reply;
    // The moved listener keeps serving too.
    reply = curl("http://127.0.0.1:" + std::to_string(moved) + "/x", true);
    EXPECT_EQ(reply.substr(reply.rfind('\n') + 1), "200") << reply;
    EXPECT_EQ(terminate(), 0) << console();
}

TEST_F(Qvrecorder, WithHttpOffThePlainListenerSitsTenBelowHttps) {
    QV_REQUIRE_PEER(havePeer("curl"), "curl is needed");
    const uint16_t plain = freePortPair(10);
    ASSERT_NE(plain, 0);
    const uint16_t https = plain + 10;
    start(0, https);
    ASSERT_TRUE(waitStarted()) << console();
    const std::string out = console();
    EXPECT_NE(out.find("http://127.0.0.1:" + std::to_string(plain) + "/"), std::string::npos) << out;
    EXPECT_EQ(token().rfind(std::to_string(plain) + "_", 0), 0u);
    const std::string reply = curl("http://127.0.0.1:" + std::to_string(plain) + "/x", true);
    EXPECT_EQ(reply.substr(reply.rfind('\n') + 1), "200") << reply;
    EXPECT_EQ(terminate(), 0) << console();
}

}  // namespace
