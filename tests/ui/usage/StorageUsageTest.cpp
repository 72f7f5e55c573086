#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/Screenshot.h"
#include "ui/usage/StorageUsage.h"

using namespace Ui::Usage;

namespace {

constexpr int64_t kDisk = 500'000'000'000;
constexpr int64_t kFree = 125'000'000'000;

DiskMeasure fixed(std::optional<DiskSpace> space) {
    return [space](const std::string&, std::string& error) {
        if (!space) error = "No such file or directory";
        return space;
    };
}

// The window's lines once its measurement has come back.
struct Shown {
    QString capacity, recordings, other, free;
    int used;
};
Shown open(DiskMeasure measure, int64_t recordings, const QString& screenshot = {}) {
    QVStorageWindowControl window("/srv/storage", recordings, std::make_shared<Viewer::BackgroundWork>(),
                                  nullptr, std::move(measure));
    QSignalSpy loaded(&window, &QVStorageWindowControl::valuesLoaded);
    EXPECT_TRUE(loaded.wait(10000));
    if (!screenshot.isEmpty()) QVTest::saveScreenshot(window, screenshot);
    return {window.capacity(), window.usedByRecordings(), window.usedByOS(), window.freeSpace(),
            window.usedPercentage()};
}

TEST(StorageUsageWindow, ShowsTheDisksFigures) {
    struct Case {
        const char* name;
        int64_t recordings;
        const char* recordingsLine;
        const char* otherLine;
    };
    const Case cases[] = {
        {"no recordings: the rest is all other use", 0, "   0.00 GB  (  0 %)", " 375.00 GB  ( 75 %)"},
        {"recordings take 120.5 GB", 120'500'000'000, " 120.50 GB  ( 24 %)", " 254.50 GB  ( 50 %)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Shown shown = open(fixed(DiskSpace{kDisk, kFree}), c.recordings,
                                 c.recordings ? "storage_usage_window" : QString());
        EXPECT_EQ(shown.used, 75);
        EXPECT_EQ(shown.capacity, " 500.00 GB  (100 %)");
        EXPECT_EQ(shown.free, " 125.00 GB  ( 25 %)");
        EXPECT_EQ(shown.recordings, c.recordingsLine);
        EXPECT_EQ(shown.other, c.otherLine);
    }
}

TEST(StorageUsageWindow, UnmeasurableDiskLeavesTheLinesEmpty) {
    // A failed measurement, and a file system that reports no capacity:
    // nothing to divide by, so no figures (and no crash).
    for (const auto& space : {std::optional<DiskSpace>{}, std::optional<DiskSpace>{DiskSpace{0, 0}}}) {
        const Shown shown = open(fixed(space), 1000);
        EXPECT_EQ(shown.capacity, "");
        EXPECT_EQ(shown.recordings, "");
        EXPECT_EQ(shown.other, "");
        EXPECT_EQ(shown.free, "");
        EXPECT_EQ(shown.used, 0);
    }
    EXPECT_FALSE(storageUsageLines(DiskSpace{0, 0}, 0));
}

TEST(StorageUsageWindow, MeasuresARealFolder) {
    std::string error;
    const auto space = measureDisk("/", error);
    ASSERT_TRUE(space) << error;
    EXPECT_GT(space->total, 0);
    EXPECT_LE(space->free, space->total);
    EXPECT_FALSE(measureDisk("/no/such/folder", error));
    EXPECT_FALSE(error.empty());
}

TEST(StorageUsageWindow, CountsTheMovieFilesOfTheStorageFolderAsRecordings) {
    // A recorder's storage folder: movies in folders per camera and day,
    // its catalogue beside them, a picture and a link to a movie elsewhere.
    namespace fs = std::filesystem;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();
    // Sparse files: their sizes without their bytes.
    const auto write = [](const fs::path& path, std::uintmax_t bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).put('x');
        fs::resize_file(path, bytes);
    };
    write(root / "storage" / "1" / "2026-12-18" / "time__10_00_00.mov", 10'000'000'000);
    write(root / "storage" / "1" / "2026-12-18" / "time__10_01_00.mov", 10'000'000'000);
    write(root / "storage" / "2" / "2026-12-17" / "time__23_59_00_1.mov", 4'000'000'000);
    write(root / "storage" / "qvdb" / "catalogue.db", 9'000'000);
    write(root / "storage" / "1" / "snapshot.jpg", 7'000'000);
    write(root / "elsewhere.mov", 8'000'000);
    fs::create_symlink(root / "elsewhere.mov", root / "storage" / "2" / "linked.mov");
    const std::string storage = (root / "storage").string();
    EXPECT_EQ(totalMovieBytes(storage), 24'000'000'000);
    EXPECT_EQ(totalMovieBytes((root / "missing").string()), 0);

    QVStorageWindowControl window(QString::fromStdString(storage), totalMovieBytes,
                                  std::make_shared<Viewer::BackgroundWork>(), nullptr,
                                  fixed(DiskSpace{kDisk, kFree}));
    QSignalSpy loaded(&window, &QVStorageWindowControl::valuesLoaded);
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_EQ(window.sizeOfAllNvrFiles(), 24'000'000'000);
    EXPECT_EQ(window.usedByRecordings(), "  24.00 GB  (  4 %)");
    EXPECT_EQ(window.usedByOS(), " 351.00 GB  ( 70 %)");
    EXPECT_EQ(window.locationPath(), QString::fromStdString(storage));
}

TEST(StorageUsageWindow, AnswerAfterTheWindowClosedIsDropped) {
    // The measurement ends after the window is gone: nothing touches it.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    auto background = std::make_shared<Viewer::BackgroundWork>();
    {
        QVStorageWindowControl window("/srv", 0, background, nullptr,
                                      [opened](const std::string&, std::string&) {
                                          opened.wait();
                                          return std::optional<DiskSpace>(DiskSpace{kDisk, kFree});
                                      });
    }
    // A measurement changes nothing on disk: quitting does not wait for it.
    EXPECT_EQ(background->runningJobs(), 1u);
    EXPECT_TRUE(background->unfinishedWrites().empty());
    gate->set_value();
    QSignalSpy never(QCoreApplication::instance(), &QObject::destroyed);
    never.wait(100);
    EXPECT_EQ(background->waitForWrites(std::chrono::milliseconds(0)), std::vector<std::string>{});
}

}  // namespace
