// The map monitoring window on a real X display with the program's window
// and its embedded recorder: a GStreamer RTSP camera with motion detection
// on stands on the map, and the recorder's motion event flags its point.
// Screenshots are saved beside the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTest>

#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/VideoSample.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "ui/app/DocumentWiring.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/app/ViewerAppFixture.h"
#include "ui/monitor/QVMapMonitoringSheet.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/manager/QVManager.h"

namespace {

using QVLib::ParamName;
using Ui::MyDocument;
using Ui::QVMacViewerApp;

constexpr int kStartWaitMs = 90000;
// The client hears of a new camera and of events through its events poll
// (up to 20 s between requests).
constexpr int kEventWaitMs = 180000;

class MapMonitoringScreen : public ViewerTesting::ViewerAppTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a display (runs under xvfb-run)";
        ViewerAppTest::SetUp();
    }
    void TearDown() override {
        if (monitor_) monitor_->close();
        if (window_) window_->close();
        if (app_) app_->quit();
        window_.reset();
        app_.reset();
        ViewerAppTest::TearDown();
    }

    QPointer<Ui::Monitor::QVMapMonitoringSheet> monitor_;
    std::unique_ptr<QVMacViewerApp> app_;
    std::unique_ptr<MyDocument> window_;
};

TEST_F(MapMonitoringScreen, TheRecordersMotionEventFlagsTheCamerasPoint) {
    QV_REQUIRE_PROGRAMS("curl");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    const auto rtsp = QVTest::startRtspCamera();
    ASSERT_TRUE(rtsp && rtsp->port() > 0) << "the RTSP camera did not start";

    app_ = makeApp();
    app_->initApp(QVMacViewerApp::Preferences::Apply);
    window_ = std::make_unique<MyDocument>(Ui::makeDocumentParts(*app_, [] {}));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return app_->localClient() != nullptr &&
                   app_->localClient()->getParamValue(ParamName::IsSessionObtained) == "1";
        },
        kStartWaitMs))
        << log_->all();

    // The window watches a map of the recorder from before the camera is
    // added: the camera's first motion comes as soon as it records.
    QVLib::Container* recorder = app_->localClient()->container();
    QVLib::Container* map = recorder->getNamedChild(QVLib::ContainerType::Maps)->createChild();
    map->setParam(ParamName::Id, "1");
    map->setParam(ParamName::Name, "Yard map");
    {
        QImage plan(400, 300, QImage::Format_RGB32);
        plan.fill(QColor(225, 225, 215));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        plan.save(&buffer, "JPEG");
        map->setSample(QVLib::VideoSample::createJpegFromBuffer(
            reinterpret_cast<const uint8_t*>(jpeg.constData()), static_cast<uint64_t>(jpeg.size())));
    }
    const std::shared_ptr<Viewer::QVIClient> client =
        app_->manager()->getClientForParam(ParamName::UUID, recorder->getParam(ParamName::UUID, true));
    ASSERT_TRUE(client);
    monitor_ = Ui::Monitor::openMapMonitoringWindow(client, map, app_->manager(), *app_->timers());
    ASSERT_TRUE(monitor_);
    monitor_->resize(640, 480);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor_));
    EXPECT_EQ(monitor_->windowTitle(), "Yard map");

    const std::string token = app_->serviceThread().localAccessToken();
    const int port = Ui::LocalRecorder::portFromToken(token);
    const std::string camera =
        R"({"DeviceType": " IpCamera.rtsp", "Name": "Yard", "StreamUri": "rtsp://127.0.0.1:)" +
        std::to_string(rtsp->port()) +
        R"(/h264", "Schedule": 1, "ServerMotionDetection": 1, "ServerMotionDetectionThreshold": 2})";
    const QVTest::ProgramResult reply =
        QVTest::runProgram({"curl", "-s", "--max-time", "20", "-u", "admin:" + token, "-X", "POST", "-d",
                            camera, "http://127.0.0.1:" + std::to_string(port) + "/qvnvr/devices"});
    ASSERT_NE(reply.out.find("\"success\": \"true\""), std::string::npos) << reply.out;
    QVLib::Container* yard = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            Viewer::QVMHClient* client = app_->localClient();
            if (client && client->container()->getChildCount() > 0) yard = client->container()->getChild(0);
            return yard != nullptr;
        },
        kEventWaitMs))
        << log_->all();
    // The camera on the map, where the user placed it.
    QVLib::Container* point = map->createChild();
    point->setParam(ParamName::Reference, yard->getParam(ParamName::UUID, true));
    point->setParam(ParamName::X, "0.5");
    point->setParam(ParamName::Y, "0.5");
    point->setParam(ParamName::Width, "60");
    point->setParam(ParamName::Height, "0.3");
    monitor_->mapView()->update();

    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor_->mapView()->hasAlertedCameras(); }, kEventWaitMs))
        << "no motion event reached the map\n"
        << log_->all();
    // The recorder's event names the camera's point, which flashes. (Its
    // first motion comes before the camera is listed, so before its point
    // is on the map: the point flashes from its first drawing on.)
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor_->mapView()->isAnimating(); }, kStartWaitMs));
    const int phase = monitor_->mapView()->alertPhase();
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor_->mapView()->alertPhase() != phase; }, kStartWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor_->mapView()->alertPhase() >= 5; }, kStartWaitMs));
    QVTest::saveScreenshot(*monitor_, "map-monitoring-motion");
}

}  // namespace
