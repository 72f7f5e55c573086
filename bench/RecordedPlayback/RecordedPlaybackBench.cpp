// Recorded playback of one hour of 1080p H.264 at speed=1000: our recorded
// video endpoint on a real listener (the catalogue's movie files read, each
// sample sent as a multipart part, a client reading the stream to its end)
// beside ffmpeg reading the same movie files over HTTP from a plain file
// server (python3 -m http.server) and copying their samples to nothing
// (`ffmpeg -f concat -i <http URLs> -c copy -f null -`). Each side runs in a
// process of its own, three times, alternating; the table gives the median
// seconds and the ratio.
//
//   qv_recorded_playback_bench [minutes [speed]]   (default 60 and 1000)
//
// The recordings are made once (one minute of testsrc2 encoded with
// libx264 at 1.8 Mbit/s, 30 pictures a second, written as one-minute movies
// into a catalogue) and kept under the build folder, in
// bench_cache/recorded_playback.
//
// Our side is paced: it sends each sample when the recorded distance to the
// previous one, divided by the speed, has passed, so its seconds are the
// recorded stretch over the speed (0.6 s for 10 minutes at the highest
// speed, 1000) whatever its work costs. The table therefore also gives the
// processor time of each side: ours is that of the whole process (server
// and reading client) while the stream runs; the peer's is ffmpeg's whole
// process plus what the file server spent meanwhile.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RecordedMinutes/RecordedMinutes.h"
#include "api/endpoints/RecVideoPullCRUD.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Database/Database.h"
#include "recorder/Recorder/Operations/Media/MediaOperations.h"
#include "recorder/Database/TestCatalogue.h"

namespace fs = std::filesystem;
using QVBench::inChild;
using QVBench::median;

