#include "recorder/Recorder/Operations/StorageOperations.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "OperationsTestSupport.h"
#include "recorder/Database/CatalogueFixture.h"
#include "recorder/Database/DBLocation.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"
#include "support/LogCapture.h"
#include "support/Wait.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Recorder {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMinute = 60 * Time::kTicksPerSecond;
const uint64_t kT0 = Time::fromDayString("20260301").getTicks();

class StorageOperationsTest : public Testing::CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        createCatalogue();
        io_ = std::make_shared<boost::asio::io_context>();
        clock_ = std::make_shared<ManualClock>(Time(kT0 + 60 * kMinute));
        folders_ = std::make_unique<VideoFolderManager>(
            QVTest::testCatalogue(), AutoContainer(config_.cameras()), io_, "Trevalo", storage_.string(),
            VideoFolderManager::Options::withClock(QVLib::makeSystemClock()));
        ops_ = std::make_unique<StorageOperations>(
            QVTest::testCatalogue(), [this] { return config_.root(); }, [this] { return folders_.get(); },
            clock_);
        location_ = storage_ / "Trevalo";
        std::string folder = storage_.string();
        ASSERT_FALSE(folders_->registerDefaultFolder(folder, pathId_));
        ASSERT_FALSE(folders_->addStorageLocation(pathId_));
    }
    void TearDown() override {
        ops_.reset();
        folders_.reset();
        CatalogueTest::TearDown();
    }

    // A catalogued recording of a camera with a real file.
    RecordedFile record(int camera, uint64_t start, uint64_t minutes, int32_t bytes, uint64_t images) {
        RecordedFile f;
        f.pathKey = pathId_;
        f.channelKey = camera;
        f.startTime = start;
        f.endTime = start + minutes * kMinute;
        f.size = bytes;
        f.imagesCount = images;
        f.path = RecFileDB::makeFileName(location_.string(), camera, start);
        fs::create_directories(fs::path(f.path).parent_path());
        std::ofstream(f.path, std::ios::binary) << std::string(static_cast<size_t>(bytes), 'x');
        EXPECT_EQ(RecFileDB(QVTest::testCatalogue()).insertFile(f, &f.id), 0);
        return f;
    }
    // The list once its disks are measured; this thread runs the service
    // loop meanwhile.
    AutoContainer listStorages(StorageOperations& ops) {
        std::optional<AutoContainer> got;
        ops.listStorages([&](AutoContainer list) { got = std::move(list); });
        EXPECT_TRUE(QVTest::runUntil(*io_, [&] { return got.has_value(); }));
        return got ? std::move(*got) : AutoContainer();
    }
    size_t rowCount() {
        RecordedFileList all;
        RecFileDB(QVTest::testCatalogue()).selectAllFiles(all, 0);
        return all.size();
    }

    Testing::ConfigurationRootFixture config_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<ManualClock> clock_;
    std::unique_ptr<VideoFolderManager> folders_;
    std::unique_ptr<StorageOperations> ops_;
    fs::path location_;
    int pathId_ = 0;
};

// Turning a location off only takes it out of the rotation: its folder,
// movie files and rows stay, and turning it on again brings it back.
TEST_F(StorageOperationsTest, TurningALocationOffDeletesNothing) {
    const RecordedFile f = record(1, kT0, 1, 100, 10);
    ASSERT_FALSE(ops_->setStorageEnabled(pathId_, false));
    EXPECT_TRUE(folders_->getAvailable().empty());
    EXPECT_TRUE(fs::exists(f.path));
    EXPECT_TRUE(fs::is_directory(location_));
    EXPECT_EQ(rowCount(), 1u);
    std::vector<DBLocationEntry> locations;
    DBLocation::listLocations(QVTest::testCatalogue(), locations);
    EXPECT_TRUE(locations.empty());
    std::string path, mapping;
    EXPECT_EQ(DBPath::getPath(QVTest::testCatalogue(), pathId_, path, mapping),
              0);  // the id stays the folder's

    // Off again: not a location any more.
    Testing::ScopedLogCapture log;
    EXPECT_EQ(ops_->setStorageEnabled(pathId_, false), catalogueError());

    ASSERT_FALSE(ops_->setStorageEnabled(pathId_, true));
    EXPECT_EQ(folders_->getAvailable().count(pathId_), 1u);
    EXPECT_TRUE(fs::exists(f.path));

    // A path id that names no folder cannot be turned on.
    EXPECT_EQ(ops_->setStorageEnabled(pathId_ + 100, true), catalogueError());
}

