#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <sqlite3.h>
#include <sys/mount.h>

#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "recorder/Database/CatalogueFixture.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/DBEvent.h"
#include "recorder/Database/DBLocation.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Recorder {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMinute = 60 * Time::kTicksPerSecond;
const uint64_t kT0 = Time::fromDayString("20260301").getTicks();

class FolderManagerTest : public Testing::CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        createCatalogue();
        io_ = std::make_shared<boost::asio::io_context>();
        log_ = Testing::LogCapture::install();
    }
    void TearDown() override {
        setLogSink(nullptr);
        CatalogueTest::TearDown();
    }

    // The figures are measured at once, so a probe's answer counts for the
    // next name.
    std::unique_ptr<VideoFolderManager> makeManager(VideoFolderManager::Options options = {},
                                                    VideoFolderManager::SpaceProbe probe = {}) {
        options.worker = FolderWorker::Mode::Inline;
        if (!options.clock) options.clock = QVLib::makeSystemClock();
        return std::make_unique<VideoFolderManager>(QVTest::testCatalogue(), AutoContainer(), io_, "Trevalo",
                                                    storage_.string(), options, std::move(probe));
    }
    // A PATHS row made a location; its id.
    int addLocation(VideoFolderManager& m, const fs::path& folder) {
        EXPECT_EQ(DBPath::insertPath(QVTest::testCatalogue(), folder.string(), ""), 0);
        int id = 0;
        std::string mapping;
        EXPECT_EQ(DBPath::findPath(QVTest::testCatalogue(), folder.string(), id, mapping), 0);
        EXPECT_FALSE(m.addStorageLocation(id));
        return id;
    }
    // A catalogued recording with a real file of `bytes` bytes (or no file).
    RecordedFile record(int pathId, const fs::path& location, int camera, uint64_t start, int32_t bytes,
                        bool withFile = true) {
        RecordedFile f;
        f.pathKey = pathId;
        f.channelKey = camera;
        f.startTime = start;
        f.endTime = start + kMinute;
        f.size = bytes;
        f.path = RecFileDB::makeFileName(location.string(), camera, start);
        if (withFile) {
            fs::create_directories(fs::path(f.path).parent_path());
            std::ofstream(f.path, std::ios::binary) << std::string(static_cast<size_t>(bytes), 'x');
        }
        EXPECT_EQ(RecFileDB(QVTest::testCatalogue()).insertFile(f, &f.id), 0);
        return f;
    }
    size_t rowCount() {
        RecordedFileList all;
        RecFileDB(QVTest::testCatalogue()).selectAllFiles(all, 0);
        return all.size();
    }
    size_t logLines(const std::string& text) const {
        size_t n = 0;
        for (const std::string& line : log_->lines()) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<Testing::LogCapture> log_;
};

