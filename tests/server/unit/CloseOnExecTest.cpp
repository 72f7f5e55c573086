// The listener's socket and the connections it accepts are closed on exec,
// so that no program the process starts inherits the recorder's port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "server/direct/Connection.h"
#include "server/unit/ServerTestSupport.h"

using namespace QVLib::HttpServer;

namespace {

std::set<int> openDescriptors() {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

std::string describe(int fd) {
    std::error_code ignored;
    return std::to_string(fd) + " " +
           std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).string();
}

}  // namespace

TEST(CloseOnExec, ListenerAndItsConnectionsAreClosedOnExec) {
    const std::set<int> before = openDescriptors();
    QVTest::TestListener listener(std::make_shared<ConnectionFactory>());
    ASSERT_NE(listener.port, 0);

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // A reply means the connection was accepted; it stays open (keep-alive).
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    timeval tv{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[256];
    ASSERT_GT(::recv(client, buffer, sizeof buffer, 0), 0);

    int sockets = 0;
    for (const int fd : openDescriptors()) {
        if (before.count(fd) != 0) continue;
        const std::string what = describe(fd);
        sockets += what.find("socket:") != std::string::npos;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // the listing's own descriptor
        EXPECT_NE(flags & FD_CLOEXEC, 0) << what;
    }
    // The listener, the accepted connection and the client.
    EXPECT_GE(sockets, 3);
    ::close(client);
}