namespace {

constexpr int kCamera = QVBench::kRecordedCamera;
constexpr double kStart = QVBench::kRecordedStart;

QVBench::RecordedMinutes recordings(int minutes) {
    return {fs::path(QV_BINARY_DIR) / "bench_cache" / "recorded_playback", minutes, 1800};
}
fs::path cacheDir() {
    return recordings(1).folder;
}
std::string catalogue() {
    return recordings(1).catalogue();
}

// Reads the stream to its end; the bytes received, -1 on failure.
long long drain(uint16_t port, const std::string& request) {
    const int fd = QVBench::sendLoopbackRequest(port, request);
    if (fd < 0) return -1;
    std::vector<char> buffer(1 << 20);
    long long total = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += n;
    ::close(fd);
    return total;
}

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

// User + system seconds of another process so far (its ended threads
// included); 0 when it cannot be read.
double otherProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name, in parentheses, may hold blanks: fields are counted after it.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    long ticks = 0;
    // The state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atol(field.c_str());
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Our side, in this (child) process: prints the seconds, the bytes and the
// processor seconds of the stream.
int playOurs(int minutes, double speed) {
    QVBench::logToStderr();
    QVLib::AutoContainer root = QVLib::Container::create();
    QVLib::Recorder::MediaOperations::Hooks hooks;
    hooks.root = [&root] { return root.get(); };
    QVLib::Recorder::MediaOperations recorder(QVTest::testCatalogue(), hooks);
    QVTest::EndpointHarness harness;
    // The catalogue belongs to the thread that serves the requests.
    int rc = -1;
    harness.onService([&] { rc = QVLib::Database::create(QVTest::testCatalogue(), catalogue()); });
    if (rc != 0) return 1;
    harness.add("/qvnvr/video/rec/video",
                std::make_shared<QVLib::HttpServer::RecVideoPullCRUD>(
                    QVTest::testCatalogue(), recorder, harness.io(),
                    QVLib::HttpServer::RecVideoPullCRUD::Options::withClock(QVLib::makeSystemClock())));
    harness.start();
    char speedText[32];
    std::snprintf(speedText, sizeof speedText, "%g", speed);
    const std::string request = "GET /qvnvr/video/rec/video/" + std::to_string(kCamera) +
                                "?h264=1&start=" + QVLib::Time::fromCFAbsoluteTime(kStart).to3339Z() +
                                "&duration=" + std::to_string(minutes * 60) + "&speed=" + speedText +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + harness.token() + "\r\n";
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const long long bytes = drain(harness.port(), request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = processCpuSeconds() - cpu0;
    harness.stop();
    std::printf("%.3f %lld %.3f\n", seconds, bytes, cpu);
    std::fflush(stdout);
    return bytes > 0 ? 0 : 1;
}

uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const double speed = argc > 2 ? std::atof(argv[2]) : 1000;
    if (inChild([&] { return QVBench::prepareRecordedMinutes(recordings(minutes)) ? 0 : 1; }).seconds < 0) {
        std::fprintf(stderr, "could not make the recordings\n");
        return 1;
    }
    // The peer: the movie files over HTTP, listed for the concat demuxer.
    const uint16_t port = freePort();
    const pid_t server = ::fork();
    if (server == 0) {
        const std::string portText = std::to_string(port);
        const std::string folder = cacheDir().string();
        // Its request log would bury the table.
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) ::dup2(devNull, 2);
        ::execl("/usr/bin/python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                folder.c_str(), portText.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    const fs::path list = recordings(minutes).concatList();
    const fs::path httpList = cacheDir() / ("http_list_" + std::to_string(minutes) + ".txt");
    {
        std::ifstream in(list);
        std::ofstream out(httpList);
        std::string line;
        const std::string prefix = "file '" + cacheDir().string() + "/";
        while (std::getline(in, line)) {
            if (line.rfind(prefix, 0) != 0) continue;
            out << "file 'http://127.0.0.1:" << port << "/" << line.substr(prefix.size()) << "\n";
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::vector<double> ours, theirs, ourCpu, theirCpu, serverCpu;
    long long ourBytes = 0;
    for (int round = 0; round < 3; ++round) {
        const QVBench::ChildMeasure a = inChild([&] { return playOurs(minutes, speed); });
        const double server0 = otherProcessCpuSeconds(server);
        const QVBench::ChildMeasure b = inChild([&] {
            ::execl("/usr/bin/ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist",
                    "file,http,tcp", "-f", "concat", "-safe", "0", "-i", httpList.c_str(), "-c", "copy", "-f",
                    "null", "-", static_cast<char*>(nullptr));
            return 127;
        });
        if (a.seconds < 0 || b.seconds < 0) {
            std::fprintf(stderr, "a run failed (ours %.3f, ffmpeg %.3f)\n", a.seconds, b.seconds);
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
            return 1;
        }
        const double served = otherProcessCpuSeconds(server) - server0;
        std::printf("round %d: ours %.3f s (cpu %.3f s), ffmpeg %.3f s (cpu %.3f s + file server %.2f s)\n",
                    round + 1, a.seconds, a.cpuSeconds, b.seconds, b.cpuSeconds, served);
        std::fflush(stdout);
        ours.push_back(a.seconds);
        theirs.push_back(b.seconds);
        ourCpu.push_back(a.cpuSeconds);
        theirCpu.push_back(b.cpuSeconds);
        serverCpu.push_back(served);
        ourBytes = a.bytes;
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    const double o = median(ours), t = median(theirs);
    const double oc = median(ourCpu), tc = median(theirCpu), sc = median(serverCpu);
    std::printf("%d minutes of 1080p H.264 at 30 pictures a second, speed %g\n", minutes, speed);
    std::printf("%-40s %10s %10s %12s\n", "", "seconds", "cpu s", "MiB");
    std::printf("%-40s %10.3f %10.3f %12.1f\n", "recorded video endpoint (ours)", o, oc,
                static_cast<double>(ourBytes) / 1048576.0);
    std::printf("%-40s %10.3f %10.3f\n", "ffmpeg concat over HTTP, -c copy", t, tc);
    std::printf("%-40s %10s %10.3f\n", "  its file server (python3 http.server)", "", sc);
    std::printf("ratio ours/ffmpeg: %.2f\n", o / t);
    std::printf("cpu ratio ours/ffmpeg: %.2f, ours/(ffmpeg + file server): %.2f\n", oc / tc, oc / (tc + sc));
    return 0;
}
