#pragma once

// The one way tests start another program: ffmpeg, ffprobe, curl, sqlite3, a
// peer's --check, the peers of tests/peers, the program under test. An
// argument vector (no shell), stdin /dev/null, nothing of the test's own
// descriptors inherited, and the child leads a process group of its own, so
// that whatever it starts in turn is signalled and ended with it. Programs
// run to their end go through runProgram (a time limit, output collected);
// programs that keep running are a ChildProcess, or a PeerProcess
// (support/PeerProcess.h) when they serve a port.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace QVTest {

// The path a program name stands for: a name with a slash as it is, else the
// first executable of that name on PATH; empty when there is none.
inline std::string findProgram(std::string_view name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos)
        return ::access(std::string(name).c_str(), X_OK) == 0 ? std::string(name) : std::string();
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::string_view rest(path);
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

// Where one of a child's output streams goes.
struct ChildOutput {
    enum class Kind { Inherit, Discard, Pipe, File, SameAsOut };
    Kind kind = Kind::Discard;
    std::string path;     // Kind::File
    bool append = false;  // Kind::File: added to what the file holds, else it starts empty

    static ChildOutput inherit() { return {Kind::Inherit, {}, false}; }
    static ChildOutput discard() { return {Kind::Discard, {}, false}; }
    static ChildOutput pipe() { return {Kind::Pipe, {}, false}; }
    // For stderr: wherever stdout goes.
    static ChildOutput sameAsOut() { return {Kind::SameAsOut, {}, false}; }
    static ChildOutput file(std::string path, bool append = false) {
        return {Kind::File, std::move(path), append};
    }
};

// What to start and how.
struct Launch {
    std::vector<std::string> arguments = {};  // the first is looked up on PATH
    ChildOutput out = ChildOutput::discard();
    ChildOutput err = ChildOutput::inherit();
    // Set (or replaced) in the child's environment, which is the test's otherwise.
    std::vector<std::pair<std::string, std::string>> environment = {};
    // When not 0, the child's soft limit of open files.
    rlim_t softFileLimit = 0;
    // stdin a pipe the test writes (inFd()) rather than /dev/null.
    bool pipeInput = false;
    // When not empty, the folder the child starts in.
    std::string folder = {};
};

