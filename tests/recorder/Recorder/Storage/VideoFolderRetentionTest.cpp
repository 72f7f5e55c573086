// The hourly clean-up of the recording folders: retention per camera, the
// folders of removed and unknown cameras, the older folder layout, and the
// re-indexing of movie files that have no catalogue row.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/File.h"
#include "media/QuickTime/QtFileFormat.h"
#include "recorder/Database/CatalogueFixture.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/MovieFiles/GrowingMovie.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"
#include "support/Wait.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint64_t kRetentionMinute = 60 * Time::kTicksPerSecond;
// Day 3000 is 2019-05-17; the tests take it as today, at noon.
constexpr int kToday = 3000;
const fs::path kGoldenMovie = fs::path(QV_TEST_DATA) / "quicktime" / "golden_jpeg_subtitles.mov";

std::string dayFolderName(int day) {
    return "day__" + Time::fromDayNumber(day).toDayString();
}

class RetentionTest : public Testing::CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        createCatalogue();
        io_ = std::make_shared<boost::asio::io_context>();
        clock_ = std::make_shared<ManualClock>(Time(RecFileDB::ticksOfDayTime(kToday, 12, 0, 0)));
        cameras_ = Container::create();
        log_ = Testing::LogCapture::install();
        location_ = root_ / "rec";
    }
    void TearDown() override {
        manager_.reset();
        setLogSink(nullptr);
        CatalogueTest::TearDown();
    }

    // A camera with its own "Duration" (none when days < 0).
    void addCamera(int id, int days) {
        Container* camera = cameras_->createChild();
        camera->setParamInt(ParamName::Id, id);
        if (days >= 0) camera->setParamInt(ParamName::Duration, days);
    }
    VideoFolderManager& makeManager(VideoFolderManager::Options options = {}) {
        options.clock = clock_;
        manager_ = std::make_unique<VideoFolderManager>(QVTest::testCatalogue(), cameras_, io_, "Trevalo",
                                                        storage_.string(), options);
        EXPECT_EQ(DBPath::insertPath(QVTest::testCatalogue(), location_.string(), ""), 0);
        std::string mapping;
        EXPECT_EQ(DBPath::findPath(QVTest::testCatalogue(), location_.string(), pathId_, mapping), 0);
        EXPECT_FALSE(manager_->addStorageLocation(pathId_));
        return *manager_;
    }
    // Runs one pass to its end on this (the service) thread.
    void runPass() {
        const int before = manager_->getCleanupPasses();
        manager_->periodicStorageCleanup();
        ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return manager_->getCleanupPasses() == before + 1; }));
    }
    fs::path dayFolder(int camera, int day) {
        return location_ / ("cam__" + std::to_string(camera)) / dayFolderName(day);
    }
    // A file in a camera's day folder (any bytes), and optionally its row.
    fs::path putFile(int camera, int day, bool catalogued, int hour = 10) {
        const uint64_t start = RecFileDB::ticksOfDayTime(day, hour, 0, 0);
        const fs::path path = RecFileDB::makeFileName(location_.string(), camera, start);
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "not a movie";
        if (catalogued) {
            RecordedFile f;
            f.pathKey = pathId_;
            f.channelKey = camera;
            f.startTime = start;
            f.endTime = start + kRetentionMinute;
            f.size = 11;
            EXPECT_EQ(RecFileDB(QVTest::testCatalogue()).insertFile(f), 0);
        }
        return path;
    }
    std::vector<RecordedFile> rows() {
        RecordedFileList all;
        RecFileDB(QVTest::testCatalogue()).selectAllFiles(all, 0);
        return {all.begin(), all.end()};
    }
    std::set<std::pair<int, int>> rowCameraDays() {
        std::set<std::pair<int, int>> out;
        for (const RecordedFile& f : rows()) out.insert({f.channelKey, RecFileDB::dayNumberOf(f.startTime)});
        return out;
    }

    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<ManualClock> clock_;
    AutoContainer cameras_;
    std::shared_ptr<Testing::LogCapture> log_;
    fs::path location_;
    int pathId_ = 0;
    std::unique_ptr<VideoFolderManager> manager_;
};

