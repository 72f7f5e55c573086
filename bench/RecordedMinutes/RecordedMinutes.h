// The recordings of the playback and export benchmarks, and how both measure
// a side in a process of its own.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace QVBench {

// 2023-03-02T00:00:00Z in seconds since 2001-01-01.
constexpr double kRecordedStart = 699408000.0;
constexpr int kRecordedCamera = 1;
constexpr int kRecordedFps = 30;

struct RecordedMinutes {
    std::filesystem::path folder;  // everything lives under it
    int minutes = 60;
    int bitrateKbps = 1800;

    std::string catalogue() const;             // the catalogue's file
    std::filesystem::path concatList() const;  // "file '<path>'" a movie a line
};

// Makes the recordings once (later runs find them ready) and opens their
// catalogue on the calling thread. False, with the reason on stderr, on failure.
bool prepareRecordedMinutes(const RecordedMinutes& recordings);

// Sends the bench's log lines to its error output.
void logToStderr();

// A connected TCP socket to 127.0.0.1:port that has sent `request`; -1 on failure.
int sendLoopbackRequest(uint16_t port, const std::string& request);

double median(std::vector<double> values);

struct ChildMeasure {
    double seconds = 0;     // wall time, or what the child printed; -1 when it failed
    double cpuSeconds = 0;  // user + system, or what the child printed
    double peakMiB = 0;
    long long bytes = 0;
};

// Runs `child` in a process of its own. A child may print "<seconds> <bytes>"
// on its standard output to report its own timing, optionally followed by
// "<cpu seconds>" for the same stretch (then cpuSeconds is that figure, not
// the whole process's).
template <class F>
ChildMeasure inChild(F&& child) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {-1};
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        std::_Exit(child());
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildMeasure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    m.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    double reported = 0;
    long long bytes = 0;
    double reportedCpu = 0;
    const int fields = std::sscanf(text.c_str(), "%lf %lld %lf", &reported, &bytes, &reportedCpu);
    if (fields >= 2) {
        m.seconds = reported;
        m.bytes = bytes;
    }
    if (fields == 3) m.cpuSeconds = reportedCpu;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) m.seconds = -1;
    return m;
}

// Medians of `rounds` alternating runs, each in a process of its own, of
// `ours` and of `ffmpeg -f concat -c copy` of the list file into `theirs`.
struct ConcatComparison {
    double oursSeconds = 0, oursCpu = 0, oursPeakMiB = 0;
    double ffmpegSeconds = 0, ffmpegCpu = 0, ffmpegPeakMiB = 0;
    long long ourBytes = 0;
};

// False (said on stderr) when a run failed.
template <class F>
bool compareWithConcatCopy(int rounds, const std::string& list, const std::string& theirs, F&& ours,
                           ConcatComparison& out) {
    std::vector<double> ourSeconds, ourCpu, ourPeak, ffSeconds, ffCpu, ffPeak;
    for (int round = 0; round < rounds; ++round) {
        const ChildMeasure a = inChild(ours);
        const ChildMeasure b = inChild([&] {
            ::execl("/usr/bin/ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe",
                    "0", "-i", list.c_str(), "-c", "copy", theirs.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        if (a.seconds < 0 || b.seconds < 0) {
            std::fprintf(stderr, "a run failed (ours %.3f, ffmpeg %.3f)\n", a.seconds, b.seconds);
            return false;
        }
        ourSeconds.push_back(a.seconds);
        ourCpu.push_back(a.cpuSeconds);
        ourPeak.push_back(a.peakMiB);
        ffSeconds.push_back(b.seconds);
        ffCpu.push_back(b.cpuSeconds);
        ffPeak.push_back(b.peakMiB);
        out.ourBytes = a.bytes;
    }
    out.oursSeconds = median(ourSeconds);
    out.oursCpu = median(ourCpu);
    out.oursPeakMiB = median(ourPeak);
    out.ffmpegSeconds = median(ffSeconds);
    out.ffmpegCpu = median(ffCpu);
    out.ffmpegPeakMiB = median(ffPeak);
    return true;
}

}  // namespace QVBench
