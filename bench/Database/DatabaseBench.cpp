// Catalogue speed on a recorder-sized catalogue, and how long the catalogue
// lock keeps the service thread waiting.
//
// The catalogue: 32 cameras with one 60 s file per minute for 30 days,
// 1382400 FILES rows (about 210 MB); the backup also runs on 17 days (about
// 120 MB). It lives in $QV_BENCH_DIR (default /tmp) so
// backups write to a real disk.
//
// Side-by-side benchmarks run our call and a reference on the same catalogue
// in alternating repetitions and report both medians and their ratio
// (ours / reference):
// - BM_RecordedSegmentsMonth: one camera's month of segments, against
//   reading the month's full rows and merging them (the way the catalogue
//   did it before it selected only the times);
// - BM_Backup: Database::backupToFile, against the sqlite3 shell's .backup
//   of the same file. While our backup runs, the benchmark thread (the
//   catalogue thread) makes small catalogue calls back to back; the longest
//   of them is the longest time a catalogue call waited behind the backup,
//   and longest_hold_ms the longest the backup held the catalogue lock at a
//   time (its start, a step or the rename).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recorder/Database/DBPath.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Database/TestCatalogue.h"

namespace {

using Clock = std::chrono::steady_clock;
using QVLib::Database;
using QVLib::RecFileDB;

constexpr int kCameras = 32;
constexpr int kDays = 30;
// The backup is also measured on a smaller catalogue of about 120 MB.
constexpr int kSmallCatalogueDays = 17;
constexpr uint64_t kMinute = 60 * RecFileDB::kTicksPerSecond;
// 2019-01-01 00:00 UTC.
constexpr uint64_t kStart = 131907744000000000ULL;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Catalogue {
    std::filesystem::path root;
    std::string dbPath;
    int pathKey = 0;
    int days = 0;

    explicit Catalogue(int daysOfRecordings) : days(daysOfRecordings) {
        const char* base = std::getenv("QV_BENCH_DIR");
        std::string pattern = std::string(base ? base : "/tmp") + "/qv_catalogue_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        std::filesystem::create_directories(root / "qv_storage" / "qvdb");
        dbPath = (root / "qv_storage" / "qvdb" / "qvnvr.db").string();
        if (Database::create(QVTest::testCatalogue(), dbPath) != 0) std::abort();
        QVLib::DBPath::insertPath(QVTest::testCatalogue(), (root / "rec").string(), "");
        std::string mapping;
        QVLib::DBPath::findPath(QVTest::testCatalogue(), (root / "rec").string(), pathKey, mapping);
        fill();
        if (Database::backupToFile(QVTest::testCatalogue()) != 0) std::abort();
    }
    ~Catalogue() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // One row per camera and minute, in the order the recorder adds them, in
    // one transaction.
    void fill() {
        Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
        if (db.exec("BEGIN;") != 0) std::abort();
        {
            Database::Statement st(db,
                                   "INSERT INTO FILES (START_TIME, END_TIME, PATH_KEY, CHANNEL_KEY, "
                                   "IMAGES_COUNT, POFFSET, PLEN, SIZE) VALUES(?, ?, ?, ?, ?, ?, ?, ?);");
            for (int minute = 0; minute < days * 24 * 60; ++minute) {
                for (int camera = 1; camera <= kCameras; ++camera) {
                    const uint64_t start = kStart + static_cast<uint64_t>(minute) * kMinute;
                    st.bindUInt64(1, start);
                    st.bindUInt64(2, start + kMinute - RecFileDB::kTicksPerSecond / 10);
                    st.bindInt(3, pathKey);
                    st.bindInt(4, camera);
                    st.bindInt(5, 600);
                    st.bindInt(6, 48);
                    st.bindInt(7, 20000);
                    st.bindInt(8, 4000000);
                    if (st.step() != SQLITE_DONE) std::abort();
                    sqlite3_reset(st.get());
                }
            }
        }
        if (db.exec("COMMIT;") != 0) std::abort();
    }
};

// The catalogue of the given size, made when another size (or none) is
// loaded: the catalogue is one per process.
Catalogue& catalogue(int days = kDays) {
    static std::unique_ptr<Catalogue> current;
    if (!current || current->days != days) {
        current.reset();
        current = std::make_unique<Catalogue>(days);
    }
    return *current;
}

// The reference merge: the camera's full rows (with their paths) read, then
// joined where they lie at most 30 s apart.
int segmentsFromFullRows(int camera, uint64_t from, uint64_t to, std::vector<QVLib::RecordedSegment>& out) {
    QVLib::RecordedFileList files;
    RecFileDB(QVTest::testCatalogue()).selectFiles(camera, from, to, 0, 0, files);
    if (files.empty()) return -1;
    auto it = files.begin();
    QVLib::RecordedSegment current{it->startTime, it->endTime};
    uint64_t reach = it->endTime;
    for (++it; it != files.end(); ++it) {
        if (it->startTime > reach + RecFileDB::kSegmentJoinTicks) {
            out.push_back(current);
            current.first = it->startTime;
        }
        current.second = it->endTime;
        reach = std::max(it->endTime, it->startTime + RecFileDB::kSegmentJoinTicks);
    }
    out.push_back(current);
    files.clear();
    // The freed rows sit in the allocator's fast bins until the next larger
    // allocation merges them; do that here, so that the reference pays for
    // its own garbage and not whatever runs after it.
    malloc_trim(0);
    return 0;
}

void BM_QueryCameraDay(benchmark::State& state) {
    catalogue();
    RecFileDB files(QVTest::testCatalogue());
    const uint64_t day = kStart + 10 * RecFileDB::kTicksPerDay;
    size_t rows = 0;
    for (auto _ : state) {
        QVLib::RecordedFileList out;
        files.selectFiles(7, day, day + RecFileDB::kTicksPerDay, 0, 0, out);
        rows = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_QueryCameraDay)->Unit(benchmark::kMillisecond);

void BM_RecordedSegmentsMonth(benchmark::State& state) {
    catalogue();
    const uint64_t from = kStart;
    const uint64_t to = kStart + kDays * RecFileDB::kTicksPerDay;
    std::vector<double> ours;
    std::vector<double> reference;
    size_t segments = 0;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            std::vector<QVLib::RecordedSegment> a;
            std::vector<QVLib::RecordedSegment> b;
            auto t0 = Clock::now();
            RecFileDB(QVTest::testCatalogue()).getRecordedSegments(7, from, to, a);
            ours.push_back(msSince(t0));
            t0 = Clock::now();
            segmentsFromFullRows(7, from, to, b);
            reference.push_back(msSince(t0));
            if (a != b) state.SkipWithError("segments differ from the reference");
            segments = a.size();
        }
    }
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["ours_median_ms"] = median(ours);
    state.counters["reference_median_ms"] = median(reference);
    state.counters["ratio"] = median(ours) / median(reference);
}
BENCHMARK(BM_RecordedSegmentsMonth)->Iterations(4)->Unit(benchmark::kMillisecond);

