#pragma once

// A small network made for one test: two network namespaces, "recorder" and
// "camera", joined by a veth pair with multicast on (10.213.0.1/24 and
// 10.213.0.2 plus 10.213.0.3 on the camera side), each with a default route
// over the pair so that multicast and broadcast leave through it. Programs
// run inside either namespace; a private D-Bus and avahi-daemon can be
// started per side. Everything the lab starts is stopped, and both
// namespaces are deleted, when the lab is destroyed (also when the test
// failed); namespaces left behind by a test process that died are deleted
// by the next lab.
//
// Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN) and iproute2.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace QVTest {

class NetnsLab {
  public:
    enum Side { kRecorder, kCamera };

    static constexpr const char* kRecorderIp = "10.213.0.1";
    static constexpr const char* kCameraIp = "10.213.0.2";
    static constexpr const char* kOtherCameraIp = "10.213.0.3";
    static constexpr const char* kRecorderHost = "qvnvr";
    static constexpr const char* kCameraHost = "qvcam";

    // Empty when labs can be made here, else why not.
    static std::string unavailableReason() {
        if (::geteuid() != 0) return "needs root to create network namespaces";
        if (findProgram("ip").empty()) return "iproute2 (ip) is not installed";
        return {};
    }

    // Empty when the avahi-daemon lab can run here, else why not.
    static std::string avahiUnavailableReason() {
        for (const char* program : {"dbus-daemon", "avahi-daemon", "avahi-publish-service", "avahi-browse"})
            if (findProgram(program).empty()) return std::string(program) + " is not installed";
        return {};
    }

