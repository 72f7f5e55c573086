// The program's window as qvviewer builds it, with its embedded recorder, on
// a real X display: a GStreamer RTSP camera with a moving ball is added to
// the recorder with motion detection on; its motion event reaches the events
// sidebar with the recorder's picture, and playing it shows recorded video
// in a tile. A second test quits and starts again on the same settings: the
// added tab, the camera's tile and the window come back as they were.
// Screenshots are saved beside the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QJsonDocument>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "platform/core/Settings.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "ViewerAppFixture.h"
#include "ui/app/DocumentWiring.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/events/QVEventsSideBarController.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/control/QVTileParts.h"
#include "ui/tiles/media/QVTilePlayback.h"
#include "ui/tiles/view/QVImageStreamView.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/support/Segments.h"
#include "viewer/manager/QVManager.h"
#include "viewer/support/AppInformation.h"

namespace {

namespace fs = std::filesystem;
using QVLib::ParamName;
using Ui::MyDocument;
using Ui::QVMacViewerApp;

constexpr int kDocumentWindowStartWaitMs = 90000;
// The client hears of a new camera and of events through its events poll,
// which waits up to 20 s between requests.
constexpr int kEventWaitMs = 180000;
// The recorder's motion event type.
constexpr int kDocumentWindowMotionEvent = 3000;

// Pixels that differ clearly between two pictures inside `area`.
int changedPixels(const QImage& a, const QImage& b, const QRect& area) {
    int n = 0;
    const QRect r = area.intersected(a.rect()).intersected(b.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 40;
    return n;
}

// Pixels of a strong red inside `area`.
int redPixels(const QImage& image, const QRect& area) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) < 90;
        }
    return n;
}

// Pixels near white inside `area`.
int brightPixels(const QImage& image, const QRect& area) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += qGray(image.pixel(x, y)) > 200;
    return n;
}

// How many distinct grey levels (in steps of 16) the area shows: a picture
// has many, an empty or single-coloured cell one or two.
int greyLevels(const QImage& image, const QRect& area) {
    bool seen[16] = {};
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) seen[qGray(image.pixel(x, y)) / 16] = true;
    int n = 0;
    for (bool level : seen) n += level;
    return n;
}

// "type/camera" of each event, for a failure's message.
template <class List>
std::string eventTypes(const List& events) {
    std::string text;
    for (const auto& event : events)
        text += std::to_string(event->type()) + "/" + event->deviceUUID().toStdString() + " ";
    return text;
}

// The widget's rectangle in the window's coordinates.
QRect inWindow(const QWidget& widget, const QWidget& window) {
    return QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size());
}

class DocumentWindowEndToEnd : public ViewerTesting::ViewerAppTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a display (runs under xvfb-run)";
        ViewerAppTest::SetUp();
    }
    void TearDown() override {
        window_.reset();
        app_.reset();
        ViewerAppTest::TearDown();
    }

    // The application and its window as the program makes them, on the
    // test's folders; the window shows once its saved frame is applied.
    void start() {
        app_ = makeApp();
        app_->initApp(QVMacViewerApp::Preferences::Apply);
        window_ = std::make_unique<MyDocument>(Ui::makeDocumentParts(*app_, [] {}));
        Ui::showRecorderStatus(*app_, *window_);
        window_->loadMacSettings();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // The saved frame comes a moment after the window keys are read.
        QTest::qWait(3 * MyDocument::kApplyFrameDelayMs + 100);
    }
    // Closes the window (it saves) and quits the application, as the
    // program does at its end.
    void stop() {
        window_->close();
        app_->quit();
        window_.reset();
        app_.reset();
    }

    bool loggedIn() {
        return QTest::qWaitFor(
            [&] {
                return app_->localClient() != nullptr &&
                       app_->localClient()->getParamValue(ParamName::IsSessionObtained) == "1";
            },
            kDocumentWindowStartWaitMs);
    }

    // Adds a camera to the embedded recorder through its API and waits
    // until the local client lists it; the camera or null.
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
            kEventWaitMs);
        return camera;
    }

    Ui::QVEventsSideBarController& sidebar() { return *window_->eventsSideBarController(); }

    std::unique_ptr<QVMacViewerApp> app_;
    std::unique_ptr<MyDocument> window_;
};

