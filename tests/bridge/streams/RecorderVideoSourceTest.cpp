// The universal video source against a running qvrecorder: live video of a
// GStreamer RTSP camera and of an ffmpeg MJPEG camera added through the
// recorder's API, and their recorded video once the first movie of each is
// written (a little over a minute of real time).

#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "app/recorder/QvrecorderChild.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/streams/QVUniversalVideoSource.h"
#include "bridge/wrappers/Dates.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Timers.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "viewer/init/InitRequestFactory.h"

namespace Bridge {
namespace {

using QVLib::Container;
using QVLib::ParamName;
using QVLib::VideoSample;

// Seconds between 1970-01-01 and 2001-01-01, the samples' epoch.
constexpr double kEpochOffset = 978307200.0;

class Samples final : public QVInputStreamDelegate {
  public:
    void inputStreamOnSample(QVInputStreamProtocol&, VideoSample* sample) override {
        ++count[sample->getType() == VideoSample::kH264   ? 1
                : sample->getType() == VideoSample::kJpeg ? 0
                                                          : 2];
        times.push_back(sample->getTime());
    }
    void inputStreamOnConnectionLost(QVInputStreamProtocol&) override { ++losses; }
    int jpeg() const { return count[0]; }
    int h264() const { return count[1]; }
    int count[3] = {0, 0, 0};
    int losses = 0;
    std::vector<double> times;
};

class RecorderVideoSource : public QVTest::Qvrecorder {
  protected:
    RecorderVideoSource() {
        LoaderContext loaderContext;
        loaderContext.clock = QVLib::makeSystemClock();
        loaderContext.streams = streams;
        context.loaders = std::make_shared<QVUrlLoaderFactory>(loaderContext);
        context.timers = std::make_shared<Platform::QtTimerService>(QVLib::makeSystemClock());
        context.timeParserForApi = [](const QVLib::IHttpApi* api) {
            return Viewer::QVInitRequestFactory().timeParserForApi(api);
        };
    }

    // The recorder's client Container as the viewer holds it, and a camera
    // of it.
    QVLib::AutoContainer camera(int id) {
        if (!client) {
            client = Container::create();
            client->setApi(QVLib::VelmoraNvrApi::getInstance());
            client->setParam(ParamName::Id, "0");
            client->setParam(ParamName::Protocol, "http");
            client->setParam(ParamName::Address, "127.0.0.1");
            client->setParam(ParamName::Port, std::to_string(httpPort()));
            client->setParam(ParamName::Password, token());
        }
        Container* child = client->createChild();
        child->setParam(ParamName::Id, std::to_string(id));
        return QVLib::AutoContainer(child);
    }

    // A live stream of the camera: the request names the camera by its
    // parent and the stream by its own Id.
    std::shared_ptr<QVUniversalVideoSource> live(int id, const std::shared_ptr<Samples>& samples) {
        QVLib::AutoContainer stream = Container::create(camera(id).get());
        stream->setParam(ParamName::Id, "viewer-test-" + std::to_string(id));
        auto source = QVUniversalVideoSource::streamWithCamera(context, stream);
        source->setDelegate(samples);
        EXPECT_EQ(source->startStream(), 0);
        return source;
    }

    void startCameras() {
        rtsp = QVTest::startRtspCamera();
        ASSERT_TRUE(rtsp && rtsp->port() > 0) << "the RTSP camera did not start";
        mjpeg = QVTest::startPythonPeer("mjpeg_ffmpeg_camera.py");
        ASSERT_TRUE(mjpeg && mjpeg->port() > 0) << "the MJPEG camera did not start";
        startOnPickedPorts(Https::Off);
        ASSERT_TRUE(waitStarted()) << console();
        h264Camera =
            addDevice(R"({"DeviceType": " IpCamera.rtsp", "Name": "Yard", "StreamUri": "rtsp://127.0.0.1:)" +
                      std::to_string(rtsp->port()) + R"(/h264", "Schedule": 1})");
        jpegCamera =
            addDevice(R"({"DeviceType": " IpCamera.mjpeg", "Name": "Gate", "StreamUri": "http://127.0.0.1:)" +
                      std::to_string(mjpeg->port()) + R"(/", "Schedule": 1})");
        ASSERT_GE(h264Camera, 0);
        ASSERT_GE(jpegCamera, 0);
    }

