// The program's window as qvviewer builds it, with its embedded recorder, on
// a real X display: a GStreamer RTSP camera with a moving ball is added to
// the recorder with motion detection on; its motion event reaches the events
// sidebar with the recorder's picture, and playing it shows recorded video
// in a tile. A second test quits and starts again on the same settings: the
// added tab, the camera's tile and the window come back as they were.
// Screenshots are saved beside the build folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QJsonDocument>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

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
#include "support/ViewerWithRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/events/QVEventsSideBarController.h"
#include "ui/storage/StorageSheets.h"
#include "ui/tabs/QVTabsView.h"
#include "ui/tiles/QVEmbeddedVisualTimeLineView.h"
#include "ui/tiles/media/QVTilePtzControl.h"
#include "platform/widgets/Sheets.h"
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

// The client hears of a new camera and of events through its events poll.
constexpr int kEventWaitMs = ViewerTesting::ViewerWithRecorder::kCameraWaitMs;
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

class DocumentWindowEndToEnd : public ViewerTesting::ViewerWithRecorder {
  protected:
    DocumentWindowEndToEnd() : ViewerWithRecorder(Display::Real) {}

    // Adds a camera named `name` to the embedded recorder through its API
    // (`json`: its fields) and waits until the local client lists it; the
    // camera or null.
    QVLib::Container* addCamera(const std::string& name, const std::string& json) {
        if (!postCamera(json)) return nullptr;
        return waitForCamera(name);
    }

    Ui::QVEventsSideBarController& sidebar() { return *window_->eventsSideBarController(); }

    // The RTSP camera and the window, logged in to the embedded recorder;
    // null (with a failure) when either did not start.
    std::unique_ptr<QVTest::PeerProcess> startWithRtspCamera() {
        auto rtsp = QVTest::startRtspCamera();
        EXPECT_TRUE(rtsp && rtsp->port() > 0) << "the RTSP camera did not start";
        start();
        if (!rtsp || rtsp->port() <= 0 || ::testing::Test::HasFatalFailure()) return nullptr;
        return rtsp;
    }
    // Adds the RTSP camera on `port` as `name` (`extra`: further JSON
    // members) and waits until a tile shows its live pictures.
    struct LiveCamera {
        QVLib::Container* camera = nullptr;
        std::shared_ptr<Ui::QVImageStreamControl> tile;
    };
    LiveCamera addLiveRtspCamera(int port, const std::string& name, const std::string& extra) {
        LiveCamera live;
        live.camera = addCamera(name, R"({"DeviceType": " IpCamera.rtsp", "Name": ")" + name +
                                          R"(", "StreamUri": "rtsp://127.0.0.1:)" + std::to_string(port) +
                                          R"(/h264")" + extra + "}");
        EXPECT_NE(live.camera, nullptr) << "the local client never listed the camera\n" << log_->all();
        if (live.camera == nullptr) return live;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                live.tile = tileShowing(live.camera);
                return live.tile && live.tile->isLive() && live.tile->currentSample();
            },
            kStartWaitMs))
            << "the camera never showed in a tile\n"
            << log_->all();
        return live;
    }
    // A click on one of a tile's tools, which must be there to take it (a
    // press beside a button would start dragging the tile).
    static void clickTool(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible() && button->width() > 0 && button->isEnabled())
            << button->toolTip().toStdString() << " cannot be clicked";
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The pointer comes over the tile, which shows its tools.
    void hover(const Ui::QVImageStreamControl& tile) {
        QTest::mouseMove(tile.view(), tile.view()->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return tile.overlayView()->isVisible(); }, 5000))
            << "the tile's tools never showed";
    }
    // Recorded stretches of the camera that began at most `sinceSeconds` ago.
    Viewer::SegmentRecord::List segments(int cameraId, double since) {
        struct Answer {
            bool done = false;
            Viewer::SegmentRecord::List list;
        };
        const auto answer = std::make_shared<Answer>();
        app_->localClient()->listSegmentsWithBlock(
            cameraId, Bridge::RecordedSpan{Bridge::fromReferenceSeconds(since), std::chrono::minutes{10}},
            [answer](const auto& error, const Viewer::SegmentRecord::List* list) {
                answer->done = true;
                if (!error && list) answer->list = *list;
            });
        [[maybe_unused]] const bool answered = QTest::qWaitFor([&] { return answer->done; }, 20000);
        return answer->list;
    }
    // Deletes the camera through the recorder's API, as another client would.
    void deleteCameraElsewhere(int cameraId) {
        const QVTest::CurlReply reply = api("DELETE", "/qvnvr/devices/" + std::to_string(cameraId));
        EXPECT_NE(reply.body.find("\"success\": \"true\""), std::string::npos) << reply.body;
    }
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
        "Yard",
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
                cameraId,
                Bridge::RecordedSpan{Bridge::fromReferenceSeconds(event->time() - 120),
                                     std::chrono::minutes{10}},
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
        kStartWaitMs))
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
        kStartWaitMs))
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->isLive() && tile->currentSample(); }, kStartWaitMs))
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
        "Gate",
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->isOfflineShown(); }, kStartWaitMs));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->isOfflineShown(); }, kStartWaitMs));
    QTest::qWait(200);
    const QImage after = QVTest::saveScreenshot(*window_, "document-window-after-restart");
    ASSERT_EQ(before.size(), after.size());
    EXPECT_EQ(before.copy(strip), after.copy(strip)) << "the tab strip looks different";
    EXPECT_LT(changedPixels(before, after, cell), cell.width() * cell.height() / 50)
        << "the camera's tile looks different";
    ASSERT_TRUE(loggedIn()) << log_->all();
    stop();
}

