#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <filesystem>

#include "QVLib/Util/Clock.h"
#include "media/Export/QVQTFileWriter.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"
#include "platform/core/Settings.h"
#include "platform/core/Timers.h"
#include "support/Peers.h"
#include "viewer/exportactions/ExportActionFiles.h"
#include "viewer/exportactions/QVExportActionManager.h"
#include "viewer/context/work/BackgroundWork.h"
#include "viewer/exportactions/QVExportActionThread.h"
#include "viewer/exportactions/SchedulerFakes.h"

namespace {

namespace fs = std::filesystem;
using ExportActionTesting::FakeModel;
using Viewer::QVExportAction;
using Viewer::QVExportActionThread;

constexpr int kWaitMs = 20000;
const std::vector<std::string> kJpegs = {"jpeg/testsrc_320x240_420.jpg"};

double threadUtc(const char* day, int secondsIntoDay = 0) {
    return QVLib::Time::fromDayString(day).getCFAbsoluteTime() + secondsIntoDay;
}
int dayNumber(const char* day) {
    return QVLib::Time::fromDayString(day).toDayNumber();
}

size_t picturesIn(const fs::path& path) {
    const std::vector<uint8_t> bytes = QVTest::readBytes(path);
    std::vector<QVLib::QuickTime::QtSampleEntry> entries;
    QVLib::MediaTypePtr type;
    QVLib::QuickTime::QtFileFormat format;
    if (format.readFile(bytes.data(), bytes.size(), entries, type) != 0) return 0;
    return static_cast<size_t>(
        std::count_if(entries.begin(), entries.end(), [](auto& e) { return !e.isAudio; }));
}

bool hasMessage(const QVExportAction& action, const std::string& prefix) {
    for (const auto& item : action.history())
        if (item.message.rfind(prefix, 0) == 0) return true;
    return false;
}

class ExportActionThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = QVTest::makeTempDir("exportthread");
        ASSERT_FALSE(folder.empty());
        // Today is 2026-01-12, 10:00 UTC.
        clock->setWall(QVLib::Time::fromCFAbsoluteTime(threadUtc("20260112", 36000)));
        settingsPath = QString::fromStdString((folder / "viewer.conf").string());
        settings = std::make_unique<Platform::Settings>(settingsPath);
        makeScheduler();
    }
    void TearDown() override {
        manager.reset();
        thread.reset();
        fs::remove_all(folder);
    }

    void makeScheduler() {
        manager.reset();
        thread = std::make_shared<QVExportActionThread>(timers, *settings);
        thread->setBackgroundWork(background);
        manager =
            std::make_unique<Viewer::QVExportActionManager>(*thread, model, (folder / "movies").string());
        thread->loadWithManager(&model, *manager);
        thread->start();
    }

    Viewer::ExportActionPtr addAction(int lastExportedDay, bool daily = true, bool monthly = true) {
        auto action = std::make_shared<QVExportAction>();
        action->cameraUuid = "cam-uuid";
        action->filename = (folder / "out" / "3.mov").string();
        action->lastExportedDay = lastExportedDay;
        action->isDaily = daily;
        action->isMonthly = monthly;
        manager->addAction(action);
        return action;
    }

    void tick() { timers->advance(QVExportActionThread::kTickDelay); }

    // Waits for the next playback the scheduler starts.
    bool waitForPlayback(size_t count) {
        return QTest::qWaitFor([&] { return model.client->playbacks.size() >= count; }, kWaitMs);
    }
    // Plays `count` pictures a second apart from `start`, then the end.
    void play(double start, size_t count, int eosError = 0) {
        auto receiver = model.client->receiver();
        ASSERT_TRUE(receiver);
        for (const auto& s : QVTest::jpegSamples(kJpegs, count, start, 1.0)) receiver->nvrSample(s.get());
        receiver->nvrReachedEOSWithError(eosError);
    }
    bool waitIdle() {
        return QTest::qWaitFor([&] { return !thread->currentAction() && thread->isTickArmed(); }, kWaitMs);
    }
    int storedLastExportedDay() {
        Platform::Settings reread(settingsPath);
        auto loaded = Viewer::loadExportActions(reread);
        return loaded.empty() ? -1 : loaded.front()->lastExportedDay;
    }
    fs::path out(const std::string& name) const { return folder / "out" / name; }

    fs::path folder;
    QString settingsPath;
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    std::unique_ptr<Platform::Settings> settings;
    FakeModel model;
    std::shared_ptr<QVExportActionThread> thread;
    std::shared_ptr<Viewer::BackgroundWork> background = std::make_shared<Viewer::BackgroundWork>();
    std::unique_ptr<Viewer::QVExportActionManager> manager;
};