TEST_F(FolderManagerTest, FullRuleAtFivePercent) {
    struct Case {
        uint64_t capacity, available;
        bool full;
    } cases[] = {
        {2000, 100, true},  {2000, 101, false}, {2019, 100, true},  // 2019 / 20 = 100
        {2019, 101, false}, {0, 0, true},       {1ull << 40, (1ull << 40) / 20 + 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoFolderManager::isFull({c.capacity, c.available}), c.full)
            << c.capacity << " " << c.available;
}

TEST_F(FolderManagerTest, DefaultFolderIsRegisteredOnceAndLocationsComeAndGo) {
    auto m = makeManager();
    std::string folder = storage_.string();
    int id = 0;
    ASSERT_FALSE(m->registerDefaultFolder(folder, id));
    EXPECT_EQ(folder, (storage_ / "Trevalo").string());
    EXPECT_TRUE(fs::is_directory(folder));

    // A second start finds the row and does not make the folder again.
    fs::remove_all(folder);
    std::string again = storage_.string();
    int id2 = 0;
    ASSERT_FALSE(m->registerDefaultFolder(again, id2));
    EXPECT_EQ(id2, id);
    EXPECT_FALSE(fs::exists(folder));

    ASSERT_FALSE(m->addStorageLocation(id));  // adding makes the folder
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(m->getAvailable().count(id), 1u);
    EXPECT_FALSE(m->addStorageLocation(id));  // already a location: still fine

    // Switching a location off keeps its folder and recordings.
    const RecordedFile f = record(id, folder, 1, kT0, 10);
    ASSERT_FALSE(m->removeStorageLocation(id));
    EXPECT_TRUE(m->getAvailable().empty());
    EXPECT_TRUE(fs::exists(f.path));
    EXPECT_EQ(rowCount(), 1u);
    std::vector<DBLocationEntry> locations;
    DBLocation::listLocations(QVTest::testCatalogue(), locations);
    EXPECT_TRUE(locations.empty());

    const std::error_code unknown = m->removeStorageLocation(id);
    EXPECT_EQ(unknown, catalogueError());
    EXPECT_EQ(unknown.value(), 1);
    // REST clients are answered with the system's text of EPERM.
    EXPECT_EQ(unknown.message(), std::strerror(EPERM));
    EXPECT_TRUE(log_->contains("unknown location"));
    // A path id that names no folder: refused alike, and no LOCATIONS row
    // is left behind for it.
    EXPECT_EQ(m->addStorageLocation(999999).message(), std::strerror(EPERM));
    {
        Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
        Database::Statement st(db, "SELECT COUNT(*) FROM LOCATIONS;");
        ASSERT_EQ(st.step(), SQLITE_ROW);
        EXPECT_EQ(st.columnInt(0), 0);
    }

    // A location whose folder cannot be made is not kept.
    std::ofstream(root_ / "blocker") << "x";
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), (root_ / "blocker" / "sub").string(), ""), 0);
    int bad = 0;
    std::string mapping;
    ASSERT_EQ(DBPath::findPath(QVTest::testCatalogue(), (root_ / "blocker" / "sub").string(), bad, mapping),
              0);
    const std::error_code ec = m->addStorageLocation(bad);
    EXPECT_TRUE(ec);
    EXPECT_NE(ec, catalogueError());
    locations.clear();
    DBLocation::listLocations(QVTest::testCatalogue(), locations);
    EXPECT_TRUE(locations.empty());

    // The rows survive a new manager: loadLocations reads them.
    addLocation(*m, root_ / "b");
    auto fresh = makeManager();
    fresh->loadLocations();
    EXPECT_EQ(fresh->getAvailable().size(), 1u);
}

TEST_F(FolderManagerTest, FilesGoRoundTheLocationsAndAFailedFolderLeavesTheRotation) {
    auto m = makeManager();
    const int a = addLocation(*m, root_ / "a");
    const int b = addLocation(*m, root_ / "b");
    std::map<int, int> uses;
    for (int k = 0; k < 6; ++k) {
        int id = 0;
        std::string path;
        ASSERT_EQ(m->generateFileName(7, kT0 + k * kMinute, id, path), 0);
        ++uses[id];
        EXPECT_EQ(path, RecFileDB::makeFileName(m->getAvailable().at(id), 7, kT0 + k * kMinute));
        EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
    }
    EXPECT_EQ(uses[a], 3);
    EXPECT_EQ(uses[b], 3);

    // Camera 8's folder cannot be made in a: b takes the file, a waits for
    // its recheck.
    std::ofstream(root_ / "a" / "cam__8") << "not a folder";
    for (int k = 0; k < 2; ++k) {
        int id = 0;
        std::string path;
        ASSERT_EQ(m->generateFileName(8, kT0, id, path), 0);
        EXPECT_EQ(id, b);
    }
    EXPECT_EQ(m->getFull().count(a), 1u);

    // With the folder unmakeable everywhere, the folder error comes back
    // and no recording is deleted for it.
    const RecordedFile kept = record(a, root_ / "a", 7, kT0, 10);
    std::ofstream(root_ / "a" / "cam__9") << "not a folder";
    std::ofstream(root_ / "b" / "cam__9") << "not a folder";
    int id = 0;
    std::string path;
    EXPECT_GT(m->generateFileName(9, kT0, id, path), 0);
    EXPECT_TRUE(fs::exists(kept.path));
    EXPECT_EQ(rowCount(), 1u);
}

