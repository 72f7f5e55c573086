// Programs started through the launcher: real children, inspected through
// /proc while they run.
#include "platform/core/Launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// A listening TCP socket on 127.0.0.1, opened without SOCK_CLOEXEC as code
// that forgets the flag would.
int listenWithoutCloseOnExec(uint16_t port, uint16_t* bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (bound) *bound = ntohs(at.sin_port);
    return fd;
}

// What the descriptors of process `pid` (0: this one) refer to.
std::vector<std::string> openFilesOf(qint64 pid) {
    std::vector<std::string> files;
    const std::string folder = pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code ignored;
        files.push_back(std::filesystem::read_symlink(entry->path(), ignored).string());
    }
    return files;
}

std::string openFileOf(int fd) {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).string();
}

TEST(Launcher, ChildHoldsNoneOfTheProcessDescriptorsAndThePortIsFreeAgain) {
    uint16_t port = 0;
    const int listener = listenWithoutCloseOnExec(0, &port);
    ASSERT_GE(listener, 0);
    QTemporaryDir dir;
    const int file = ::open(QFile::encodeName(dir.filePath("movie.mov")).constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);

    QString error;
    const qint64 pid = Platform::startDetached(QStringLiteral("sleep"), {QStringLiteral("30")}, &error);
    ASSERT_GT(pid, 0) << error.toStdString();
    // The launcher returns once the program runs (its loader may still have
    // a library open): none of this process's descriptors is among its own.
    const std::vector<std::string> ours = {openFileOf(listener), openFileOf(file), openFileOf(pipeFds[0]),
                                           openFileOf(pipeFds[1])};
    for (const std::string& held : openFilesOf(pid))
        EXPECT_EQ(std::find(ours.begin(), ours.end(), held), ours.end()) << held;

    // With the viewer's socket closed, the port can be listened on again
    // while the child lives on.
    ::close(listener);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), 0), 0);
    uint16_t again = 0;
    const int second = listenWithoutCloseOnExec(port, &again);
    EXPECT_GE(second, 0) << "port " << port << " still held";
    EXPECT_EQ(again, port);

    ::kill(static_cast<pid_t>(pid), SIGKILL);
    if (second >= 0) ::close(second);
    ::close(file);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(Launcher, ProgramThatCannotStartFailsWithItsReason) {
    const struct {
        QString program;
        QString reason;
    } cases[] = {
        {QStringLiteral("qv-no-such-program"), QStringLiteral("not found")},
        {QStringLiteral("/nonexistent/qv-program"), QString::fromLocal8Bit(std::strerror(ENOENT))},
        {QStringLiteral("/dev/null"), QString::fromLocal8Bit(std::strerror(EACCES))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        QString error;
        EXPECT_EQ(Platform::startDetached(c.program, {}, &error), -1);
        EXPECT_EQ(error, c.reason);
    }
}

// The desktop's opener gets the URL as its one argument, through the
// launcher (a stand-in opener found first on PATH).
TEST(Launcher, OpenUrlHandsTheUrlToTheDesktopOpener) {
    QTemporaryDir dir;
    const QString out = dir.filePath("opened.txt");
    const QString opener = dir.filePath("xdg-open");
    {
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.part\" && mv \"$0.part\" \"" +
                     QFile::encodeName(out) + "\"\n");
        script.close();
        ASSERT_TRUE(
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.path()) + ":" + path);
    const QUrl url(QStringLiteral("https://example.invalid/a b?x=1&y=$(id)"));
    const bool opened = Platform::openUrl(url);
    EXPECT_FALSE(Platform::openUrl(QUrl()));
    qputenv("PATH", path);
    ASSERT_TRUE(opened);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!QFile::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), QByteArray("1\nhttps://example.invalid/a%20b?x=1&y=$(id)\n"));
}

}  // namespace
