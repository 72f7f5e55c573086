// Catalogue throughput on a recorder-sized FILES table, and how long the
// catalogue lock stays taken.
//
// The catalogue is built once: 20 cameras with one 60 s file per minute for
// 50000 minutes (about 35 days), one million FILES rows. It lives in
// $QV_BENCH_DIR (default /tmp) so backups write to a real disk.
//
// Benchmarks of catalogue calls report longest_lock_hold_ms, the longest
// single call; BM_QueryDuringBackups shows the same from the waiting side.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "recorder/Database/DBPath.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/RecFileDB.h"

namespace {

using Clock = std::chrono::steady_clock;
using QVLib::RecFileDB;

constexpr int kCameras = 20;
constexpr int kRows = 1000000;
constexpr uint64_t kMinute = 60 * RecFileDB::kTicksPerSecond;
// 2019-01-01 00:00 UTC.
constexpr uint64_t kStart = 131907744000000000ULL;

// Each catalogue call holds the catalogue lock from its first to its last
// statement, so the longest call is the longest lock hold.
class LongestCall {
  public:
    template <class F>
    void time(F&& f) {
        const auto t0 = Clock::now();
        f();
        longestMs_ =
            std::max(longestMs_, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    double ms() const { return longestMs_; }

  private:
    double longestMs_ = 0;
};

struct Catalogue {
    std::filesystem::path root;
    std::string dbPath;
    int pathKey = 0;
    bool filled = false;
    double insertSeconds = 0;
    double longestInsertMs = 0;

    Catalogue() {
        const char* base = std::getenv("QV_BENCH_DIR");
        std::string pattern = std::string(base ? base : "/tmp") + "/qv_catalogue_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        std::filesystem::create_directories(root / "qv_storage" / "qvdb");
        dbPath = (root / "qv_storage" / "qvdb" / "qvnvr.db").string();
        if (QVLib::Database::create(dbPath) != 0) std::abort();
        QVLib::DBPath::insertPath((root / "rec").string(), "");
        std::string mapping;
        QVLib::DBPath::findPath((root / "rec").string(), pathKey, mapping);
    }
    ~Catalogue() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    void fill() {
        if (filled) return;
        filled = true;
        RecFileDB files;
        QVLib::RecordedFile f;
        f.pathKey = pathKey;
        f.imagesCount = 600;
        f.previewOffset = 48;
        f.previewLength = 20000;
        f.size = 4000000;
        const auto begin = Clock::now();
        for (int i = 0; i < kRows; ++i) {
            f.channelKey = 1 + i % kCameras;
            f.startTime = kStart + static_cast<uint64_t>(i / kCameras) * kMinute;
            f.endTime = f.startTime + kMinute - RecFileDB::kTicksPerSecond / 10;
            const auto t0 = Clock::now();
            if (files.insertFile(f) != 0) std::abort();
            longestInsertMs = std::max(longestInsertMs,
                                       std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        insertSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    }
};

Catalogue& catalogue() {
    static Catalogue c;
    return c;
}

void BM_InsertMillionFiles(benchmark::State& state) {
    Catalogue& c = catalogue();
    for (auto _ : state) {
        c.fill();
        state.SetIterationTime(c.insertSeconds);
    }
    state.counters["rows"] = kRows;
    state.counters["rows_per_s"] = kRows / c.insertSeconds;
    state.counters["longest_lock_hold_ms"] = c.longestInsertMs;
}
BENCHMARK(BM_InsertMillionFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_QueryCameraDay(benchmark::State& state) {
    Catalogue& c = catalogue();
    c.fill();
    RecFileDB files;
    const uint64_t day = kStart + 10 * RecFileDB::kTicksPerDay;
    size_t rows = 0;
    LongestCall longest;
    for (auto _ : state) {
        QVLib::RecordedFileList out;
        longest.time([&] { files.selectFiles(7, day, day + RecFileDB::kTicksPerDay, 0, 0, out); });
        rows = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["longest_lock_hold_ms"] = longest.ms();
}
BENCHMARK(BM_QueryCameraDay)->Unit(benchmark::kMillisecond);

void BM_RecordedSegmentsMonth(benchmark::State& state) {
    Catalogue& c = catalogue();
    c.fill();
    RecFileDB files;
    size_t segments = 0;
    LongestCall longest;
    for (auto _ : state) {
        std::vector<QVLib::RecordedSegment> out;
        longest.time(
            [&] { files.getRecordedSegments(7, kStart, kStart + 30 * RecFileDB::kTicksPerDay, out); });
        segments = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["longest_lock_hold_ms"] = longest.ms();
}
BENCHMARK(BM_RecordedSegmentsMonth)->Unit(benchmark::kMillisecond);

void BM_BackupToFile(benchmark::State& state) {
    Catalogue& c = catalogue();
    c.fill();
    LongestCall longest;
    for (auto _ : state) {
        int rc = 0;
        longest.time([&] { rc = QVLib::Database::backupToFile(); });
        if (rc != 0) state.SkipWithError("backupToFile failed");
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(c.dbPath)) / 1e6;
    state.counters["longest_lock_hold_ms"] = longest.ms();
}
BENCHMARK(BM_BackupToFile)->Iterations(5)->Unit(benchmark::kMillisecond);

// The sqlite3 shell's online backup of the same catalogue file.
void BM_ShellBackup(benchmark::State& state) {
    Catalogue& c = catalogue();
    c.fill();
    if (QVLib::Database::backupToFile() != 0) state.SkipWithError("backupToFile failed");
    const std::string copy = (c.root / "shell_copy.db").string();
    const std::string command = "sqlite3 '" + c.dbPath + "' \".backup '" + copy + "'\"";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 .backup failed");
    }
}
BENCHMARK(BM_ShellBackup)->Iterations(5)->Unit(benchmark::kMillisecond);

// A small service-thread query every millisecond for 4 s while the backup
// thread copies the catalogue again and again (10 ms apart): the worst query
// latency is what one backup's lock hold costs the service thread.
void BM_QueryDuringBackups(benchmark::State& state) {
    Catalogue& c = catalogue();
    c.fill();
    std::atomic<bool> stop{false};
    std::atomic<int> backups{0};
    std::thread backup([&] {
        while (!stop) {
            QVLib::Database::backupToFile();
            ++backups;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    RecFileDB files;
    LongestCall longest;
    int queries = 0;
    for (auto _ : state) {
        const auto end = Clock::now() + std::chrono::seconds(4);
        while (Clock::now() < end) {
            QVLib::RecordedFileList out;
            longest.time([&] { files.selectLastFiles(3, 1, out); });
            ++queries;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    stop = true;
    backup.join();
    state.counters["queries"] = queries;
    state.counters["backups"] = backups.load();
    state.counters["worst_query_ms"] = longest.ms();
}
BENCHMARK(BM_QueryDuringBackups)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
