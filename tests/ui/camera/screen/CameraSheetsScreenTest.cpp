// The camera sheets on a real X display over the program's window with its
// embedded recorder and a GStreamer RTSP camera whose ball moves in the left
// half of the picture only. The status sheet of the new camera goes from a
// stage at work to "Success"; motion areas drawn with clicks on the live
// picture in the motion sheet (opened from the edit-camera sheet) are saved
// and read back with curl; an area over the still right half raises no
// motion event, an area over the left half does. Each sheet is saved as a
// screenshot beside the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/streams/QVUniversalVideoSource.h"
#include "platform/core/Timers.h"
#include "platform/widgets/Sheets.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "support/SilentServer.h"
#include "ui/app/DocumentWiring.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/app/ViewerAppFixture.h"
#include "ui/camera/sheets/QVRecCameraStatusSheet.h"
#include "ui/camera/sheets/QVRecEditCameraSheet.h"
#include "ui/camera/sheets/QVRecMotionPolygonView.h"
#include "ui/camera/sheets/QVRecMotionSheet.h"
#include "ui/imageview/QVVideoView.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/init/InitRequestFactory.h"
#include "viewer/manager/QVManager.h"

namespace {

using QVLib::ParamName;
using Ui::MyDocument;
using Ui::QVMacViewerApp;
using namespace Ui::Camera;

constexpr int kStartWaitMs = 90000;
constexpr int kStatusWaitMs = 120000;
constexpr int kPictureWaitMs = 120000;
constexpr int kEventWaitMs = 180000;
// How long the ball moves outside the drawn area before the test looks for
// events it should not have raised.
constexpr int kQuietSpanMs = 20000;
constexpr int kMotionEvent = 3000;

struct Event {
    long long id = 0;
    int type = 0;
    std::string device;
};

class CameraSheetsScreen : public ViewerTesting::ViewerAppTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a display (runs under xvfb-run)";
        ViewerAppTest::SetUp();
    }
    void TearDown() override {
        if (window_)
            if (QDialog* open = Platform::openSheetOf(nullptr)) open->reject();
        window_.reset();
        app_.reset();
        ViewerAppTest::TearDown();
    }

    void start() {
        app_ = makeApp();
        app_->initApp(QVMacViewerApp::Preferences::Apply);
        window_ = std::make_unique<MyDocument>(Ui::makeDocumentParts(*app_, [] {}));
        Ui::showRecorderStatus(*app_, *window_);
        window_->loadMacSettings();
        window_->resize(1000, 760);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return app_->localClient() != nullptr &&
                       app_->localClient()->getParamValue(ParamName::IsSessionObtained) == "1";
            },
            kStartWaitMs))
            << log_->all();
        services_.timers = app_->timers();
        // The program's tiles, as the document window makes them.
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
        services_.clients = [this] { return app_->manager()->clients(); };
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

    // Adds the camera through the recorder's API and waits for the client
    // to list it.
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
            kEventWaitMs);
        return camera;
    }

    // The recorder's newest events, read with curl.
    std::vector<Event> events() {
        const QVTest::ProgramResult reply = curl({recorderUrl("/qvnvr/events/-1000")});
        std::vector<Event> out;
        for (const QJsonValue& value :
             QJsonDocument::fromJson(QByteArray::fromStdString(reply.out)).array()) {
            const QJsonObject o = value.toObject();
            const auto number = [&](const char* key) {
                return o.value(QLatin1String(key)).toVariant().toLongLong();
            };
            out.push_back({number("id"), static_cast<int>(number("type")),
                           o.value(QStringLiteral("device")).toVariant().toString().toStdString()});
        }
        return out;
    }
    long long lastEventId() {
        long long last = 0;
        for (const Event& e : events()) last = std::max(last, e.id);
        return last;
    }
    std::vector<Event> motionEventsAfter(long long id, const std::string& cameraId) {
        std::vector<Event> out;
        for (const Event& e : events())
            if (e.id > id && e.type == kMotionEvent && e.device == cameraId) out.push_back(e);
        return out;
    }

    // The areas the recorder keeps for the camera, read with curl.
    Polygons storedAreas(const std::string& cameraId) {
        const QVTest::ProgramResult reply = curl({recorderUrl("/qvnvr/analytics/motion/" + cameraId)});
        return polygonsFromReply(QByteArray::fromStdString(reply.out)).value_or(Polygons{});
    }

    // Opens the edit sheet, then its motion sheet over the live picture,
    // and waits for the areas and a picture.
    QVRecMotionSheet* openMotionSheet(int cameraId, std::optional<int>& editResult) {
        loadCameraList();
        QVRecEditCameraSheet* edit = QVRecEditCameraSheet::open(
            client_, cameraId, services_, window_.get(), [&editResult](int code) { editResult = code; });
        EXPECT_NE(edit, nullptr);
        if (edit == nullptr) return nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return edit->saveButton()->isEnabled(); }, kStartWaitMs))
            << log_->all();
        QTest::mouseClick(edit->motionButton(), Qt::LeftButton);
        QVRecMotionSheet* motion = edit->motionSheet();
        EXPECT_NE(motion, nullptr);
        if (motion == nullptr) return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(motion));
        EXPECT_TRUE(QTest::qWaitFor([&] { return motion->wholeButton()->isVisible(); }, kStartWaitMs))
            << "the areas never came\n"
            << log_->all();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const Ui::QVVideoView* video = motion->tile()->view()->videoView();
                return video != nullptr && !video->shownPicture().isNull();
            },
            kPictureWaitMs))
            << "no picture in the motion sheet\n"
            << log_->all();
        return motion;
    }

    // The recorder's camera list, with every camera's settings, read as the
    // cameras page reads it before it opens the edit sheet.
    void loadCameraList() {
        const std::shared_ptr<Bridge::QVMIServer> server = serverOf(client_);
        ASSERT_NE(server, nullptr);
        bool listed = false;
        std::unique_ptr<Bridge::RecorderJob> job = server->job(Bridge::RecorderOps::ListCameras);
        job->start([&](const Bridge::RecorderReply& reply) {
            if (reply.ok() && reply.list != nullptr) {
                QVLib::AutoContainer cameras = QVLib::Container::create();
                for (const QVLib::Container* child : reply.list->getChildren())
                    cameras->createChild()->copyParams(child);
                server->mergeCameras(cameras.get(), {});
            }
            listed = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return listed; }, kStartWaitMs)) << log_->all();
    }

    // Clicks the points (fractions of the picture, y from its top) on the
    // drawing that lies over the picture.
    static void draw(QVRecMotionSheet& motion, const std::vector<QPointF>& points) {
        motion.adjustPolygonViewSize();
        QVRecMotionPolygonView* drawing = motion.polygonView();
        ASSERT_TRUE(drawing->isVisible());
        for (const QPointF& p : points)
            QTest::mouseClick(drawing, Qt::LeftButton, {},
                              QPoint(qRound(p.x() * drawing->width()), qRound(p.y() * drawing->height())));
    }

    static void expectArea(const Polygons& stored, const std::vector<QPointF>& drawn) {
        ASSERT_EQ(stored.size(), 1U);
        ASSERT_EQ(stored[0].size(), drawn.size());
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_NEAR(stored[0][i].x, drawn[i].x(), 0.02) << i;
            EXPECT_NEAR(stored[0][i].y, drawn[i].y(), 0.02) << i;
        }
    }

    static void shoot(QWidget& widget, const char* name) {
        QTest::qWait(300);
        QVTest::saveScreenshot(widget, name);
    }

    std::unique_ptr<QVMacViewerApp> app_;
    std::unique_ptr<MyDocument> window_;
    std::shared_ptr<Viewer::QVIClient> client_;
    CameraSheetServices services_;
};

