// A first use of the viewer as a new user meets it, on a real X display:
// the program's application and window start on empty folders; the About
// window names the embedded recorder's address and token file, with which
// curl adds an MJPEG camera and a JPEG snapshot camera as the README shows;
// each takes a tile of the grid by itself, named once Tile Display says so; the Tile Display switches are
// changed through the window's menu; after a quit and a new start (a new process's context) the switches hold
// and both cameras come back in their tiles; the MJPEG camera is then killed
// and shown offline in its tile and in the cameras sidebar, while the
// snapshot camera's motion event is played from its recording in a tile
// that then goes back to live video.
//
// Each step is a method of the fixture, so later steps (a camera killed and
// shown offline, an event played and live again) join the same walk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>

#include <QAction>
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeView>

#include <functional>
#include <optional>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "support/ViewerWithRecorder.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "ui/app/DocumentWiring.h"
#include "ui/app/QVAboutWindow.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/devices/QVDeviceTreeControl.h"
#include "ui/document/QVDocumentSettings.h"
#include "ui/events/QVEventListControl.h"
#include "ui/events/QVEventsSideBarController.h"
#include "ui/preferences/QVPreferencesSheet.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/view/QVImageStreamView.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/manager/QVManager.h"
#include "viewer/support/Segments.h"

namespace {

using QVLib::ParamName;
using Ui::QVMacViewerApp;

// A movie is served once written: a minute after its first picture at most.
constexpr int kRecordingWaitMs = 180000;
constexpr int kFirstUseMotionEvent = 3000;
constexpr QSize kFirstUseWindowSize(960, 640);

// What the About window names: the recorder's HTTP port and token file.
struct ShownAddress {
    int port = 0;
    std::string tokenFile;
};

class FirstUseEndToEnd : public ViewerTesting::ViewerWithRecorder {
  protected:
    FirstUseEndToEnd() : ViewerWithRecorder(Display::Real) {}

    // Opens Help > About and reads the recorder's address from it.
    ShownAddress readAboutWindow() {
        QAction* about = window_->findChild<QAction*>("menuAbout");
        EXPECT_NE(about, nullptr) << "no About item";
        if (about == nullptr) return {};
        about->trigger();
        auto* dialog = window_->findChild<Ui::QVAboutWindow*>();
        EXPECT_NE(dialog, nullptr);
        if (dialog == nullptr) return {};
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        const QString text = dialog->recorderAddress()->text();
        QVTest::saveScreenshot(*dialog, "first-use-about");
        dialog->close();
        ShownAddress shown;
        const QRegularExpressionMatch port = QRegularExpression(R"(http://127\.0\.0\.1:(\d+)/)").match(text);
        const QRegularExpressionMatch file = QRegularExpression(R"(token in (\S+?)\.?$)").match(text);
        EXPECT_TRUE(port.hasMatch() && file.hasMatch()) << text.toStdString();
        if (port.hasMatch()) shown.port = port.captured(1).toInt();
        if (file.hasMatch()) shown.tokenFile = file.captured(1).toStdString();
        return shown;
    }