// A second's catalogue changes made durable: one new file row per camera (a
// recorder cuts each camera's movie once a minute, so this is many seconds'
// worth), then Database::flushJournal, whose time (taking the changes under
// the catalogue lock, writing and syncing the journal outside it) is
// reported.
void BM_JournalFlush(benchmark::State& state) {
    Catalogue& c = catalogue();
    RecFileDB files(QVTest::testCatalogue());
    uint64_t minute = static_cast<uint64_t>(c.days) * 24 * 60 + 1;
    std::vector<double> flushes;
    for (auto _ : state) {
        for (int camera = 1; camera <= kCameras; ++camera) {
            QVLib::RecordedFile f;
            f.startTime = kStart + minute * kMinute;
            f.endTime = f.startTime + kMinute;
            f.pathKey = c.pathKey;
            f.channelKey = camera;
            f.size = 4000000;
            files.insertFile(f);
        }
        ++minute;
        const auto t0 = Clock::now();
        if (Database::flushJournal(QVTest::testCatalogue()) != 0) state.SkipWithError("journal flush failed");
        flushes.push_back(msSince(t0));
    }
    state.counters["flush_median_ms"] = median(flushes);
    std::sort(flushes.begin(), flushes.end());
    state.counters["flush_max_ms"] = flushes.empty() ? 0 : flushes.back();
}
BENCHMARK(BM_JournalFlush)->Iterations(50)->Unit(benchmark::kMillisecond);

