// The listener at the process's open-file limit, and the caps fitted under
// that limit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "QVLib/Util/OpenFileLimit.h"
#include "server/direct/Connection.h"
#include "server/unit/ServerTestSupport.h"
#include "support/DescriptorLimit.h"
#include "support/LogCapture.h"

using namespace QVLib::HttpServer;
using namespace std::chrono_literals;
using QVTest::SoftFileLimit;

namespace {

std::chrono::nanoseconds processCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

// Out of descriptors, the listener does not spin on the failing accept: it
// pauses, logs once, and serves the waiting clients once descriptors are
// free again.
TEST(OpenFileLimit, AcceptPausesLogsOnceAndGoesOn) {
#if defined(QV_SANITIZE_ADDRESS)
    // The undefined-behaviour checks probe memory through a pipe of their
    // own: with no descriptor left they report every virtual call as bad.
    GTEST_SKIP() << "the sanitizer's runtime needs free descriptors";
#endif
    QVLib::Testing::ScopedLogCapture log;
    ServerOptions options;
    options.acceptPause = 100ms;
    QVTest::TestListener listener(std::make_shared<ConnectionFactory>(), options);

    // The clients' sockets exist before the limit drops; connecting needs
    // no new descriptor.
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    // No descriptor number below the lowest free one is free: a limit of
    // that number leaves the process none.
    const int lowestFree = QVTest::lowestFreeDescriptor();
    ASSERT_GE(lowestFree, 0);
    SoftFileLimit limit(static_cast<rlim_t>(lowestFree));
    ASSERT_TRUE(limit.ok);
    for (const int fd : clients) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listener.port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }
    const auto cpuBefore = processCpuTime();
    std::this_thread::sleep_for(600ms);
    const auto cpu = processCpuTime() - cpuBefore;
    limit.restore();
    // A spinning accept loop burns the whole span on the service thread.
    EXPECT_LT(cpu, 200ms);
    int lines = 0;
    for (const auto& call : log.calls()) lines += call.message == "HTTP accepting paused";
    EXPECT_EQ(lines, 1);

    for (const int fd : clients) {
        // One request each: the reply ends with the connection.
        const std::string request = "GET / HTTP/1.1\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string reply;
        char buffer[1024];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<std::size_t>(n));
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
        ::close(fd);
    }
}

TEST(OpenFileLimit, RaisedToTheHardLimit) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max < 256) GTEST_SKIP() << "hard limit below 256";
    SoftFileLimit lowered(256);
    ASSERT_TRUE(lowered.ok);
    const uint64_t raised = QVLib::Util::raiseOpenFileLimit();
    EXPECT_EQ(raised, before.rlim_max == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(before.rlim_max));
    EXPECT_EQ(QVLib::Util::openFileLimit(), raised);
}

// The caps of every listener, all full, stay within half the limit.
TEST(OpenFileLimit, CapsFitUnderTheLimit) {
    const ConnectionLimits defaults;
    const struct {
        uint64_t fileLimit;
        std::size_t listeners;
        std::size_t served, perAddress, pending, pendingPerAddress;
    } cases[] = {
        // Room enough: the caps stay as set.
        {524288, 4, 512, 128, 256, 32},
        {8192, 4, 512, 128, 256, 32},
        // 1024 / 2 / 4 = 128 descriptors per listener, shared in proportion.
        {1024, 4, 85, 85, 42, 32},
        {1024, 1, 341, 128, 170, 32},
        // Never below one.
        {4, 4, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileLimit);
        const ConnectionLimits fitted = fitToOpenFileLimit(defaults, c.fileLimit, c.listeners);
        EXPECT_EQ(fitted.maxConnections, c.served);
        EXPECT_EQ(fitted.maxConnectionsPerAddress, c.perAddress);
        EXPECT_EQ(fitted.maxPendingConnections, c.pending);
        EXPECT_EQ(fitted.maxPendingPerAddress, c.pendingPerAddress);
        if (c.fileLimit >= 64) {
            EXPECT_LE((fitted.maxConnections + fitted.maxPendingConnections) * c.listeners, c.fileLimit / 2);
        }
    }
}