// Names of one camera's files starting in one second: the plain name, then
// the first index nobody has, whether handed out and not written yet or on
// the disk (a clock set back to a second already recorded).
TEST_F(FolderManagerTest, FilesOfOneSecondGetNamesOfTheirOwn) {
    auto m = makeManager();
    const fs::path loc = root_ / "a";
    const int a = addLocation(*m, loc);
    const uint64_t t = kT0 + 5 * kMinute + Time::kTicksPerSecond / 10;
    const auto name = [&](int camera, uint64_t ticks) {
        int id = 0;
        std::string path;
        EXPECT_EQ(m->generateFileName(camera, ticks, id, path), 0);
        EXPECT_EQ(id, a);
        return path;
    };
    EXPECT_EQ(name(1, t), RecFileDB::makeFileName(loc.string(), 1, t));
    EXPECT_EQ(name(1, t + Time::kTicksPerSecond / 2), RecFileDB::makeFileName(loc.string(), 1, t, 1));
    EXPECT_EQ(name(2, t), RecFileDB::makeFileName(loc.string(), 2, t));  // another camera
    EXPECT_EQ(name(1, t + Time::kTicksPerSecond),
              RecFileDB::makeFileName(loc.string(), 1, t + Time::kTicksPerSecond));

    // A later run: the handed-out names are forgotten, the files on the disk
    // (and one being written) are not.
    auto later = makeManager();
    later->loadLocations();
    const uint64_t u = kT0 + 9 * kMinute;
    std::ofstream(RecFileDB::makeFileName(loc.string(), 1, u)) << "movie";
    std::ofstream(RecFileDB::makeFileName(loc.string(), 1, u, 1) + ".unfinished") << "being written";
    int id = 0;
    std::string path;
    ASSERT_EQ(later->generateFileName(1, u, id, path), 0);
    EXPECT_EQ(path, RecFileDB::makeFileName(loc.string(), 1, u, 2));
}

TEST_F(FolderManagerTest, UnmeasurableOrFullDiskLeavesRotationUntilTheRecheck) {
    std::map<std::string, DiskSpace> space;
    std::map<std::string, std::error_code> failure;
    auto probe = [&](const std::string& folder, DiskSpace& out) {
        if (failure.count(folder)) return failure[folder];
        out = space.count(folder) ? space[folder] : DiskSpace{1000, 500};
        return std::error_code();
    };
    auto m = makeManager({std::chrono::milliseconds(20), VideoFolderManager::kFreeBytesWanted}, probe);
    const int a = addLocation(*m, root_ / "a");
    const int b = addLocation(*m, root_ / "b");
    failure[(root_ / "a").string()] = std::make_error_code(std::errc::io_error);
    space[(root_ / "b").string()] = {2000, 101};
    for (int k = 0; k < 3; ++k) {
        int id = 0;
        std::string path;
        ASSERT_EQ(m->generateFileName(1, kT0, id, path), 0);
        EXPECT_EQ(id, b);
    }
    EXPECT_EQ(m->getFull().count(a), 1u);
    EXPECT_TRUE(log_->contains((root_ / "a").string()));

    failure.clear();
    io_->run_for(std::chrono::seconds(2));  // the recheck
    EXPECT_EQ(m->getAvailable().count(a), 1u);
    std::map<int, int> uses;
    for (int k = 0; k < 4; ++k) {
        int id = 0;
        std::string path;
        ASSERT_EQ(m->generateFileName(1, kT0, id, path), 0);
        ++uses[id];
    }
    EXPECT_EQ(uses[a], 2);
}