TEST_F(RetentionTest, DayFoldersOlderThanTheRetentionGoWithTheirRows) {
    addCamera(7, 0);   // 0: ten days
    addCamera(8, 3);   // today-3 .. today
    addCamera(9, -1);  // none of its own: inherits the cameras' 5
    cameras_->setParamInt(ParamName::Duration, 5);
    struct Case {
        int camera;
        int daysAgo;
        bool kept;
    } cases[] = {
        {7, 0, true},  {7, 10, true}, {7, 11, false}, {7, 40, false}, {8, 3, true},
        {8, 4, false}, {9, 5, true},  {9, 6, false},  {7, -1, true},  // a day ahead of the clock
    };
    makeManager();
    for (const Case& c : cases) putFile(c.camera, kToday - c.daysAgo, true);
    runPass();

    for (const Case& c : cases) {
        SCOPED_TRACE("camera " + std::to_string(c.camera) + ", " + std::to_string(c.daysAgo) + " days ago");
        EXPECT_EQ(fs::exists(dayFolder(c.camera, kToday - c.daysAgo)), c.kept);
        EXPECT_EQ(rowCameraDays().count({c.camera, kToday - c.daysAgo}), c.kept ? 1u : 0u);
    }
    EXPECT_TRUE(log_->contains("Camera 7 needs 10 days of recordings. Removing 11 days old folder:  + " +
                               dayFolder(7, kToday - 11).string()));
    EXPECT_TRUE(log_->contains("Camera 8 needs 3 days of recordings. Removing 4 days old folder: "));
}

// A catalogue that came back empty (or damaged, or new) must not cost a
// single recording: folders within retention stay whatever the catalogue
// says, and the folders of cameras nobody reported as removed stay too.
TEST_F(RetentionTest, EmptyCatalogueNeverCausesDeletion) {
    addCamera(7, 0);
    makeManager();
    std::vector<fs::path> files;
    for (int daysAgo : {0, 1, 5, 10}) files.push_back(putFile(7, kToday - daysAgo, false));
    // A camera the configuration does not hold (it came back without it).
    files.push_back(putFile(12, kToday - 2, false));
    files.push_back(putFile(12, kToday - 30, false));
    ASSERT_TRUE(rows().empty());

    for (int pass = 0; pass < 3; ++pass) runPass();
    for (const fs::path& f : files) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_TRUE(log_->contains("folder of an unknown camera kept for the grace period + cam__12"));
}

TEST_F(RetentionTest, CameraFoldersGoOnlyWhenRemovedThroughTheRecorderOrAfterTheGracePeriod) {
    addCamera(7, 0);
    VideoFolderManager::Options options;
    options.unknownCameraGrace = 48h;
    VideoFolderManager& m = makeManager(options);
    putFile(7, kToday, true);
    const fs::path removedFile = putFile(12, kToday, true);
    putFile(12, kToday - 1, true);
    const fs::path unknownFile = putFile(13, kToday - 1, true);
    // Folders whose names the layout did not make are left alone.
    fs::create_directories(location_ / "cam__abc" / dayFolderName(kToday - 50));
    fs::create_directories(location_ / "cam__12.bak" / dayFolderName(kToday - 50));
    std::ofstream(location_ / "cam__14") << "a file, not a folder";

    m.setRemovedCameraIds({12});
    runPass();
    EXPECT_FALSE(fs::exists(location_ / "cam__12"));
    EXPECT_TRUE(log_->contains("camera is deleted, removing folder:  + cam__12"));
    EXPECT_EQ(rowCameraDays(), (std::set<std::pair<int, int>>{{7, kToday}, {13, kToday - 1}}));
    EXPECT_TRUE(fs::exists(unknownFile));
    EXPECT_TRUE(log_->contains("not a camera id + " + (location_ / "cam__abc").string()));
    EXPECT_TRUE(fs::exists(location_ / "cam__abc"));
    EXPECT_TRUE(fs::exists(location_ / "cam__12.bak"));
    EXPECT_TRUE(fs::exists(location_ / "cam__14"));

    // Still unknown a day later: kept.
    clock_->advance(24h);
    runPass();
    EXPECT_TRUE(fs::exists(unknownFile));
    // Unknown for the whole grace period: removed with its rows.
    clock_->advance(25h);
    runPass();
    EXPECT_FALSE(fs::exists(location_ / "cam__13"));
    EXPECT_TRUE(log_->contains("camera unknown for the whole grace period, removing folder:  + cam__13"));
    EXPECT_EQ(rowCameraDays(), (std::set<std::pair<int, int>>{{7, kToday}}));
    EXPECT_TRUE(fs::exists(location_ / "cam__7"));
}

