#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>

#include "CatalogueFixture.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/RecFileDB.h"
#include "support/CatalogueFile.h"
#include "support/Wait.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib {
namespace {

using namespace std::chrono_literals;
using Testing::CatalogueTest;
using Testing::readBytes;

constexpr uint64_t kMinuteTicks = 60 * RecFileDB::kTicksPerSecond;

RecordedFile makeFile(int camera, uint64_t start) {
    RecordedFile f;
    f.channelKey = camera;
    f.pathKey = 1;
    f.startTime = start;
    f.endTime = start + kMinuteTicks;
    f.imagesCount = 600;
    f.size = 1000;
    return f;
}

// A copy that can be held open by the test, and counts the copies begun.
struct GatedBackup {
    std::mutex m;
    std::condition_variable cv;
    int begun = 0;
    int holdCopy = 0;  // the copy with this number waits until released
    bool released = false;

    int operator()() {
        std::unique_lock<std::mutex> lock(m);
        ++begun;
        cv.notify_all();
        if (begun == holdCopy) cv.wait(lock, [&] { return released; });
        return 0;
    }
    int count() {
        std::lock_guard<std::mutex> lock(m);
        return begun;
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }
};

DBBackupThread::Options gatedOptions(GatedBackup& gate, std::chrono::milliseconds interval) {
    DBBackupThread::Options options;
    options.interval = interval;
    options.backup = [&gate] { return gate(); };
    return options;
}

TEST(DBBackupThreadTest, StopBeforeStartOrTwiceReturnsAndTheThreadIsNeverRestarted) {
    GatedBackup gate;
    DBBackupThread thread(QVTest::testCatalogue(), gatedOptions(gate, 1h));
    thread.stop();  // never started: nothing happens
    EXPECT_EQ(gate.count(), 0);

    ASSERT_EQ(thread.start(), 0);
    EXPECT_EQ(thread.start(), 0);  // once only
    thread.stop();
    // No request since the start, yet the stop copies once.
    EXPECT_EQ(gate.count(), 1);
    thread.stop();
    EXPECT_EQ(gate.count(), 1);

    EXPECT_EQ(thread.start(), 0);
    thread.requestBackup();
    thread.stop();
    EXPECT_EQ(gate.count(), 1);
}

TEST(DBBackupThreadTest, RequestsAreServedAtOnceAlsoWhileACopyRuns) {
    GatedBackup gate;
    gate.holdCopy = 1;
    // An interval far beyond the test, so only requests cause copies.
    DBBackupThread thread(QVTest::testCatalogue(), gatedOptions(gate, 1h));
    ASSERT_EQ(thread.start(), 0);
    EXPECT_EQ(gate.count(), 0);

    thread.requestBackup();
    ASSERT_TRUE(QVTest::waitUntil([&] { return gate.count() == 1; }));
    // Two requests while the first copy is still writing: one more copy,
    // right after it, serves both.
    thread.requestBackup();
    thread.requestBackup();
    gate.release();
    ASSERT_TRUE(QVTest::waitUntil([&] { return thread.getBackupCount() == 2; }));

    thread.stop();
    EXPECT_EQ(gate.count(), 3);  // the exit copy
    EXPECT_EQ(thread.getBackupCount(), 3);
}

TEST(DBBackupThreadTest, CopiesEveryIntervalWithoutRequests) {
    GatedBackup gate;
    DBBackupThread thread(QVTest::testCatalogue(), gatedOptions(gate, 20ms));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(thread.start(), 0);
    ASSERT_TRUE(QVTest::waitUntil([&] { return gate.count() >= 3; }));
    // Three periods had to pass first: the thread waits between copies.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 60ms);
    thread.stop();
}

class DBBackupThreadCatalogueTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        createCatalogue();
    }
    int64_t rowsInFile() { return QVLib::Testing::fileRowsOnDisk(dbPath_); }
};

