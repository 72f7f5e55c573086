// The export sheet and the motion search window over the viewer's embedded
// recorder, on a real X display. A GStreamer RTSP camera with a moving ball
// records its first movie; that stretch is exported through the sheet (the
// movie read back by ffprobe) and scanned for motion. Ten minutes of a box
// that moves, then stands still, written ahead as the recorder's own movies
// and taken in by the recorder at its start, are exported whole and scanned
// for the box's events, which come with their pictures. Screenshots are
// saved beside the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/H264Sample.h"
#include "QVLib/Util/Time.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/app/RecorderMovies.h"
#include "ui/app/ViewerAppFixture.h"
#include "ui/export/sheets/QVExportSheetController.h"
#include "ui/export/sheets/QVMotionSearchViewControl.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/support/Segments.h"

namespace {

namespace fs = std::filesystem;
using QVLib::ParamName;

constexpr int kStartWaitMs = 90000;
// The recorder writes a movie once a minute; the client hears of a new
// camera through its poll.
constexpr int kRecordingWaitMs = 240000;

using ViewerTesting::movies;
using ViewerTesting::Probe;
using ViewerTesting::probe;

// The prepared recording: a white box on black, 320x240 at 10 pictures a
// second with a key frame every half second (the recorder's motion search
// reads key frames). In each kCycleSeconds the box moves for kMovingSeconds
// (and jumps back to its start as the cycle begins), then stands still.
constexpr int kPreparedFps = 10;
constexpr int kPreparedMinutes = 10;
constexpr int kCycleSeconds = 14;
constexpr int kMovingSeconds = 4;

// Encodes the whole recording once (Annex B); empty on failure.
QVTest::H264Stream encodeMovingBox(const fs::path& folder, std::string& error) {
    const std::string fps = std::to_string(kPreparedFps);
    const std::string cycle = std::to_string(kCycleSeconds), moving = std::to_string(kMovingSeconds);
    const std::string x = "if(lt(mod(t," + cycle + ")," + moving + "),20+50*mod(t," + cycle + "),220)";
    return ViewerTesting::encodeClip(folder, 60 * kPreparedMinutes, kPreparedFps, error,
                                     "color=c=black:s=320x240:r=" + fps +
                                         ":d=" + std::to_string(60 * kPreparedMinutes) +
                                         "[bg];color=c=white:s=80x80:r=" + fps +
                                         "[box];[bg][box]overlay=x='" + x + "':y=80:shortest=1[out0]");
}

class ExportScreen : public ViewerTesting::ViewerAppTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a display (runs under xvfb-run)";
        // The test's folders on the memory file system: the recorder takes
        // no movie on a disk with less than 5% free, which a shared build
        // disk may well be.
        if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
        ViewerAppTest::SetUp();
        media_ = root_;
    }
    void TearDown() override {
        app_.reset();
        ViewerAppTest::TearDown();
    }

    fs::path media_;

    // Starts the application and waits for its client's session with the
    // embedded recorder.
    bool startApp() {
        app_ = makeApp();
        app_->initApp(Ui::QVMacViewerApp::Preferences::Apply);
        return QTest::qWaitFor(
            [&] {
                return app_->localClient() != nullptr &&
                       app_->localClient()->getParamValue(ParamName::IsSessionObtained) == "1";
            },
            kStartWaitMs);
    }

    // The recorder's storage location, read from its catalogue while it is
    // stopped.
    std::string storageLocation() { return ViewerTesting::storageLocation(media_); }

    // The recorded stretches the recorder lists for the camera from `from`.
    std::optional<std::vector<std::pair<double, double>>> segments(int cameraId, double from) {
        return ViewerTesting::recordedSpans(*app_->localClient(), cameraId, from);
    }

    QVLib::Container* addCamera(const std::string& json) {
        return ViewerTesting::addRecorderCamera(*app_, json, kRecordingWaitMs);
    }

    // The first recorded stretch of the camera longer than 10 s, once the
    // recorder lists it; `seen` tells what was listed.
    std::optional<std::pair<double, double>> firstSegment(int cameraId, std::string& seen) {
        struct Answer {
            bool done = false;
            std::string seen;
            std::optional<std::pair<double, double>> span;
        };
        const auto answer = std::make_shared<Answer>();
        const double now = QVLib::Time::now().getCFAbsoluteTime();
        app_->localClient()->listSegmentsWithBlock(
            cameraId, Bridge::RecordedSpan{Bridge::fromReferenceSeconds(now - 600), std::chrono::minutes{20}},
            [answer](const auto& error, const Viewer::SegmentRecord::List* list) {
                answer->done = true;
                if (error) answer->seen = *error;
                if (error || !list) return;
                for (const auto& segment : *list) {
                    answer->seen +=
                        std::to_string(segment->start()) + "-" + std::to_string(segment->end()) + " ";
                    if (!answer->span && segment->end() - segment->start() > 10)
                        answer->span = std::make_pair(segment->start(), segment->end());
                }
            });
        if (!QTest::qWaitFor([&] { return answer->done; }, 20000)) return std::nullopt;
        seen = answer->seen;
        return answer->span;
    }

    std::unique_ptr<Ui::QVMacViewerApp> app_;
};