// A disk that keeps its measurement waiting (a share that hangs) holds the
// folder worker, never the caller: names come from the figures at hand, and
// a disk measured full leaves the rotation once its figure arrives.
TEST_F(FolderManagerTest, SlowFreeSpaceProbeRunsOnTheWorkerAndNeverHoldsTheCaller) {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<std::thread::id> probeThreads;
    const std::string folderA = (root_ / "a").string();
    auto probe = [&](const std::string& folder, DiskSpace& out) {
        std::unique_lock lock(mutex);
        probeThreads.push_back(std::this_thread::get_id());
        // Held until the test opens it; a caller held here would time out.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
        out = folder == folderA ? DiskSpace{2000, 100} : DiskSpace{2000, 1000};
        return std::error_code();
    };
    VideoFolderManager::Options options = VideoFolderManager::Options::withClock(QVLib::makeSystemClock());
    options.worker = FolderWorker::Mode::Thread;
    auto m = std::make_unique<VideoFolderManager>(QVTest::testCatalogue(), AutoContainer(), io_, "Trevalo",
                                                  storage_.string(), options, probe);
    const int a = addLocation(*m, root_ / "a");
    const int b = addLocation(*m, root_ / "b");

    // Nothing measured yet: both locations take names in turn while the
    // probe is held.
    std::map<int, int> uses;
    for (int k = 0; k < 4; ++k) {
        int id = 0;
        std::string path;
        ASSERT_EQ(m->generateFileName(1, kT0 + k * kMinute, id, path), 0);
        ++uses[id];
    }
    EXPECT_EQ(uses[a], 2);
    EXPECT_EQ(uses[b], 2);
    {
        std::lock_guard lock(mutex);
        open = true;
        for (const std::thread::id& thread : probeThreads) EXPECT_NE(thread, std::this_thread::get_id());
    }
    changed.notify_all();
    m->worker().wait();

    // The figures are in: the full disk is out of rotation.
    for (int k = 0; k < 3; ++k) {
        int id = 0;
        std::string path;
        ASSERT_EQ(m->generateFileName(1, kT0 + (10 + k) * kMinute, id, path), 0);
        EXPECT_EQ(id, b);
    }
    EXPECT_EQ(m->getFull().count(a), 1u);
    m.reset();
    std::lock_guard lock(mutex);
    for (const std::thread::id& thread : probeThreads) EXPECT_NE(thread, std::this_thread::get_id());
}

// A location whose disk cannot be measured (a share answering EIO) leaves the
// rotation, logged once for the outage, and no recording is deleted for it,
// however many movies ask; freeing for a disk measured full takes only that
// disk's files, though the oldest lie on the other.
TEST_F(FolderManagerTest, LocationThatCannotBeMeasuredIsLeftOutAndNothingIsDeletedForIt) {
    bool aFails = true;
    RecordedFile bOldest;
    auto probe = [&](const std::string& folder, DiskSpace& out) {
        if (folder == (root_ / "a").string() && aFails) return std::make_error_code(std::errc::io_error);
        out = folder == (root_ / "b").string() && fs::exists(bOldest.path) ? DiskSpace{2000, 100}
                                                                           : DiskSpace{2000, 1000};
        return std::error_code();
    };
    auto m = makeManager({std::chrono::milliseconds(20), 150}, probe);
    const int a = addLocation(*m, root_ / "a");
    std::vector<RecordedFile> onA;
    for (int k = 0; k < 10; ++k) onA.push_back(record(a, root_ / "a", 1, kT0 + k * kMinute, 100));

    int id = 0;
    std::string path;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m->generateFileName(1, kT0 + 20 * kMinute, id, path), EIO);
    for (const RecordedFile& f : onA) EXPECT_TRUE(fs::exists(f.path)) << f.path;
    EXPECT_EQ(rowCount(), 10u);
    EXPECT_EQ(m->getUnmeasured().count(a), 1u);
    EXPECT_EQ(logLines("cannot be measured"), 1u);
    EXPECT_FALSE(log_->contains("oldest video"));

    // A second disk, full by its measure: its own files go, newer though
    // they are, and it takes the movie.
    const int b = addLocation(*m, root_ / "b");
    bOldest = record(b, root_ / "b", 2, kT0 + 12 * kMinute, 100);
    const RecordedFile bNext = record(b, root_ / "b", 2, kT0 + 13 * kMinute, 100);
    const RecordedFile bLast = record(b, root_ / "b", 2, kT0 + 14 * kMinute, 100);
    ASSERT_EQ(m->generateFileName(2, kT0 + 20 * kMinute, id, path), 0);
    EXPECT_EQ(id, b);
    EXPECT_FALSE(fs::exists(bOldest.path));
    EXPECT_FALSE(fs::exists(bNext.path));
    EXPECT_TRUE(fs::exists(bLast.path));
    for (const RecordedFile& f : onA) EXPECT_TRUE(fs::exists(f.path)) << f.path;
    EXPECT_EQ(rowCount(), 11u);
    EXPECT_EQ(logLines("cannot be measured"), 1u);

    // The share answers again: the recheck brings it back.
    aFails = false;
    io_->run_for(std::chrono::milliseconds(200));
    std::map<int, int> uses;
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(m->generateFileName(1, kT0 + (30 + k) * kMinute, id, path), 0);
        ++uses[id];
    }
    EXPECT_EQ(uses[a], 2);
    EXPECT_TRUE(m->getUnmeasured().empty());
    EXPECT_TRUE(log_->contains("can be measured again"));
}

