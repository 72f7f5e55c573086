// Half an hour of recorded 1080p H.264 (one-minute movies of one camera)
// exported through the viewer's exporter: the samples of the movie files
// are handed to it as the recorder client's reader would, paced as the
// recorder plays a span for an export (48 times real time), spooled by its
// worker into the destination folder and laid out as one movie there.
// Beside it `ffmpeg -f concat -safe 0 -i list -c copy out.mov` over the same
// files. Each side runs once in a process of its own; the table gives wall
// seconds, processor seconds and peak resident memory.
//
//   qv_viewer_export_bench [minutes]   (default 30)
//
// The recordings are made once (bench/RecordedMinutes, 4 Mbit/s) and kept
// under the build folder in bench_cache/viewer_export.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Util/Time.h"
#include "RecordedMinutes/RecordedMinutes.h"
#include "media/QuickTime/QtFileFormat.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/export/QVVideoExporter.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBitrateKbps = 4000;

QVBench::RecordedMinutes recordings(int minutes) {
    return {fs::path(QV_BINARY_DIR) / "bench_cache" / "viewer_export", minutes, kBitrateKbps};
}

std::vector<std::string> moviesOf(const fs::path& list) {
    std::vector<std::string> out;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        const auto a = line.find('\''), b = line.rfind('\'');
        if (a != std::string::npos && b > a) out.push_back(line.substr(a + 1, b - a - 1));
    }
    return out;
}

// Plays the movie files to the exporter as the recorder client's reader
// does: one sample at a time on the main thread.
class FilePlayback final : public Viewer::IQVStreamingClient {
  public:
    Viewer::NvrVideoDelegatePtr receiver;
    int startLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int stopLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int startPlaybackVideo(int, const Viewer::NvrVideoDelegatePtr& r, double, double, double, int,
                           int) override {
        receiver = r;
        return 0;
    }
    int stopPlaybackVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return 0; }
    int setPlaybackSpeed(float, int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int getOldestSegmentWithBlock(int, Viewer::SegmentsBlock) override { return -2; }
    int listSegmentsWithBlock(int, double, int, Viewer::SegmentsBlock) override { return -2; }
    int listEventsWithBlock(int, double, double, int, Viewer::EventsBlock) override { return -2; }
    int getEventSampleWithBlock(int, Viewer::EventSampleBlock) override { return -2; }
    int removeRecordedVideo(int, double, double, Viewer::RemoveRecordingsBlock) override { return -2; }
    int listTimezones(Bridge::RecorderCompletion) override { return -1; }
};

// Our side, in this (child) process: prints the seconds and the bytes.
int exportOurs(const std::vector<std::string>& movies, const fs::path& folder, int minutes) {
    QVBench::logToStderr();
    int argc = 1;
    char name[] = "qv_viewer_export_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto t0 = std::chrono::steady_clock::now();
    auto client = std::make_shared<FilePlayback>();
    Viewer::QVVideoExporter::Request request;
    request.cameraId = QVBench::kRecordedCamera;
    request.startTime = QVBench::kRecordedStart;
    request.durationInSeconds = 60.0 * minutes;
    Viewer::QVVideoExporter::Destination destination;
    destination.folder = folder.string();
    bool done = false;
    std::string result;
    Viewer::SavedClip movie;
    auto exporter =
        Viewer::QVVideoExporter::start(client, request, destination,
                                       Viewer::QVVideoExporter::Events{{},
                                                                       [&](const Viewer::SavedClip& m) {
                                                                           movie = m;
                                                                           done = true;
                                                                       },
                                                                       [&](const QString& message) {
                                                                           result = message.toStdString();
                                                                           done = true;
                                                                       }});
    if (!exporter || !client->receiver) return 1;
    std::vector<QVLib::QuickTime::QtSampleEntry> entries;
    for (const std::string& file : movies) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size <= 0) return 1;
        const auto size = static_cast<size_t>(info.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED) return 1;
        const auto* bytes = static_cast<const uint8_t*>(mapped);
        entries.clear();
        QVLib::MediaTypePtr type;
        QVLib::QuickTime::QtFileFormat format;
        if (format.readFile(bytes, size, entries, type) != 0) return 1;
        for (const auto& e : entries) {
            QVLib::AutoVideoSample s = QVLib::QuickTime::QtFileFormat::createSample(e, type, bytes, size);
            if (!s) return 1;
            const double time = QVLib::Time(e.ticks).getCFAbsoluteTime();
            s->setTime(time);
            // The recorder sends each sample when it is due at 48 times real time.
            const auto due = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>((time - QVBench::kRecordedStart) /
                                                                    Viewer::kExportPlaybackSpeed));
            std::this_thread::sleep_until(due);
            client->receiver->nvrSample(s.get());
            if (done) break;
        }
        ::munmap(mapped, size);
        QCoreApplication::processEvents();
        if (done) break;
    }
    if (!done) client->receiver->nvrReachedEOSWithError(0);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    exporter->close();
    if (!result.empty()) {
        std::fprintf(stderr, "export failed: %s\n", result.c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.3f %lld\n", seconds, static_cast<long long>(fs::file_size(movie.path)));
    std::fflush(stdout);
    fs::remove(movie.path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    if (QVBench::inChild([&] {
            return QVBench::prepareRecordedMinutes(recordings(minutes)) ? 0 : 1;
        }).seconds < 0) {
        std::fprintf(stderr, "could not make the recordings\n");
        return 1;
    }
    const fs::path list = recordings(minutes).concatList();
    const std::vector<std::string> movies = moviesOf(list);
    const fs::path out = recordings(minutes).folder / "exports";
    fs::create_directories(out);
    const fs::path theirs = recordings(minutes).folder / "ffmpeg.mov";
    std::fflush(stdout);

    QVBench::ConcatComparison c;
    if (!QVBench::compareWithConcatCopy(
            1, list.string(), theirs.string(), [&] { return exportOurs(movies, out, minutes); }, c))
        return 1;
    std::printf("%d minutes of 1080p H.264 at %d kbit/s (%zu movie files), %s\n", minutes, kBitrateKbps,
                movies.size(), "paced at 48x as the recorder plays an export");
    std::printf("%-28s %10s %10s %14s %14s\n", "", "seconds", "cpu s", "peak RSS MiB", "output MiB");
    std::printf("%-28s %10.3f %10.3f %14.1f %14.1f\n", "viewer exporter (ours)", c.oursSeconds, c.oursCpu,
                c.oursPeakMiB, static_cast<double>(c.ourBytes) / 1048576.0);
    std::printf("%-28s %10.3f %10.3f %14.1f %14.1f\n", "ffmpeg concat -c copy", c.ffmpegSeconds, c.ffmpegCpu,
                c.ffmpegPeakMiB, static_cast<double>(fs::file_size(theirs)) / 1048576.0);
    std::printf("ratio ours/ffmpeg: time %.2f, processor time %.2f, peak memory %.2f\n",
                c.oursSeconds / c.ffmpegSeconds, c.oursCpu / c.ffmpegCpu, c.oursPeakMiB / c.ffmpegPeakMiB);
    return 0;
}
