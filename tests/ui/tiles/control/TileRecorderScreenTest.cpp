// Tiles on a real display bound to the cameras of a running qvrecorder: an
// RTSP camera, an MJPEG camera and a JPEG snapshot camera show moving
// pictures, the fourth cell the empty-cell picture; a camera that goes away shows the offline label and
// loses it when it comes back. Checked in screenshots. A camera's sound
// reaches its tile's sound output and stops at the recorder when muted.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "QVLib/Util/Clock.h"
#include "app/recorder/QvrecorderChild.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/streams/QVUniversalVideoSource.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/audio/QtAudioSink.h"
#include "platform/core/Timers.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/LogCapture.h"
#include "support/Screenshot.h"
#include "ui/imageview/QVVideoView.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/control/QVTileParts.h"
#include "viewer/display/DisplayFakes.h"
#include "viewer/init/InitRequestFactory.h"
#include "viewer/context/ViewerContext.h"

namespace {

using QVLib::Container;
using QVLib::ParamName;
using Ui::QVImageStreamControl;

constexpr int kCell = 240;
// The camera's mute flag (1 muted, 0 sound on).
constexpr ParamName kMuteParam = static_cast<ParamName>(71);

std::unique_ptr<QVTest::PeerProcess> startMjpegCamera(int& port) {
    return QVTest::startPeerKeepingPort(
        [](const std::string& text) {
            return std::vector<std::string>{QVTest::kPython, QVTest::peerScript("mjpeg_ffmpeg_camera.py"),
                                            text};
        },
        port);
}

std::unique_ptr<QVTest::PeerProcess> startSnapshotCamera(int& port) {
    return QVTest::startPeerKeepingPort(
        [](const std::string& text) {
            return std::vector<std::string>{QVTest::kPython, QVTest::peerScript("jpeg_snapshot_camera.py"),
                                            text};
        },
        port);
}

// Pixels brighter than the empty cell's grey outline.
int brightPixels(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += qGray(image.pixel(x, y)) > 150;
    return n;
}

class TileRecorderScreen : public QVTest::Qvrecorder {
  protected:
    TileRecorderScreen() {
        Bridge::LoaderContext loaderContext;
        loaderContext.streams = streams;
        context.loaders = std::make_shared<Bridge::QVUrlLoaderFactory>(loaderContext);
        context.timers = timers;
        context.timeParserForApi = [](const QVLib::IHttpApi* api) {
            return Viewer::QVInitRequestFactory().timeParserForApi(api);
        };
    }

    // A camera of the recorder as the viewer's model holds it.
    Container* camera(int id, const std::string& name) {
        if (!recorder) {
            recorder = Container::create();
            recorder->setApi(QVLib::VelmoraNvrApi::getInstance());
            recorder->setParam(ParamName::Id, "0");
            recorder->setParam(ParamName::Protocol, "http");
            recorder->setParam(ParamName::Address, "127.0.0.1");
            recorder->setParam(ParamName::Port, std::to_string(httpPort()));
            recorder->setParam(ParamName::Password, token());
        }
        Container* child = recorder->createChild();
        child->setParam(ParamName::Id, std::to_string(id));
        child->setParam(ParamName::Name, name);
        return child;
    }

    std::unique_ptr<QVImageStreamControl> tile(const Viewer::GridRect& cell) {
        Ui::TileServices services;
        services.timers = timers;
        services.clock = QVLib::makeSystemClock();
        services.openStream = [this](const QVLib::AutoContainer& stream) -> Ui::InputStreamPtr {
            return Bridge::QVUniversalVideoSource::streamWithCamera(context, stream);
        };
        services.session.audioSinks = audioSinks;
        services.sendLiveStreamUpdate = sendLiveStreamUpdate;
        auto control = std::make_unique<QVImageStreamControl>(nullptr, viewer, services, &grid);
        control->moveTo(cell, false);
        return control;
    }

    QVTest::IoThread io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io.io, QVLib::makeSystemClock());
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams =
        std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
    std::shared_ptr<Platform::QtTimerService> timers =
        std::make_shared<Platform::QtTimerService>(QVLib::makeSystemClock());
    Bridge::VideoSourceContext context;
    Viewer::ViewerContext viewer{QVLib::makeSystemClock()};
    QVLib::AutoContainer recorder;
    QVLib::AutoContainer root = Container::create();
    std::shared_ptr<DisplayTesting::FakeClient> client =
        std::make_shared<DisplayTesting::FakeClient>(root.get());
    // What tiles made from now on play their sound on and send their
    // live-stream updates through.
    QVLib::AudioSinkFactory audioSinks;
    std::function<void(const std::shared_ptr<Viewer::QVIClient>&, const Container*, const std::string&)>
        sendLiveStreamUpdate;
    QWidget grid;
};

// What a sound output was given to play.
struct Heard {
    int buffers = 0;
    // Buffers with a clearly audible sample (the camera sends a sine).
    int loud = 0;
};