TEST_F(ExportActionThreadTest, ANewActionStartsAtTheOldestRecordingAndExportsOnlyCompleteDays) {
    auto action = addAction(0);
    tick();
    ASSERT_EQ(model.client->oldestRequests.size(), 1u);
    model.client->answerOldest(threadUtc("20260110", 50000));
    ASSERT_TRUE(waitForPlayback(1));
    // The download is written on the viewer's background work, which quitting waits for.
    EXPECT_EQ(background->unfinishedWrites().size(), 1u);
    EXPECT_EQ(model.client->playbacks[0].cameraId, 3);
    EXPECT_DOUBLE_EQ(model.client->playbacks[0].startTime, threadUtc("20260110"));
    EXPECT_DOUBLE_EQ(model.client->playbacks[0].duration, 86400);
    play(threadUtc("20260110", 50000), 4);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(action->lastExportedDay, dayNumber("20260110"));
    EXPECT_EQ(storedLastExportedDay(), dayNumber("20260110"));
    EXPECT_EQ(picturesIn(out("3_day_20260110.mov")), 4u);
    EXPECT_EQ(picturesIn(out("3.mov")), 4u);
    EXPECT_TRUE(hasMessage(*action, "Started download from "));
    EXPECT_TRUE(hasMessage(*action, "Downloaded video from "));
    EXPECT_TRUE(hasMessage(*action, "Saved 4 images to " + out("3.mov").string()));
    EXPECT_EQ(background->waitForWrites(std::chrono::milliseconds(20000)), std::vector<std::string>{});

    // 2026-01-11 has no recording: it counts as done, with no file.
    tick();
    ASSERT_TRUE(waitForPlayback(2));
    EXPECT_DOUBLE_EQ(model.client->playbacks[1].startTime, threadUtc("20260111"));
    play(0, 0);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(action->lastExportedDay, dayNumber("20260111"));
    EXPECT_EQ(action->history().back().message, QVExportActionThread::kNoVideoText);
    EXPECT_FALSE(fs::exists(out("3_day_20260111.mov")));

    // Today's day is not complete: nothing more runs.
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(model.client->playbacks.size(), 2u);
    // Once the next UTC day has begun, 2026-01-12 is exported.
    clock->setWall(QVLib::Time::fromCFAbsoluteTime(threadUtc("20260113", 60)));
    tick();
    ASSERT_TRUE(waitForPlayback(3));
    EXPECT_DOUBLE_EQ(model.client->playbacks[2].startTime, threadUtc("20260112"));
    play(threadUtc("20260112", 100), 2);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(picturesIn(out("3.mov")), 6u);
    EXPECT_EQ(storedLastExportedDay(), dayNumber("20260112"));
}

TEST_F(ExportActionThreadTest, AFailedWriteRepeatsTheDayLaterAndLeavesNoFileUnderItsName) {
    auto action = addAction(dayNumber("20260109"), false, true);
    fs::create_directories(out("3.mov.writing"));  // the volume's temporary name is taken
    tick();
    ASSERT_TRUE(waitForPlayback(1));
    play(threadUtc("20260110", 3600), 3);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(action->lastExportedDay, dayNumber("20260109"));
    EXPECT_EQ(storedLastExportedDay(), dayNumber("20260109"));
    EXPECT_FALSE(fs::exists(out("3.mov")));
    EXPECT_EQ(action->history().back().message, "Failed to save video to " + out("3.mov").string());

    // Not in the next ticks...
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(model.client->playbacks.size(), 1u);
    // ...but once the retry delay has passed, the same day again.
    fs::remove(out("3.mov.writing"));
    timers->advance(QVExportActionThread::kRetryDelay);
    ASSERT_TRUE(waitForPlayback(2));
    EXPECT_DOUBLE_EQ(model.client->playbacks[1].startTime, threadUtc("20260110"));
    play(threadUtc("20260110", 3600), 3);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(picturesIn(out("3.mov")), 3u);
    EXPECT_EQ(storedLastExportedDay(), dayNumber("20260110"));
}