    // curl as the README's walk-through runs it: the token read from its
    // file by the shell, as the password of an empty user name.
    std::string api(const ShownAddress& at, const std::vector<std::string>& arguments) {
        std::string command = "curl -s --max-time 20 -u \":$(cat \"$0\")\"";
        for (std::size_t i = 0; i < arguments.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
        std::vector<std::string> run = {"sh", "-c", command, at.tokenFile};
        run.insert(run.end(), arguments.begin(), arguments.end());
        return QVTest::runProgram(run).out;
    }
    std::string url(const ShownAddress& at, const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(at.port) + "/qvnvr" + path;
    }

    // The frame rate the recorder measures for the camera (its status),
    // once it receives pictures, is at most `most`.
    void expectFrameRateAtMost(const ShownAddress& at, const std::string& name, double most) {
        QVLib::Container* camera = waitForCamera(name);
        ASSERT_NE(camera, nullptr);
        const std::string path = "/status/camera/" + camera->getParam(ParamName::Id, false);
        const QRegularExpression pattern(R"("framerate"\s*:\s*"?([0-9.]+))");
        double rate = 0;
        std::string reply;
        // The rate is measured over the last seconds: several readings.
        for (int readings = 0; readings < 3;) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    reply = api(at, {url(at, path)});
                    const QRegularExpressionMatch match = pattern.match(QString::fromStdString(reply));
                    rate = match.hasMatch() ? match.captured(1).toDouble() : 0;
                    return rate > 0;
                },
                kStartWaitMs))
                << reply;
            EXPECT_LE(rate, most) << reply;
            ++readings;
            QTest::qWait(1000);
        }
    }

    // A shown tile of the camera of that name (playing live video or a
    // recording, when `live` says which); null when none shows it.
    const Ui::QVImageStreamControl* tileOf(const std::string& name, std::optional<bool> live = std::nullopt) {
        for (const auto& tile : tiles())
            if (tile->view()->isVisible() && (!live || tile->isLive() == *live) &&
                tile->camera() != nullptr && tile->camera()->getParam(ParamName::Name, true) == name)
                return tile.get();
        return nullptr;
    }

    // Every tile: its camera, live or not, with a picture or not, shown or not.
    std::string tilesText() {
        std::string text;
        for (const auto& tile : tiles())
            text += "[" +
                    (tile->camera() ? tile->camera()->getParam(ParamName::Name, true) : std::string("-")) +
                    (tile->isLive() ? " live" : " recorded") +
                    (tile->currentSample() ? " picture" : " no picture") +
                    (tile->view()->isVisible() ? " shown" : " hidden") + "] ";
        return text;
    }

    // Tile Display through the View menu: the scale-to-fill, name and time
    // stamp switches set to `on`.
    void setTileDisplay(bool on) {
        QAction* item = window_->findChild<QAction*>("menuTileDisplay");
        ASSERT_NE(item, nullptr);
        item->trigger();
        Ui::QVPreferencesSheet* sheet = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = window_->findChild<Ui::QVPreferencesSheet*>()); }));
        QAbstractButton* fill = sheet->matrixFill()->button(on ? 1 : 0);
        ASSERT_NE(fill, nullptr);
        fill->click();
        if (sheet->buttonName()->isChecked() != on) sheet->buttonName()->click();
        if (sheet->buttonTime()->isChecked() != on) sheet->buttonTime()->click();
        sheet->onClose();
    }

    // The user clicks the newest motion event of the camera of that name in
    // the events sidebar, plays it once the recorder serves its recording,
    // sees the tile marked as showing a recording, and goes back to live.
    void playNewestMotionEventAndGoBackToLive(const std::string& name) {
        QVLib::Container* camera = waitForCamera(name);
        ASSERT_NE(camera, nullptr);
        const QString uuid = QString::fromStdString(camera->getParam(ParamName::UUID, true));
        Ui::QVEventsSideBarController& sidebar = *window_->eventsSideBarController();
        Ui::QVEventListControl& list = *sidebar.eventListControl();
        int row = -1;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                row = -1;
                for (int i = 0; i < static_cast<int>(list.events().size()); ++i) {
                    const Ui::EventPtr& event = list.events()[static_cast<std::size_t>(i)];
                    if (event->type() == kFirstUseMotionEvent && event->deviceUUID() == uuid &&
                        (row < 0 || event->time() > list.events()[static_cast<std::size_t>(row)]->time()))
                        row = i;
                }
                return row >= 0;
            },
            kCameraWaitMs))
            << name << " raised no motion event\n"
            << log_->all();
        const Ui::EventPtr event = list.events()[static_cast<std::size_t>(row)];
        // New events (the killed camera's) move the rows, and a refresh of
        // the list makes new records: the user clicks the event's row again
        // until it is the one selected.
        const auto select = [&] {
            return QTest::qWaitFor(
                [&] {
                    const auto same = [&](const Ui::EventPtr& other) {
                        return other != nullptr && other->eventId() == event->eventId();
                    };
                    if (same(sidebar.selectedEvent()) && sidebar.canPlay()) return true;
                    // The table shows the newest first: its rows are found
                    // through the list, not by the events' order.
                    const QAbstractItemModel& model = *list.tableView()->model();
                    int at = -1;
                    for (int r = 0; r < model.rowCount() && at < 0; ++r)
                        if (same(list.eventAtRow(r))) at = r;
                    if (at < 0) return false;
                    const QModelIndex cell = model.index(at, Ui::QVEventListControl::kDescColumn);
                    list.tableView()->scrollTo(cell);
                    QTest::mouseClick(list.tableView()->viewport(), Qt::LeftButton, {},
                                      list.tableView()->visualRect(cell).center());
                    // A second click at once would be a double click, which plays.
                    QTest::qWait(QApplication::doubleClickInterval() + 50);
                    return false;
                },
                kStartWaitMs);
        };
        ASSERT_TRUE(select()) << "the event could not be selected";

        // A snapshot camera's motion shows from its first pictures, so the
        // event may start right with the recording: wait until a written
        // movie holds the event's start and the seconds after it.
        const int cameraId = std::stoi(camera->getParam(ParamName::Id, false));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                struct Answer {
                    bool done = false;
                    bool covered = false;
                };
                const auto answer = std::make_shared<Answer>();
                const double from = event->time();
                const double to = event->time() + 3;
                app_->localClient()->listSegmentsWithBlock(
                    cameraId,
                    Bridge::RecordedSpan{Bridge::fromReferenceSeconds(event->time() - 120),
                                         std::chrono::minutes{10}},
                    [answer, from, to](const auto& error, const Viewer::SegmentRecord::List* segments) {
                        answer->done = true;
                        if (error || !segments) return;
                        for (const auto& segment : *segments)
                            answer->covered |= segment->start() <= from && segment->end() >= to;
                    });
                if (QTest::qWaitFor([&] { return answer->done; }, 20000) && answer->covered) return true;
                QTest::qWait(2000);
                return false;
            },
            kRecordingWaitMs))
            << "the recordings never held " << name << "'s event\n"
            << log_->all();

        // The recording plays in a tile beside the live one.
        ASSERT_TRUE(select()) << "the event could not be selected";
        sidebar.playButton()->click();
        const Ui::QVImageStreamControl* tile = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                tile = tileOf(name, false);
                return tile != nullptr && tile->currentSample();
            },
            kStartWaitMs))
            << name << "'s recording never played; tiles: " << tilesText() << "\n"
            << (QVTest::saveScreenshot(*window_, "first-use-event-not-played"), log_->all());
        EXPECT_TRUE(tile->isPlaybackMarkShown());
        EXPECT_TRUE(tile->playbackMark()->text().startsWith("Recording\n"))
            << tile->playbackMark()->text().toStdString();
        QTest::qWait(300);
        QVTest::saveScreenshot(*window_, "first-use-event-played");
        // Live again: the tile shows pictures as new as those of the camera's
        // other, live, tile.
        const Ui::QVImageStreamControl* live = tileOf(name, true);
        ASSERT_TRUE(live != nullptr && live->currentSample());
        const double liveAt = live->currentSample()->getTime();
        ASSERT_TRUE(tile->buttonGotoEnd()->isEnabled());
        tile->buttonGotoEnd()->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return tile->isLive() && tile->currentSample() && tile->currentSample()->getTime() >= liveAt;
            },
            kStartWaitMs))
            << name << " did not go back to live\n"
            << log_->all();
        EXPECT_FALSE(tile->isPlaybackMarkShown());
        QTest::qWait(300);
        QVTest::saveScreenshot(*window_, "first-use-live-again");
    }
};

