// Consecutive ports of 127.0.0.1 held by a test without listening: a
// connection to one is refused, and no other program, nor a test running
// beside this one, can listen there. A port scan over them meets only what
// the test put there, and never knocks on another test's server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>

namespace QVTest {

class ReservedPorts {
  public:
    // `count` consecutive ports; first() is 0 when no such run was found.
    // They are looked for below the range the system hands out for
    // outgoing connections and listeners on port 0: there a busy machine's
    // connections, and the connections it ended lately (TIME-WAIT), leave
    // long runs free. Inside that range, one port in twenty in use leaves
    // almost no run of a hundred.
    explicit ReservedPorts(int count) {
        const int ephemeralFirst = ephemeralRangeStart();
        std::mt19937 pick{std::random_device{}()};
        constexpr int kLowest = 10000;
        for (int attempt = 0; attempt < 200 && held_.empty() && ephemeralFirst - count > kLowest; ++attempt) {
            const int base = std::uniform_int_distribution<int>(kLowest, ephemeralFirst - count)(pick);
            if (holdRun(base, count)) first_ = base;
        }
        // Then as the system hands out free ones.
        for (int attempt = 0; attempt < 50 && held_.empty(); ++attempt) {
            const int base = hold(0);
            if (base > 0 && holdRun(base + 1, count - 1)) first_ = base;
        }
        count_ = held_.empty() ? 0 : count;
    }
    ~ReservedPorts() { releaseAll(); }
    ReservedPorts(const ReservedPorts&) = delete;
    ReservedPorts& operator=(const ReservedPorts&) = delete;

    bool ok() const { return count_ > 0; }
    int first() const { return first_; }
    int last() const { return first_ + count_ - 1; }

    // Gives the port up, for a server of the test to listen on; true when
    // it was held.
    bool release(int port) {
        const auto it = held_.find(port);
        if (it == held_.end()) return false;
        ::close(it->second);
        held_.erase(it);
        return true;
    }
    // Holds the port again (a server of the test closed it); false when
    // something else took it meanwhile.
    bool reserve(int port) { return hold(port) == port; }

  private:
    // Holds the ports from `from` to `from + count - 1`; when one of them
    // is taken, lets every held port go.
    bool holdRun(int from, int count) {
        for (int port = from; port < from + count; ++port) {
            if (port > 65535 || hold(port) != port) {
                releaseAll();
                return false;
            }
        }
        return true;
    }
    // The first port the system hands out for port 0
    // (net.ipv4.ip_local_port_range).
    static int ephemeralRangeStart() {
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        int first = 32768;
        range >> first;
        return first;
    }
    // Binds a socket to the port (0: one the system picks), without
    // SO_REUSEADDR so that nobody binds beside it; its port, or -1.
    int hold(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            return -1;
        }
        const int bound = ntohs(address.sin_port);
        held_[bound] = fd;
        return bound;
    }
    void releaseAll() {
        for (const auto& [port, fd] : held_) ::close(fd);
        held_.clear();
    }

    std::map<int, int> held_;
    int first_ = 0;
    int count_ = 0;
};

}  // namespace QVTest