// A camera that comes back (the configuration restored) before the grace
// period ends keeps its folder, and its grace starts over should it go again.
TEST_F(RetentionTest, UnknownCameraThatReturnsKeepsItsFolder) {
    VideoFolderManager::Options options;
    options.unknownCameraGrace = 48h;
    makeManager(options);
    const fs::path file = putFile(13, kToday, false);
    runPass();
    clock_->advance(40h);
    addCamera(13, 0);
    runPass();
    cameras_->removeAllChildren();
    clock_->advance(40h);
    runPass();
    EXPECT_TRUE(fs::exists(file));
    clock_->advance(48h);
    runPass();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(RetentionTest, FirstPassReindexesMovieFilesWithoutARow) {
    addCamera(7, 0);
    makeManager();
    std::vector<uint8_t> movie;
    ASSERT_EQ(File::readFile(kGoldenMovie.string(), movie), 0);
    std::vector<QuickTime::QtSampleEntry> samples;
    MediaTypePtr mediaType;
    ASSERT_EQ(QuickTime::QtFileFormat().readFile(movie.data(), movie.size(), samples, mediaType), 0);
    ASSERT_GE(samples.size(), 2u);
    const uint64_t spanTicks =
        static_cast<uint64_t>((samples.back().time - samples.front().time) * Time::kTicksPerSecond);
    ASSERT_GT(spanTicks, 0u);

    const fs::path catalogued = putFile(7, kToday, true, 8);
    const uint64_t orphanStart = RecFileDB::ticksOfDayTime(kToday - 2, 13, 5, 9);
    const fs::path orphan = RecFileDB::makeFileName(location_.string(), 7, orphanStart);
    fs::create_directories(orphan.parent_path());
    fs::copy_file(kGoldenMovie, orphan);
    // Not read as movies or not where a row can point: no rows for these.
    const fs::path damaged = putFile(7, kToday - 1, false, 9);
    const fs::path legacy = location_ / "cam__7" / "day__2999" / "time__10_20_30.mov";
    fs::create_directories(legacy.parent_path());
    fs::copy_file(kGoldenMovie, legacy);
    const fs::path unknownCamera = location_ / "cam__30" / dayFolderName(kToday) / "time__10_00_00.mov";
    fs::create_directories(unknownCamera.parent_path());
    fs::copy_file(kGoldenMovie, unknownCamera);
    // A second movie of the orphan's second, and a name of that look that
    // the layout never gives.
    const fs::path sameSecond = RecFileDB::makeFileName(location_.string(), 7, orphanStart, 1);
    fs::copy_file(kGoldenMovie, sameSecond);
    const fs::path notIndexed = orphan.parent_path() / "time__13_05_09_01.mov";
    fs::copy_file(kGoldenMovie, notIndexed);

    runPass();
    std::vector<RecordedFile> after = rows();
    ASSERT_EQ(after.size(), 3u);
    const auto indexed =
        std::find_if(after.begin(), after.end(), [](const RecordedFile& f) { return f.nameIndex == 1; });
    ASSERT_NE(indexed, after.end());
    EXPECT_EQ(indexed->path, sameSecond.string());
    EXPECT_EQ(indexed->startTime, orphanStart);
    after.erase(indexed);
    const RecordedFile& added = after.front();  // oldest first
    EXPECT_EQ(added.path, orphan.string());
    EXPECT_EQ(added.channelKey, 7);
    EXPECT_EQ(added.startTime, orphanStart);
    EXPECT_EQ(added.endTime, orphanStart + spanTicks);
    EXPECT_EQ(added.size, static_cast<int32_t>(movie.size()));
    EXPECT_EQ(after.back().path, catalogued.string());
    EXPECT_TRUE(log_->contains("added orphaned file + " + orphan.string()));
    EXPECT_TRUE(log_->contains(damaged.string()));
    EXPECT_TRUE(fs::exists(damaged));

    // Later passes do not re-index: the rows stay as they are.
    const fs::path second = RecFileDB::makeFileName(location_.string(), 7, orphanStart + kRetentionMinute);
    fs::copy_file(kGoldenMovie, second);
    runPass();
    EXPECT_EQ(rows().size(), 3u);
}

// A movie whose write an earlier run never finished is removed by the first
// pass; one this run is writing, and files of other names, stay.
TEST_F(RetentionTest, FirstPassRemovesMoviesAnEarlierRunLeftUnfinished) {
    addCamera(7, 0);
    makeManager();
    const std::string suffix = QTFileWriter::kUnfinishedSuffix;
    const fs::path whole = putFile(7, kToday, true, 8);
    const fs::path leftover = putFile(7, kToday, false, 9).string() + suffix;
    fs::rename(leftover.string().substr(0, leftover.string().size() - suffix.size()), leftover);
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(leftover, now - 1h);
    const fs::path writing = putFile(7, kToday, false, 10).string() + suffix;
    fs::rename(writing.string().substr(0, writing.string().size() - suffix.size()), writing);
    fs::last_write_time(writing, now + 1h);
    const fs::path indexedLeftover =
        RecFileDB::makeFileName(location_.string(), 7, RecFileDB::ticksOfDayTime(kToday, 9, 0, 0), 1) +
        suffix;
    std::ofstream(indexedLeftover) << "cut short";
    fs::last_write_time(indexedLeftover, now - 1h);
    const fs::path other = dayFolder(7, kToday) / ("notes" + suffix);
    std::ofstream(other) << "not ours";
    fs::last_write_time(other, now - 1h);

    runPass();
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(indexedLeftover));
    EXPECT_TRUE(log_->contains("removed unfinished movie + " + leftover.string()));
    EXPECT_TRUE(fs::exists(writing));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(whole));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows().front().path, whole.string());
}