// The service thread (this thread) keeps adding files while the backup
// thread copies: its calls go on between the steps of one copy, and the
// file the last copy leaves holds every row.
TEST_F(DBBackupThreadCatalogueTest, CatalogueCallsProceedBetweenStepsOfACopy) {
    RecFileDB files(QVTest::testCatalogue());
    uint64_t start = RecFileDB::kDayZeroTicks;
    for (int i = 0; i < 3000; ++i, start += kMinuteTicks) ASSERT_EQ(files.insertFile(makeFile(1, start)), 0);

    std::atomic<int> callsDone{0};
    // Written by the backup thread only; read after stop() joined it.
    int steps = 0;
    int stepsAfterProgress = 0;
    int callsAtLastStep = 0;
    std::chrono::steady_clock::duration longestHold{};
    Database::BackupSteps tuning;
    tuning.pagesPerStep = 4;
    tuning.pause = 200us;
    tuning.betweenSteps = [&] {
        ++steps;
        const int calls = callsDone.load();
        if (calls != callsAtLastStep) ++stepsAfterProgress;
        callsAtLastStep = calls;
    };
    tuning.lockHeld = [&](std::chrono::steady_clock::duration held) {
        longestHold = std::max(longestHold, held);
    };
    Database::setBackupSteps(QVTest::testCatalogue(), tuning);

    DBBackupThread thread(QVTest::testCatalogue(),
                          DBBackupThread::Options{10ms, {}, DBBackupThread::kJournalInterval, {}});
    ASSERT_EQ(thread.start(), 0);
    std::chrono::steady_clock::duration longestCall{};
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    int added = 0;
    while (std::chrono::steady_clock::now() < until || thread.getBackupCount() < 2) {
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(files.insertFile(makeFile(2, start)), 0);
        longestCall = std::max(longestCall, std::chrono::steady_clock::now() - t0);
        start += kMinuteTicks;
        ++added;
        ++callsDone;
        if (added % 50 == 0) thread.requestBackup();
    }
    thread.stop();

    EXPECT_GT(steps, 10);
    // Calls finished while copies were under way, not only between copies.
    EXPECT_GT(stepsAfterProgress, 1);
    // Generous bounds for a loaded machine; the benchmark measures the real
    // figures on a large catalogue.
    EXPECT_LT(longestCall, 2s);
    EXPECT_LT(longestHold, 2s);
    EXPECT_EQ(rowsInFile(), 3000 + added);
    EXPECT_FALSE(std::filesystem::exists(dbPath_ + ".new"));
}

// Files may not grow past a size for as long as it is alive (SIGXFSZ
// ignored, so a write beyond it fails with EFBIG instead of ending the test).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    bool ok() const { return ok_; }

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool ok_ = false;
};

// A copy whose writes fail part way leaves the previous file as it was, and
// the thread goes on: its next copy replaces the file.
TEST_F(DBBackupThreadCatalogueTest, FailedStepKeepsThePreviousFile) {
    RecFileDB files(QVTest::testCatalogue());
    uint64_t start = RecFileDB::kDayZeroTicks;
    for (int i = 0; i < 3000; ++i, start += kMinuteTicks) ASSERT_EQ(files.insertFile(makeFile(1, start)), 0);
    ASSERT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    const std::vector<uint8_t> before = readBytes(dbPath_);
    ASSERT_GT(before.size(), 64u * 1024);
    for (int i = 0; i < 100; ++i, start += kMinuteTicks) ASSERT_EQ(files.insertFile(makeFile(3, start)), 0);

    std::atomic<int> result{0};
    DBBackupThread::Options options;
    options.interval = 1h;
    options.backup = [&result] {
        result = Database::backupToFile(QVTest::testCatalogue());
        return result.load();
    };
    DBBackupThread thread(QVTest::testCatalogue(), options);
    Database::BackupSteps tuning;
    tuning.pagesPerStep = 2;
    Database::setBackupSteps(QVTest::testCatalogue(), tuning);
    {
        // The new file may take 32 KiB; the catalogue needs far more.
        FileSizeLimit limit(32 * 1024);
        ASSERT_TRUE(limit.ok());
        ASSERT_EQ(thread.start(), 0);
        thread.requestBackup();
        ASSERT_TRUE(QVTest::waitUntil([&] { return thread.getBackupCount() == 1; }));
    }
    EXPECT_NE(result.load(), 0);
    EXPECT_EQ(readBytes(dbPath_), before);
    EXPECT_FALSE(std::filesystem::exists(dbPath_ + ".new"));
    EXPECT_EQ(rowsInFile(), 3000);

    thread.stop();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(rowsInFile(), 3100);
}

}  // namespace
}  // namespace QVLib