TEST_F(DocumentWindowEndToEnd, AMotionEventShowsItsPictureInTheSidebarAndPlaysItsRecordingInATile) {
    QV_REQUIRE_PROGRAMS("curl");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    const auto rtsp = QVTest::startRtspCamera();
    ASSERT_TRUE(rtsp && rtsp->port() > 0) << "the RTSP camera did not start";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NE(window_->eventsSideBarController(), nullptr) << "the window has no events sidebar";
    ASSERT_TRUE(loggedIn()) << log_->all();

    QVLib::Container* camera = addCamera(
        R"({"DeviceType": " IpCamera.rtsp", "Name": "Yard", "StreamUri": "rtsp://127.0.0.1:)" +
        std::to_string(rtsp->port()) +
        R"(/h264", "Schedule": 1, "ServerMotionDetection": 1, "ServerMotionDetectionThreshold": 2})");
    ASSERT_NE(camera, nullptr) << "the local client never listed the camera\n" << log_->all();
    const QString cameraUuid = QString::fromStdString(camera->getParam(ParamName::UUID, true));

    // The motion event arrives with the recorder's picture of it (not the
    // small stand-in picture of a failed request).
    Ui::QVEventListControl& list = *sidebar().eventListControl();
    int row = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int i = 0; i < static_cast<int>(list.events().size()); ++i) {
                const Ui::EventPtr& event = list.events()[static_cast<std::size_t>(i)];
                if (event->type() == kDocumentWindowMotionEvent && event->deviceUUID() == cameraUuid &&
                    event->sample() && event->imageWithRects().width() > 80) {
                    row = i;
                    return true;
                }
            }
            return false;
        },
        kEventWaitMs))
        << list.events().size() << " events listed: " << eventTypes(list.allEvents())
        << "; the client's: " << eventTypes(app_->localClient()->recentEvents()) << "\n"
        << (QVTest::saveScreenshot(*window_, "document-window-no-motion-event"), log_->all());
    const Ui::EventPtr event = list.events()[static_cast<std::size_t>(row)];

    // The user clicks the event's row.
    const QModelIndex cell = list.tableView()->model()->index(row, Ui::QVEventListControl::kDescColumn);
    list.tableView()->scrollTo(cell);
    QTest::mouseClick(list.tableView()->viewport(), Qt::LeftButton, {},
                      list.tableView()->visualRect(cell).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar().canPlay(); }));
    QTest::qWait(200);
    const QImage listed = QVTest::saveScreenshot(*window_, "document-window-motion-event");
    const QWidget& viewport = *list.tableView()->viewport();
    const QRect thumbnail = list.tableView()->visualRect(
        list.tableView()->model()->index(row, Ui::QVEventListControl::kImageColumn));
    const QRect title = list.tableView()->visualRect(
        list.tableView()->model()->index(row, Ui::QVEventListControl::kDescColumn));
    const QPoint origin = inWindow(viewport, *window_).topLeft();
    // The picture of the ball scene fills the image cell.
    EXPECT_GE(greyLevels(listed, thumbnail.translated(origin).adjusted(4, 4, -4, -4)), 4)
        << "the event's picture is not shown";
    // The selected row's title is written in the selection's text colour.
    EXPECT_EQ(redPixels(listed, title.translated(origin)), 0) << "red letters on the selected row";
    EXPECT_GE(greyLevels(listed, title.translated(origin)), 2) << "the selected row's title is not drawn";

    // The recorder serves a movie once it is written (a minute at most):
    // wait until its recordings cover the event's start.
    const int cameraId = std::stoi(camera->getParam(ParamName::Id, false));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Held by the answer too, which may come after this wait.
            struct Answer {
                bool done = false;
                bool covered = false;
            };
            const auto answer = std::make_shared<Answer>();
            const double from = event->time() - 1;
            const double to = event->time() + 3;
            app_->localClient()->listSegmentsWithBlock(
                cameraId, event->time() - 120, 10,
                [answer, from, to](const auto& error, const Viewer::SegmentRecord::List* list) {
                    answer->done = true;
                    if (error || !list) return;
                    for (const auto& segment : *list)
                        answer->covered |= segment->start() <= from && segment->end() >= to;
                });
            if (QTest::qWaitFor([&] { return answer->done; }, 20000) && answer->covered) return true;
            QTest::qWait(2000);
            return false;
        },
        kEventWaitMs))
        << log_->all();

    // Play: recorded video of the camera in a tile.
    sidebar().playButton()->click();
    std::shared_ptr<Ui::QVImageStreamControl> tile;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int i = 0; const Viewer::TilePtr candidate = window_->display()->getImageControl(i); ++i)
                if (candidate->camera() == camera)
                    tile = std::dynamic_pointer_cast<Ui::QVImageStreamControl>(candidate);
            return tile && tile->currentSample();
        },
        kDocumentWindowStartWaitMs))
        << log_->all();
    EXPECT_FALSE(tile->isLive()) << "the tile plays live video";
    EXPECT_EQ(tile->view()->parentWidget(), window_->gridView());
    const QRect area = inWindow(*tile->view(), *window_);
    // The recorded ball shows (white on the camera's black) and moves.
    QImage first;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            first = window_->grab().toImage();
            return brightPixels(first, area) > 50;
        },
        kDocumentWindowStartWaitMs))
        << "no picture in the tile";
    QVTest::saveScreenshot(*window_, "document-window-playback-1");
    QTest::qWait(1500);
    const QImage second = QVTest::saveScreenshot(*window_, "document-window-playback-2");
    EXPECT_GT(brightPixels(second, area), 50) << "the picture went";
    EXPECT_GT(changedPixels(first, second, area), 100) << "the recorded video does not move";
    EXPECT_FALSE(tile->isLive()) << "the tile went back to live video";
    // The recording plays from a second before the event.
    EXPECT_NEAR(tile->ownParts()->playback().startTimeRef(),
                event->time() - Ui::QVEventsSideBarController::kPlaybackLeadSeconds, 0.01);
    // The tile says it shows a recording, and its Live button goes back.
    EXPECT_TRUE(tile->isPlaybackMarkShown());
    EXPECT_TRUE(tile->playbackMark()->text().startsWith("Recording\n"))
        << tile->playbackMark()->text().toStdString();
    ASSERT_TRUE(tile->buttonGotoEnd()->isEnabled());
    tile->buttonGotoEnd()->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tile->isLive() && tile->currentSample(); }, kDocumentWindowStartWaitMs))
        << log_->all();
    EXPECT_FALSE(tile->isPlaybackMarkShown());
    EXPECT_EQ(tile->camera(), camera);
    stop();
}

