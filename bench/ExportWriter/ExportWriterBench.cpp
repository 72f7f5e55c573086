// An hour of recorded 1080p H.264 (one-minute movies of one camera) exported
// as one movie through the viewer's export writer: every movie file read
// and its samples taken out, spooled by the writer beside the movie as they
// come, the movie written with the date and time subtitle track. Beside it
// `ffmpeg -f concat -safe 0 -i list -c copy out.mov` over the same files.
// Each side runs in a process of its own, five times, alternating; the table
// gives the median wall seconds, processor seconds and peak resident memory.
//
//   qv_export_writer_bench [minutes [ours]]   (default 60; "ours": only
//                                             our side, in this process)
//
// The recordings are made once (bench/RecordedMinutes) and kept under the
// build folder in bench_cache/export_writer.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"
#include "RecordedMinutes/RecordedMinutes.h"
#include "media/Export/QVQTFileWriter.h"
#include "media/QuickTime/QtFileFormat.h"

namespace fs = std::filesystem;
using QVBench::inChild;
using QVBench::median;

namespace {

constexpr int kRounds = 5;

QVBench::RecordedMinutes recordings(int minutes) {
    return {fs::path(QV_BINARY_DIR) / "bench_cache" / "export_writer", minutes};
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

// Our side, in this (child) process: prints the seconds and the bytes.
int exportOurs(const std::vector<std::string>& movies, const fs::path& out) {
    QVBench::logToStderr();
    const auto t0 = std::chrono::steady_clock::now();
    QVLib::QVQTFileWriter writer;
    if (writer.spoolTo(out.parent_path()) != 0) return 1;
    std::vector<QVLib::QuickTime::QtSampleEntry> entries;
    for (const std::string& movie : movies) {
        // Mapped, not read: the samples are copied once, from the page cache
        // into their own buffers.
        const int fd = ::open(movie.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size <= 0) return 1;
        const auto size = static_cast<size_t>(info.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED) return 1;
        ::madvise(mapped, size, MADV_SEQUENTIAL);
        const auto* bytes = static_cast<const uint8_t*>(mapped);
        entries.clear();
        QVLib::MediaTypePtr type;
        QVLib::QuickTime::QtFileFormat format;
        if (format.readFile(bytes, size, entries, type) != 0) return 1;
        for (const auto& e : entries) {
            QVLib::AutoVideoSample s = QVLib::QuickTime::QtFileFormat::createSample(e, type, bytes, size);
            if (!s) return 1;
            s->setTime(QVLib::Time(e.ticks).getCFAbsoluteTime());
            if (writer.addSample(s) != 0) {
                std::fprintf(stderr, "the export passed the writer's limit\n");
                return 1;
            }
        }
        ::munmap(mapped, size);
    }
    if (writer.writeToFile(out, QVLib::QVQTFileWriter::AfterWrite::kFreeSampleData) != 0) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.3f %lld\n", seconds, static_cast<long long>(fs::file_size(out)));
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    if (inChild([&] { return QVBench::prepareRecordedMinutes(recordings(minutes)) ? 0 : 1; }).seconds < 0) {
        std::fprintf(stderr, "could not make the recordings\n");
        return 1;
    }
    const fs::path list = recordings(minutes).concatList();
    const std::vector<std::string> movies = moviesOf(list);
    const fs::path ours = recordings(minutes).folder / "ours.mov";
    // "ours" alone, in this process: for a profiler.
    if (argc > 2 && std::string(argv[2]) == "ours") return exportOurs(movies, ours);
    const fs::path theirs = recordings(minutes).folder / "ffmpeg.mov";
    std::fflush(stdout);

    QVBench::ConcatComparison c;
    if (!QVBench::compareWithConcatCopy(
            kRounds, list, theirs, [&] { return exportOurs(movies, ours); }, c))
        return 1;
    const double os = c.oursSeconds, fs_ = c.ffmpegSeconds;
    const double oc = c.oursCpu, fc = c.ffmpegCpu;
    const double om = c.oursPeakMiB, fm = c.ffmpegPeakMiB;
    const long long ourBytes = c.ourBytes;
    std::printf("%d minutes of 1080p H.264 (%zu movie files)\n", minutes, movies.size());
    std::printf("%-28s %10s %10s %14s %14s\n", "", "seconds", "cpu s", "peak RSS MiB", "output MiB");
    std::printf("%-28s %10.3f %10.3f %14.1f %14.1f\n", "export writer (ours)", os, oc, om,
                static_cast<double>(ourBytes) / 1048576.0);
    std::printf("%-28s %10.3f %10.3f %14.1f %14.1f\n", "ffmpeg concat -c copy", fs_, fc, fm,
                static_cast<double>(fs::file_size(theirs)) / 1048576.0);
    std::printf("ratio ours/ffmpeg: time %.2f, processor time %.2f, peak memory %.2f\n", os / fs_, oc / fc,
                om / fm);
    return 0;
}