// One backupToFile on another thread while this thread (the catalogue
// thread) keeps making small catalogue calls, a query and every 20th time an
// insert (whose pages SQLite also writes into the backup in progress);
// returns the backup's total time and stores the longest call.
int insertedDuringBackups = 0;

double timedBackup(int pathKey, int pagesPerStep, double& longestCallMs, double& longestHoldMs, int& calls) {
    std::atomic<bool> done{false};
    int rc = 0;
    double totalMs = 0;
    // Written by the backup thread only, read after it is joined.
    longestHoldMs = 0;
    Database::BackupSteps steps;
    steps.pagesPerStep = pagesPerStep;
    steps.lockHeld = [&longestHoldMs](std::chrono::steady_clock::duration held) {
        longestHoldMs = std::max(longestHoldMs, std::chrono::duration<double, std::milli>(held).count());
    };
    Database::setBackupSteps(QVTest::testCatalogue(), steps);
    std::thread backup([&] {
        const auto t0 = Clock::now();
        rc = Database::backupToFile(QVTest::testCatalogue());
        totalMs = msSince(t0);
        done = true;
    });
    RecFileDB files(QVTest::testCatalogue());
    QVLib::RecordedFile recorded;
    recorded.pathKey = pathKey;
    recorded.channelKey = kCameras + 1;
    longestCallMs = 0;
    calls = 0;
    while (!done) {
        QVLib::RecordedFileList out;
        const auto t0 = Clock::now();
        if (calls % 20 == 19) {
            recorded.startTime = kStart + static_cast<uint64_t>(insertedDuringBackups++) * kMinute;
            recorded.endTime = recorded.startTime + kMinute;
            files.insertFile(recorded);
        } else {
            files.selectLastFiles(3, 1, out);
        }
        longestCallMs = std::max(longestCallMs, msSince(t0));
        ++calls;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    backup.join();
    Database::setBackupSteps(QVTest::testCatalogue(), {});
    if (rc != 0) std::abort();
    return totalMs;
}

// Arguments: the catalogue's days of recordings, pages copied per step.
void BM_Backup(benchmark::State& state) {
    Catalogue& c = catalogue(static_cast<int>(state.range(0)));
    const std::string copy = (c.root / "shell_copy.db").string();
    const std::string command = "sqlite3 '" + c.dbPath + "' \".backup '" + copy + "'\"";
    std::vector<double> ours;
    std::vector<double> shell;
    std::vector<double> longestCalls;
    std::vector<double> longestHolds;
    int calls = 0;
    for (auto _ : state) {
        double longest = 0;
        double longestHold = 0;
        ours.push_back(timedBackup(c.pathKey, static_cast<int>(state.range(1)), longest, longestHold, calls));
        longestCalls.push_back(longest);
        longestHolds.push_back(longestHold);
        std::filesystem::remove(copy);
        const auto t0 = Clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 .backup failed");
        shell.push_back(msSince(t0));
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(c.dbPath)) / 1e6;
    state.counters["ours_median_ms"] = median(ours);
    state.counters["shell_median_ms"] = median(shell);
    state.counters["ratio"] = median(ours) / median(shell);
    state.counters["longest_wait_ms"] = *std::max_element(longestCalls.begin(), longestCalls.end());
    state.counters["median_longest_wait_ms"] = median(longestCalls);
    state.counters["longest_hold_ms"] = *std::max_element(longestHolds.begin(), longestHolds.end());
    state.counters["median_longest_hold_ms"] = median(longestHolds);
    state.counters["calls_during_last"] = calls;
}
BENCHMARK(BM_Backup)
    ->Args({kSmallCatalogueDays, Database::kBackupPagesPerStep})
    ->Args({kSmallCatalogueDays, Database::kBackupPagesPerStep / 4})
    ->Args({kDays, Database::kBackupPagesPerStep})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