// A turn of the mouse wheel by `notches` over `widget`.
void turnWheel(QWidget* widget, int notches) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(),
                      QPoint(0, notches * QWheelEvent::DefaultDeltasPerStep), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

TEST_F(DocumentWindowEndToEnd, ATilesReplayZoomAndTimeButtonWorkOnItsLiveCameraAndItsRecording) {
    QV_REQUIRE_PROGRAMS("curl");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    const auto rtsp = startWithRtspCamera();
    ASSERT_TRUE(rtsp) << log_->all();
    // Tiles wide enough for every tool.
    window_->resize(1500, 950);
    const LiveCamera live = addLiveRtspCamera(rtsp->port(), "Yard", R"(, "Schedule": 1)");
    ASSERT_TRUE(live.tile);
    QVLib::Container* camera = live.camera;
    const std::shared_ptr<Ui::QVImageStreamControl> tile = live.tile;
    const int cameraId = std::stoi(camera->getParam(ParamName::Id, false));
    // A few seconds of video for the replay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->sampleBuffer()->span() >= 4; }, kStartWaitMs))
        << "the tile keeps no pictures to replay";

    // Replay: the strip shows the ball of the last seconds.
    ASSERT_NO_FATAL_FAILURE(hover(*tile));
    ASSERT_NO_FATAL_FAILURE(clickTool(tile->buttonShowTimeline()));
    Ui::QVEmbeddedVisualTimeLineView* strip = tile->timeLineView();
    ASSERT_TRUE(strip->isVisible());
    const QRect stripArea = inWindow(*strip, *window_).adjusted(4, 4, -4, -4);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return brightPixels(window_->grab().toImage(), stripArea) > 20; }, 20000))
        << (QVTest::saveScreenshot(*window_, "tile-replay-empty"), "the replay strip shows no picture");
    // The pointer over the strip shows an earlier picture, marked as recorded.
    QTest::mouseMove(strip, QPoint(strip->width() / 3, strip->height() / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->isReplaying(); }, 5000));
    EXPECT_TRUE(tile->isPlaybackMarkShown());
    EXPECT_TRUE(tile->playbackMark()->text().startsWith("Recording\n"))
        << tile->playbackMark()->text().toStdString();
    QTest::qWait(300);
    QVTest::saveScreenshot(*window_, "tile-replay");
    // Live: the strip and the mark go, and the tile runs again.
    ASSERT_NO_FATAL_FAILURE(clickTool(tile->buttonGotoEnd()));
    EXPECT_FALSE(strip->isVisible()) << "the replay strip stays after Live";
    EXPECT_FALSE(tile->isPlaybackMarkShown());
    EXPECT_EQ(tile->runningState(), Ui::QVImageStreamControl::kRunning);

    // Zoom: the wheel over the picture zooms in and out again.
    ASSERT_NO_FATAL_FAILURE(hover(*tile));
    ASSERT_NO_FATAL_FAILURE(clickTool(tile->buttonDPtz()));
    ASSERT_TRUE(tile->ownParts()->ptz().isInDPtz());
    QTest::qWait(500);
    QWidget* overPicture = QApplication::widgetAt(tile->view()->mapToGlobal(tile->view()->rect().center()));
    ASSERT_NE(overPicture, nullptr);
    turnWheel(overPicture, 2);
    const double zoomed = tile->oneRect().width;
    EXPECT_GT(zoomed, 1.0) << "the wheel does not zoom in";
    // The tile restarts its stream at the new size; the wheel still reaches it.
    QTest::qWait(1500);
    overPicture = QApplication::widgetAt(tile->view()->mapToGlobal(tile->view()->rect().center()));
    ASSERT_NE(overPicture, nullptr);
    turnWheel(overPicture, -1);
    EXPECT_LT(tile->oneRect().width, zoomed) << "the wheel does not zoom out";
    turnWheel(overPicture, -5);
    EXPECT_EQ(tile->oneRect(), (Viewer::GridRect{0, 0, 1, 1}));
    ASSERT_NO_FATAL_FAILURE(hover(*tile));
    ASSERT_NO_FATAL_FAILURE(clickTool(tile->buttonDPtz()));

    // Time: the picker plays the recording from the chosen moment.
    Viewer::SegmentRecord::List recorded;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            recorded = segments(cameraId, context_.clock->now().getCFAbsoluteTime() - 600);
            for (const auto& segment : recorded)
                if (segment->end() - segment->start() >= 6) return true;
            QTest::qWait(2000);
            return false;
        },
        kEventWaitMs))
        << "the recorder never served a recording\n"
        << log_->all();
    double from = 0;
    for (const auto& segment : recorded)
        if (segment->end() - segment->start() >= 6) from = segment->start() + 1;
    ASSERT_NO_FATAL_FAILURE(hover(*tile));
    ASSERT_NO_FATAL_FAILURE(clickTool(tile->buttonTime()));
    auto* picker = dynamic_cast<Ui::Storage::QVRecTimePickerSheet*>(Platform::openSheetOf(window_.get()));
    ASSERT_NE(picker, nullptr) << "the time button opened no picker";
    picker->setDate(from);
    QVTest::saveScreenshot(*picker, "tile-time-picker");
    QTest::mouseClick(picker->searchButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tile->isLive() && tile->currentSample(); }, kStartWaitMs))
        << "the recording never played\n"
        << log_->all();
    EXPECT_EQ(tileShowing(camera), tile);
    EXPECT_NEAR(tile->ownParts()->playback().startTimeRef(), std::floor(from / 60) * 60, 60.0);
    EXPECT_TRUE(tile->isPlaybackMarkShown());
    EXPECT_TRUE(tile->playbackMark()->text().startsWith("Recording\n"))
        << tile->playbackMark()->text().toStdString();
    // The tile fills the grid since Zoom made it full screen; its picture
    // is looked for below the mark, whose letters are light too.
    const QRect markArea = inWindow(*tile->playbackMark(), *window_);
    const QRect shown = inWindow(*tile->view(), *window_).adjusted(0, markArea.bottom() + 4, 0, -40);
    QImage played;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            played = window_->grab().toImage();
            return brightPixels(played, shown) > 50;
        },
        20000))
        << "no recorded picture in the tile";
    played.save(QString(QV_BINARY_DIR) + "/screenshots/tile-time-playback.png", "PNG");
    stop();
}

