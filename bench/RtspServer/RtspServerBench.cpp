// Ten RTSP clients on one 1080p H.264 camera (about 4 Mbit/s, 25 frames a
// second) for 60 s, through this system's RTSP server (behind a front that
// admits every request) and, for comparison, through GStreamer's RTSP
// server relaying the same access units (bench/RecordingGraph's
// rtsp_file_camera.py: appsrc, h264parse, rtph264pay, one shared stream).
//
// The clients are ffmpeg processes that read the stream over TCP
// (interleaved) or UDP and throw it away (-c copy -f null); their CPU is not
// counted. What is counted is the CPU time (user and system) of the server's
// process over the run: this process for ours (its camera hands out samples
// from memory; the clients are other processes), the Python process for
// GStreamer's. Counters:
//   ours_cpu_s, gst_cpu_s   CPU seconds over the run
//   ratio                   ours_cpu_s / gst_cpu_s (goal: 1.0 or less)
//   clients_ok              clients of ours that read to the end (of 10)
//   gst_clients_ok          the same for GStreamer's
// Run from the build folder:
//   bench/RtspServer/qv_rtsp_server_bench [--benchmark_filter=/udp]
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/rtsp/PlayerSupport.h"
#include "support/PeerProcess.h"

namespace {

using namespace QVTest;
using namespace QVTest::Rtsp;

constexpr int kClients = 10;
constexpr int kRunSeconds = 60;
constexpr const char* kClip = "/tmp/qv_rtsp_bench_1080p_4M_aud.h264";

double selfCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a process, from /proc/PID/stat.
double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The clip: x264 at 4 Mbit/s, a key frame every two seconds, an access unit
// delimiter in front of each picture (the GStreamer peer splits at them).
bool makeClip() {
    if (std::filesystem::exists(kClip)) return true;
    return runProgram({"ffmpeg",
                       "-nostdin",
                       "-v",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc2=s=1920x1080:r=25,noise=alls=12:allf=t",
                       "-t",
                       "10",
                       "-c:v",
                       "libx264",
                       "-preset",
                       "veryfast",
                       "-b:v",
                       "4M",
                       "-maxrate",
                       "4M",
                       "-bufsize",
                       "4M",
                       "-g",
                       "50",
                       "-bf",
                       "0",
                       "-pix_fmt",
                       "yuv420p",
                       "-x264-params",
                       "slices=1:aud=1",
                       "-f",
                       "h264",
                       kClip},
                      std::chrono::minutes(5))
               .exitCode == 0;
}

// Ten ffmpeg readers of `url` for the run; the number that ended well.
int runClients(const std::string& url, const std::string& transport) {
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<ChildProcess>(
            Launch{.arguments = {"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", transport, "-i", url,
                                 "-t", std::to_string(kRunSeconds), "-c", "copy", "-f", "null", "-"},
                   .err = ChildOutput::discard()}));
    }
    int ok = 0;
    for (auto& client : clients)
        if (client->wait(std::chrono::seconds(kRunSeconds + 60)) == 0) ++ok;
    return ok;
}

void BM_RtspServerTenClients(benchmark::State& state, const char* transport) {
    if (!makeClip()) {
        state.SkipWithError("ffmpeg with libx264 could not make the clip");
        return;
    }
    const std::string clip = StreamPeer::readFile(kClip);
    const StreamPeer::H264Source source = StreamPeer::cutAnnexB(clip, 1920, 1080);
    if (source.samples.empty()) {
        state.SkipWithError("clip could not be cut");
        return;
    }
    for (auto _ : state) {
        // Ours.
        double ours = 0;
        int oursOk = 0;
        {
            RtspListener listener(std::make_shared<AdmittingFront>());
            PacedCamera camera(listener, source);
            const double before = selfCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            oursOk = runClients(listener.url(kCameraId), transport);
            ours = selfCpuSeconds() - before;
            state.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        // GStreamer's, on the same clip.
        double gst = 0;
        int gstOk = 0;
        {
            const int port = freePort();
            ChildProcess peer(
                Launch{.arguments = {kPython,
                                     std::string(QV_SOURCE_DIR) + "/bench/RecordingGraph/rtsp_file_camera.py",
                                     "--port", std::to_string(port), "--clip", kClip, "--fps", "25"},
                       .out = ChildOutput::discard()});
            if (!waitForPort(port)) {
                state.SkipWithError("GStreamer RTSP server did not listen");
                return;
            }
            const double before = processCpuSeconds(peer.pid());
            gstOk = runClients("rtsp://127.0.0.1:" + std::to_string(port) + "/h264", transport);
            gst = processCpuSeconds(peer.pid()) - before;
            peer.stop(SIGTERM);
        }
        state.counters["ours_cpu_s"] = ours;
        state.counters["gst_cpu_s"] = gst;
        state.counters["ratio"] = gst > 0 ? ours / gst : 0;
        state.counters["clients_ok"] = oursOk;
        state.counters["gst_clients_ok"] = gstOk;
    }
}

BENCHMARK_CAPTURE(BM_RtspServerTenClients, tcp, "tcp")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RtspServerTenClients, udp, "udp")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