// A started program and its process group. Destroying it kills the group
// (SIGKILL, after SIGCONT for a frozen one) and reaps the child.
class ChildProcess {
  public:
    ChildProcess() = default;
    explicit ChildProcess(const Launch& launch) { start(launch); }
    ~ChildProcess() { kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program, after killing one this object still runs; false
    // when it could not be found or started.
    bool start(const Launch& launch) {
        kill();
        const std::string path = launch.arguments.empty() ? std::string() : findProgram(launch.arguments[0]);
        if (path.empty()) return false;

        // Everything the child needs is made before fork: between fork and
        // exec a child of a threaded process may only make system calls.
        std::vector<char*> argv;
        for (const std::string& argument : launch.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            bool replaced = false;
            for (const auto& [name, value] : launch.environment)
                replaced = replaced || (text.size() > name.size() && text.substr(0, name.size()) == name &&
                                        text[name.size()] == '=');
            if (!replaced) environment.emplace_back(text);
        }
        for (const auto& [name, value] : launch.environment) environment.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);

        // Close-on-exec, so that children started meanwhile by other threads
        // do not keep the pipes open; the child's copies on 1 and 2 lose the flag.
        int inPipe[2] = {-1, -1};
        int outPipe[2] = {-1, -1};
        int errPipe[2] = {-1, -1};
        if ((launch.pipeInput && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
            (launch.out.kind == ChildOutput::Kind::Pipe && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
            (launch.err.kind == ChildOutput::Kind::Pipe && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
            closeAll({inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]});
            return false;
        }
        const rlim_t softFileLimit = launch.softFileLimit;
        const char* folder = launch.folder.empty() ? nullptr : launch.folder.c_str();

        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            if (folder != nullptr && ::chdir(folder) != 0) ::_exit(126);
            const int in = inPipe[0] >= 0 ? inPipe[0] : ::open("/dev/null", O_RDONLY);
            if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
            if (!redirect(launch.out, outPipe[1], 1) || !redirect(launch.err, errPipe[1], 2)) ::_exit(126);
            if (softFileLimit != 0) {
                rlimit limit{};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = softFileLimit;
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            // Nothing else of the test process goes along: a connection or
            // listening socket the child inherited would stay open after the
            // test closed it.
            ::close_range(3, ~0U, 0);
            ::execve(path.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        closeAll({inPipe[0], outPipe[1], errPipe[1]});
        if (pid_ < 0) {
            closeAll({inPipe[1], outPipe[0], errPipe[0]});
            pid_ = -1;
            return false;
        }
        // Also here, so that a signal to the group right after start reaches it.
        ::setpgid(pid_, pid_);
        in_ = inPipe[1];
        out_ = outPipe[0];
        err_ = errPipe[0];
        exited_ = false;
        swept_ = false;
        status_ = -1;
        return true;
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The writing end of a piped input and the reading ends of the piped
    // outputs; -1 for the others.
    int inFd() const { return in_; }
    // Closes the piped input: the child reads its end.
    void closeInput() {
        closeAll({in_});
        in_ = -1;
    }
    int outFd() const { return out_; }
    int errFd() const { return err_; }

    // Sends `number` to the whole group while the child runs: SIGSTOP
    // freezes it (its connections stay open and go silent), SIGKILL ends it
    // at once; false when there is no such group any more.
    bool signal(int number) const { return pid_ > 0 && !exited_ && ::kill(-pid_, number) == 0; }

    // Whether the child has ended; reaps it then.
    bool exited() {
        if (pid_ > 0 && !exited_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped(status);
        }
        return pid_ <= 0 || exited_;
    }

    // Waits up to `limit` for the child to end: its exit status (128 plus
    // the signal's number when a signal ended it), or -1 when it still runs.
    int wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exited()) {
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            ::usleep(20000);
        }
        return status_;
    }
    // Waits as long as it takes.
    int wait() {
        if (pid_ > 0 && !exited_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            reaped(status);
        }
        return status_;
    }

    // Ends the child with `number` (sent to the group, after SIGCONT so that
    // a frozen group sees it), waits for it, then kills what is left of the
    // group. The exit status as wait() gives it.
    int stop(int number) {
        if (pid_ <= 0) return status_;
        if (!exited_) {
            ::kill(-pid_, SIGCONT);
            ::kill(-pid_, number);
            wait();
        }
        // Children that outlive the leader are still in its group. Once
        // only: after that the group may be empty and its number reused by
        // another test's program.
        if (!swept_) ::kill(-pid_, SIGKILL);
        swept_ = true;
        return status_;
    }
    void kill() {
        if (pid_ <= 0) return;
        stop(SIGKILL);
        closeAll({in_, out_, err_});
        in_ = out_ = err_ = -1;
        pid_ = -1;
    }

  private:
    static void closeAll(std::initializer_list<int> fds) {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // In the child: only system calls.
    static bool redirect(const ChildOutput& output, int pipeEnd, int target) {
        int fd = -1;
        switch (output.kind) {
            case ChildOutput::Kind::Inherit:
                return true;
            case ChildOutput::Kind::Discard:
                fd = ::open("/dev/null", O_WRONLY);
                break;
            case ChildOutput::Kind::Pipe:
                fd = pipeEnd;
                break;
            case ChildOutput::Kind::SameAsOut:
                fd = 1;
                break;
            case ChildOutput::Kind::File:
                fd = ::open(output.path.c_str(), O_WRONLY | O_CREAT | (output.append ? O_APPEND : O_TRUNC),
                            0644);
                break;
        }
        return fd >= 0 && ::dup2(fd, target) >= 0;
    }
    void reaped(int status) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    bool swept_ = false;  // what was left of the group was killed
    int status_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// A program run to its end: its exit code and what it wrote.
struct ProgramResult {
    int exitCode = -1;  // 128 + the signal's number when a signal ended it; -1: not started
    bool timedOut = false;
    std::string out;
    std::string err;
};

// How long runProgram lets a program run before it kills its group.
inline constexpr std::chrono::milliseconds kProgramLimit{120000};

// Runs a program to its end, `input` its stdin (else /dev/null), and
// collects its output; one that runs past `limit` is killed with its group
// (timedOut, exit code 128 + SIGKILL).
inline ProgramResult runProgram(const std::vector<std::string>& args,
                                std::chrono::milliseconds limit = kProgramLimit,
                                const std::string& input = {}) {
    ProgramResult result;
    ChildProcess child;
    if (!child.start({.arguments = args,
                      .out = ChildOutput::pipe(),
                      .err = ChildOutput::pipe(),
                      .pipeInput = !input.empty()}))
        return result;
    if (!input.empty()) {
        // A program that ends before reading it all must not end the test
        // with SIGPIPE: the write fails with EPIPE instead.
        ::signal(SIGPIPE, SIG_IGN);
        ::fcntl(child.inFd(), F_SETFL, O_NONBLOCK);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // 0 stdout, 1 stderr, 2 stdin while input is left.
    pollfd fds[3] = {{child.outFd(), POLLIN, 0}, {child.errFd(), POLLIN, 0}, {child.inFd(), POLLOUT, 0}};
    std::size_t written = 0;
    int open = 2;
    char buf[4096];
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        const int ready = ::poll(fds, 3, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                child.closeInput();  // all sent, or the program no longer reads
                fds[2].fd = -1;
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[k].fd = -1;
                --open;
            } else {
                (k == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    // The outputs close when the program ends; one that ended but left a
    // child holding them is waited for within the same limit.
    if (!result.timedOut) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        result.exitCode = child.wait(std::max(left, std::chrono::milliseconds(0)));
        result.timedOut = result.exitCode < 0;
    }
    if (result.timedOut) result.exitCode = child.stop(SIGKILL);
    return result;
}

// Every thread's stack of a running child of the test, for the message of a
// wait on it that ran out: where a program stands when it stopped answering.
// gdb may attach to a child of the caller; without gdb, says so.
inline std::string threadStacks(pid_t pid) {
    if (findProgram("gdb").empty()) return "(no gdb to show the program's threads)";
    const ProgramResult result =
        runProgram({"gdb", "-nx", "-batch", "-p", std::to_string(pid), "-ex", "thread apply all bt 30"},
                   std::chrono::seconds(60));
    std::string text = result.out;
    if (result.exitCode != 0) text += "\n(gdb: exit " + std::to_string(result.exitCode) + ") " + result.err;
    return text;
}

}  // namespace QVTest