// An unplugged volume: its folder is gone, statvfs fails, and its rows stay
// while its files wait on the volume.
TEST_F(FolderManagerTest, UnpluggedVolumeKeepsItsRows) {
    auto m = makeManager();
    const fs::path loc = root_ / "volume" / "Trevalo";
    const int a = addLocation(*m, loc);
    for (int k = 0; k < 3; ++k) record(a, loc, 1, kT0 + k * kMinute, 100);
    fs::rename(root_ / "volume", root_ / "unplugged");

    int id = 0;
    std::string path;
    EXPECT_EQ(m->generateFileName(1, kT0 + 10 * kMinute, id, path), ENOENT);
    EXPECT_EQ(rowCount(), 3u);
    // Freeing space asked for itself does not take rows it cannot see go.
    EXPECT_EQ(m->freeSpace(1), -1);
    EXPECT_EQ(rowCount(), 3u);

    fs::rename(root_ / "unplugged", root_ / "volume");
    RecordedFileList rows;
    RecFileDB(QVTest::testCatalogue()).selectAllFiles(rows, 0);
    for (const RecordedFile& f : rows) EXPECT_TRUE(fs::exists(f.path)) << f.path;
}

// A file that cannot be deleted (a volume gone read-only) keeps its row.
TEST_F(FolderManagerTest, FailedDeleteKeepsItsRow) {
    const fs::path mountPoint = root_ / "volume";
    Testing::TmpfsMount volume(mountPoint, 1 << 20);
    if (!volume.ok()) QV_SKIP_OR_FAIL(volume.reason());
    auto m = makeManager();
    const fs::path loc = mountPoint / "Trevalo";
    const int a = addLocation(*m, loc);
    const RecordedFile f1 = record(a, loc, 1, kT0, 100);
    const RecordedFile f2 = record(a, loc, 1, kT0 + kMinute, 100);
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    EXPECT_EQ(m->freeSpace(150), -1);
    EXPECT_EQ(rowCount(), 2u);
    EXPECT_TRUE(fs::exists(f1.path));
    EXPECT_TRUE(fs::exists(f2.path));
    EXPECT_TRUE(log_->contains("rows kept of recordings not deleted"));
}

