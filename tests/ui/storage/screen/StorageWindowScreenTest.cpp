// The recorded-video window on a real X display against the program's
// embedded recorder, which records a GStreamer RTSP camera: today's bar
// shows, a click on it plays the recording from that moment (the pictures
// move and the tile's time label reads the clicked time), and removing the
// span through the remove-video sheet is confirmed with curl. Each step is
// saved as a screenshot beside the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Time.h"
#include "bridge/streams/QVUniversalVideoSource.h"
#include "bridge/wrappers/Dates.h"
#include "platform/core/Timers.h"
#include "platform/widgets/Sheets.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/app/ViewerAppFixture.h"
#include "ui/storage/QVCamStorageView.h"
#include "ui/storage/QVCamStorageWindowControl.h"
#include "ui/storage/RemoveThroughSheet.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/view/QVImageStreamView.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/init/InitRequestFactory.h"
#include "viewer/manager/QVManager.h"

namespace {

using QVLib::ParamName;
using Ui::QVMacViewerApp;
using namespace Ui::Storage;

constexpr int kStartWaitMs = 90000;
constexpr int kRecordingWaitMs = 180000;
constexpr int kPictureWaitMs = 60000;

struct Span {
    double start;
    double end;
};

class StorageWindowScreen : public ViewerTesting::ViewerAppTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a display (runs under xvfb-run)";
        ViewerAppTest::SetUp();
    }
    void TearDown() override {
        if (QDialog* open = Platform::openSheetOf(nullptr)) open->reject();
        delete window_;
        app_.reset();
        ViewerAppTest::TearDown();
    }

    void start() {
        app_ = makeApp();
        app_->initApp(QVMacViewerApp::Preferences::Apply);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return app_->localClient() != nullptr &&
                       app_->localClient()->getParamValue(ParamName::IsSessionObtained) == "1";
            },
            kStartWaitMs))
            << log_->all();
        services_.timers = app_->timers();
        services_.makeTile = [this](Viewer::IQVImageControlCallback* owner) {
            Ui::TileServices tile;
            tile.timers = app_->timers();
            tile.clock = app_->context().clock;
            tile.openStream = [this](const QVLib::AutoContainer& stream) -> Ui::InputStreamPtr {
                Bridge::VideoSourceContext context;
                context.loaders = app_->loaders();
                context.timers = app_->timers();
                if (!context.loaders) return nullptr;
                context.timeParserForApi = [](const QVLib::IHttpApi* api) {
                    return Viewer::QVInitRequestFactory().timeParserForApi(api);
                };
                return Bridge::QVUniversalVideoSource::streamWithCamera(context, stream);
            };
            return std::make_shared<Ui::QVImageStreamControl>(owner, app_->context(), tile);
        };
    }

    std::string recorderUrl(const std::string& path) {
        const int port = Ui::LocalRecorder::portFromToken(app_->serviceThread().localAccessToken());
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    QVTest::ProgramResult curl(std::vector<std::string> more) {
        std::vector<std::string> arguments{"curl", "-s", "--max-time",
                                           "20",   "-u", "admin:" + app_->serviceThread().localAccessToken()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return QVTest::runProgram(arguments);
    }
    QVLib::Container* addCamera(const std::string& json) {
        const QVTest::ProgramResult reply = curl({"-X", "POST", "-d", json, recorderUrl("/qvnvr/devices")});
        EXPECT_NE(reply.out.find("\"success\": \"true\""), std::string::npos) << reply.out;
        QVLib::Container* camera = nullptr;
        [[maybe_unused]] const bool listed = QTest::qWaitFor(
            [&] {
                Viewer::QVMHClient* client = app_->localClient();
                if (client && client->container()->getChildCount() > 0)
                    camera = client->container()->getChild(0);
                return camera != nullptr;
            },
            kStartWaitMs);
        return camera;
    }
    double now() const { return QVLib::Time::toCFAbsoluteTime(app_->context().clock->now().getTicks()); }
    // The camera's recordings of the last two hours, read with curl.
    std::vector<Span> recordings(const std::string& cameraId) {
        const std::string from = Bridge::string3339ZFromDate(now() - 7200).toStdString();
        const QVTest::ProgramResult reply =
            curl({recorderUrl("/qvnvr/video/rec/info/" + cameraId + "?start=" + from + "&duration=10800")});
        std::vector<Span> out;
        const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(reply.out))
                                    .object()
                                    .value("segments")
                                    .toArray();
        for (const QJsonValue& v : list) {
            const auto start = Bridge::dateFrom3339Z(v.toObject().value("start").toString());
            const auto end = Bridge::dateFrom3339Z(v.toObject().value("end").toString());
            if (start && end) out.push_back({*start, *end});
        }
        return out;
    }
    QRect tileArea() const {
        QWidget* view = window_->tile()->view();
        return QRect(view->mapTo(window_, QPoint(0, 0)), view->size());
    }
    static int brightPixels(const QImage& image, const QRect& area) {
        int n = 0;
        const QRect r = area.intersected(image.rect());
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2) n += qGray(image.pixel(x, y)) > 200;
        return n;
    }
    static int greenPixels(const QImage& image, const QRect& area) {
        int n = 0;
        const QRect r = area.intersected(image.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.green() > 150 && c.red() < 80 && c.blue() < 80;
            }
        return n;
    }
    // Seconds into the local day of a tile label "HH:mm:ss" (the locale's
    // long time without the zone) and of a time.
    static int secondsOfLabel(const QString& label) {
        QString format = QLocale().timeFormat(QLocale::LongFormat);
        format.remove(QLatin1Char('t'));
        const QTime t = QLocale().toTime(label, format.trimmed());
        return t.isValid() ? t.msecsSinceStartOfDay() / 1000 : -100000;
    }
    static int secondsOfTime(double time) {
        return QDateTime::fromMSecsSinceEpoch(
                   static_cast<qint64>((time + Bridge::kReferenceEpochUnixSeconds) * 1000.0))
                   .time()
                   .msecsSinceStartOfDay() /
               1000;
    }

    std::unique_ptr<QVMacViewerApp> app_;
    QVCamStorageWindowControl* window_ = nullptr;
    StorageWindowServices services_;
};