// A sound output that plays each buffer in 20 ms and hands it back then.
class TimedSink final : public QVLib::IAudioSink {
  public:
    TimedSink(std::shared_ptr<Heard> heard, BufferDone done)
        : heard_(std::move(heard)), done_(std::move(done)) {}
    int32_t start() override { return 0; }
    void stop() override { stopped_ = true; }
    int32_t enqueue(int32_t index, const uint8_t* bytes, size_t size) override {
        std::vector<int16_t> pcm(size / 2);
        std::memcpy(pcm.data(), bytes, pcm.size() * 2);
        int peak = 0;
        for (const int16_t v : pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
        ++heard_->buffers;
        heard_->loud += peak > 1000;
        // The timer goes with the sink, so a stopped output hears nothing back.
        QTimer::singleShot(20, &guard_, [this, index] {
            if (!stopped_) done_(index);
        });
        return 0;
    }

  private:
    std::shared_ptr<Heard> heard_;
    BufferDone done_;
    bool stopped_ = false;
    QObject guard_;
};

TEST_F(TileRecorderScreen, ACamerasSoundPlaysInItsTileAndMutingStopsItAtTheRecorder) {
    QV_REQUIRE_PROGRAMS("ffmpeg", "curl");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    auto rtsp = QVTest::startRtspCamera();
    ASSERT_TRUE(rtsp && rtsp->port() > 0) << "the RTSP camera did not start";
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    const int yard =
        addDevice(R"({"DeviceType": " IpCamera.rtsp", "Name": "Yard", "StreamUri": "rtsp://127.0.0.1:)" +
                  std::to_string(rtsp->port()) + R"(/h264_audio", "Schedule": 1})");
    ASSERT_GE(yard, 0);
    Container* cam = camera(yard, "Yard");
    cam->setParamInt(ParamName::NeedAudio, 1);
    cam->setParamInt(ParamName::AudioCodec, 0);
    cam->setParamInt(kMuteParam, 0);

    auto heard = std::make_shared<Heard>();
    audioSinks = [heard](const QVLib::Codecs::Audio::PcmFormat&, QVLib::IAudioSink::BufferDone done) {
        return std::make_unique<TimedSink>(heard, std::move(done));
    };
    // The updates go to the recorder as the viewer sends them (request 180).
    auto server = std::make_shared<Bridge::QVMHServer>(recorder.get(), context.loaders);
    std::vector<std::string> updates;
    std::vector<std::unique_ptr<Bridge::RecorderJob>> requests;
    sendLiveStreamUpdate = [&](const std::shared_ptr<Viewer::QVIClient>&, const Container* stream,
                               const std::string& body) {
        updates.push_back(body);
        requests.push_back(
            server->job(Bridge::RecorderRequest::about(Bridge::RecorderOps::UpdateLiveStream, stream, body)));
        requests.back()->start(nullptr);
    };

    grid.resize(kCell * 4 / 3, kCell);
    auto yardTile = tile({0, 0, kCell * 4.0 / 3, kCell});
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    yardTile->setClient(client, cam);
    yardTile->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard->loud > 10; }, 30000))
        << "buffers played: " << heard->buffers << "\n"
        << console();
    EXPECT_TRUE(yardTile->ownParts()->hasAudio());

    // Muted, the tile tells the recorder, which stops sending audio: once
    // what was on its way has come (each such sample repeats the update),
    // nothing more arrives.
    yardTile->muteButton()->click();
    EXPECT_FALSE(yardTile->ownParts()->hasAudio());
    EXPECT_EQ(updates.back(), R"({"mute":1})");
    QTest::qWait(1500);
    const size_t settled = updates.size();
    QTest::qWait(2000);
    EXPECT_EQ(updates.size(), settled) << "the recorder still sends audio";

    // Unmuted, the recorder sends it again and the tile plays it.
    const int loudBefore = heard->loud;
    yardTile->muteButton()->click();
    EXPECT_EQ(updates.back(), R"({"mute":0})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard->loud > loudBefore + 10; }, 15000));
    EXPECT_TRUE(yardTile->ownParts()->hasAudio());

    // Where the machine has a sound output, the camera plays on it too.
    if (QVLib::Platform::haveAudioOutput()) {
        yardTile->clearCamera();
        audioSinks = QVLib::Platform::qtAudioSinkFactory();
        QVLib::Testing::ScopedLogCapture log;
        auto speakerTile = tile({0, 0, kCell * 4.0 / 3, kCell});
        speakerTile->setClient(client, cam);
        speakerTile->start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return speakerTile->ownParts()->hasAudio(); }, 15000));
        EXPECT_FALSE(log.logged("audio not played"));
        speakerTile->clearCamera();
    } else {
        std::printf("no sound output here: the system's output was not tried\n");
    }
    yardTile.reset();
    requests.clear();
    sendLiveStreamUpdate = nullptr;
}

