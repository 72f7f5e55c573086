// Scheduled export actions of the viewer against its embedded recorder. Two
// past UTC days of a camera are written ahead as the recorder's own movies
// (the second day in two stretches); an action made through the camera's
// action sheet exports them as daily files and monthly volumes, the scheduler's ticks driven on
// a manual timer service over the viewer manager's real clients. ffprobe
// decodes every picture of each file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "platform/core/Settings.h"
#include "platform/core/Timers.h"
#include "support/Peers.h"
#include "ui/app/QVMacViewerApp.h"
#include "support/ViewerWithRecorder.h"
#include "ui/app/RecorderMovies.h"
#include "ui/exportactions/ExportActionsSetup.h"
#include "ui/exportactions/QVActionExportSheet.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/exportactions/ExportAction.h"
#include "viewer/exportactions/ExportActionFiles.h"
#include "viewer/exportactions/QVExportActionManager.h"
#include "viewer/exportactions/QVExportActionThread.h"
#include "viewer/manager/QVManager.h"

namespace {

namespace fs = std::filesystem;
using QVLib::ParamName;

constexpr int kRecorderWaitMs = 240000;
constexpr int kFps = 10;
constexpr int kClipSeconds = 120;

class ExportActionsEndToEnd : public ViewerTesting::ViewerWithRecorder {
  protected:
    void SetUp() override {
        ViewerTesting::keepTestFoldersInMemory();
        ViewerWithRecorder::SetUp();
    }
    void TearDown() override {
        delete sheet_.data();
        actions_.reset();
        ViewerWithRecorder::TearDown();
    }

    static std::string historyText(const Viewer::QVExportAction& action) {
        std::ostringstream out;
        for (const auto& item : action.history()) out << "  " << item.message << "\n";
        return out.str();
    }

    std::unique_ptr<Platform::Settings> actionSettings_;
    std::unique_ptr<Ui::ExportActions::ExportActions> actions_;
    QPointer<Ui::ExportActions::QVActionExportSheet> sheet_;
};

TEST_F(ExportActionsEndToEnd, PastDaysAreExportedAsDailyFilesHoldingEveryRecordedPicture) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg", "ffprobe", "sqlite3");
    std::string error;
    const QVTest::H264Stream clip = ViewerTesting::encodeClip(root_, kClipSeconds, kFps, error);
    ASSERT_EQ(clip.accessUnits.size(), static_cast<std::size_t>(kClipSeconds * kFps)) << error;

    // A camera that never records itself: its recordings are those written
    // below.
    ASSERT_TRUE(startApp()) << log_->all();
    QVLib::Container* camera = ViewerTesting::addRecorderCamera(
        *app_,
        R"({"DeviceType": " IpCamera.rtsp", "Name": "Gate", "StreamUri": "rtsp://127.0.0.1:9/none",)"
        R"( "Schedule": 2})",
        kRecorderWaitMs);
    ASSERT_NE(camera, nullptr) << log_->all();
    const int cameraId = std::stoi(camera->getParam(ParamName::Id, false));
    app_.reset();

    // The day before yesterday at 10:00 UTC, yesterday at 10:00 and 14:00.
    const QVLib::Time now = QVLib::Time::now();
    const int today = now.toDayNumber();
    const int firstDay = today - 2, secondDay = today - 1;
    auto at = [](int day, int hour) {
        return QVLib::Time::fromDayNumber(day).getCFAbsoluteTime() + 3600 * hour;
    };
    const std::vector<double> stretches = {at(firstDay, 10), at(secondDay, 10), at(secondDay, 14)};
    const std::string location = ViewerTesting::storageLocation(root_);
    ASSERT_FALSE(location.empty()) << "no storage location in the catalogue";
    int samplesOfDay[2] = {0, 0};
    for (const double start : stretches) {
        const int written = ViewerTesting::writeRecorderMovies(clip, location, cameraId, start, kFps);
        ASSERT_EQ(written, kClipSeconds * kFps);
        samplesOfDay[start < at(secondDay, 0) ? 0 : 1] += written;
    }

