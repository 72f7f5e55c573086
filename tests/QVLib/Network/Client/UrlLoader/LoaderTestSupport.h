#pragma once

// Helpers for the URL loader tests: peer processes on 127.0.0.1, a delegate
// that records what it hears, and running the I/O context until something
// happened.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Util/CircularBuffer.h"

extern char** environ;

namespace QVTest {

// Debian's Python, which the peers are written for.
inline const char* kPython = "/usr/bin/python3";

inline std::string peerScript(const char* name) {
    return std::string(QV_SOURCE_DIR) + "/tests/peers/" + name;
}

// A free TCP port on 127.0.0.1 (bound once with port 0, then released).
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// True once something accepts connections on 127.0.0.1:port.
inline bool waitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A peer program; stdin and stdout are /dev/null. Killed when destroyed.
class PeerProcess {
  public:
    explicit PeerProcess(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PeerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// Records the delegate calls of one loader.
class RecordingDelegate : public QVLib::Network::Client::IUrlLoaderDelegate {
  public:
    using IUrlLoaderPtr = QVLib::Network::Client::IUrlLoaderPtr;

    void urlLoaderComplete(IUrlLoaderPtr loader) override {
        events.push_back("complete");
        status = loader->getStatus();
        received = loader->getReceivedData()->toString();
        finished = true;
    }
    void urlLoaderFailed(IUrlLoaderPtr loader, const boost::system::error_code& failure) override {
        events.push_back("failed");
        error = failure;
        status = loader->getStatus();
        finished = true;
        if (onFailed) onFailed(loader);
    }
    void urlLoaderConnected(IUrlLoaderPtr loader) override {
        events.push_back("connected");
        if (onConnected) onConnected(loader);
    }
    void urlLoaderReceivedData(IUrlLoaderPtr loader) override {
        events.push_back("data");
        if (onData) onData(loader);
    }

    int count(const std::string& event) const {
        int n = 0;
        for (const std::string& e : events) n += e == event;
        return n;
    }

    std::vector<std::string> events;
    boost::system::error_code error;
    int status = -1;
    std::string received;
    bool finished = false;
    std::function<void(IUrlLoaderPtr)> onData;
    std::function<void(IUrlLoaderPtr)> onConnected;
    std::function<void(IUrlLoaderPtr)> onFailed;
};

// Runs the context until the condition holds; false when the safety limit
// passed first.
inline bool runUntil(boost::asio::io_context& io, const std::function<bool()>& condition,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        io.restart();
        io.run_one_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Lets the handlers of closed loaders finish (a TLS close_notify exchange,
// cancelled timers), so that no connection outlives its test. Returns when
// nothing is left to do.
inline void drain(boost::asio::io_context& io, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    io.restart();
    io.run_for(limit);
}

// The body of a raw response (everything after the first empty line).
inline std::string bodyOf(const std::string& response) {
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// A fresh folder under the build tree for files a test makes.
inline std::filesystem::path makeTempFolder(const std::string& name) {
    std::filesystem::path folder =
        std::filesystem::path(QV_BINARY_DIR) / "test-tmp" / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace QVTest
