// The export sheet and the motion search window over the viewer's embedded
// recorder, on a real X display: a GStreamer RTSP camera with a moving ball
// records its first movie; that stretch is exported through the sheet (the
// movie read back by ffprobe) and scanned for motion, whose events come with
// their pictures. Screenshots are saved beside the build folder.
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
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Time.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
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

struct Probe {
    double duration = -1;
    int frames = -1;
};

// The first video stream's duration and decoded frame count.
Probe probe(const fs::path& movie) {
    const QVTest::ProgramResult r = QVTest::runProgram(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "format=duration:stream=nb_read_frames", "-of", "default=noprint_wrappers=1", movie.string()});
    const std::string& out = r.out;
    Probe p;
    if (r.exitCode != 0) return p;
    for (const std::string key : {"duration=", "nb_read_frames="}) {
        const std::size_t at = out.find(key);
        if (at == std::string::npos) continue;
        const double value = std::atof(out.c_str() + at + key.size());
        if (key == "duration=")
            p.duration = value;
        else
            p.frames = static_cast<int>(value);
    }
    return p;
}

std::vector<fs::path> movies(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".mov") out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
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

    QVLib::Container* addCamera(const std::string& json) {
        const std::string token = app_->serviceThread().localAccessToken();
        const int port = Ui::LocalRecorder::portFromToken(token);
        const QVTest::ProgramResult reply =
            QVTest::runProgram({"curl", "-s", "--max-time", "20", "-u", "admin:" + token, "-X", "POST", "-d",
                                json, "http://127.0.0.1:" + std::to_string(port) + "/qvnvr/devices"});
        EXPECT_NE(reply.out.find("\"success\": \"true\""), std::string::npos) << reply.out;
        QVLib::Container* camera = nullptr;
        [[maybe_unused]] const bool listed = QTest::qWaitFor(
            [&] {
                Viewer::QVMHClient* client = app_->localClient();
                if (client && client->container()->getChildCount() > 0)
                    camera = client->container()->getChild(0);
                return camera != nullptr;
            },
            kRecordingWaitMs);
        return camera;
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
            cameraId, now - 600, 20, [answer](const auto& error, const Viewer::SegmentRecord::List* list) {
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
    QPointer<Ui::Export::QVExportSheetController> sheet =
        Ui::Export::openExportSheet(&parent, client, camera, std::floor(span->first),
                                    std::ceil(span->second) - std::floor(span->first), services);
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