    ASSERT_TRUE(startApp()) << log_->all();
    camera = ViewerTesting::firstCamera(*app_, kRecorderWaitMs);
    ASSERT_NE(camera, nullptr) << log_->all();
    // Every stretch listed (the recorder takes the movies in on a worker
    // after its start).
    std::vector<std::pair<double, double>> listed;
    auto allListed = [&] {
        listed.clear();
        double seconds = 0;
        for (const double start : stretches) {
            const auto spans = ViewerTesting::recordedSpans(*app_->localClient(), cameraId, start - 60,
                                                            kClipSeconds / 60 + 2);
            if (!spans) return false;
            listed.insert(listed.end(), spans->begin(), spans->end());
            seconds += ViewerTesting::coveredSeconds(*spans, start, start + kClipSeconds);
        }
        return seconds >= stretches.size() * (kClipSeconds - 2);
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (allListed()) return true;
            QTest::qWait(500);
            return false;
        },
        kRecorderWaitMs))
        << listed.size() << " stretches listed\n"
        << log_->all();

    // The program's export actions over its viewer manager, their delays on
    // a manual clock that stands at the test's start.
    auto clock = std::make_shared<QVLib::ManualClock>(now);
    auto timers = std::make_shared<Platform::ManualTimerService>(clock);
    actionSettings_ = std::make_unique<Platform::Settings>(
        QString::fromStdString((root_ / "config" / "actions.conf").string()));
    const fs::path moviesFolder = root_ / "Movies";
    actions_ = Ui::ExportActions::startExportActions(app_->manager(), *actionSettings_, timers,
                                                     QString::fromStdString(moviesFolder.string()));
    Viewer::QVExportActionThread& scheduler = actions_->thread();
    ASSERT_TRUE(scheduler.isTickArmed());

    // The action made through the camera's action sheet: daily files beside
    // the monthly volumes a new action has.
    sheet_ = actions_->openSheet(camera, app_->manager()->getClientForCamera(camera));
    ASSERT_NE(sheet_.data(), nullptr);
    sheet_->setIsDaily(true);
    sheet_->onSave();
    const Viewer::ExportActionPtr action = actions_->manager().getActionForCamera(camera);
    ASSERT_NE(action, nullptr);
    const std::string base = action->filename;
    ASSERT_FALSE(base.empty());

    // One tick a day: the first finds the oldest recording and exports its
    // day; each following one the next day, up to yesterday.
    for (const int day : {firstDay, secondDay}) {
        timers->advance(Viewer::QVExportActionThread::kTickDelay);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto& history = action->history();
                const bool failed = !history.empty() && history.back().message.rfind("Failed", 0) == 0;
                return failed || (action->lastExportedDay >= day && !scheduler.currentAction());
            },
            kRecorderWaitMs))
            << "day " << day << ": last exported " << action->lastExportedDay << "\n"
            << historyText(*action) << log_->all();
        ASSERT_EQ(action->lastExportedDay, day) << historyText(*action) << log_->all();
    }
    // Today is not complete: nothing more is exported.
    timers->advance(Viewer::QVExportActionThread::kTickDelay);
    EXPECT_EQ(scheduler.currentAction(), nullptr);
    EXPECT_TRUE(scheduler.isTickArmed());
    for (const auto& item : action->history())
        EXPECT_EQ(item.message.rfind("Failed", 0), std::string::npos) << historyText(*action);

    // Each day's file holds every picture the recorder kept of that day.
    std::vector<fs::path> dailies;
    for (const int k : {0, 1}) {
        const fs::path daily =
            Viewer::ExportActionFiles::dailyFileName(base, QVLib::Time::fromDayNumber(firstDay + k));
        dailies.push_back(daily);
        ASSERT_TRUE(fs::is_regular_file(daily)) << daily << "\n" << historyText(*action);
        EXPECT_EQ(ViewerTesting::probe(daily).frames, samplesOfDay[k]) << daily;
    }
    // The monthly volumes (on by default) hold both days together: the base
    // file, and a closed month's volumes when the days lie in another month.
    // Nothing else is left beside them: no download, no temporary file.
    const std::string stem = Viewer::ExportActionFiles::stem(base);
    int volumeFrames = 0;
    for (const fs::path& file : ViewerTesting::filesEndingWith(moviesFolder, "")) {
        if (std::find(dailies.begin(), dailies.end(), file) != dailies.end()) continue;
        const std::string name = file.string();
        const bool volume = name == base ||
                            (name.rfind(stem + "_volume_", 0) == 0 && file.extension() == ".mov") ||
                            (name.rfind(stem + "_month_", 0) == 0 && file.extension() == ".mov");
        EXPECT_TRUE(volume) << "left over: " << file;
        if (volume) volumeFrames += ViewerTesting::probe(file).frames;
    }
    EXPECT_EQ(volumeFrames, samplesOfDay[0] + samplesOfDay[1]);

    // The done days are stored: a new start goes on after yesterday.
    const auto stored = Viewer::loadExportActions(*actionSettings_);
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored.front()->lastExportedDay, secondDay);
    EXPECT_EQ(stored.front()->filename, base);
}

}  // namespace