TEST_F(StorageWindowScreen, TodaysBarPlaysFromAClickedMomentAndRemovingTheHourIsConfirmed) {
    QV_REQUIRE_PROGRAMS("curl");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    const auto rtsp = QVTest::startRtspCamera();
    ASSERT_TRUE(rtsp && rtsp->port() > 0) << "the RTSP camera did not start";
    ASSERT_NO_FATAL_FAILURE(start());
    QVLib::Container* camera =
        addCamera(R"({"DeviceType": " IpCamera.rtsp", "Name": "Yard", "StreamUri": "rtsp://127.0.0.1:)" +
                  std::to_string(rtsp->port()) + R"(/h264", "Schedule": 1})");
    ASSERT_NE(camera, nullptr) << "the local client never listed the camera\n" << log_->all();
    const std::string cameraId = camera->getParam(ParamName::Id, true);

    // The recorder writes its first movie (a minute at most).
    std::vector<Span> recorded;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            recorded = recordings(cameraId);
            return !recorded.empty() && recorded.front().end - recorded.front().start >= 20;
        },
        kRecordingWaitMs))
        << log_->all();

    // The side bar's search: two minutes up to now.
    window_ = openCamStorageWindow(app_->manager()->getClientForCamera(camera), camera, nullptr, services_,
                                   now() - QVCamStorageWindowControl::kSearchPlaySeconds,
                                   QVCamStorageWindowControl::kSearchPlaySeconds);
    ASSERT_NE(window_, nullptr);
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->resize(1100, 760);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    QVCamStorageView* timeline = window_->storageView()->docView();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !timeline->segmentBars().empty() && timeline->events(); }, kStartWaitMs))
        << log_->all();

    // Today's row holds the recording on the day scale. There a minute is
    // under a pixel, beneath the play cursor, so the picture is only saved.
    window_->tabView()->setActiveCellIndex(0);
    window_->tabsViewOnTabSelected(*window_->tabView(), 0);
    QTest::qWait(300);
    QVTest::saveScreenshot(*window_, "storage-window-1-day");
    ASSERT_FALSE(timeline->segmentBars().empty());
    EXPECT_EQ(timeline->segmentBars().back().row, 0);

    // On the hour scale the recording is a green bar a few pixels wide. The
    // scale is drawn once the tab's switch is painted, which on a busy
    // machine takes a while.
    window_->tabView()->setActiveCellIndex(1);
    window_->tabsViewOnTabSelected(*window_->tabView(), 1);
    const auto newestRow = [&] {
        if (timeline->segmentBars().empty()) return QRect();
        const int row = timeline->segmentBars().back().row;
        return timeline->layout().rowRect(row, timeline->width()).width > 0
                   ? toTopLeft(timeline->layout().rowRect(row, timeline->width()), timeline->height())
                         .toAlignedRect()
                         .translated(timeline->mapTo(window_, QPoint(0, 0)))
                   : QRect();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return greenPixels(window_->grab().toImage(), newestRow()) > 5; },
                                kStartWaitMs))
        << "no bar in the recording's hour";

    // A click on the recording plays from that moment.
    const Span span = recorded.front();
    const std::optional<QPointF> point = timeline->pointOf(span.start + (span.end - span.start) / 2);
    ASSERT_TRUE(point);
    window_->storageView()->ensureVisible(static_cast<int>(point->x()), static_cast<int>(point->y()));
    QTest::mouseClick(timeline, Qt::LeftButton, {}, point->toPoint());
    const double clicked = timeline->cursorTime();
    EXPECT_NEAR(clicked, span.start + (span.end - span.start) / 2, 10);
    QImage first;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!window_->tile()->currentSample()) return false;
            first = window_->grab().toImage();
            return brightPixels(first, tileArea()) > 20;
        },
        kPictureWaitMs))
        << "no picture\n"
        << log_->all();
    QVTest::saveScreenshot(*window_, "storage-window-2-playing");
    QTest::qWait(1500);
    const QImage second = QVTest::saveScreenshot(*window_, "storage-window-3-playing-later");
    EXPECT_GT(QVTest::changedPixels(first, second, tileArea()), 100) << "the recorded video does not move";
    EXPECT_FALSE(window_->tile()->isLive());
    EXPECT_FALSE(window_->isWorking()) << "the busy indicator spins while pictures move";
    // The label shows the time of the picture, which is the clicked moment
    // played on (the seconds since the first picture, give or take one).
    const double firstTime = window_->tile()->currentSample()->getTime();
    EXPECT_NEAR(firstTime, clicked, 3) << "playback did not start at the clicked moment";
    const QString label = window_->tile()->timeStampControl()->text();
    EXPECT_LE(std::abs(secondsOfLabel(label) - secondsOfTime(window_->tile()->currentSample()->getTime())), 1)
        << label.toStdString();

    // Remove the hour around the recording through the sheet.
    window_->onPause();
    const double removedAt = now();
    QMessageBox* alert = QVTest::removeThroughSheet(*window_, span.start - 60, span.start - 60 + 3600,
                                                    "storage-window-4-remove-sheet", kStartWaitMs);
    ASSERT_NE(alert, nullptr) << log_->all();
    EXPECT_EQ(alert->windowTitle(), "Success") << alert->informativeText().toStdString();
    QVTest::saveScreenshot(*window_, "storage-window-5-removed");
    alert->accept();
    // Every recording that had ended before the removal is gone; only the
    // movie still being written may remain.
    for (const Span& left : recordings(cameraId))
        EXPECT_GT(left.end, removedAt - 1) << Bridge::string3339ZFromDate(left.start).toStdString();
    window_->close();
}

}  // namespace