TEST_F(FirstUseEndToEnd, CamerasAddedWithTheTokenFileShowNamedTilesAndEverythingHoldsAcrossARestart) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg");
    const auto mjpeg = startMjpegCamera("", "mjpeg.txt");
    ASSERT_TRUE(mjpeg) << "the MJPEG camera did not start";
    const auto jpeg = QVTest::startPythonPeer("jpeg_snapshot_camera.py", {}, (root_ / "jpeg.txt").string());
    ASSERT_TRUE(jpeg && jpeg->port() > 0) << "the snapshot camera did not start";

    ASSERT_NO_FATAL_FAILURE(start(kFirstUseWindowSize));

    // The address the viewer shows, and its token file as qvrecorder's.
    const ShownAddress at = readAboutWindow();
    ASSERT_GT(at.port, 0);
    struct stat status = {};
    ASSERT_EQ(::stat(at.tokenFile.c_str(), &status), 0) << at.tokenFile;
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::ifstream file(at.tokenFile);
    std::stringstream token;
    token << file.rdbuf();
    EXPECT_EQ(token.str(), app_->serviceThread().localAccessToken());

    // Two cameras through the API, as the README adds them.
    const std::string mjpegUrl = "http://127.0.0.1:" + std::to_string(mjpeg->port()) + "/";
    const std::string jpegUrl = "http://127.0.0.1:" + std::to_string(jpeg->port()) + "/image.jpg";
    for (const std::string& body :
         {R"({"DeviceType": " IpCamera.mjpeg", "Name": "Gate", "StreamUri": ")" + mjpegUrl + R"("})",
          R"({"DeviceType": " IpCamera.jpeg", "Name": "Porch", "FramesPerSecond": 4, "Schedule": 1,)"
          R"( "ServerMotionDetection": 1, "ServerMotionDetectionThreshold": 2, "StreamUri": ")" +
              jpegUrl + R"("})"}) {
        const std::string reply = api(at, {"-X", "POST", "-d", body, url(at, "/devices")});
        EXPECT_NE(reply.find("\"success\": \"true\""), std::string::npos) << reply;
    }
    const std::vector<std::string> names = {"Gate", "Porch"};
    for (const std::string& name : names) {
        QVLib::Container* camera = waitForCamera(name);
        ASSERT_NE(camera, nullptr) << name << " never listed\n" << log_->all();
        // A new camera takes a tile of the grid by itself.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tileOf(name) != nullptr; }, kStartWaitMs))
            << name << " got no tile";
    }

    // The snapshot camera answers at once, yet is fetched no faster than
    // its frame rate.
    ASSERT_NO_FATAL_FAILURE(expectFrameRateAtMost(at, "Porch", 4.5));

    // Named tiles with time stamps once Tile Display says so.
    ASSERT_NO_FATAL_FAILURE(setTileDisplay(true));
    for (const std::string& name : names) {
        const Ui::QVImageStreamControl* tile = tileOf(name);
        ASSERT_NE(tile, nullptr) << name;
        EXPECT_TRUE(tile->view()->showCameraName() && tile->view()->showTimeStamp()) << name;
        EXPECT_EQ(tile->view()->cameraName().toStdString(), name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tile->view()->sample().get() != nullptr; }, kStartWaitMs))
            << name << " shows no picture\n"
            << log_->all();
    }
    // Saved as they changed, not only at the end.
    {
        const Platform::Settings saved(QString::fromStdString(settingsFile().string()));
        const auto parts =
            Ui::QVDocumentSettings::readArchive(saved.value(Ui::QVDocumentSettings::kModelKey).toByteArray());
        ASSERT_TRUE(parts);
        Viewer::TileDisplaySwitches switches;
        switches.loadFromDict(parts->value(Ui::QVDocumentSettings::kViewKey).toMap());
        EXPECT_TRUE(switches.cameraName && switches.timestamp && switches.fill);
    }
    QTest::qWait(300);
    QVTest::saveScreenshot(*window_, "first-use-named-tiles");
    stop();
    // The cameras' thumbnails, saved with them, are kept in the cache
    // folder; the user's Pictures export folder holds only what the user saved.
    namespace fs = std::filesystem;
    const auto jpegsIn = [](const fs::path& folder) {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.path().extension() == ".jpg") found.push_back(entry.path().filename().string());
        return found;
    };
    EXPECT_EQ(jpegsIn(root_ / "Pictures" / "net.qvision-systems.trevalo" / "Export"),
              std::vector<std::string>{});
    EXPECT_FALSE(jpegsIn(root_ / "cache" / "net.qvision-systems.trevalo" / "Pictures").empty());

    ASSERT_NO_FATAL_FAILURE(start(kFirstUseWindowSize));
    EXPECT_TRUE(context_.display.cameraName) << "the camera name switch was lost";
    EXPECT_TRUE(context_.display.timestamp) << "the time stamp switch was lost";
    EXPECT_TRUE(context_.display.fill) << "the scale-to-fill switch was lost";
    for (const std::string& name : names) {
        const Ui::QVImageStreamControl* tile = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (tile = tileOf(name)) != nullptr; }, kStartWaitMs))
            << name << " did not come back";
        EXPECT_TRUE(tile->view()->showCameraName() && tile->view()->showTimeStamp()) << name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return tile->view()->sample().get() != nullptr; }, kStartWaitMs))
            << name;
    }
    QTest::qWait(300);
    QVTest::saveScreenshot(*window_, "first-use-after-restart");
    // The token file is written anew with the new start's token.
    std::ifstream again(at.tokenFile);
    std::stringstream fresh;
    fresh << again.rdbuf();
    EXPECT_EQ(fresh.str(), app_->serviceThread().localAccessToken());

    // The MJPEG camera goes away: its tile and its sidebar row say so, the
    // other camera goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebarRow("Gate").isValid(); }, kStartWaitMs));
    EXPECT_EQ(sidebarRow("Gate").siblingAtColumn(1).data(Qt::ToolTipRole).toString(), "Online");
    mjpeg->stop(SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const Ui::QVImageStreamControl* tile = tileOf("Gate");
            const QModelIndex row = sidebarRow("Gate");
            return tile != nullptr && tile->isOfflineShown() && row.isValid() &&
                   row.siblingAtColumn(1).data(Qt::ToolTipRole).toString() == "Offline";
        },
        kCameraWaitMs))
        << log_->all();
    EXPECT_EQ(sidebarRow("Porch").siblingAtColumn(1).data(Qt::ToolTipRole).toString(), "Online");
    QTest::qWait(300);
    QVTest::saveScreenshot(*window_, "first-use-camera-offline");

    // The snapshot camera's motion event plays, then its tile is live again.
    ASSERT_NO_FATAL_FAILURE(playNewestMotionEventAndGoBackToLive("Porch"));

    stop();
}

}  // namespace
