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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/endpoints/VideoExportCRUD.h"
#include "api/support/EndpointHarness.h"
#include "QVLib/Util/AllocatorTuning.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "recorder/Recorder/Operations/Media/MediaOperations.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCamera = 1;
constexpr int kFps = 30;
constexpr int kBitrateKbps = 4000;
constexpr int kRounds = 5;
// 2023-03-02T00:00:00Z in seconds since 2001-01-01.
constexpr double kStart = 699408000.0;

// Log lines of the export go to the bench's error output.
class StderrSink final : public QVLib::ILogSink {
  public:
    void write(const char*, int, const char* message, const char* comment) override {
        std::fprintf(stderr, "%s + %s\n", message ? message : "", comment ? comment : "");
    }
};

fs::path cacheDir() {
    return fs::path(QV_BINARY_DIR) / "bench_cache" / "video_export";
}
std::string catalogue() {
    return (cacheDir() / "qv_storage" / "qvdb" / "qvnvr.db").string();
}

int run(const std::vector<std::string>& args) {
    const QVTest::ProgramResult r = QVTest::runProgram(args);
    if (r.exitCode != 0) std::fprintf(stderr, "%s failed: %s\n", args[0].c_str(), r.err.c_str());
    return r.exitCode;
}

// The recordings and the concat list, made once.
bool prepare(int minutes) {
    const fs::path done =
        cacheDir() / ("ready_" + std::to_string(minutes) + "_" + std::to_string(kBitrateKbps) + "k");
    const fs::path list = cacheDir() / ("list_" + std::to_string(minutes) + ".txt");
    if (fs::exists(done)) return QVLib::Database::create(catalogue()) == 0;

    fs::remove_all(cacheDir());
    fs::create_directories(cacheDir() / "qv_storage" / "qvdb");
    const fs::path movies = cacheDir() / "movies";
    fs::create_directories(movies);
    const fs::path minute = cacheDir() / "minute.h264";
    std::fprintf(stderr, "encoding one minute of 1080p with libx264, then %d movies...\n", minutes);
    if (run({"/usr/bin/ffmpeg",
             "-nostdin",
             "-v",
             "error",
             "-y",
             "-f",
             "lavfi",
             "-i",
             "testsrc2=size=1920x1080:rate=" + std::to_string(kFps),
             "-t",
             "60",
             "-pix_fmt",
             "yuv420p",
             "-c:v",
             "libx264",
             "-preset",
             "veryfast",
             "-profile:v",
             "main",
             "-b:v",
             std::to_string(kBitrateKbps) + "k",
             "-maxrate",
             std::to_string(kBitrateKbps) + "k",
             "-bufsize",
             std::to_string(2 * kBitrateKbps) + "k",
             "-g",
             std::to_string(2 * kFps),
             "-bf",
             "0",
             "-f",
             "h264",
             minute.string()}) != 0)
        return false;

    if (QVLib::Database::create(catalogue()) != 0) return false;
    if (QVLib::DBPath::insertPath(movies.string(), "") != 0) return false;
    const QVTest::H264Stream stream = QVTest::parseAnnexB(QVTest::readBytes(minute));
    std::ofstream listOut(list);
    for (int m = 0; m < minutes; ++m) {
        QVLib::Recorder::QTFileWriter writer;
        for (std::size_t k = 0; k < stream.accessUnits.size(); ++k) {
            const auto& au = stream.accessUnits[k];
            QVLib::AutoVideoSample s =
                QVLib::Codecs::Video::H264::createSampleFromAnnexB(stream.mediaType, au.data(), au.size());
            s->setTime(kStart + 60.0 * m + static_cast<double>(k) / kFps);
            writer.addSample(s);
        }
        QVLib::RecordedFile row;
        row.startTime = writer.getStartTime().getTicks();
        row.endTime = row.startTime + writer.getDuration();
        row.channelKey = kCamera;
        row.pathKey = 1;
        row.imagesCount = writer.getVideoSampleCount();
        row.path = QVLib::RecFileDB::makeFileName(movies.string(), kCamera, row.startTime);
        fs::create_directories(fs::path(row.path).parent_path());
        if (writer.write(row.path) != 0) return false;
        row.size = static_cast<int32_t>(fs::file_size(row.path));
        if (QVLib::RecFileDB().insertFile(row, &row.id) != 0) return false;
        listOut << "file '" << row.path << "'\n";
    }
    listOut.close();
    if (QVLib::Database::backupToFile() != 0) return false;
    std::ofstream(done) << "ok\n";
    return true;
}

// Reads the reply to the end and writes its body into a file; the body's
// byte count, -1 on failure.
long long fetch(uint16_t port, const std::string& request, const fs::path& file) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return -1;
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
    QVLib::setLogSink(std::make_shared<StderrSink>());
    // As the service sets it up at its start.
    QVLib::Util::tuneAllocator();
    QVLib::AutoContainer root = QVLib::Container::create();
    QVLib::Recorder::MediaOperations::Hooks hooks;
    hooks.root = [&root] { return root.get(); };
    QVLib::Recorder::MediaOperations recorder(hooks);
    QVTest::EndpointHarness harness;
    // The catalogue belongs to the thread that serves the requests.
    int rc = -1;
    harness.onService([&] { rc = QVLib::Database::create(catalogue()); });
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

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
    long long bytes = 0;
};

// Runs `child` in a process of its own: wall seconds (or those it reports)
// and its peak resident memory.
template <class F>
Measure inChild(F&& child) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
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
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    m.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    double reported = 0;
    long long bytes = 0;
    if (std::sscanf(text.c_str(), "%lf %lld", &reported, &bytes) == 2) {
        m.seconds = reported;
        m.bytes = bytes;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) m.seconds = -1;
    return m;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    // Everything that holds memory runs in children, so that the figures
    // of each side start from the same small process.
    if (inChild([&] { return prepare(minutes) ? 0 : 1; }).seconds < 0) {
        std::fprintf(stderr, "could not make the recordings\n");
        return 1;
    }
    const fs::path list = cacheDir() / ("list_" + std::to_string(minutes) + ".txt");
    const fs::path ours = cacheDir() / "ours.mp4";
    // "ours" alone, in this process: for a profiler.
    if (argc > 2 && std::string(argv[2]) == "ours") return exportOurs(minutes, ours);
    const fs::path theirs = cacheDir() / "ffmpeg.mp4";
    std::fflush(stdout);

    std::vector<double> ourSeconds, ourCpu, ourPeak, ffSeconds, ffCpu, ffPeak;
    long long ourBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Measure a = inChild([&] { return exportOurs(minutes, ours); });
        const Measure b = inChild([&] {
            ::execl("/usr/bin/ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe",
                    "0", "-i", list.c_str(), "-c", "copy", theirs.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        if (a.seconds < 0 || b.seconds < 0) {
            std::fprintf(stderr, "a run failed (ours %.3f, ffmpeg %.3f)\n", a.seconds, b.seconds);
            return 1;
        }
        ourSeconds.push_back(a.seconds);
        ourCpu.push_back(a.cpuSeconds);
        ourPeak.push_back(a.peakMiB);
        ffSeconds.push_back(b.seconds);
        ffCpu.push_back(b.cpuSeconds);
        ffPeak.push_back(b.peakMiB);
        ourBytes = a.bytes;
    }
    const double os = median(ourSeconds), fs_ = median(ffSeconds);
    const double oc = median(ourCpu), fc = median(ffCpu);
    const double om = median(ourPeak), fm = median(ffPeak);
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
