#include <QComboBox>
#include <QApplication>
#include <QDateTimeEdit>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "platform/core/Timers.h"
#include "ui/addcamera/FakeRecorder.h"
#include "ui/export/sheets/QVExportSheetController.h"
#include "ui/export/sheets/QVExportTimelapseControl.h"
#include "ui/export/sheets/QVMotionSearchViewControl.h"
#include "viewer/export/ExportFakes.h"

namespace {

using namespace std::chrono_literals;
using ExportTesting::Disk;
using ExportTesting::FakeStreamingClient;
using Ui::Export::QVExportSheetController;
using Ui::Export::QVExportTimelapseControl;

constexpr double kStart = 850000000.0;
constexpr int kWaitMs = 20000;

QVLib::AutoVideoSample jpeg(double time) {
    QVLib::AutoVideoSample sample =
        QVLib::VideoSample::create(nullptr, 100, QVLib::VideoSample::kJpeg, nullptr, 8, 8);
    sample->setTime(time);
    return sample;
}

// Answers the newest schedule-list request with the schedules given.
void answerSchedules(FakeStreamingClient& client, const std::vector<std::pair<int, const char*>>& schedules,
                     std::size_t request = 0) {
    QVLib::AutoContainer list = QVLib::Container::create();
    for (const auto& [id, name] : schedules) {
        QVLib::Container* child = list->createChild();
        child->setParamInt(QVLib::ParamName::Id, id);
        child->setParam(QVLib::ParamName::Name, name);
    }
    Bridge::RecorderReply reply;
    reply.list = list.get();
    client.timezoneRequests.at(request)(reply);
}

TEST(ExportTimelapseControlTest, ChoicesFollowTheNumbersBothWays) {
    QVExportTimelapseControl control(nullptr, nullptr);
    EXPECT_FALSE(control.isTimelapse());
    EXPECT_EQ(control.timelapseInSeconds(), 0);
    EXPECT_EQ(control.framerate(), 25);
    control.setIsTimelapse(true);
    EXPECT_EQ(control.timelapseInSeconds(), 10);  // one frame every 10 s by default

    control.setTimelapseInSeconds(90);
    EXPECT_EQ(control.timelapseUnits(), 1);
    EXPECT_EQ(control.timelapseFrequency(), 0);
    EXPECT_EQ(control.timelapseInSeconds(), 60);
    control.setTimelapseInSeconds(7200);
    EXPECT_EQ(control.timelapseInSeconds(), 7200);
    EXPECT_EQ(control.timelapseUnits(), 2);
    // 0 switches the time-lapse off and keeps the choice for next time.
    control.setTimelapseInSeconds(0);
    EXPECT_FALSE(control.isTimelapse());
    EXPECT_EQ(control.timelapseUnits(), 2);
    EXPECT_EQ(control.timelapseFrequency(), 1);
    control.setIsTimelapse(true);
    EXPECT_EQ(control.timelapseInSeconds(), 7200);

    control.setFramerate(5);
    EXPECT_EQ(control.framerate(), 5);
    control.setFramerate(12);  // not offered: the choice stays
    EXPECT_EQ(control.framerate(), 5);
    EXPECT_FALSE(control.timezonesShown());
    EXPECT_EQ(control.tz(), 0);
}

TEST(ExportTimelapseControlTest, SchedulesShowWhenTheListArrives) {
    FakeStreamingClient first;
    first.hasTimezones = true;
    QVExportTimelapseControl control(nullptr, &first);
    control.setTz(12);  // before the list: applied once it comes
    EXPECT_FALSE(control.timezonesShown());
    EXPECT_EQ(control.tz(), 0);

    // A second client: the first one's answer, when it comes, is dropped.
    FakeStreamingClient second;
    second.hasTimezones = true;
    control.setCamera(nullptr, &second);
    answerSchedules(first, {{99, "Old"}});
    EXPECT_FALSE(control.timezonesShown());
    answerSchedules(second, {{11, "Weekdays"}, {12, "Nights"}});
    EXPECT_TRUE(control.timezonesShown());
    EXPECT_EQ(control.timezoneControl()->count(), 2);
    EXPECT_EQ(control.timezoneControl()->itemText(1), "Nights");
    EXPECT_EQ(control.tz(), 12);
    control.setTz(77);  // no longer listed: the choice stays
    EXPECT_EQ(control.tz(), 12);

    // A failed answer leaves the choice hidden.
    FakeStreamingClient failing;
    failing.hasTimezones = true;
    control.setCamera(nullptr, &failing);
    Bridge::RecorderReply error;
    error.error = "Invalid response";
    failing.timezoneRequests.front()(error);
    EXPECT_FALSE(control.timezonesShown());
    EXPECT_EQ(control.tz(), 0);
}

class ExportSheetTest : public ::testing::Test {
  protected:
    ExportSheetTest() {
        camera->setParamInt(QVLib::ParamName::Id, 3);
        client->hasTimezones = true;
    }
    QVExportSheetController* open(double duration = 600.4) {
        QVExportSheetController::Services services;
        services.moviesFolder = "/movies";
        services.writers = ExportTesting::scriptedWriters(disk);
        services.background = background;
        services.open = [this](const QString& path) {
            opened.push_back(path);
            return true;
        };
        sheet =
            Ui::Export::openExportSheet(&window, client, camera.get(),
                                        Bridge::RecordedSpan::ofReferenceSeconds(kStart, duration), services);
        sheet->completed = [this](const Viewer::SavedClip& movie) { movies.push_back(movie); };
        return sheet;
    }
    QPushButton* button(const QString& text) {
        for (QPushButton* b : sheet->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    QString status() { return sheet->findChild<QLabel*>("error")->text(); }

    QWidget window;
    std::shared_ptr<FakeStreamingClient> client = std::make_shared<FakeStreamingClient>();
    std::shared_ptr<Disk> disk = std::make_shared<Disk>();
    std::shared_ptr<Viewer::BackgroundWork> background = std::make_shared<Viewer::BackgroundWork>();
    QVLib::AutoContainer camera = QVLib::Container::create();
    QPointer<QVExportSheetController> sheet;
    std::vector<QString> opened;
    std::vector<Viewer::SavedClip> movies;
};

TEST_F(ExportSheetTest, ExportsTheSpanWithProgressThenOffersTheFile) {
    open();
    EXPECT_EQ(sheet->duration(), std::chrono::seconds{600});
    EXPECT_EQ(sheet->endDate() - sheet->date(), std::chrono::seconds{600});
    answerSchedules(*client, {{11, "Weekdays"}});
    sheet->timelapseControl()->setTimelapseInSeconds(10);
    sheet->timelapseControl()->setFramerate(30);
    EXPECT_FALSE(button("Play File")->isVisible());

    QTest::mouseClick(button("Export"), Qt::LeftButton);
    EXPECT_TRUE(sheet->isExporting());
    EXPECT_EQ(status(), "Export started...");
    // The movie is written on the viewer's background work, which quitting waits for.
    EXPECT_EQ(background->unfinishedWrites(), std::vector<std::string>{"Exporting a movie to /movies"});
    EXPECT_FALSE(button("Export")->isEnabled());
    ASSERT_EQ(client->playbacks.size(), 1U);
    const FakeStreamingClient::Playback& p = client->playbacks.front();
    EXPECT_EQ(p.cameraId, 3);
    EXPECT_DOUBLE_EQ(p.startTime, kStart);
    EXPECT_DOUBLE_EQ(p.duration, 600);
    EXPECT_DOUBLE_EQ(p.speed, 48.0);
    EXPECT_EQ(p.timelapse, 10);
    EXPECT_EQ(p.timezone, 11);

    const auto receiver = client->receiver();
    receiver->nvrSample(jpeg(kStart).get());
    receiver->nvrSample(jpeg(kStart + 300).get());
    EXPECT_EQ(sheet->progress(), 500);
    EXPECT_EQ(sheet->findChild<QProgressBar*>("progress")->value(), 500);
    // Past the requested end the progress passes 1000 until completion.
    receiver->nvrSample(jpeg(kStart + 630).get());
    EXPECT_EQ(sheet->progress(), 1050);
    receiver->nvrReachedEOSWithError(0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return sheet->isComplete(); }, kWaitMs));
    EXPECT_EQ(sheet->progress(), 1000);
    EXPECT_FALSE(sheet->isExporting());
    EXPECT_EQ(status(), "Export Complete");
    ASSERT_EQ(movies.size(), 1U);
    {
        std::lock_guard<std::mutex> lock(disk->mutex);
        EXPECT_EQ(disk->forcedFps, 30);
        EXPECT_EQ(disk->times.size(), 3U);
    }
    ASSERT_TRUE(button("Play File")->isVisible());
    ASSERT_TRUE(button("Show File Location")->isVisible());
    QTest::mouseClick(button("Play File"), Qt::LeftButton);
    QTest::mouseClick(button("Show File Location"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2U);
    EXPECT_EQ(opened[0].toStdString(), movies.front().path);
    EXPECT_EQ(opened[1], "/movies");
    EXPECT_EQ(background->waitForWrites(std::chrono::milliseconds(kWaitMs)), std::vector<std::string>{});
}

// A movie that reached the largest size is complete and offered like any,
// and the status line says where it ends.
TEST_F(ExportSheetTest, AMovieEndedAtTheLargestSizeIsOfferedAndSaysWhereItEnds) {
    disk->fullAt = 2;
    open();
    sheet->onExport();
    for (int k = 0; k < 4; ++k) client->receiver()->nvrSample(jpeg(kStart + k).get());
    ASSERT_TRUE(QTest::qWaitFor([this] { return sheet->isComplete(); }, kWaitMs));
    EXPECT_FALSE(sheet->isExporting());
    EXPECT_TRUE(client->playbacks.front().stopped);
    EXPECT_EQ(status(), "Export Complete: " + Viewer::QVVideoExporter::movieFullMessage(kStart + 1));
    ASSERT_EQ(movies.size(), 1U);
    EXPECT_EQ(movies.front().numSamples, 2);
    EXPECT_TRUE(button("Play File")->isVisible());
}

TEST_F(ExportSheetTest, FailuresShowInTheStatusLineAndNothingIsDone) {
    struct Case {
        const char* name;
        int startResult;
        int addResult;
        const char* status;
    };
    const Case cases[] = {
        {"disk full", 0, ENOSPC, "Export Failed: The disk is full: the movie was not saved."},
        {"unknown camera", -1, 0, "Export Failed: the recorder could not play this camera's recordings."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client = std::make_shared<FakeStreamingClient>();
        client->startResult = c.startResult;
        disk = std::make_shared<Disk>();
        disk->addResult = c.addResult;
        movies.clear();
        open();
        sheet->onExport();
        if (c.startResult == 0) {
            client->receiver()->nvrSample(jpeg(kStart).get());
            ASSERT_TRUE(QTest::qWaitFor([this] { return !sheet->isExporting(); }, kWaitMs));
        }
        EXPECT_FALSE(sheet->isExporting());
        EXPECT_FALSE(sheet->isComplete());
        EXPECT_EQ(status(), c.status);
        EXPECT_FALSE(button("Play File")->isVisible());
        EXPECT_TRUE(button("Export")->isEnabled());  // may be tried again
        EXPECT_TRUE(movies.empty());
        sheet->onCancel();
        ASSERT_TRUE(QTest::qWaitFor([this] { return sheet.isNull(); }, kWaitMs));
    }
}

TEST_F(ExportSheetTest, CancelStopsThePlaybackAndClosesTheSheet) {
    open();
    sheet->onExport();
    client->receiver()->nvrSample(jpeg(kStart).get());
    QTest::mouseClick(button("Cancel"), Qt::LeftButton);
    EXPECT_TRUE(client->playbacks.front().stopped);
    ASSERT_TRUE(QTest::qWaitFor([this] { return sheet.isNull(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            std::lock_guard<std::mutex> lock(disk->mutex);
            return disk->destroyed;
        },
        kWaitMs));
    std::lock_guard<std::mutex> lock(disk->mutex);
    EXPECT_FALSE(disk->finished);
    EXPECT_TRUE(movies.empty());
}

TEST_F(ExportSheetTest, EndBeforeStartIsSentAsComputed) {
    open();
    sheet->setEndDate(Bridge::fromReferenceSeconds(kStart - 30));
    sheet->onExport();
    ASSERT_EQ(client->playbacks.size(), 1U);
    EXPECT_DOUBLE_EQ(client->playbacks.front().duration, -30);
    // The exporter's own span is a second.
    EXPECT_DOUBLE_EQ(sheet->exporter()->endTime(), kStart + 1);
}

std::string jpegBytes() {
    std::ifstream in(std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MotionSearchWindowTest, ScanListsTheEventsWithTheirPicturesAndClosingDeletesTheSearch) {
    auto clock = std::make_shared<QVLib::ManualClock>(QVLib::Time::fromCFAbsoluteTime(kStart));
    Platform::ManualTimerService timers{clock};
    QVTest::FakeRecorder recorder;
    recorder.table[230] = {R"({"success":"1","id":"4"})"};
    recorder.table[231] = {
        R"({"first":"2026-12-16T10:00:00.000Z","last":"2026-12-16T11:00:00.000Z","current":"2026-12-16T10:30:00.000Z","completed":"false","eventCount":"2","events":[{"id":"1","type":"3000","time":"2026-12-16T10:05:00.000Z"},{"id":"2","type":"3000","time":"2026-12-16T10:20:00.000Z"}]})"};
    recorder.table[232] = {jpegBytes(), std::nullopt, 200, "image/jpeg"};
    recorder.table[233] = {R"({"success":"1"})"};
    QVLib::AutoContainer camera = QVLib::Container::create();
    camera->setParamInt(QVLib::ParamName::Id, 7);

    QPointer<Ui::Export::MotionSearchWindow> window = Ui::Export::openMotionSearchWindow(
        nullptr, &recorder, nullptr, camera.get(), kStart - 3600, kStart, timers);
    Ui::Export::QVMotionSearchViewControl* pane = window->pane();
    EXPECT_EQ(pane->titleLabel()->text(), "Scan Recorded Video for Motion");
    EXPECT_FALSE(pane->scheduleControl()->isVisible());  // no schedule list from this client
    QTest::mouseClick(pane->scanButton(), Qt::LeftButton);
    EXPECT_EQ(pane->scanButton()->text(), "Stop Scanning");
    ASSERT_EQ(recorder.sentWith(230).size(), 1U);
    EXPECT_EQ(recorder.sentWith(230).front()->field("start"),
              QVLib::Time::fromCFAbsoluteTime(kStart - 3600).to3339Z());
    recorder.answer();
    timers.advance(1s);
    recorder.answer();  // the poll
    EXPECT_EQ(pane->progressBar()->value(), 500);
    EXPECT_TRUE(pane->titleLabel()->text().startsWith("Scanning: "));
    ASSERT_EQ(window->eventList()->count(), 2);
    recorder.answer();  // the pictures
    EXPECT_EQ(window->eventList()->count(), 2);
    EXPECT_FALSE(window->eventList()->item(1)->icon().isNull());
    EXPECT_TRUE(window->eventList()->item(0)->text().startsWith("Motion Detected"));

    window->close();
    ASSERT_EQ(recorder.sentWith(233).size(), 1U);
    EXPECT_TRUE(recorder.sentWith(233).front()->urlEndsWith("/qvnvr/analytics/search/4"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, kWaitMs));
}

}  // namespace

namespace {

// The pickers as a user reaches them: click the field, Tab to the minutes
// (year, month, day, hour, minutes), type two digits.
void typeMinutes(QDateTimeEdit* picker, const char* minutes) {
    picker->setFocus();
    picker->setCurrentSectionIndex(0);
    for (int i = 0; i < 4; ++i) QTest::keyClick(picker, Qt::Key_Tab);
    QTest::keyClicks(picker, minutes);
}

TEST_F(ExportSheetTest, TheOpenersSpanIsTheDefaultAndTypedTimesTakeInBothPickers) {
    open(3600);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    auto* start = sheet->findChild<QDateTimeEdit*>("datePicker");
    auto* end = sheet->findChild<QDateTimeEdit*>("endtimePicker");
    // 850000000 is 2027-12-08 23:06:40 UTC (the tests run in UTC).
    EXPECT_EQ(start->text(), "2027-12-08 23:06:40");
    EXPECT_EQ(end->text(), "2027-12-09 00:06:40");

    typeMinutes(start, "45");
    typeMinutes(end, "30");
    EXPECT_EQ(start->text(), "2027-12-08 23:45:40");
    EXPECT_EQ(end->text(), "2027-12-09 00:30:40");
    QTest::mouseClick(button("Export"), Qt::LeftButton);
    ASSERT_EQ(client->playbacks.size(), 1U);
    EXPECT_DOUBLE_EQ(client->playbacks.front().startTime, kStart + 39 * 60);
    EXPECT_DOUBLE_EQ(client->playbacks.front().duration, 45 * 60);
    sheet->onCancel();
}

}  // namespace