TEST_F(FolderManagerTest, EveryLocationFullFreesTheOldestRecordings) {
    bool full = true;
    auto probe = [&](const std::string&, DiskSpace& out) {
        out = full ? DiskSpace{2000, 100} : DiskSpace{2000, 1000};
        return std::error_code();
    };
    auto m = makeManager({VideoFolderManager::kRecheckDelay, 250}, probe);
    const fs::path loc = root_ / "a";
    const int a = addLocation(*m, loc);
    // Camera 3 is oldest; one of its rows lost its file by hand.
    const RecordedFile gone = record(a, loc, 3, kT0, 100, false);
    const RecordedFile f1 = record(a, loc, 3, kT0 + kMinute, 100);
    const RecordedFile other = record(a, loc, 4, kT0 + kMinute, 100);
    const RecordedFile f2 = record(a, loc, 3, kT0 + 2 * kMinute, 100);
    const RecordedFile f3 = record(a, loc, 3, kT0 + 3 * kMinute, 100);
    const RecordedFile f4 = record(a, loc, 3, kT0 + 4 * kMinute, 100);

    int id = 0;
    std::string path;
    full = true;
    // Freeing 250 bytes takes camera 3's first four rows: the missing file
    // counts nothing. The disk still reads full, so a second round takes the
    // now oldest file, camera 4's, which alone falls short: -1.
    EXPECT_EQ(m->generateFileName(3, kT0 + 10 * kMinute, id, path), -1);
    EXPECT_TRUE(log_->contains("Removed 0 MB oldest video from camera 3"));
    EXPECT_TRUE(log_->contains("Removed 0 MB oldest video from camera 4"));
    EXPECT_FALSE(fs::exists(f1.path));
    EXPECT_FALSE(fs::exists(f2.path));
    EXPECT_FALSE(fs::exists(f3.path));
    EXPECT_FALSE(fs::exists(other.path));
    EXPECT_TRUE(fs::exists(f4.path));
    EXPECT_EQ(rowCount(), 1u);
    EXPECT_EQ(m->getAvailable().count(a), 1u);

    // Once the disk has room the location is used again.
    full = false;
    ASSERT_EQ(m->generateFileName(3, kT0 + 10 * kMinute, id, path), 0);
    EXPECT_EQ(id, a);
    EXPECT_TRUE(fs::exists(f4.path));
}

// Deleting all of the oldest camera's recordings falls short of the bytes
// wanted but makes room: the movie is written there, not lost.
TEST_F(FolderManagerTest, FreeingShortOfTheWantedBytesStillUsesTheRoomItMade) {
    RecordedFile oldest;
    auto probe = [&](const std::string&, DiskSpace& out) {
        out = fs::exists(oldest.path) ? DiskSpace{2000, 100} : DiskSpace{2000, 1000};
        return std::error_code();
    };
    auto m = makeManager({VideoFolderManager::kRecheckDelay, 250}, probe);
    const fs::path loc = root_ / "a";
    const int a = addLocation(*m, loc);
    oldest = record(a, loc, 3, kT0, 100);
    const RecordedFile newer = record(a, loc, 4, kT0 + kMinute, 100);

    int id = 0;
    std::string path;
    EXPECT_EQ(m->generateFileName(4, kT0 + 2 * kMinute, id, path), 0);
    EXPECT_EQ(id, a);
    EXPECT_FALSE(fs::exists(oldest.path));
    EXPECT_TRUE(fs::exists(newer.path));
    EXPECT_EQ(rowCount(), 1u);
}

TEST_F(FolderManagerTest, FreeSpaceResults) {
    const auto nothingToDelete = [&] {
        const auto lines = log_->lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("no recorded files in DB") != std::string::npos;
        });
    };
    auto m = makeManager();
    // Every new file of a full disk asks again: logged once while it lasts.
    EXPECT_EQ(m->freeSpace(1), -10);
    EXPECT_EQ(m->freeSpace(1), -10);
    EXPECT_EQ(nothingToDelete(), 1);
    const fs::path loc = root_ / "a";
    const int a = addLocation(*m, loc);
    const RecordedFile gone = record(a, loc, 3, kT0, 500, false);
    const RecordedFile f1 = record(a, loc, 3, kT0 + kMinute, 300);
    const RecordedFile f2 = record(a, loc, 3, kT0 + 2 * kMinute, 300);
    EXPECT_EQ(m->freeSpace(300), 0);
    EXPECT_FALSE(fs::exists(f1.path));
    EXPECT_TRUE(fs::exists(f2.path));
    EXPECT_EQ(rowCount(), 1u);  // the missing file's row went too
    EXPECT_EQ(m->freeSpace(1000), -1);
    EXPECT_EQ(rowCount(), 0u);
    EXPECT_EQ(m->freeSpace(1), -10);
    EXPECT_EQ(nothingToDelete(), 2);
}

