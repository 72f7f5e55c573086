#pragma once

// Peer programs for tests that talk to a real peer on 127.0.0.1: starting and
// stopping them, the ports they listen on, and waiting until they do.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/RunProgram.h"

namespace QVTest {

// Debian's Python, which the peers are written for.
inline const char* kPython = "/usr/bin/python3";

inline std::string peerScript(const char* name) {
    return std::string(QV_SOURCE_DIR) + "/tests/peers/" + name;
}

// A free TCP port on 127.0.0.1 (bound once with port 0, then released).
// Another process may take it before the peer it is meant for binds it: a
// peer that can bind port 0 itself and report it (PeerPort::Reported) avoids
// that, and a port that must refuse connections is a ReservedPort.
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

// A TCP port on 127.0.0.1 held bound but not listening for the object's
// lifetime: connections to it are refused, and no other socket can bind it
// meanwhile (unlike a freePort() that nobody holds).
class ReservedPort {
  public:
    ReservedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~ReservedPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    // -1 when no port could be bound.
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = -1;
};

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

// How a peer learns its port.
enum class PeerPort {
    // The test chose it (freePort()) and passed it; stdout is /dev/null.
    Given,
    // The test passed port 0: the peer binds a port the system picks and
    // prints it on stdout once it listens, as a line of its own (the peers
    // in tests/peers) or as openssl s_server's "ACCEPT host:port". Nothing
    // else can take the port in between.
    Reported,
};

// How long a peer may take to report its port on a busy machine.
inline constexpr std::chrono::milliseconds kPeerStartLimit{30000};

// A peer program (a ChildProcess, so in a process group of its own); stdout
// is /dev/null unless the peer reports its port, stderr the test's unless
// `log` names a file. The group is ended with SIGTERM when destroyed.
class PeerProcess {
  public:
    explicit PeerProcess(const std::vector<std::string>& arguments, PeerPort portMode = PeerPort::Given,
                         std::chrono::milliseconds startLimit = kPeerStartLimit,
                         const std::string& log = {}) {
        start({.arguments = arguments,
               .err = log.empty() ? ChildOutput::inherit() : ChildOutput::file(log, true)},
              portMode, startLimit);
    }
    // The same for a program that needs more of a Launch (its folder); its
    // stdout is taken as above.
    PeerProcess(Launch launch, PeerPort portMode, std::chrono::milliseconds startLimit = kPeerStartLimit) {
        start(std::move(launch), portMode, startLimit);
    }
    ~PeerProcess() { child_.stop(SIGTERM); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    bool started() const { return child_.started(); }
    // Sends `number` to the peer's group while it runs: SIGSTOP freezes it
    // (its connections stay open and go silent), SIGKILL ends it at once
    // (the system closes its connections). False when it has gone.
    bool signal(int number) { return child_.signal(number); }
    // Ends the peer's group with `number` and waits until the peer has gone.
    void stop(int number) { child_.stop(number); }
    // The port the peer listens on: the one it reported (PeerPort::Reported)
    // or the one waitUntilListening() found it on; else -1.
    int port() const { return port_; }

    // For a peer given its port: true once this very peer (its group) listens on
    // 127.0.0.1:port (read from /proc, so no connection is made: a peer that
    // serves a single client keeps it for the test). False when the peer
    // ended first (another process had taken the port) or the limit passed.
    bool waitUntilListening(int port, std::chrono::milliseconds limit = kPeerStartLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (child_.started() && !child_.exited()) {
            if (listensOn(port)) {
                port_ = port;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

  private:
    void start(Launch launch, PeerPort portMode, std::chrono::milliseconds startLimit) {
        launch.out = portMode == PeerPort::Reported ? ChildOutput::pipe() : ChildOutput::discard();
        if (!child_.start(launch)) return;
        if (portMode == PeerPort::Reported) port_ = readPort(startLimit);
    }

    // The processes of the peer's group: the peer and the children it serves
    // from (a peer may serve from a child it restarts).
    std::vector<int> groupMembers() const {
        std::vector<int> members{child_.pid()};
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // pid (comm) state ppid pgrp ...: the name may hold spaces and parentheses.
            const std::size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(line.substr(close + 1));
            std::string state;
            int parent = 0;
            int group = 0;
            fields >> state >> parent >> group;
            const int pid = std::stoi(name);
            if (group == child_.pid() && pid != child_.pid()) members.push_back(pid);
        }
        return members;
    }

    // Whether a descriptor of a process of the peer's group is a TCP socket
    // listening on the port (IPv4 or IPv6).
    bool listensOn(int port) const {
        std::vector<std::string> inodes;
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream in(table);
            std::string line;
            std::getline(in, line);  // column titles
            while (std::getline(in, line)) {
                // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
                fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                    timeout >> inode;
                const std::size_t colon = local.rfind(':');
                if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
                if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back(inode);
            }
        }
        if (inodes.empty()) return false;
        for (const int pid : groupMembers()) {
            std::error_code error;
            for (const auto& entry :
                 std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
                std::error_code linkError;
                const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
                for (const std::string& inode : inodes) {
                    if (target == "socket:[" + inode + "]") return true;
                }
            }
        }
        return false;
    }

    // The port of the peer's ready line: a line that is the port number (the
    // peers in tests/peers), or openssl s_server's "ACCEPT host:port". Lines
    // before it (s_server's notes) are passed over.
    int readPort(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string line;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            pollfd wait{child_.outFd(), POLLIN, 0};
            const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return -1;
            char c = 0;
            const ssize_t n = ::read(child_.outFd(), &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return -1;  // the peer ended without a port
            if (c != '\n') {
                line.push_back(c);
                continue;
            }
            const int port = portOfReadyLine(line);
            if (port > 0) return port;
            line.clear();
        }
    }

  public:
    // The port a ready line names, or -1 for another line.
    static int portOfReadyLine(const std::string& line) {
        std::string number = line;
        if (line.rfind("ACCEPT ", 0) == 0) number = line.substr(line.rfind(':') + 1);
        if (number.empty() || number.size() > 5 ||
            number.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        const int port = std::stoi(number);
        return port > 0 && port < 65536 ? port : -1;
    }

  private:
    ChildProcess child_;
    int port_ = -1;
};

// Starts a peer that cannot bind port 0 and report it (ffmpeg -listen): a free port is chosen, the peer is
// started with the arguments made for it, and it must be the one that listens there; when another process
// took the port first, another one is tried. Null when no attempt succeeded.
inline std::unique_ptr<PeerProcess> startPeerOnFreePort(
    const std::function<std::vector<std::string>(int port)>& argumentsFor, int attempts = 5) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int port = freePort();
        if (port <= 0) continue;
        auto peer = std::make_unique<PeerProcess>(argumentsFor(port));
        if (!peer->started()) return nullptr;
        if (peer->waitUntilListening(port)) return peer;
    }
    return nullptr;
}

// Starts a Python peer of tests/peers on a port it binds itself: its first
// argument is port 0, the others follow. The peer listens once port() > 0.
// Its stderr goes to the file `log` when one is named.
inline std::unique_ptr<PeerProcess> startPythonPeer(const char* script,
                                                    const std::vector<std::string>& moreArguments = {},
                                                    const std::string& log = {}) {
    std::vector<std::string> arguments{kPython, peerScript(script), "0"};
    arguments.insert(arguments.end(), moreArguments.begin(), moreArguments.end());
    return std::make_unique<PeerProcess>(arguments, PeerPort::Reported, kPeerStartLimit, log);
}

// Starts a peer of tests/peers that takes its port as an argument: the first
// time (`port` 0) on a port the system picks, which it reports and which is
// stored in `port`; again on that same port, as a camera restarted where its
// clients know it (there it must be the one listening). `argumentsFor` makes
// the arguments for the port's text. Its stderr goes to the file `log` when
// one is named. Null when it did not start.
template <class Port>
std::unique_ptr<PeerProcess> startPeerKeepingPort(
    const std::function<std::vector<std::string>(const std::string& port)>& argumentsFor, Port& port,
    const std::string& log = {}) {
    const bool first = port == 0;
    auto peer =
        std::make_unique<PeerProcess>(argumentsFor(std::to_string(port)),
                                      first ? PeerPort::Reported : PeerPort::Given, kPeerStartLimit, log);
    if (first && peer->port() > 0) port = static_cast<Port>(peer->port());
    if (!first) peer->waitUntilListening(static_cast<int>(port));
    return peer->port() > 0 ? std::move(peer) : nullptr;
}

// Whether the GStreamer RTSP camera of tests/peers (rtsp_gst_camera.py) has
// what it needs here: python3-gi and the GStreamer elements it uses.
inline bool rtspCameraCanRun() {
    return ::access(kPython, X_OK) == 0 &&
           runProgram({kPython, peerScript("rtsp_gst_camera.py"), "--check"}).exitCode == 0;
}

// That camera on a port the system picks (port() once it listens);
// `moreArguments` follow (--user, --password, --request-log). Its stderr goes
// to the file `log` when one is named.
inline std::unique_ptr<PeerProcess> startRtspCamera(const std::vector<std::string>& moreArguments = {},
                                                    const std::string& log = {}) {
    std::vector<std::string> arguments{kPython, peerScript("rtsp_gst_camera.py"), "--port", "0"};
    arguments.insert(arguments.end(), moreArguments.begin(), moreArguments.end());
    return std::make_unique<PeerProcess>(arguments, PeerPort::Reported, kPeerStartLimit, log);
}

// openssl s_server on 127.0.0.1 on a port the system picks (it reports it
// as "ACCEPT host:port"), with the certificate and key files given;
// `arguments` follow (-www, -HTTP, protocol and cipher choices). Started in
// `folder` when one is named: -HTTP serves the files there. Null when it
// did not listen.
inline std::unique_ptr<PeerProcess> startOpensslServer(const std::string& certificate, const std::string& key,
                                                       const std::vector<std::string>& arguments,
                                                       const std::string& folder = {}) {
    Launch launch{
        .arguments = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certificate, "-key", key},
        .err = ChildOutput::discard(),
        .folder = folder};
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    auto server = std::make_unique<PeerProcess>(std::move(launch), PeerPort::Reported);
    return server->port() > 0 ? std::move(server) : nullptr;
}

}  // namespace QVTest
