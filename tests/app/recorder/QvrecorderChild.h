// qvrecorder run as a child process in the foreground: its data and logs
// under a fresh folder, its console captured, stopped with a signal.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include <vector>

namespace QVTest {

namespace fs = std::filesystem;

inline const std::string kProgram = std::string(QV_BINARY_DIR) + "/src/app/recorder/qvrecorder";

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command; its standard output, and the exit status in `status`.
inline std::string runCommand(const std::string& command, int* status = nullptr) {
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

inline bool havePeer(const char* name) {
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
inline uint16_t freePortPair(uint16_t distance = 1) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        HeldPort first;
        HeldPort second(static_cast<uint16_t>(first.port() + distance));
        if (first.port() != 0 && second.port() != 0 && first.port() < 65000) return first.port();
    }
    return 0;
}

class Qvrecorder : public ::testing::Test {
  protected:
    // Stored in the configuration by startOnPickedPorts, never listened on.
    static constexpr uint16_t kStoredHttpPort = 47001;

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

    enum class Https { Off, On };

    // On the ports stored in its configuration (`httpPort`, `httpsPort`);
    // for the tests of that port policy. `extra`: further arguments.
    // `softFileLimit`, when not 0, is the program's soft open-file limit as
    // it starts.
    void start(uint16_t httpPort, uint16_t httpsPort, const std::vector<std::string>& extra = {},
               rlim_t softFileLimit = 0) {
        std::vector<std::string> arguments = {"--http-port", std::to_string(httpPort), "--https-port",
                                              std::to_string(httpsPort)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        launch(arguments, softFileLimit);
    }

    // On ports the system picks, read from the console once started
    // (httpPort(), httpsPort()): none is chosen ahead and then found taken.
    // The stored ports only say which listeners open.
    void startOnPickedPorts(Https https = Https::On, const std::vector<std::string>& extra = {},
                            rlim_t softFileLimit = 0) {
        std::vector<std::string> arguments = {"--system-picked-ports", "--http-port",
                                              std::to_string(kStoredHttpPort), "--https-port",
                                              https == Https::On ? std::to_string(kStoredHttpPort + 1) : "0"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        launch(arguments, softFileLimit);
    }

    // The port of the start report's "listening on <scheme>://127.0.0.1:N/"
    // line; 0 when there is none.
    uint16_t listeningPort(const std::string& scheme) const {
        const std::string out = console();
        const std::string prefix = "listening on " + scheme + "://127.0.0.1:";
        const auto at = out.find(prefix);
        return at == std::string::npos ? 0
                                       : static_cast<uint16_t>(std::atoi(out.c_str() + at + prefix.size()));
    }
    uint16_t httpPort() const { return listeningPort("http"); }
    uint16_t httpsPort() const { return listeningPort("https"); }
    std::string httpUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(httpPort()) + path;
    }

    void launch(const std::vector<std::string>& arguments, rlim_t softFileLimit) {
        const std::string data = (root_ / "data").string();
        std::vector<const char*> argv = {kProgram.c_str(), "--data", data.c_str()};
        for (const std::string& argument : arguments) argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (root_ / "unused").c_str(), 1);
            std::freopen((root_ / "stdout.txt").c_str(), "w", stdout);
            std::freopen((root_ / "stderr.txt").c_str(), "w", stderr);
            if (softFileLimit != 0) {
                rlimit limit{};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = softFileLimit;
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            ::execv(kProgram.c_str(), const_cast<char* const*>(argv.data()));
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

}  // namespace QVTest
