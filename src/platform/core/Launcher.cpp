#include "platform/core/Launcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "QVLib/Util/Redact.h"

extern char** environ;

namespace Platform {

namespace {

// What the intermediate child and the program's child tell the caller
// through a close-on-exec pipe: its end of file means the program runs.
struct Report {
    enum Kind : int { kChildPid = 1, kForkFailed, kExecFailed };
    int kind;
    int value;
};

// Async-signal-safe.
void sendReport(int fd, Report::Kind kind, int value) {
    const Report report{kind, value};
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

// The descriptor named by a /proc/self/fd entry, or -1 for "." and "..".
int descriptorOf(const char* name) {
    if (*name < '0' || *name > '9') return -1;
    int fd = 0;
    for (; *name >= '0' && *name <= '9'; ++name) fd = fd * 10 + (*name - '0');
    return fd;
}

void markCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The kernels before 5.11 lack close_range's close-on-exec mode: the
// process's own list of descriptors, read with plain system calls.
bool markListedCloseOnExec() {
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    alignas(dirent64) char buffer[4096];
    ssize_t n = 0;
    while ((n = ::getdents64(dir, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const int fd = descriptorOf(entry->d_name);
            if (fd > STDERR_FILENO && fd != dir) markCloseOnExec(fd);
        }
    }
    ::close(dir);
    return n == 0;
}

}  // namespace

void closeInheritedDescriptorsOnExec() {
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    if (markListedCloseOnExec()) return;
    // No /proc: every number below the limit.
    rlimit limit{};
    rlim_t last = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) last = limit.rlim_cur;
    for (rlim_t fd = STDERR_FILENO + 1; fd < last; ++fd) markCloseOnExec(static_cast<int>(fd));
}

qint64 startDetached(const QString& program, const QStringList& arguments, QString* error) {
    const auto fail = [&](const QString& reason) -> qint64 {
        if (error) *error = reason;
        QVLib::logError(QVLib::LogTag::Platform, __FILE__, __LINE__, "cannot start program",
                        (program + ": " + reason).toStdString());
        return -1;
    };
    const QString path = program.contains('/') ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) return fail(QStringLiteral("not found"));
    // Everything the children use is made here: between fork and exec only
    // async-signal-safe calls are allowed.
    const QByteArray file = QFile::encodeName(path);
    std::vector<QByteArray> texts;
    texts.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    texts.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments) texts.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(reportPipe[0]);
        // A second fork leaves the program to init: nobody of ours has to
        // reap it, and it outlives the viewer.
        const pid_t child = ::fork();
        if (child != 0) {
            if (child < 0)
                sendReport(reportPipe[1], Report::kForkFailed, errno);
            else
                sendReport(reportPipe[1], Report::kChildPid, child);
            ::_exit(child < 0 ? 1 : 0);
        }
        ::setsid();
        sigset_t none;
        ::sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        // An ignored signal stays ignored across exec.
        ::signal(SIGPIPE, SIG_DFL);
        closeInheritedDescriptorsOnExec();
        ::execve(file.constData(), argv.data(), environ);
        sendReport(reportPipe[1], Report::kExecFailed, errno);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(reportPipe[1]);
    if (middle < 0) {
        ::close(reportPipe[0]);
        return fail(QString::fromLocal8Bit(std::strerror(forkError)));
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    // End of file once the program runs (the pipe closes on exec) or its
    // child has given up.
    qint64 pid = -1;
    int reason = 0;
    Report report{};
    ssize_t n = 0;
    while ((n = ::read(reportPipe[0], &report, sizeof report)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n != static_cast<ssize_t>(sizeof report)) break;
        if (report.kind == Report::kChildPid)
            pid = report.value;
        else
            reason = report.value;
    }
    ::close(reportPipe[0]);
    if (reason != 0) return fail(QString::fromLocal8Bit(std::strerror(reason)));
    if (pid <= 0) return fail(QStringLiteral("the child ended unexpectedly"));
    return pid;
}

QUrl webPageUrl(const QString& scheme, const QString& host, int port, const QString& path) {
    const QString lower = scheme.toLower();
    if ((lower != "http" && lower != "https") || host.isEmpty() || port <= 0 || port > 65535) return {};
    QUrl url;
    url.setScheme(lower);
    url.setHost(host, QUrl::StrictMode);
    url.setPort(port);
    url.setPath(path);
    return url.isValid() && !url.host().isEmpty() ? url : QUrl();
}

bool openUrl(const QUrl& url) {
    if (url.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        QVLib::logError(QVLib::LogTag::Platform, __FILE__, __LINE__, "cannot open an invalid URL",
                        QVLib::Util::redact(url.toString().toStdString()));
        return false;
    }
    // One argument, never a shell's text; a URL with a scheme never starts
    // with '-', so the opener cannot take it for an option.
    QString error;
    if (startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}, &error) < 0) {
        QVLib::logError(QVLib::LogTag::Platform, __FILE__, __LINE__, "the desktop could not open the URL",
                        QVLib::Util::redact(url.toString().toStdString()) + ": " + error.toStdString());
        return false;
    }
    return true;
}

}  // namespace Platform
