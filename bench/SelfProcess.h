// What /proc says of the running benchmark process itself.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <unistd.h>

namespace QVBench {

// A "Vm..." line of /proc/self/status ("VmHWM" is the peak resident
// memory, "VmRSS" the current one), in KiB; 0 when missing.
inline long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return 0;
}

// User + system CPU time of this process so far, in clock ticks.
inline long cpuTicks() {
    std::ifstream in("/proc/self/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name, in parentheses, may hold spaces: the fields are counted after it.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long user = 0, system = 0;
    // The state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::atol(field.c_str());
        if (i == 15) system = std::atol(field.c_str());
    }
    return user + system;
}

// Time the threads of this process ran and waited for a CPU, in nanoseconds
// (/proc/self/task/*/schedstat, summed over the threads alive now; with
// mainThreadOnly, the main thread's). Waiting long beside running means the
// machine's other work held the process back.
struct SchedTimes {
    long long runNs = 0;
    long long waitNs = 0;
};
inline SchedTimes schedTimes(bool mainThreadOnly = false) {
    SchedTimes times;
    std::error_code error;
    const auto add = [&times](const std::filesystem::path& task) {
        std::ifstream in(task / "schedstat");
        long long run = 0, wait = 0;
        if (in >> run >> wait) {
            times.runNs += run;
            times.waitNs += wait;
        }
    };
    if (mainThreadOnly) {
        add("/proc/self/task/" + std::to_string(::getpid()));
        return times;
    }
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) add(task.path());
    return times;
}

}  // namespace QVBench