TEST_F(ExportActionThreadTest, AKilledRunRepeatsItsDayAtTheNextStart) {
    addAction(dayNumber("20260109"));
    tick();
    ASSERT_TRUE(waitForPlayback(1));
    auto receiver = model.client->receiver();
    for (const auto& s : QVTest::jpegSamples(kJpegs, 3, threadUtc("20260110", 3600), 1.0))
        receiver->nvrSample(s.get());
    // The program ends in the middle of the download.
    thread.reset();
    manager.reset();
    EXPECT_EQ(storedLastExportedDay(), dayNumber("20260109"));
    EXPECT_FALSE(fs::exists(out("3.mov")));
    EXPECT_FALSE(fs::exists(out("3_day_20260110.mov")));

    makeScheduler();
    ASSERT_EQ(thread->actions().size(), 1u);
    tick();
    ASSERT_TRUE(waitForPlayback(2));
    EXPECT_DOUBLE_EQ(model.client->playbacks[1].startTime, threadUtc("20260110"));
    play(threadUtc("20260110", 3600), 3);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(picturesIn(out("3_day_20260110.mov")), 3u);
    EXPECT_EQ(storedLastExportedDay(), dayNumber("20260110"));
}

// The recorder client ends every recorded span as its stream's loss (-1):
// the day is written and counted all the same, as the export sheet does.
TEST_F(ExportActionThreadTest, ASpanEndedAsTheRecorderClientEndsItCountsTheDay) {
    auto action = addAction(dayNumber("20260109"));
    tick();
    ASSERT_TRUE(waitForPlayback(1));
    play(threadUtc("20260110", 3600), 2, -1);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(action->lastExportedDay, dayNumber("20260110"));
    EXPECT_EQ(picturesIn(out("3_day_20260110.mov")), 2u);
}

TEST_F(ExportActionThreadTest, AnActionThatCannotReachItsCameraFailsInItsHistoryWithoutATightLoop) {
    struct Case {
        const char* name;
        std::string uuid;
        bool hasClient, online;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"camera gone", "gone-uuid", true, true, QVExportActionThread::kCameraMissingText},
        {"recorder gone", "cam-uuid", false, true, QVExportActionThread::kNoRecorderText},
        {"recorder offline", "cam-uuid", true, false, QVExportActionThread::kOfflineText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.hasClient = c.hasClient;
        model.online = c.online;
        auto action = addAction(dayNumber("20260109"));
        action->cameraUuid = c.uuid;
        // Ten minutes of ticks, then the retry delay twice over.
        for (int i = 0; i < 10; ++i) tick();
        timers->advance(2 * QVExportActionThread::kRetryDelay);
        EXPECT_TRUE(model.client->playbacks.empty());
        EXPECT_TRUE(model.client->oldestRequests.empty());
        ASSERT_EQ(action->history().size(), 1u);
        EXPECT_EQ(action->history()[0].message, c.text);
        // Still in the schedule: it runs once its camera is back.
        EXPECT_EQ(thread->actions().size(), 1u);
        manager->removeAction(action);
    }
    model.hasClient = true;
    model.online = true;
    auto action = addAction(dayNumber("20260109"));
    action->cameraUuid = "gone-uuid";
    tick();
    model.addCamera("gone-uuid", 4, "Back door");
    tick();
    EXPECT_TRUE(model.client->playbacks.empty());  // waiting out the delay
    timers->advance(QVExportActionThread::kRetryDelay);
    ASSERT_TRUE(waitForPlayback(1));
    EXPECT_EQ(model.client->playbacks[0].cameraId, 4);
}

TEST_F(ExportActionThreadTest, AResumedTimeLapseStartsBehindTheNewestVolume) {
    // The volume already holds 2026-01-11 up to 12:00:00.
    fs::create_directories(out(""));
    QVLib::QVQTFileWriter writer;
    for (const auto& s : QVTest::jpegSamples(kJpegs, 3, threadUtc("20260111", 43200 - 20), 10.0))
        writer.addSample(s);
    ASSERT_EQ(writer.writeToFile(out("3.mov")), 0);
    auto action = addAction(dayNumber("20260110"), false, true);
    action->timelapse = std::chrono::seconds{10};
    action->framerate = 25;
    tick();
    ASSERT_TRUE(waitForPlayback(1));
    EXPECT_DOUBLE_EQ(model.client->playbacks[0].startTime, threadUtc("20260111", 43210));
    EXPECT_DOUBLE_EQ(model.client->playbacks[0].duration, 43190);
    EXPECT_EQ(model.client->playbacks[0].timelapse, 10);
    play(threadUtc("20260111", 43210), 2);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(picturesIn(out("3.mov")), 5u);
    EXPECT_EQ(action->lastExportedDay, dayNumber("20260111"));
}