    QVTest::IoThread io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io.io, QVLib::makeSystemClock());
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams =
        std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
    VideoSourceContext context;
    QVLib::AutoContainer client;
    std::unique_ptr<QVTest::PeerProcess> rtsp, mjpeg;
    int h264Camera = -1, jpegCamera = -1;
};

TEST_F(RecorderVideoSource, LiveVideoOfAnRtspAndAnMjpegCameraPlays) {
    QV_REQUIRE_PROGRAMS("ffmpeg", "curl");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    startCameras();
    if (HasFatalFailure()) return;
    auto h264 = std::make_shared<Samples>();
    auto jpeg = std::make_shared<Samples>();
    auto h264Source = live(h264Camera, h264);
    auto jpegSource = live(jpegCamera, jpeg);
    // Two seconds of each: 15 and 10 pictures a second.
    EXPECT_TRUE(QTest::qWaitFor([&] { return h264->h264() >= 30 && jpeg->jpeg() >= 20; }, 30000))
        << h264->h264() << " H.264 and " << jpeg->jpeg() << " JPEG pictures\n"
        << console();
    EXPECT_EQ(h264->jpeg(), 0);
    EXPECT_EQ(jpeg->h264(), 0);
    EXPECT_EQ(h264->losses + jpeg->losses, 0);
    // Every picture carries a time of this run.
    const double now = static_cast<double>(std::time(nullptr)) - kEpochOffset;
    for (double time : jpeg->times) EXPECT_NEAR(time, now, 120.0);
    h264Source->stopStream();
    jpegSource->stopStream();
}

TEST_F(RecorderVideoSource, RecordedVideoOfBothCamerasPlaysWithTheRecordedTimes) {
    QV_REQUIRE_PROGRAMS("ffmpeg", "curl");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    startCameras();
    if (HasFatalFailure()) return;
    const std::time_t since = std::time(nullptr) - 5;
    // The first movie of each camera is written after a minute.
    for (int id : {h264Camera, jpegCamera}) {
        ASSERT_TRUE(QVTest::waitUntil(
            [&] {
                if (recordedInfo(id, since).body.find("\"segments\"") != std::string::npos) return true;
                std::this_thread::sleep_for(std::chrono::seconds(1));
                return false;
            },
            std::chrono::seconds(150)))
            << recordedInfo(id, since).body << console();
    }
    for (int id : {h264Camera, jpegCamera}) {
        SCOPED_TRACE(id == h264Camera ? "RTSP camera" : "MJPEG camera");
        const std::string info = recordedInfo(id, since).body;
        const auto start = dateFrom3339ZWithMilliseconds(
            QString::fromStdString(QVTest::firstMatch(info, "\"start\": \"([^\"]+)\"")));
        ASSERT_TRUE(start.has_value()) << info;
        constexpr double kSpan = 20.0;
        auto samples = std::make_shared<Samples>();
        auto source = QVUniversalVideoSource::recStreamWithCamera(
            context, camera(id), Bridge::RecordedSpan::ofReferenceSeconds(*start, kSpan), 1.0,
            std::chrono::seconds{0}, 0);
        source->setDelegate(samples);
        ASSERT_EQ(source->startStream(), 0);
        // The span is sent faster than real time and ends the stream: one loss.
        ASSERT_TRUE(QTest::qWaitFor([&] { return samples->losses > 0; }, 60000)) << console();
        const int pictures = id == h264Camera ? samples->h264() : samples->jpeg();
        EXPECT_GE(pictures, 5);
        if (id == jpegCamera) {
            // The time of each picture is the stamp the recorder wrote into it.
            for (double time : samples->times) {
                EXPECT_GE(time, *start - 0.001);
                EXPECT_LE(time, *start + kSpan + 1.0);
            }
        }
        // A recorded source does not come back.
        const int losses = samples->losses;
        const std::size_t received = samples->times.size();
        QTest::qWait(4000);
        EXPECT_EQ(samples->losses, losses);
        EXPECT_EQ(samples->times.size(), received);
        source->stopStream();
    }
}

}  // namespace
}  // namespace Bridge
