// A camera's live video from the recorder to the screen: qvrecorder records
// a GStreamer RTSP camera showing a moving ball with its motion analysis on;
// the recorder client logs in and finds the camera, and a video view with
// the analytics overlay over it plays the camera's live stream on a real X
// display. Two pictures of the window a second apart differ (the ball
// moves) and show the red rectangles of the motion the recorder found.
// Both are saved as PNGs beside the build folder.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "app/recorder/QvrecorderChild.h"
#include "bridge/streams/QVUniversalVideoSource.h"
#include "media/AnalyticsRegistration/RegisterOverlaysParser.h"
#include "platform/core/Timers.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/Screenshot.h"
#include "ui/imageview/QVImageOverlayView.h"
#include "ui/imageview/QVVideoView.h"
#include "viewer/clients/RecorderClientSupport.h"
#include "viewer/init/InitRequestFactory.h"

namespace {

using QVLib::Container;
using QVLib::ParamName;

// Hands every sample of the stream to the view.
class ToView final : public Bridge::QVInputStreamDelegate {
  public:
    explicit ToView(Ui::QVVideoView& view) : view_(view) {}
    void inputStreamOnSample(Bridge::QVInputStreamProtocol&, QVLib::VideoSample* sample) override {
        ++samples;
        if (!sample->getOverlays().getItems().empty()) ++withOverlays;
        view_.setSample(QVLib::AutoVideoSample(sample));
    }
    void inputStreamOnConnectionLost(Bridge::QVInputStreamProtocol&) override { ++losses; }
    int samples = 0;
    int withOverlays = 0;
    int losses = 0;

  private:
    Ui::QVVideoView& view_;
};

// Pixels of the motion rectangles' red (0xFF0000, stroked 1 pixel wide).
int redPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qRed(p) > 200 && qGreen(p) < 70 && qBlue(p) < 70;
        }
    return n;
}

// Pixels that differ clearly between two pictures of the same size.
int changedPixels(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 40;
    return n;
}

class LiveVideoView : public QVTest::Qvrecorder {};

TEST_F(LiveVideoView, ARecordedCameraPlaysLiveWithItsMotionRectangles) {
    QV_REQUIRE_PROGRAMS("curl");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    const auto rtsp = QVTest::startRtspCamera();
    ASSERT_TRUE(rtsp && rtsp->port() > 0) << "the RTSP camera did not start";
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    const int cameraId = addDevice(
        R"({"DeviceType": " IpCamera.rtsp", "Name": "Yard", "StreamUri": "rtsp://127.0.0.1:)" +
        std::to_string(rtsp->port()) +
        R"(/h264", "Schedule": 1, "ServerMotionDetection": 1, "ServerMotionDetectionThreshold": 2})");
    ASSERT_GT(cameraId, 0) << console();

    // Each part's overlays reach its sample, as in the viewer's process.
    QVLib::Analytics::registerOverlaysParser();
    // The recorder client, as the viewer has it, finds the camera.
    QVTest::RealNetwork net;
    auto client = net.client("127.0.0.1", httpPort(), "http", "admin", token());
    ASSERT_EQ(client->login(), 0);
    ASSERT_TRUE(net.loggedIn(*client)) << console();
    ASSERT_EQ(client->container()->getChildCount(), 1);
    Container* camera = client->container()->getChild(0);
    ASSERT_EQ(camera->getParam(ParamName::Id, false), std::to_string(cameraId));

    // The view's timers outlive the window.
    auto timers = std::make_shared<Platform::QtTimerService>(QVLib::makeSystemClock());
    QWidget window;
    window.resize(640, 480);
    auto* view = new Ui::QVVideoView(*timers, &window);
    view->setGeometry(window.rect());
    view->setIsLive(true);
    auto* overlay = new Ui::QVImageOverlayView(QVLib::makeSystemClock(), &window);
    overlay->setGeometry(window.rect());
    overlay->raise();
    view->setViewDelegate(overlay);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The camera's live stream: the request names the camera by its parent
    // and the stream by its own Id.
    Bridge::VideoSourceContext context;
    context.loaders = net.loaders;
    context.timers = timers;
    context.timeParserForApi = [](const QVLib::IHttpApi* api) {
        return Viewer::QVInitRequestFactory().timeParserForApi(api);
    };
    QVLib::AutoContainer stream = Container::create(camera);
    stream->setParam(ParamName::Id, "live-view-test");
    auto toView = std::make_shared<ToView>(*view);
    auto source = Bridge::QVUniversalVideoSource::streamWithCamera(context, stream);
    source->setDelegate(toView);
    ASSERT_EQ(source->startStream(), 0);

    // Pictures on show and the recorder's motion rectangles over them.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->decodedCount() >= 15 && overlay->overlayCount() > 0; }, 60000))
        << view->decodedCount() << " pictures shown, " << toView->samples << " samples, "
        << toView->withOverlays << " with overlays\n"
        << console();
    const QImage first = QVTest::saveScreenshot(window, "live-video-view-1");
    QTest::qWait(1000);
    const QImage second = QVTest::saveScreenshot(window, "live-video-view-2");

    ASSERT_EQ(first.size(), second.size());
    EXPECT_GT(changedPixels(first, second), 200) << "the ball does not move";
    EXPECT_GT(redPixels(first), 20) << "no motion rectangle in the first picture";
    EXPECT_GT(redPixels(second), 20) << "no motion rectangle in the second picture";
    EXPECT_FALSE(view->isFailed());
    EXPECT_EQ(toView->losses, 0);

    source->stopStream();
    view->setViewDelegate(nullptr);
}

}  // namespace