TEST_F(DocumentWindowEndToEnd, AnAddedTabAndACameraOnATileSurviveARestart) {
    QV_REQUIRE_PROGRAMS("curl");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(loggedIn()) << log_->all();
    // A camera that never answers: its tile keeps its place all the same.
    QVLib::Container* camera = addCamera(
        R"({"DeviceType": " IpCamera.rtsp", "Name": "Gate", "StreamUri": "rtsp://127.0.0.1:9/none"})");
    ASSERT_NE(camera, nullptr) << "the local client never listed the camera\n" << log_->all();

    // A second tab shows the display's second screen; the camera goes there.
    window_->tabsView()->addItem("Gate");
    window_->tabsView()->setActiveCellIndex(2);
    window_->display()->setScreenIndex(1);
    const Viewer::TilePtr tile =
        window_->display()->addCamera(camera, app_->manager()->getClientForCamera(camera));
    ASSERT_NE(tile, nullptr);
    window_->resize(900, 640);
    // The camera never answers: its tile says so.
    const auto* control = dynamic_cast<const Ui::QVImageStreamControl*>(tile.get());
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->isOfflineShown(); }, kDocumentWindowStartWaitMs));
    QTest::qWait(200);
    const QRect cell = inWindow(*control->view(), *window_);
    const QStringList tabs = window_->tabsView()->items();
    const QRect frame = window_->geometry();
    const QVariantMap screen = window_->display()->saveCurrentScreen();
    const QImage before = QVTest::saveScreenshot(*window_, "document-window-before-restart");
    const QRect strip = inWindow(*window_->tabsView(), *window_);
    stop();

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(window_->tabsView()->items(), tabs);
    EXPECT_EQ(window_->tabsView()->activeCellIndex(), 2);
    EXPECT_EQ(window_->display()->screenIndex(), 1);
    EXPECT_EQ(window_->geometry(), frame);
    EXPECT_EQ(QJsonDocument::fromVariant(window_->display()->saveCurrentScreen()).toJson(),
              QJsonDocument::fromVariant(screen).toJson());
    const Viewer::TilePtr restored = window_->display()->getImageControl(0);
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(restored->camera(), nullptr) << "the tile lost its camera";
    EXPECT_EQ(restored->camera()->getParam(ParamName::Name, true), "Gate");
    control = dynamic_cast<const Ui::QVImageStreamControl*>(restored.get());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->view()->parentWidget(), window_->gridView());
    EXPECT_FALSE(control->view()->isHidden());
    EXPECT_EQ(inWindow(*control->view(), *window_), cell);
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->isOfflineShown(); }, kDocumentWindowStartWaitMs));
    QTest::qWait(200);
    const QImage after = QVTest::saveScreenshot(*window_, "document-window-after-restart");
    ASSERT_EQ(before.size(), after.size());
    EXPECT_EQ(before.copy(strip), after.copy(strip)) << "the tab strip looks different";
    EXPECT_LT(changedPixels(before, after, cell), cell.width() * cell.height() / 50)
        << "the camera's tile looks different";
    ASSERT_TRUE(loggedIn()) << log_->all();
    stop();
}

}  // namespace