TEST_F(ExportScreen, AMovieOfTheRecordedStretchAndAMotionScanOverIt) {
    QV_REQUIRE_PROGRAMS("curl", "ffprobe");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    const auto rtsp = QVTest::startRtspCamera();
    ASSERT_TRUE(rtsp && rtsp->port() > 0) << "the RTSP camera did not start";
    app_ = makeApp();
    app_->initApp(Ui::QVMacViewerApp::Preferences::Apply);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return app_->localClient() != nullptr &&
                   app_->localClient()->getParamValue(ParamName::IsSessionObtained) == "1";
        },
        kStartWaitMs))
        << log_->all();
    QVLib::Container* camera =
        addCamera(R"({"DeviceType": " IpCamera.rtsp", "Name": "Yard", "StreamUri": "rtsp://127.0.0.1:)" +
                  std::to_string(rtsp->port()) + R"(/h264", "Schedule": 1})");
    ASSERT_NE(camera, nullptr) << log_->all();
    const int cameraId = std::stoi(camera->getParam(ParamName::Id, false));

    // The recorder's first finished movie and the stretch it covers.
    // The recorder keeps its movies below its data folder.
    const fs::path videos = media_ / "data";
    std::optional<std::pair<double, double>> span;
    std::string seen;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            span = firstSegment(cameraId, seen);
            if (!span) QTest::qWait(2000);
            return span.has_value();
        },
        kRecordingWaitMs))
        << "segments: " << seen << "; movies: " << movies(videos).size() << "\n"
        << log_->all();
    ASSERT_FALSE(movies(videos).empty());
    const Probe recorded = probe(movies(videos).front());
    ASSERT_GT(recorded.frames, 0);

    // Export it through the sheet as the storage window opens it.
    QWidget parent;
    parent.resize(200, 100);
    parent.show();
    const fs::path exports = media_ / "Exports";  // beside the recordings
    fs::create_directories(exports);
    std::vector<QString> opened;
    Ui::Export::QVExportSheetController::Services services;
    services.moviesFolder = QString::fromStdString(exports.string());
    services.open = [&](const QString& path) {
        opened.push_back(path);
        return true;
    };
    // The client lives as long as the application.
    std::shared_ptr<Viewer::IQVStreamingClient> client(std::shared_ptr<void>(), app_->localClient());
    QPointer<Ui::Export::QVExportSheetController> sheet = Ui::Export::openExportSheet(
        &parent, client, camera,
        Bridge::RecordedSpan::ofReferenceSeconds(std::floor(span->first),
                                                 std::ceil(span->second) - std::floor(span->first)),
        services);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
    std::vector<Viewer::SavedClip> done;
    sheet->completed = [&](const Viewer::SavedClip& movie) { done.push_back(movie); };
    sheet->onExport();
    ASSERT_TRUE(sheet->exporter());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isExporting(); }, kRecordingWaitMs)) << log_->all();
    ASSERT_TRUE(sheet->isComplete()) << sheet->error().toStdString() << "\n" << log_->all();
    ASSERT_EQ(done.size(), 1U);
    QTest::qWait(200);
    QVTest::saveScreenshot(*sheet, "export-sheet-complete");
    QPushButton* play = nullptr;
    for (QPushButton* b : sheet->findChildren<QPushButton*>())
        if (b->text() == "Play File") play = b;
    ASSERT_TRUE(play && play->isVisible());
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened.front().toStdString(), done.front().path);

    // The movie holds every sample the recorder sent, and spans the stretch.
    const Probe exported = probe(done.front().path);
    EXPECT_EQ(exported.frames, done.front().numSamples);
    EXPECT_EQ(static_cast<int64_t>(exported.frames), sheet->exporter()->samplesReceived());
    EXPECT_NEAR(exported.duration, recorded.duration, 1.0);
    EXPECT_NEAR(exported.frames, recorded.frames, 30);  // the first second's whole-second start
    EXPECT_EQ(movies(exports), std::vector<fs::path>{fs::path(done.front().path)});  // nothing else left
    sheet->onCancel();

    // Motion search over the same stretch, through the recorder to its end.
    QPointer<Ui::Export::MotionSearchWindow> window =
        Ui::Export::openMotionSearchWindow(nullptr, app_->localClient()->server(), app_->localClient(),
                                           camera, span->first, span->second, *app_->timers());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
    QTest::mouseClick(window->pane()->scanButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->pane()->titleLabel()->text() == "Scan complete."; },
                                kRecordingWaitMs))
        << window->pane()->titleLabel()->text().toStdString() << "\n"
        << log_->all();
    EXPECT_EQ(window->pane()->progressBar()->value(), 1000);
    // The recorder reports an event once its motion has stopped; the test
    // camera's ball never stops, so whatever was found is checked, not
    // counted (the events' path is covered against a scripted recorder).
    const Viewer::EventRecordList& events = window->pane()->search().events();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(events.begin(), events.end(),
                               [](const auto& e) { return e->sample() && e->sample()->getWidth() > 80; });
        },
        kStartWaitMs));
    for (const auto& event : events) {
        EXPECT_GE(event->time(), span->first - 1);
        EXPECT_LE(event->time(), span->second + 1);
    }
    QTest::qWait(200);
    QVTest::saveScreenshot(*window, "motion-search-window");
    EXPECT_EQ(window->eventList()->count(), static_cast<int>(events.size()));
    window->close();
}

}  // namespace

