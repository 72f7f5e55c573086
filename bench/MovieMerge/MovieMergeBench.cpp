// Three 10-minute 1080p H.264 movies (30 frames a second, 1.8 Mbit/s) merged
// into one by the movie merge, beside `ffmpeg -f concat -safe 0 -i list -c
// copy -an out.mov` over the same three files. Each side runs in a process of
// its own, alternating; the table gives the median wall seconds, processor
// seconds and peak resident memory.
//
//   qv_movie_merge_bench [rounds]   (default 3)
//
// The 10-minute movies are made once from the one-minute recordings of
// bench/RecordedMinutes and kept under the build folder in
// bench_cache/movie_merge.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RecordedMinutes/RecordedMinutes.h"
#include "media/Merge/MovieMerge.h"

namespace fs = std::filesystem;
using QVBench::inChild;
using QVBench::median;
using QVLib::MergeSource;
using QVLib::MovieMerge;

namespace {

constexpr int kMovies = 3;
constexpr int kMinutesEach = 10;

fs::path folder() {
    return fs::path(QV_BINARY_DIR) / "bench_cache" / "movie_merge";
}
fs::path movie(int k) {
    return folder() / ("ten_minutes_" + std::to_string(k) + ".mov");
}

std::vector<std::string> minuteFiles(const fs::path& list) {
    std::vector<std::string> out;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        const auto a = line.find('\''), b = line.rfind('\'');
        if (a != std::string::npos && b > a) out.push_back(line.substr(a + 1, b - a - 1));
    }
    return out;
}

// The three 10-minute movies, each joined from ten one-minute recordings.
int prepare() {
    QVBench::logToStderr();
    bool ready = true;
    for (int k = 0; k < kMovies; ++k) ready = ready && fs::exists(movie(k));
    if (ready) return 0;
    const QVBench::RecordedMinutes minutes{folder() / "minutes", kMovies * kMinutesEach};
    if (!QVBench::prepareRecordedMinutes(minutes)) return 1;
    const std::vector<std::string> files = minuteFiles(minutes.concatList());
    if (files.size() < static_cast<size_t>(kMovies * kMinutesEach)) return 1;
    for (int k = 0; k < kMovies; ++k) {
        std::vector<MergeSource> part;
        for (int m = 0; m < kMinutesEach; ++m) {
            const auto read = MovieMerge::readSource(files[static_cast<size_t>(k * kMinutesEach + m)]);
            if (!read.source) return 1;
            part.push_back(*read.source);
        }
        if (!MovieMerge::merge(part, movie(k).string(), {}).ok()) return 1;
    }
    return 0;
}

int mergeOurs(const fs::path& out) {
    QVBench::logToStderr();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<MergeSource> sources;
    for (int k = kMovies - 1; k >= 0; --k) {
        const auto read = MovieMerge::readSource(movie(k).string());
        if (!read.source) return 1;
        sources.push_back(*read.source);
    }
    MovieMerge::sortSources(sources);
    const MovieMerge::Result result = MovieMerge::merge(sources, out.string(), {});
    if (!result.ok()) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.3f %lld\n", seconds, static_cast<long long>(fs::file_size(out)));
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    fs::create_directories(folder());
    if (inChild([] { return prepare(); }).seconds < 0) {
        std::fprintf(stderr, "could not make the movies\n");
        return 1;
    }
    const fs::path list = folder() / "list.txt";
    {
        std::ofstream out(list);
        for (int k = 0; k < kMovies; ++k) out << "file '" << movie(k).string() << "'\n";
    }
    const fs::path ours = folder() / "ours.mov";
    const fs::path theirs = folder() / "ffmpeg.mov";
    std::fflush(stdout);

    std::vector<double> os, oc, om, fsec, fc, fm;
    long long ourBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const QVBench::ChildMeasure a = inChild([&] { return mergeOurs(ours); });
        const QVBench::ChildMeasure b = inChild([&] {
            ::execl("/usr/bin/ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe",
                    "0", "-i", list.c_str(), "-c", "copy", "-an", theirs.c_str(),
                    static_cast<char*>(nullptr));
            return 127;
        });
        if (a.seconds < 0 || b.seconds < 0) {
            std::fprintf(stderr, "a run failed (ours %.3f, ffmpeg %.3f)\n", a.seconds, b.seconds);
            return 1;
        }
        os.push_back(a.seconds);
        oc.push_back(a.cpuSeconds);
        om.push_back(a.peakMiB);
        fsec.push_back(b.seconds);
        fc.push_back(b.cpuSeconds);
        fm.push_back(b.peakMiB);
        ourBytes = a.bytes;
    }
    const double s1 = median(os), c1 = median(oc), m1 = median(om);
    const double s2 = median(fsec), c2 = median(fc), m2 = median(fm);
    std::printf("%d movies of %d minutes, 1080p H.264, %d rounds\n", kMovies, kMinutesEach, rounds);
    std::printf("%-28s %10s %10s %14s %14s\n", "", "seconds", "cpu s", "peak RSS MiB", "output MiB");
    std::printf("%-28s %10.3f %10.3f %14.1f %14.1f\n", "movie merge (ours)", s1, c1, m1,
                static_cast<double>(ourBytes) / 1048576.0);
    std::printf("%-28s %10.3f %10.3f %14.1f %14.1f\n", "ffmpeg concat -c copy -an", s2, c2, m2,
                static_cast<double>(fs::file_size(theirs)) / 1048576.0);
    std::printf("ratio ours/ffmpeg: time %.2f, processor time %.2f, peak memory %.2f\n", s1 / s2, c1 / c2,
                m1 / m2);
    return 0;
}
