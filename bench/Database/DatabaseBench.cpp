// Catalogue throughput on a recorder-sized FILES table, and how long the
// catalogue lock stays taken.
//
// The catalogue is built once: 20 cameras with one 60 s file per minute for
// 50000 minutes (about 35 days), one million FILES rows. It lives in
// $QV_BENCH_DIR (default /tmp) so backups write to a real disk.
//
// Every benchmark reports max_lock_wait_ms: the longest time a probe thread
// waited for the catalogue lock while the benchmark ran, i.e. the longest
// the service thread could have been held up by the measured work.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "recorder/Database/CatalogueLock.h"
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

// Measures how long the catalogue lock keeps a waiter out.
class LockProbe {
  public:
    LockProbe() : thread_([this] { run(); }) {}
    ~LockProbe() {
        stop_ = true;
        thread_.join();
    }
    void reset() { maxWaitNs_ = 0; }
    double maxWaitMs() const { return static_cast<double>(maxWaitNs_.load()) / 1e6; }

  private:
    void run() {
        while (!stop_) {
            const auto t0 = Clock::now();
            QVLib::detail::catalogueMutex().lock();
            const auto waited =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
            QVLib::detail::catalogueMutex().unlock();
            int64_t seen = maxWaitNs_.load();
            while (waited > seen && !maxWaitNs_.compare_exchange_weak(seen, waited)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> maxWaitNs_{0};
    std::thread thread_;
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

LockProbe& probe() {
    static LockProbe p;
    return p;
}

void BM_InsertMillionFiles(benchmark::State& state) {
    Catalogue& c = catalogue();
    probe().reset();
    for (auto _ : state) {
        c.fill();
        state.SetIterationTime(c.insertSeconds);
    }
    state.counters["rows"] = kRows;
    state.counters["rows_per_s"] = kRows / c.insertSeconds;
    state.counters["longest_insert_ms"] = c.longestInsertMs;
    state.counters["max_lock_wait_ms"] = probe().maxWaitMs();
}
BENCHMARK(BM_InsertMillionFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_QueryCameraDay(benchmark::State& state) {
    Catalogue& c = catalogue();
    c.fill();
    probe().reset();
    RecFileDB files;
    const uint64_t day = kStart + 10 * RecFileDB::kTicksPerDay;
    size_t rows = 0;
    for (auto _ : state) {
        QVLib::RecordedFileList out;
        files.selectFiles(7, day, day + RecFileDB::kTicksPerDay, 0, 0, out);
        rows = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["max_lock_wait_ms"] = probe().maxWaitMs();
}
BENCHMARK(BM_QueryCameraDay)->Unit(benchmark::kMillisecond);

void BM_RecordedSegmentsMonth(benchmark::State& state) {
    Catalogue& c = catalogue();
    c.fill();
    probe().reset();
    RecFileDB files;
    size_t segments = 0;
    for (auto _ : state) {
        std::vector<QVLib::RecordedSegment> out;
        files.getRecordedSegments(7, kStart, kStart + 30 * RecFileDB::kTicksPerDay, out);
        segments = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["max_lock_wait_ms"] = probe().maxWaitMs();
}
BENCHMARK(BM_RecordedSegmentsMonth)->Unit(benchmark::kMillisecond);

void BM_BackupToFile(benchmark::State& state) {
    Catalogue& c = catalogue();
    c.fill();
    probe().reset();
    for (auto _ : state) {
        if (QVLib::Database::backupToFile() != 0) state.SkipWithError("backupToFile failed");
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(c.dbPath)) / 1e6;
    state.counters["max_lock_wait_ms"] = probe().maxWaitMs();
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

// A small service-thread query while the backup thread copies the catalogue
// again and again: its worst latency is the lock hold of one backup.
void BM_QueryDuringBackups(benchmark::State& state) {
    Catalogue& c = catalogue();
    c.fill();
    std::atomic<bool> stop{false};
    std::thread backup([&] {
        while (!stop) {
            QVLib::Database::backupToFile();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    RecFileDB files;
    double worstMs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        QVLib::RecordedFileList out;
        files.selectLastFiles(3, 1, out);
        worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    stop = true;
    backup.join();
    state.counters["worst_query_ms"] = worstMs;
}
BENCHMARK(BM_QueryDuringBackups)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