// An earlier run killed while recording left a movie and its index: the
// first pass completes the movie from them and catalogues it (the movie is
// read back whole); an index whose movie is gone is removed. A movie this run
// is recording is left alone.
TEST_F(RetentionTest, FirstPassCompletesAndCataloguesMoviesAnEarlierRunLeftUnfinished) {
    addCamera(7, 0);
    makeManager();
    const std::string suffix = QTFileWriter::kUnfinishedSuffix;
    const std::string indexSuffix = Recorder::GrowingMovie::kIndexSuffix;
    const uint64_t start = RecFileDB::ticksOfDayTime(kToday, 9, 0, 0);
    const fs::path path = RecFileDB::makeFileName(location_.string(), 7, start);
    fs::create_directories(path.parent_path());
    const double t0 = Time::toCFAbsoluteTime(start);
    {
        Recorder::GrowingMovie movie(path.string());
        for (int k = 0; k < 20; ++k) ASSERT_EQ(movie.append(Testing::jpegAt(t0 + 0.5 * k)), 0);
        ASSERT_EQ(movie.sync(), 0);
    }
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(path.string() + suffix, now - 1h);
    const fs::path strayIndex = RecFileDB::makeFileName(location_.string(), 7, start + kRetentionMinute);
    std::ofstream(strayIndex.string() + suffix + indexSuffix) << "index of a movie that is gone";
    fs::last_write_time(strayIndex.string() + suffix + indexSuffix, now - 1h);
    const fs::path writing = RecFileDB::makeFileName(location_.string(), 7, start + 2 * kRetentionMinute);
    {
        Recorder::GrowingMovie movie(writing.string());
        ASSERT_EQ(movie.append(Testing::jpegAt(t0 + 120)), 0);
        ASSERT_EQ(movie.sync(), 0);
    }
    fs::last_write_time(writing.string() + suffix, now + 1h);

    runPass();
    ASSERT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.string() + suffix));
    EXPECT_FALSE(fs::exists(path.string() + suffix + indexSuffix));
    EXPECT_FALSE(fs::exists(strayIndex.string() + suffix + indexSuffix));
    EXPECT_TRUE(fs::exists(writing.string() + suffix));
    const std::vector<RecordedFile> after = rows();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.front().path, path.string());
    EXPECT_EQ(after.front().size, static_cast<int32_t>(fs::file_size(path)));
    EXPECT_NEAR(Time::toCFAbsoluteTime(after.front().endTime) - t0, 9.5, 1e-3);
    const std::vector<uint8_t> bytes = QVTest::readBytes(path);
    std::vector<QuickTime::QtSampleEntry> entries;
    MediaTypePtr type;
    ASSERT_EQ(QuickTime::QtFileFormat().readFile(bytes.data(), bytes.size(), entries, type), 0);
    EXPECT_EQ(entries.size(), 20u);
}