namespace {

TEST_F(ExportScreen, TenPreparedMinutesExportWholeAndTheBoxsMotionIsFound) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg", "ffprobe", "sqlite3");
    std::string error;
    const QVTest::H264Stream stream = encodeMovingBox(media_, error);
    ASSERT_EQ(stream.accessUnits.size(), static_cast<std::size_t>(60 * kPreparedMinutes * kPreparedFps))
        << error;

    // A camera of the recorder that never records itself: its stretch is
    // the one written below.
    ASSERT_TRUE(startApp()) << log_->all();
    QVLib::Container* camera = addCamera(
        R"({"DeviceType": " IpCamera.rtsp", "Name": "Gate", "StreamUri": "rtsp://127.0.0.1:9/none",)"
        R"( "Schedule": 2})");
    ASSERT_NE(camera, nullptr) << log_->all();
    const int cameraId = std::stoi(camera->getParam(ParamName::Id, false));
    app_.reset();

    // Ten minutes that ended an hour ago, on whole minutes, as the recorder
    // names its movies; it takes them in when it starts again.
    const std::string location = storageLocation();
    ASSERT_FALSE(location.empty()) << "no storage location in the catalogue";
    const double start =
        std::floor(QVLib::Time::now().getCFAbsoluteTime() / 60) * 60 - 3600 - 60 * kPreparedMinutes;
    const double end = start + 60 * kPreparedMinutes;
    const int samples = ViewerTesting::writeRecorderMovies(stream, location, cameraId, start, kPreparedFps);
    ASSERT_EQ(samples, static_cast<int>(stream.accessUnits.size()));
    ASSERT_TRUE(startApp()) << log_->all();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            Viewer::QVMHClient* client = app_->localClient();
            camera = client && client->container()->getChildCount() > 0 ? client->container()->getChild(0)
                                                                        : nullptr;
            return camera != nullptr;
        },
        kRecordingWaitMs));
    // Every minute listed (the reindex runs on a worker after the start).
    std::vector<std::pair<double, double>> listed;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            listed = segments(cameraId, start - 60).value_or(listed);
            double covered = 0;
            for (const auto& [from, to] : listed) covered += std::min(to, end) - std::max(from, start);
            if (covered < 60 * kPreparedMinutes - 2) QTest::qWait(500);
            return covered >= 60 * kPreparedMinutes - 2;
        },
        kRecordingWaitMs))
        << listed.size() << " stretches listed\n"
        << log_->all();

    // The ten minutes exported through the sheet.
    QWidget parent;
    parent.resize(200, 100);
    parent.show();
    const fs::path exports = media_ / "Exports";
    fs::create_directories(exports);
    Ui::Export::QVExportSheetController::Services services;
    services.moviesFolder = QString::fromStdString(exports.string());
    services.open = [](const QString&) { return true; };
    std::shared_ptr<Viewer::IQVStreamingClient> client(std::shared_ptr<void>(), app_->localClient());
    QPointer<Ui::Export::QVExportSheetController> sheet = Ui::Export::openExportSheet(
        &parent, client, camera, Bridge::RecordedSpan::ofReferenceSeconds(start, end - start), services);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
    std::vector<Viewer::SavedClip> done;
    sheet->completed = [&](const Viewer::SavedClip& movie) { done.push_back(movie); };
    sheet->onExport();
    ASSERT_TRUE(sheet->exporter());
    // Progress shows on the way.
    QProgressBar* progress = sheet->findChild<QProgressBar*>();
    ASSERT_NE(progress, nullptr);
    int seenProgress = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (sheet->isExporting()) seenProgress = std::max(seenProgress, progress->value());
            return !sheet->isExporting();
        },
        kRecordingWaitMs))
        << log_->all();
    ASSERT_TRUE(sheet->isComplete()) << sheet->error().toStdString() << "\n" << log_->all();
    EXPECT_GT(seenProgress, 0);
    ASSERT_EQ(done.size(), 1U);
    QTest::qWait(200);
    QVTest::saveScreenshot(*sheet, "export-sheet-ten-minutes");
    const Probe exported = probe(done.front().path);
    EXPECT_EQ(sheet->exporter()->samplesReceived(), samples);
    EXPECT_EQ(exported.frames, samples);
    EXPECT_NEAR(exported.duration, 60.0 * kPreparedMinutes, 1.0);
    EXPECT_EQ(movies(exports), std::vector<fs::path>{fs::path(done.front().path)});
    sheet->onCancel();
    fs::remove(done.front().path);

    // The first two minutes scanned: each event of the box begins while it
    // moves, at most one to a moving stretch, and comes with its picture.
    const double scanEnd = start + 120;
    QPointer<Ui::Export::MotionSearchWindow> window = Ui::Export::openMotionSearchWindow(
        nullptr, app_->localClient()->server(), app_->localClient(), camera, start, scanEnd, *app_->timers());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
    QTest::mouseClick(window->pane()->scanButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->pane()->titleLabel()->text() == "Scan complete."; },
                                kRecordingWaitMs))
        << window->pane()->titleLabel()->text().toStdString() << "\n"
        << log_->all();
    const Viewer::EventRecordList& events = window->pane()->search().events();
    ASSERT_FALSE(events.empty()) << log_->all();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(events.begin(), events.end(),
                               [](const auto& e) { return e->sample() && e->sample()->getWidth() > 80; });
        },
        kStartWaitMs));
    std::vector<int> cycles;
    for (const auto& event : events) {
        const double offset = event->time() - start;
        const int cycle = static_cast<int>(std::floor(offset / kCycleSeconds));
        // The key frame after the box stops still differs from the one before.
        EXPECT_LE(offset - cycle * kCycleSeconds, kMovingSeconds + 0.6) << "an event at " << offset << " s";
        EXPECT_GE(offset, 0);
        cycles.push_back(cycle);
    }
    EXPECT_EQ(std::set<int>(cycles.begin(), cycles.end()).size(), cycles.size()) << "two events in one move";
    // Every move whose still time ends inside the span is found.
    EXPECT_GE(static_cast<int>(events.size()), 120 / kCycleSeconds - 1);
    QTest::qWait(200);
    QVTest::saveScreenshot(*window, "motion-search-moving-box");
    EXPECT_EQ(window->eventList()->count(), static_cast<int>(events.size()));
    window->close();
}

}  // namespace
