// qvrecorder run as a child process in the foreground: its data and logs
// under a fresh folder, its console captured, stopped with a signal.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/RunProgram.h"

namespace QVTest {

namespace fs = std::filesystem;

inline const std::string kProgram = std::string(QV_BINARY_DIR) + "/src/app/recorder/qvrecorder";

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program's standard output; its exit status in `status`.
inline std::string programOutput(const std::vector<std::string>& arguments, int* status = nullptr) {
    const ProgramResult result = runProgram(arguments);
    if (status != nullptr) *status = result.exitCode;
    return result.out;
}

// Its standard output followed by its error output, as one text.
inline std::string programText(const std::vector<std::string>& arguments, int* status = nullptr) {
    const ProgramResult result = runProgram(arguments);
    if (status != nullptr) *status = result.exitCode;
    return result.out + result.err;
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

// A port that was free a moment ago, and the one `distance` after it free too:
// for the tests of the ports stored in the configuration, which are chosen
// ahead by their nature.
inline uint16_t freePortPair(uint16_t distance = 1) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        HeldPort first;
        HeldPort second(static_cast<uint16_t>(first.port() + distance));
        if (first.port() != 0 && second.port() != 0 && first.port() < 65000) return first.port();
    }
    return 0;
}

// What curl got: the reply's body and its HTTP status (0 when it got none).
// The first capture of `pattern` in `text`, or "".
inline std::string firstMatch(const std::string& text, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

// The time as the recorder's API writes it: "YYYY-MM-DDThh:mm:ssZ".
inline std::string rfc3339(std::time_t time) {
    char text[32];
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

struct CurlReply {
    std::string body;
    int status = 0;
};

// A request with curl's -u `credentials`: the body, when any, sent as a form
// (-d); the reply's body written to `output` when one is named.
inline CurlReply curlRequest(const std::string& credentials, const std::string& method,
                             const std::string& url, const std::string& body = {},
                             const fs::path& output = {}, int maxSeconds = 20) {
    std::vector<std::string> command = {
        "curl", "-s", "--max-time",    std::to_string(maxSeconds), "-u", credentials, "-X",
        method, "-w", "\n%{http_code}"};
    if (!body.empty()) command.insert(command.end(), {"-d", body});
    if (!output.empty()) command.insert(command.end(), {"-o", output.string()});
    command.push_back(url);
    const std::string text = programOutput(command);
    CurlReply reply;
    const std::size_t cut = text.rfind('\n');
    if (cut == std::string::npos) return reply;
    reply.status = std::atoi(text.c_str() + cut + 1);
    reply.body = text.substr(0, cut);
    return reply;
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
        recorder_.kill();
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
        Launch program{.arguments = {kProgram, "--data", (root_ / "data").string()},
                       .out = ChildOutput::file((root_ / "stdout.txt").string()),
                       .err = ChildOutput::file((root_ / "stderr.txt").string()),
                       .environment = {{"XDG_STATE_HOME", (root_ / "state").string()},
                                       {"XDG_DATA_HOME", (root_ / "unused").string()}},
                       .softFileLimit = softFileLimit,
                       .folder = startFolder_.string()};
        program.arguments.insert(program.arguments.end(), arguments.begin(), arguments.end());
        program.environment.insert(program.environment.end(), extraEnvironment_.begin(),
                                   extraEnvironment_.end());
        ASSERT_TRUE(recorder_.start(program)) << kProgram;
    }

    // Waits for the start report; false when the program ended or took too long.
    bool waitStarted(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (console().find("local access token in") != std::string::npos) return true;
            if (recorder_.exited()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // SIGTERM, then the exit status (-1: killed, or no exit within the limit).
    int terminate() {
        recorder_.signal(SIGTERM);
        const int status = recorder_.wait(std::chrono::seconds(30));
        return status >= 128 ? -1 : status;
    }

    // SIGKILL, with no chance to write anything.
    void killRecorder() {
        ASSERT_TRUE(recorder_.started());
        recorder_.kill();
    }

    std::string console() const { return readFile(root_ / "stdout.txt") + readFile(root_ / "stderr.txt"); }
    fs::path tokenFile() const { return root_ / "data" / "local_access_token"; }
    // The token as the file holds it, without a line end.
    std::string token() const {
        std::string text = readFile(tokenFile());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    // curl's -u argument that sends the token, as the README shows it.
    std::string tokenCredentials() const { return ":" + token(); }

    // A request with the token, as the README shows it (`curl -u ":$TOKEN"`):
    // the body, when any, sent as a form (-d); the reply's body written to
    // `output` when one is named.
    // Adds a camera through the devices endpoint: its id, or -1.
    int addDevice(const std::string& json) const {
        const CurlReply reply = api("POST", httpUrl("/qvnvr/devices"), json);
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_NE(reply.body.find("\"success\": \"true\""), std::string::npos) << json << "\n" << reply.body;
        const std::string id = firstMatch(reply.body, "\"id\": \"(-?[0-9]+)\"");
        return id.empty() ? -1 : std::stoi(id);
    }

    // The recorded-video info of a camera: ten minutes from `since`.
    CurlReply recordedInfo(int camera, std::time_t since) const {
        return api("GET", httpUrl("/qvnvr/video/rec/info/" + std::to_string(camera) +
                                  "?start=" + rfc3339(since) + "&duration=600"));
    }

    CurlReply api(const std::string& method, const std::string& url, const std::string& body = {},
                  const fs::path& output = {}, int maxSeconds = 20) const {
        return curlRequest(tokenCredentials(), method, url, body, output, maxSeconds);
    }

    // curl's reply body followed by its status code on the last line.
    std::string curl(const std::string& url, bool withToken) const {
        std::vector<std::string> command = {"curl", "-s", "-k", "--max-time", "10", "-w", "\n%{http_code}"};
        if (withToken) command.insert(command.end(), {"-u", tokenCredentials()});
        command.push_back(url);
        return programOutput(command);
    }

    fs::path root_;
    // Set in the program's environment besides the folders (e.g. the trust store).
    std::vector<std::pair<std::string, std::string>> extraEnvironment_;
    // The program's working directory; empty: the test's.
    fs::path startFolder_;
    ChildProcess recorder_;
};

}  // namespace QVTest