TEST_F(DocumentWindowEndToEnd, ACameraDeletedByAnotherClientEmptiesItsTileWhichThenAsksForNothing) {
    QV_REQUIRE_PROGRAMS("curl");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    const auto rtsp = startWithRtspCamera();
    ASSERT_TRUE(rtsp) << log_->all();
    const LiveCamera live = addLiveRtspCamera(rtsp->port(), "Porch", "");
    ASSERT_TRUE(live.tile);
    QVLib::Container* camera = live.camera;
    const QVLib::AutoContainer held(camera);
    const std::shared_ptr<Ui::QVImageStreamControl> tile = live.tile;
    const int cameraId = std::stoi(camera->getParam(ParamName::Id, false));

    deleteCameraElsewhere(cameraId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->camera() == nullptr; }, kEventWaitMs))
        << (QVTest::saveScreenshot(*window_, "tile-deleted-camera-stays"),
            "the deleted camera's tile stays\n")
        << log_->all();
    EXPECT_EQ(tileShowing(camera), nullptr);
    EXPECT_FALSE(tile->isOfflineShown());
    EXPECT_TRUE(tile->camNameControl()->isHidden());
    // Two of the stream's retry periods later the tile has asked for nothing.
    const std::size_t logged = log_->all().size();
    QTest::qWait(17000);
    EXPECT_FALSE(tile->inputStream() && tile->runningState() == Ui::QVImageStreamControl::kRunning &&
                 tile->camera() != nullptr);
    EXPECT_EQ(log_->all().substr(logged).find("ACCESS DENIED"), std::string::npos)
        << log_->all().substr(logged);
    EXPECT_FALSE(tile->isOfflineShown());
    QVTest::saveScreenshot(*window_, "tile-deleted-camera");
    stop();
}

