// A blocking TCP client of 127.0.0.1 with a receive time limit, read when
// and as far as the test wants.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

namespace QVTest {

class TcpClient {
  public:
    // `receiveBuffer` (bytes, 0 for the default) is set before connecting,
    // so a client that does not read fills up quickly. `source`, when set,
    // is the loopback address the client connects from ("127.0.0.2").
    explicit TcpClient(uint16_t port, int timeoutMs = 5000, int receiveBuffer = 0,
                       const char* source = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &from.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~TcpClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool write(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Appends what has arrived (waiting up to the time limit for some) to
    // `out`; false at the end of the stream, an error or the time limit.
    bool readSome(std::string& out) {
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        out.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // Everything until the peer closes; nullopt when the time limit passed.
    std::optional<std::string> readToEnd() {
        std::string out;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return out;
            if (n < 0) {
                if (errno == ECONNRESET) return out;
                return std::nullopt;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    int fd() const { return fd_; }
    bool connected = false;

  private:
    int fd_ = -1;
};

}  // namespace QVTest