TEST_F(RetentionTest, OlderLayoutDayFolderMovesIntoTheCurrentLayout) {
    const fs::path old = location_ / "cam__7" / "day__3000";
    fs::create_directories(old);
    std::ofstream(old / "time__10_20_30_000000000.mov") << "a";
    std::ofstream(old / "time__11_00_00.mov") << "b";  // not of the older layout
    std::ofstream(old / "notes.txt") << "c";
    fs::create_directories(old / "time__12_00_00_000000000.mov");  // a folder

    const std::string moved = VideoFolderManager::migrateLegacyDayFolder(old.string(), 3000);
    EXPECT_EQ(moved, (location_ / "cam__7" / "day__20190517").string());
    EXPECT_TRUE(fs::is_regular_file(fs::path(moved) / "time__10_20_30.mov"));
    EXPECT_FALSE(fs::exists(old / "time__10_20_30_000000000.mov"));
    EXPECT_TRUE(fs::exists(old / "time__11_00_00.mov"));
    EXPECT_TRUE(fs::exists(old / "notes.txt"));
    EXPECT_TRUE(fs::is_directory(old / "time__12_00_00_000000000.mov"));

    // Within a pass: the older folder is migrated, then judged by its day.
    addCamera(7, 0);
    makeManager();
    const fs::path ancient = location_ / "cam__7" / "day__2900";
    fs::create_directories(ancient);
    std::ofstream(ancient / "time__01_02_03_000000000.mov") << "d";
    runPass();
    EXPECT_FALSE(fs::exists(ancient));
    EXPECT_TRUE(fs::exists(location_ / "cam__7" / dayFolderName(2900) / "time__01_02_03.mov"));
    EXPECT_TRUE(fs::exists(old));  // day 3000 is today
}

// The pass deletes on its worker: folders go while the service thread is
// busy elsewhere, and the manager can go in the middle of a pass.
TEST_F(RetentionTest, PassWorksOffTheServiceThreadAndEndsWithTheManager) {
    addCamera(7, 0);
    makeManager();
    runPass();  // the first pass, which re-indexes, is over
    for (int daysAgo = 20; daysAgo < 40; ++daysAgo) putFile(7, kToday - daysAgo, true);
    manager_->periodicStorageCleanup();
    EXPECT_TRUE(manager_->isCleanupRunning());
    // The service thread (this one) runs nothing: the worker still removes
    // the first old folder, then waits to delete its rows.
    ASSERT_TRUE(QVTest::waitUntil([&] { return !fs::exists(dayFolder(7, kToday - 39)); }));
    manager_.reset();
    // The other folders of the pass stay: it ended with the manager.
    EXPECT_TRUE(fs::exists(dayFolder(7, kToday - 20)));
}

TEST_F(RetentionTest, StartRunsAPassAtOnceThenAfterTheFirstDelayThenEveryInterval) {
    VideoFolderManager::Options options;
    options.cleanupFirstDelay = 30ms;
    options.cleanupInterval = 150ms;
    VideoFolderManager& m = makeManager(options);
    m.start();
    EXPECT_TRUE(m.isCleanupRunning());
    m.start();  // armed already: no second timer
    std::vector<std::chrono::steady_clock::time_point> ends;
    ASSERT_TRUE(QVTest::runUntil(*io_, [&] {
        if (m.getCleanupPasses() > static_cast<int>(ends.size()))
            ends.push_back(std::chrono::steady_clock::now());
        return ends.size() == 4;
    }));
    EXPECT_EQ(m.getCleanupPasses(), 4);
    EXPECT_GE(ends[2] - ends[1], 100ms);
    EXPECT_GE(ends[3] - ends[2], 100ms);
    EXPECT_LT(ends[1] - ends[0], ends[2] - ends[1]);
}

}  // namespace
}  // namespace QVLib::Recorder