TEST_F(TileRecorderScreen, ThreeCamerasPlayAndAVanishedCameraShowsOfflineUntilItReturns) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a display (runs under xvfb-run)";
    QV_REQUIRE_PROGRAMS("ffmpeg", "curl");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    auto rtsp = QVTest::startRtspCamera();
    ASSERT_TRUE(rtsp && rtsp->port() > 0) << "the RTSP camera did not start";
    int mjpegPort = 0;
    auto mjpeg = startMjpegCamera(mjpegPort);
    ASSERT_TRUE(mjpeg && mjpegPort > 0) << "the MJPEG camera did not start";
    int snapshotPort = 0;
    auto snapshot = startSnapshotCamera(snapshotPort);
    ASSERT_TRUE(snapshot && snapshotPort > 0) << "the snapshot camera did not start";
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    const int yard =
        addDevice(R"({"DeviceType": " IpCamera.rtsp", "Name": "Yard", "StreamUri": "rtsp://127.0.0.1:)" +
                  std::to_string(rtsp->port()) + R"(/h264", "Schedule": 1})");
    const int gate =
        addDevice(R"({"DeviceType": " IpCamera.mjpeg", "Name": "Gate", "StreamUri": "http://127.0.0.1:)" +
                  std::to_string(mjpegPort) + R"(/", "Schedule": 1})");
    const int door =
        addDevice(R"({"DeviceType": " IpCamera.jpeg", "Name": "Door", "StreamUri": "http://127.0.0.1:)" +
                  std::to_string(snapshotPort) + R"(/snapshot.jpg", "Schedule": 1})");
    ASSERT_GE(yard, 0);
    ASSERT_GE(gate, 0);
    ASSERT_GE(door, 0);

    // A 2 x 2 grid, cells counted from the bottom left: two cameras on top,
    // the snapshot camera bottom left.
    grid.setWindowTitle("Tiles");
    grid.resize(2 * kCell * 4 / 3, 2 * kCell);
    const double w = kCell * 4 / 3;
    auto topLeft = tile({0, kCell, w, kCell});
    auto topRight = tile({w, kCell, w, kCell});
    auto bottomLeft = tile({0, 0, w, kCell});
    auto bottomRight = tile({w, 0, w, kCell});
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    topLeft->setClient(client, camera(yard, "Yard"));
    topRight->setClient(client, camera(gate, "Gate"));
    bottomLeft->setClient(client, camera(door, "Door"));
    topLeft->start();
    topRight->start();
    bottomLeft->start();

    const auto shown = [](QVImageStreamControl& t) {
        return t.view()->videoView() != nullptr && !t.view()->videoView()->shownPicture().isNull();
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown(*topLeft) && shown(*topRight) && shown(*bottomLeft); }, 30000))
        << console();
    const QRect left(10, 10, static_cast<int>(w) - 20, kCell - 50);
    const QRect right = left.translated(static_cast<int>(w), 0);
    const QImage first = QVTest::saveScreenshot(grid, "tiles_recorder_first");
    QTest::qWait(1500);
    // A busy machine can hold a snapshot back a while: each tile gets until
    // its pictures have changed, up to 15 s.
    QImage second;
    const auto moved = [&](const QRect& area) {
        return QTest::qWaitFor(
            [&] {
                second = grid.grab().toImage();
                return QVTest::changedPixels(first, second, area) > 50;
            },
            15000);
    };
    EXPECT_TRUE(moved(left)) << "the RTSP tile moves";
    EXPECT_TRUE(moved(right)) << "the MJPEG tile moves";
    EXPECT_TRUE(moved(left.translated(0, kCell))) << "the snapshot tile moves";
    second = QVTest::saveScreenshot(grid, "tiles_recorder_second");
    // The empty cell shows the empty-cell picture: dark, with a grey outline.
    const QRect empty = right.translated(0, kCell);
    EXPECT_EQ(QVTest::changedPixels(first, second, empty), 0);
    EXPECT_EQ(brightPixels(second, empty), 0);
    EXPECT_GT(QVTest::darkPixels(second, empty, 60), empty.width() * empty.height() * 9 / 10);
    EXPECT_FALSE(topLeft->isOfflineShown());
    EXPECT_FALSE(topRight->isOfflineShown());

    // The MJPEG camera goes away: the offline label within the checks' 8 s.
    mjpeg->stop(SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return topRight->isOfflineShown(); },
                                2 * QVImageStreamControl::kOfflineCheckPeriod.count() + 2000));
    QTest::qWait(100);
    const QImage offline = QVTest::saveScreenshot(grid, "tiles_recorder_offline");
    EXPECT_GT(brightPixels(offline, topRight->offlineView()->geometry().translated(static_cast<int>(w), 0)),
              10)
        << "the label's text shows";
    EXPECT_FALSE(topLeft->isOfflineShown());

    // It comes back where it was: so does the picture, and the label goes.
    mjpeg = startMjpegCamera(mjpegPort);
    ASSERT_TRUE(mjpeg) << "the MJPEG camera did not start again";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !topRight->isOfflineShown(); }, 60000)) << console();
    // The picture moves again (the label's place left out).
    const QRect below(right.left(), right.top() + right.height() * 2 / 3, right.width(), right.height() / 3);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return QVTest::changedPixels(offline, QVTest::saveScreenshot(grid, "tiles_recorder_back"),
                                         below) > 50;
        },
        10000));
}

}  // namespace