    NetnsLab() {
        const std::string id = std::to_string(::getpid());
        recorderNs_ = "qvd" + id + "r";
        cameraNs_ = "qvd" + id + "c";
        folder_ = std::filesystem::temp_directory_path() / ("qv-netns-" + id);
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        removeStaleNamespaces();
        const std::string r = recorderNs_;
        const std::string c = cameraNs_;
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", r},
            {"ip", "netns", "add", c},
            {"ip", "link", "add", r, "netns", r, "type", "veth", "peer", "name", c, "netns", c},
            {"ip", "-n", r, "addr", "add", std::string(kRecorderIp) + "/24", "dev", r},
            {"ip", "-n", c, "addr", "add", std::string(kCameraIp) + "/24", "dev", c},
            {"ip", "-n", c, "addr", "add", std::string(kOtherCameraIp) + "/24", "dev", c},
            {"ip", "-n", r, "link", "set", r, "multicast", "on", "up"},
            {"ip", "-n", c, "link", "set", c, "multicast", "on", "up"},
            {"ip", "-n", r, "link", "set", "lo", "up"},
            {"ip", "-n", c, "link", "set", "lo", "up"},
            {"ip", "-n", r, "route", "add", "default", "dev", r},
            {"ip", "-n", c, "route", "add", "default", "dev", c},
        };
        for (const auto& step : steps) {
            std::string output;
            if (run(step, &output) != 0) {
                error_ = "'" + join(step) + "' failed: " + output;
                return;
            }
        }
        ok_ = true;
    }

    ~NetnsLab() {
        leave();
        // Stop in reverse order of starting: publishers before daemons before buses.
        for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) stopProcess(*it);
        run({"ip", "netns", "del", recorderNs_});
        run({"ip", "netns", "del", cameraNs_});
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& ns(Side side) const { return side == kRecorder ? recorderNs_ : cameraNs_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Moves the calling thread into the recorder namespace (sockets it opens
    // from now on live there) until leave() or the lab's end.
    bool enterRecorder() {
        if (savedNs_ < 0) savedNs_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + recorderNs_).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) ::close(target);
        return entered;
    }

    void leave() {
        if (savedNs_ < 0) return;
        ::setns(savedNs_, CLONE_NEWNET);
        ::close(savedNs_);
        savedNs_ = -1;
    }

    // Starts a program inside a namespace (empty side name: the host's), its
    // output in <folder>/<logName>. Returns the process id, or -1.
    pid_t spawn(const std::vector<std::string>& arguments, const std::string& nsName,
                const std::string& logName, const std::map<std::string, std::string>& environment = {}) {
        std::vector<std::string> argv;
        if (!nsName.empty()) argv = {findProgram("ip"), "netns", "exec", nsName};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        if (nsName.empty()) argv[0] = findProgram(argv[0]);
        const pid_t pid = startProcess(argv, (folder_ / logName).string(), environment);
        if (pid > 0) processes_.push_back(pid);
        return pid;
    }

    void stop(pid_t pid) {
        stopProcess(pid);
        std::erase(processes_, pid);
    }

    // A private system bus and avahi-daemon for one side (host name qvnvr or
    // qvcam). Returns the bus address for DBUS_SYSTEM_BUS_ADDRESS, or empty
    // (with error()) when the daemon did not come up.
    std::string startAvahi(Side side) {
        const std::string tag = side == kRecorder ? "recorder" : "camera";
        const std::filesystem::path socket = folder_ / ("bus-" + tag);
        const std::filesystem::path busConfig = folder_ / ("bus-" + tag + ".conf");
        std::ofstream(busConfig)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path="
            << socket.string()
            << "</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
               "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/>"
               "</policy></busconfig>\n";
        if (spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + busConfig.string()}, "",
                  "dbus-" + tag + ".log") < 0 ||
            !waitFor([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(10))) {
            error_ = "dbus-daemon did not start: " + readFile("dbus-" + tag + ".log");
            return {};
        }
        const std::string address = "unix:path=" + socket.string();
        const std::filesystem::path avahiConfig = folder_ / ("avahi-" + tag + ".conf");
        std::ofstream(avahiConfig) << "[server]\nhost-name="
                                   << (side == kRecorder ? kRecorderHost : kCameraHost)
                                   << "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" << ns(side)
                                   << "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                      "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
        // A private /run (in the mount namespace that "ip netns exec" makes)
        // keeps the daemon's pid file and socket apart from any other avahi-daemon.
        const std::string log = "avahi-" + tag + ".log";
        pid_t& daemon = side == kRecorder ? recorderAvahi_ : cameraAvahi_;
        if ((daemon = spawn({"/bin/sh", "-c",
                             "mount -t tmpfs none /run && exec avahi-daemon --no-drop-root --no-chroot "
                             "--no-rlimits -f " +
                                 avahiConfig.string()},
                            ns(side), log, {{"DBUS_SYSTEM_BUS_ADDRESS", address}})) < 0 ||
            !waitFor([&] { return readFile(log).find("Server startup complete") != std::string::npos; },
                     std::chrono::seconds(20))) {
            error_ = "avahi-daemon did not start: " + readFile(log);
            return {};
        }
        return address;
    }

    // Stops the avahi-daemon of one side (its bus stays).
    void stopAvahi(Side side) {
        pid_t& daemon = side == kRecorder ? recorderAvahi_ : cameraAvahi_;
        stop(daemon);
        daemon = -1;
    }

    // The text of a file in the lab's folder (empty when absent).
    std::string readFile(const std::string& name) const {
        std::ifstream in(folder_ / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // How many lines of a file in the lab's folder equal the text.
    int countLines(const std::string& name, const std::string& line) const {
        std::istringstream in(readFile(name));
        int count = 0;
        for (std::string l; std::getline(in, l);) count += l == line;
        return count;
    }

    template <class Condition>
    static bool waitFor(Condition condition, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Runs a program to its end; its exit status (-1 when it could not run).
    int run(const std::vector<std::string>& arguments, std::string* output = nullptr) {
        std::vector<std::string> argv = arguments;
        argv[0] = findProgram(argv[0]);
        const std::string log = (folder_ / "run.out").string();
        std::filesystem::remove(log);
        const pid_t pid = startProcess(argv, log, {});
        if (pid <= 0) return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (output) *output = readFile("run.out");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    static std::string findProgram(const std::string& name) {
        if (name.find('/') != std::string::npos) return name;
        for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
            const std::string path = std::string(dir) + "/" + name;
            if (::access(path.c_str(), X_OK) == 0) return path;
        }
        return {};
    }

    static std::string join(const std::vector<std::string>& parts) {
        std::string text;
        for (const auto& p : parts) text += (text.empty() ? "" : " ") + p;
        return text;
    }

    // fork and exec with everything prepared before the fork; the child dies
    // with the test process (PR_SET_PDEATHSIG), so nothing outlives a crash.
    static pid_t startProcess(const std::vector<std::string>& arguments, const std::string& logPath,
                              const std::map<std::string, std::string>& environment) {
        if (arguments.empty() || arguments[0].empty()) return -1;
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string key = entry.substr(0, entry.find('='));
            if (!environment.count(key)) envText.push_back(entry);
        }
        for (const auto& [key, value] : environment) envText.push_back(key + "=" + value);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(nullFd, 0);
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(logFd);
        ::close(nullFd);
        return pid;
    }

    static void stopProcess(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno == ECHILD)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    // Namespaces of earlier test processes that no longer run.
    void removeStaleNamespaces() {
        std::string list;
        if (run({"ip", "netns", "list"}, &list) != 0) return;
        const std::regex name("^qvd([0-9]+)[rc]\\b");
        std::istringstream in(list);
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            if (!std::regex_search(line, match, name)) continue;
            const pid_t owner = static_cast<pid_t>(std::stol(match[1].str()));
            if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
            run({"ip", "netns", "del", match[0].str()});
        }
    }

    bool ok_ = false;
    std::string error_;
    std::string recorderNs_;
    std::string cameraNs_;
    std::filesystem::path folder_;
    std::vector<pid_t> processes_;
    pid_t recorderAvahi_ = -1;
    pid_t cameraAvahi_ = -1;
    int savedNs_ = -1;
};

}  // namespace QVTest