TEST_F(CameraSheetsScreen, StatusReachesSuccessAndOnlyMotionInsideTheDrawnAreaRaisesEvents) {
    QV_REQUIRE_PROGRAMS("curl");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    // The camera's port answers nothing at first, so that the recorder is
    // still at work on the video when the status sheet opens.
    auto silent = std::make_unique<QVTest::SilentServer>();
    const std::string rtspPort = std::to_string(silent->port());
    ASSERT_NO_FATAL_FAILURE(start());

    QVLib::Container* camera = addCamera(
        R"({"DeviceType": " IpCamera.rtsp", "Name": "Ball", "StreamUri": "rtsp://127.0.0.1:)" + rtspPort +
        R"(/ball_left", "Schedule": 1, "ServerMotionDetection": 0,)"
        R"( "ServerMotionDetectionThreshold": 2})");
    ASSERT_NE(camera, nullptr) << "the local client never listed the camera\n" << log_->all();
    const int cameraId = camera->getParamInt(ParamName::Id, true);
    const std::string id = std::to_string(cameraId);
    client_ = app_->manager()->getClientForCamera(camera);
    ASSERT_NE(client_, nullptr);

    // The status sheet of the new camera, as the cameras list opens it after an add.
    std::optional<int> statusResult;
    QVRecCameraStatusSheet* status = QVRecCameraStatusSheet::open(
        client_, cameraId, true, services_, window_.get(), [&](int code, int) { statusResult = code; });
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(status));
    EXPECT_EQ(status->closeButton()->text(), "Add Camera");
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->control()->videoState()->text() == "Working..."; },
                                kStatusWaitMs))
        << status->control()->videoState()->text().toStdString() << "\n"
        << log_->all();
    shoot(*status, "camera-status-1-working");

    // The camera starts on that port: the recorder reaches it.
    silent.reset();
    const auto rtsp = QVTest::startRtspCamera({"--port", rtspPort});
    ASSERT_TRUE(rtsp && rtsp->port() > 0) << "the RTSP camera did not start";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return status->control()->videoState()->text() == "Success" &&
                   status->control()->bitrates()->count() == 4;
        },
        kStatusWaitMs))
        << status->control()->videoState()->text().toStdString() << "\n"
        << log_->all();
    EXPECT_EQ(status->control()->addressState()->text(), "Success");
    EXPECT_EQ(status->control()->initState()->text(), "Success");
    EXPECT_FALSE(status->control()->codec()->text().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(status->control()->tile()->currentSample()); },
                                kPictureWaitMs))
        << log_->all();
    shoot(*status, "camera-status-2-success");
    QTest::mouseClick(status->closeButton(), Qt::LeftButton);
    ASSERT_EQ(statusResult, QVRecCameraStatusSheet::kDone);

    // Motion detection on, over an area in the still right half.
    const std::vector<QPointF> right = {{0.6, 0.1}, {0.95, 0.1}, {0.95, 0.9}, {0.6, 0.9}};
    std::optional<int> editResult;
    QVRecMotionSheet* motion = openMotionSheet(cameraId, editResult);
    ASSERT_NE(motion, nullptr);
    // The camera's stored settings show: it was added with a threshold of 2.
    EXPECT_EQ(motion->combo(0)->currentText(), "20%");
    EXPECT_TRUE(motion->wholeButton()->isChecked());
    EXPECT_EQ(motion->combo(0)->count(), 11);
    shoot(*motion, "camera-motion-1-whole-picture");
    QTest::mouseClick(motion->detectBox(), Qt::LeftButton, {}, QPoint(8, motion->detectBox()->height() / 2));
    ASSERT_TRUE(motion->detectBox()->isChecked());
    QTest::mouseClick(motion->areasButton(), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(draw(*motion, right));
    shoot(*motion, "camera-motion-2-right-area");
    QTest::mouseClick(motion->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editResult.has_value(); }, kStartWaitMs)) << log_->all();
    ASSERT_NO_FATAL_FAILURE(expectArea(storedAreas(id), right));
    const QVTest::ProgramResult listed = curl({recorderUrl("/qvnvr/devices")});
    EXPECT_NE(listed.out.find("\"ServerMotionDetection\": \"1\""), std::string::npos) << listed.out;

    // The ball moves, but outside the area: no motion event.
    const long long quietFrom = lastEventId();
    QTest::qWait(kQuietSpanMs);
    EXPECT_TRUE(motionEventsAfter(quietFrom, id).empty()) << "motion outside the area raised an event";

    // The area moves to the left half, where the ball is: motion events come.
    const std::vector<QPointF> left = {{0.05, 0.05}, {0.45, 0.05}, {0.45, 0.95}, {0.05, 0.95}};
    editResult.reset();
    motion = openMotionSheet(cameraId, editResult);
    ASSERT_NE(motion, nullptr);
    EXPECT_TRUE(motion->areasButton()->isChecked());
    ASSERT_EQ(motion->table()->rowCount(), 1);
    motion->table()->selectRow(0);
    QTest::mouseClick(motion->removeButton(), Qt::LeftButton);
    ASSERT_EQ(motion->table()->rowCount(), 0);
    ASSERT_NO_FATAL_FAILURE(draw(*motion, left));
    shoot(*motion, "camera-motion-3-left-area");
    const long long movingFrom = lastEventId();
    QTest::mouseClick(motion->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editResult.has_value(); }, kStartWaitMs)) << log_->all();
    ASSERT_NO_FATAL_FAILURE(expectArea(storedAreas(id), left));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !motionEventsAfter(movingFrom, id).empty(); }, kEventWaitMs))
        << "motion inside the area raised no event\n"
        << log_->all();
}

}  // namespace
