// Half an hour of 1080p H.264 recordings exported as one movie: our export
// endpoint on a real listener (the stretch read from the catalogue, the
// movie laid out and sent, a client writing the reply to a file) beside
// `ffmpeg -f concat -safe 0 -i list -c copy out.mp4` over the same movie
// files. Each side runs in a process of its own, five times, alternating;
// the table gives the median wall seconds, the median processor seconds
// (user and system, every thread: steadier than wall time on a busy
// machine) and the peak resident memory.
//
//   qv_video_export_bench [minutes [ours]]   (default 30; "ours": only our
//                                            side, in this process)
//
// The recordings are made once (one minute of testsrc2 encoded with
// libx264 at 4 Mbit/s, a camera's usual 1080p rate, a key frame every 2 s,
// written as one-minute movies into a catalogue) and kept under the build
// folder, in bench_cache/video_export, so later runs start at once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RecordedMinutes/RecordedMinutes.h"
#include "api/endpoints/VideoExportCRUD.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/TestCatalogue.h"
#include "QVLib/Util/AllocatorTuning.h"
#include "recorder/Recorder/Operations/Media/MediaOperations.h"

namespace fs = std::filesystem;
using QVBench::inChild;
using QVBench::median;

namespace {

constexpr int kCamera = QVBench::kRecordedCamera;
constexpr double kStart = QVBench::kRecordedStart;
constexpr int kBitrateKbps = 4000;
constexpr int kRounds = 5;

QVBench::RecordedMinutes recordings(int minutes) {
    return {fs::path(QV_BINARY_DIR) / "bench_cache" / "video_export", minutes, kBitrateKbps};
}
fs::path cacheDir() {
    return recordings(1).folder;
}
std::string catalogue() {
    return recordings(1).catalogue();
}

// Reads the reply to the end and writes its body into a file; the body's
// byte count, -1 on failure.
long long fetch(uint16_t port, const std::string& request, const fs::path& file) {
    const int fd = QVBench::sendLoopbackRequest(port, request);
    if (fd < 0) return -1;
    FILE* out = std::fopen(file.c_str(), "wb");
    std::vector<char> buffer(1 << 20);
    std::string head;
    bool inBody = false;
    long long total = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
        const char* data = buffer.data();
        size_t size = static_cast<size_t>(n);
        if (!inBody) {
            head.append(data, size);
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            inBody = true;
            const std::string rest = head.substr(end + 4);
            std::fwrite(rest.data(), 1, rest.size(), out);
            total += static_cast<long long>(rest.size());
            continue;
        }
        std::fwrite(data, 1, size, out);
        total += n;
    }
    std::fclose(out);
    ::close(fd);
    return total;
}

// Our side, in this (child) process: prints the seconds and the bytes.
int exportOurs(int minutes, const fs::path& out) {
    QVBench::logToStderr();
    // As the service sets it up at its start.
    QVLib::Util::tuneAllocator();
    QVLib::AutoContainer root = QVLib::Container::create();
    QVLib::Recorder::MediaOperations::Hooks hooks;
    hooks.root = [&root] { return root.get(); };
    QVLib::Recorder::MediaOperations recorder(QVTest::testCatalogue(), hooks);
    QVTest::EndpointHarness harness;
    // The catalogue belongs to the thread that serves the requests.
    int rc = -1;
    harness.onService([&] { rc = QVLib::Database::create(QVTest::testCatalogue(), catalogue()); });
    if (rc != 0) return 1;
    std::vector<QVLib::Recorder::CRUD::RecordedInterval> recorded;
    harness.onService([&] {
        rc = recorder.getRecordedSegments(kCamera, QVLib::Time::fromCFAbsoluteTime(kStart),
                                          QVLib::Time::fromCFAbsoluteTime(kStart + 60.0 * minutes), recorded);
    });
    if (rc != 0 || recorded.empty()) {
        std::fprintf(stderr, "no recordings in the catalogue (%d)\n", rc);
        return 1;
    }
    harness.add("/qvnvr/video/export",
                std::make_shared<QVLib::HttpServer::VideoExportCRUD>(&recorder, &recorder, harness.io()));
    harness.start();
    const std::string request = "GET /qvnvr/video/export/" + std::to_string(kCamera) +
                                "?start=" + QVLib::Time::fromCFAbsoluteTime(kStart).to3339Z() +
                                "&duration=" + std::to_string(minutes * 60) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + harness.token() + "\r\n";
    const auto t0 = std::chrono::steady_clock::now();
    const long long bytes = fetch(harness.port(), request, out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    harness.stop();
    std::printf("%.3f %lld\n", seconds, bytes);
    std::fflush(stdout);
    return bytes > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    // Everything that holds memory runs in children, so that the figures
    // of each side start from the same small process.
    if (inChild([&] { return QVBench::prepareRecordedMinutes(recordings(minutes)) ? 0 : 1; }).seconds < 0) {
        std::fprintf(stderr, "could not make the recordings\n");
        return 1;
    }
    const fs::path list = recordings(minutes).concatList();
    const fs::path ours = cacheDir() / "ours.mp4";
    // "ours" alone, in this process: for a profiler.
    if (argc > 2 && std::string(argv[2]) == "ours") return exportOurs(minutes, ours);
    const fs::path theirs = cacheDir() / "ffmpeg.mp4";
    std::fflush(stdout);

    QVBench::ConcatComparison c;
    if (!QVBench::compareWithConcatCopy(
            kRounds, list, theirs, [&] { return exportOurs(minutes, ours); }, c))
        return 1;
    const double os = c.oursSeconds, fs_ = c.ffmpegSeconds;
    const double oc = c.oursCpu, fc = c.ffmpegCpu;
    const double om = c.oursPeakMiB, fm = c.ffmpegPeakMiB;
    const long long ourBytes = c.ourBytes;
    std::printf("%d minutes of 1080p H.264 at %d kbit/s (%d movie files)\n", minutes, kBitrateKbps, minutes);
    std::printf("%-28s %10s %10s %14s %14s\n", "", "seconds", "cpu s", "peak RSS MiB", "output MiB");
    std::printf("%-28s %10.3f %10.3f %14.1f %14.1f\n", "export endpoint (ours)", os, oc, om,
                static_cast<double>(ourBytes) / 1048576.0);
    std::printf("%-28s %10.3f %10.3f %14.1f %14.1f\n", "ffmpeg concat -c copy", fs_, fc, fm,
                static_cast<double>(fs::file_size(theirs)) / 1048576.0);
    std::printf("ratio ours/ffmpeg: time %.2f, processor time %.2f, peak memory %.2f\n", os / fs_, oc / fc,
                om / fm);
    return 0;
}