TEST_F(ExportActionThreadTest, ARemovedRunningActionFinishesItsDownloadButWritesNothing) {
    auto action = addAction(dayNumber("20260109"));
    tick();
    ASSERT_TRUE(waitForPlayback(1));
    manager->removeAction(action);
    EXPECT_TRUE(Viewer::loadExportActions(Platform::Settings(settingsPath)).empty());
    play(threadUtc("20260110", 3600), 2);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(action->lastExportedDay, dayNumber("20260109"));
    EXPECT_FALSE(fs::exists(out("3.mov")));
    EXPECT_FALSE(fs::exists(out("3_day_20260110.mov")));
    // Nor is a stray movie of the exporter left in the folder.
    EXPECT_TRUE(fs::is_empty(out("")));
}

TEST_F(ExportActionThreadTest, ManagerFindsActionsByCameraAndNamesTheirDefaultFiles) {
    EXPECT_EQ(manager->getCameraIndex(model.findCamera("cam-uuid")), -1);
    EXPECT_EQ(manager->getCamera(-1), nullptr);
    EXPECT_EQ(manager->getActionForCamera(nullptr), nullptr);
    auto gone = std::make_shared<QVExportAction>();
    gone->cameraUuid = "gone-uuid";
    manager->addAction(gone);
    auto action = addAction(0);
    QVLib::Container* camera = model.findCamera("cam-uuid");
    EXPECT_EQ(manager->getCameraIndex(camera), 1);
    EXPECT_EQ(manager->getActionForCamera(camera), action);
    EXPECT_EQ(manager->getCamera(0), nullptr);
    EXPECT_EQ(manager->getCamera(1), camera);
    EXPECT_EQ(manager->getCamera(2), nullptr);
    const auto names = manager->listCameraNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].name, "Front door");
    EXPECT_EQ(names[0].actionIndex, 1);

    const std::string expected = (folder / "movies" / "Export" / "Action" / "cam-uuid" / "3.mov").string();
    EXPECT_EQ(manager->getDefaultFileName(camera), expected);
    EXPECT_TRUE(fs::is_directory(folder / "movies" / "Export" / "Action" / "cam-uuid"));
    // A recorder's UUID never leads the file out of the default folder.
    QVLib::Container* odd = model.addCamera("../../etc", 5, "Odd");
    EXPECT_EQ(manager->getDefaultFileName(odd),
              (folder / "movies" / "Export" / "Action" / "_.._.._etc" / "5.mov").string());

    // Removing through the manager reaches the schedule and the store.
    manager->removeAction(gone);
    EXPECT_EQ(thread->actions().size(), 1u);
    EXPECT_EQ(Viewer::loadExportActions(Platform::Settings(settingsPath)).size(), 1u);
}

// Three days exported by the scheduler, one without recordings: ffprobe
// decodes every file, each daily file holds its day's pictures and the
// monthly volume the sum of them.
TEST_F(ExportActionThreadTest, ExportActionPeerFilesPlayAndTheirFramesAddUp) {
    QV_REQUIRE_PROGRAMS("ffprobe");
    addAction(dayNumber("20260108"));
    const std::vector<std::pair<const char*, size_t>> days = {
        {"20260109", 12}, {"20260110", 0}, {"20260111", 7}};
    for (size_t i = 0; i < days.size(); ++i) {
        tick();
        ASSERT_TRUE(waitForPlayback(i + 1));
        play(threadUtc(days[i].first, 7200), days[i].second);
        ASSERT_TRUE(waitIdle());
    }
    auto frames = [](const fs::path& file) {
        const QVTest::ProbeResult probe = QVTest::probe(file);
        for (const auto& stream : probe.streams)
            if (stream.count("codec_type") && stream.at("codec_type") == "video" &&
                stream.count("nb_read_frames"))
                return std::stoi(stream.at("nb_read_frames"));
        return -1;
    };
    EXPECT_EQ(frames(out("3_day_20260109.mov")), 12);
    EXPECT_FALSE(fs::exists(out("3_day_20260110.mov")));
    EXPECT_EQ(frames(out("3_day_20260111.mov")), 7);
    EXPECT_EQ(frames(out("3.mov")), 19);
    EXPECT_EQ(storedLastExportedDay(), dayNumber("20260111"));
}

}  // namespace