TEST_F(StorageOperationsTest, ListComesFromTheFolderManager) {
    AutoContainer list = listStorages(*ops_);
    ASSERT_TRUE(list);
    ASSERT_GE(list->getChildCount(), 1);
    const Container* first = list->getChild(0);
    EXPECT_EQ(first->getParam(ParamName::Address, false), storage_.string());
    EXPECT_EQ(first->getParamInt(ParamName::Id, false), pathId_);
    EXPECT_EQ(first->getParam(ParamName::IsRecording, false), "1");
}

TEST_F(StorageOperationsTest, WithoutAFolderManager) {
    StorageOperations ops(
        QVTest::testCatalogue(), [this] { return config_.root(); }, [] { return nullptr; }, clock_);
    Testing::ScopedLogCapture log;
    AutoContainer list = listStorages(ops);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->getChildCount(), 0);
    EXPECT_EQ(ops.setStorageEnabled(pathId_, false), catalogueError());
    EXPECT_EQ(folders_->getAvailable().count(pathId_), 1u);
}

TEST_F(StorageOperationsTest, SpaceUsedPerCameraInCameraOrder) {
    const uint64_t since = kT0 + 10 * kMinute;
    const uint64_t now = clock_->now().getTicks();
    // Camera 7 (listed first): an old file, one across `since` and one after.
    config_.addCamera(7, "Yard");
    const RecordedFile old7 = record(7, kT0, 2, 1000, 10);
    const RecordedFile across7 = record(7, kT0 + 9 * kMinute, 3, 2000, 20);
    record(7, kT0 + 20 * kMinute, 5, 4000, 40);
    // Camera 3: only a file after `since`.
    config_.addCamera(3, "Door");
    const RecordedFile only3 = record(3, kT0 + 30 * kMinute, 1, 500, 5);
    // Camera 5: every file ends by `since`.
    config_.addCamera(5, "Gate");
    record(5, kT0, 10, 800, 8);
    // Camera 6: its only file starts at now (not before it).
    config_.addCamera(6, "Shed");
    record(6, now, 1, 300, 3);
    // Camera 8: no files at all.
    config_.addCamera(8, "Roof");

    std::vector<CRUD::SpaceUsedEntry> out;
    ASSERT_EQ(ops_->getSpaceUsed(Time(since), out), 0);
    ASSERT_EQ(out.size(), 2u);

    const CRUD::SpaceUsedEntry& yard = out[0];
    EXPECT_EQ(yard.cameraId, 7);
    EXPECT_EQ(yard.firstStart.getTicks(), across7.startTime);
    EXPECT_EQ(yard.oldestStart.getTicks(), old7.startTime);
    EXPECT_EQ(yard.images, 60);
    EXPECT_EQ(yard.durationSeconds, 8 * 60);
    EXPECT_EQ(yard.bytes, 6000);
    EXPECT_EQ(yard.totalBytes, 7000);

    const CRUD::SpaceUsedEntry& door = out[1];
    EXPECT_EQ(door.cameraId, 3);
    EXPECT_EQ(door.firstStart.getTicks(), only3.startTime);
    EXPECT_EQ(door.oldestStart.getTicks(), only3.startTime);
    EXPECT_EQ(door.images, 5);
    EXPECT_EQ(door.durationSeconds, 60);
    EXPECT_EQ(door.bytes, 500);
    EXPECT_EQ(door.totalBytes, 500);

    // Entries are appended to what the caller holds.
    ASSERT_EQ(ops_->getSpaceUsed(Time(since), out), 0);
    EXPECT_EQ(out.size(), 4u);
}

TEST_F(StorageOperationsTest, SpaceUsedRefusesAStartAfterNow) {
    config_.addCamera(1, "Door");
    record(1, kT0, 1, 100, 1);
    const uint64_t now = clock_->now().getTicks();
    struct Case {
        uint64_t since;
        int code;
        size_t entries;
    };
    for (const Case& c : {Case{now + 1, CRUD::IRecSpaceUsed::kBadInterval, 0}, Case{now, 0, 0}, Case{0, 0, 1},
                          Case{kT0, 0, 1}}) {
        std::vector<CRUD::SpaceUsedEntry> out;
        Testing::ScopedLogCapture log;
        EXPECT_EQ(ops_->getSpaceUsed(Time(c.since), out), c.code) << c.since;
        EXPECT_EQ(out.size(), c.entries) << c.since;
    }
}

}  // namespace
}  // namespace QVLib::Recorder