TEST_F(FolderManagerTest, RemoveRecordingsKeepsFilesThatOnlyOverlap) {
    auto m = makeManager();
    const fs::path loc = root_ / "a";
    const int a = addLocation(*m, loc);
    const RecordedFile before = record(a, loc, 5, kT0, 10);               // 0..60 s
    const RecordedFile inside = record(a, loc, 5, kT0 + kMinute, 10);     // 60..120 s
    const RecordedFile after = record(a, loc, 5, kT0 + 2 * kMinute, 10);  // 120..180 s
    const RecordedFile otherCam = record(a, loc, 6, kT0 + kMinute, 10);
    int e1 = 0, e2 = 0;
    ASSERT_EQ(QVTest::testCatalogue().events().insertEvent(5, kT0 + kMinute / 2, 3000, std::nullopt, e1), 0);
    ASSERT_EQ(QVTest::testCatalogue().events().insertEvent(5, kT0 + 3 * kMinute, 3000, std::nullopt, e2), 0);

    EXPECT_EQ(m->removeRecordings(5, Time(kT0 + kMinute / 2), Time(kT0 + 2 * kMinute)), 0);
    EXPECT_TRUE(fs::exists(before.path));
    EXPECT_FALSE(fs::exists(inside.path));
    EXPECT_TRUE(fs::exists(after.path));
    EXPECT_TRUE(fs::exists(otherCam.path));
    EXPECT_EQ(rowCount(), 3u);
    DBEventList events;
    QVTest::testCatalogue().events().selectEvents(5, 0, events, 0, 1e12);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().id, e2);
}

// The 5% rule on a real file system: a tmpfs filled to 96% leaves the
// rotation, the oldest recordings go, and the location takes the next file.
TEST_F(FolderManagerTest, SmallRealDiskFillsAndIsFreed) {
    const fs::path mountPoint = root_ / "volume";
    Testing::TmpfsMount volume(mountPoint, 1 << 20);
    if (!volume.ok()) QV_SKIP_OR_FAIL(volume.reason());

    auto m = makeManager({VideoFolderManager::kRecheckDelay, 200 * 1024});
    const fs::path loc = mountPoint / "Trevalo";
    const int a = addLocation(*m, loc);
    DiskSpace space;
    ASSERT_FALSE(VideoFolderManager::measureFolder(loc.string(), space));
    EXPECT_EQ(space.capacity, 1u << 20);  // the volume, not the disk it is mounted on

    std::vector<RecordedFile> files;
    for (int k = 0; k < 8; ++k) files.push_back(record(a, loc, 2, kT0 + k * kMinute, 124 * 1024));
    ASSERT_FALSE(VideoFolderManager::measureFolder(loc.string(), space));
    ASSERT_TRUE(VideoFolderManager::isFull(space)) << space.available;

    int id = 0;
    std::string path;
    ASSERT_EQ(m->generateFileName(2, kT0 + 20 * kMinute, id, path), 0);
    EXPECT_EQ(id, a);
    EXPECT_FALSE(fs::exists(files[0].path));
    EXPECT_FALSE(fs::exists(files[1].path));
    EXPECT_TRUE(fs::exists(files[2].path));
    EXPECT_TRUE(log_->contains("oldest video from camera 2"));
    ASSERT_FALSE(VideoFolderManager::measureFolder(loc.string(), space));
    EXPECT_FALSE(VideoFolderManager::isFull(space));
}

}  // namespace
}  // namespace QVLib::Recorder