TEST_F(DocumentWindowEndToEnd, ANewTabsEmptyTilesShowNoSelection) {
    ASSERT_NO_FATAL_FAILURE(start());
    window_->resize(900, 640);
    QTest::qWait(300);
    std::shared_ptr<Ui::QVImageStreamControl> first =
        std::dynamic_pointer_cast<Ui::QVImageStreamControl>(window_->display()->getImageControl(0));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->view()->isVisible());
    // The user chooses a tile of the first tab.
    QTest::mouseClick(first->view(), Qt::LeftButton, {}, first->view()->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->isSelected(); }, 5000)) << "a click selects no tile";
    QVTest::saveScreenshot(*window_, "tile-selected-first-tab");

    // "+" and Add: a new tab with its own, empty tiles.
    Ui::QVTabsView* strip = window_->tabsView();
    const int plus = static_cast<int>(strip->items().size()) - 1;
    const QPointF cell = strip->geometry().cellRect(plus).center();
    QTest::mouseClick(strip, Qt::LeftButton, {},
                      QPoint(static_cast<int>(cell.x()), strip->height() - 1 - static_cast<int>(cell.y())));
    QDialog* sheet = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (sheet = Platform::openSheetOf(window_.get())) != nullptr; }, 5000));
    for (QPushButton* button : sheet->findChildren<QPushButton*>())
        if (button->text() == "Add") QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->display()->screenIndex() == 1; }, 5000));
    QTest::qWait(300);
    QVTest::saveScreenshot(*window_, "tile-new-tab");
    int shownTiles = 0;
    for (int i = 0; const Viewer::TilePtr tile = window_->display()->getImageControl(i); ++i) {
        const auto* control = dynamic_cast<const Ui::QVImageStreamControl*>(tile.get());
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(control->isSelected()) << "tile " << i << " shows the first tab's selection";
        shownTiles += control->view()->isVisible();
    }
    EXPECT_GT(shownTiles, 0);
    stop();
}

}  // namespace
