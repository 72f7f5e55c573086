// The recording graph end to end against real cameras: GStreamer's RTSP
// server (H.264 with G.711 audio) and ffmpeg's MJPEG over HTTP server, each
// recorded through the whole chain (scheduled output, movie files, the
// file-writer thread, the catalogue) into a temporary storage folder. The
// movies are read back with ffprobe; the cameras are killed and restarted.
// Motion analysis runs on a moving box and on a still picture.

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "media/AnalyticsRegistration/RegisterOverlaysParser.h"
#include "media/QuickTime/MovieFileRegistration.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/Database/CatalogueFixture.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/MovieFiles/FileWriterThread.h"
#include "recorder/Recorder/Graph/CameraClientTestSupport.h"
#include "recorder/Recorder/Graph/Graph.h"
#include "recorder/Recorder/Graph/GraphTestSupport.h"
#include "recorder/Recorder/OutputStreams/OutputStreamTestSupport.h"
#include "recorder/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"
#include "support/Peers.h"
#include "support/Wait.h"
#include "support/PeerProcess.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Network::OutputStreams::QuickTimeFileOutputStream;
using Network::OutputStreams::ScheduledOutputStream;
using Recorder::CameraStatus;

constexpr int kCameraId = 7;
// Long enough for one whole movie file (cut at 60 s) and the start of the next.
constexpr auto kRecording = 66s;

// The GStreamer camera: on a port the system picks when `port` is 0 (and
// stored there), else on that port again.
std::unique_ptr<QVTest::PeerProcess> startGstCamera(int& port) {
    return QVTest::startPeerKeepingPort(
        [](const std::string& text) {
            return std::vector<std::string>{QVTest::kPython, QVTest::peerScript("rtsp_gst_camera.py"),
                                            "--port", text};
        },
        port);
}

// A multipart JPEG camera fed by a lavfi source, sent as ffmpeg's own server
// sends it; its port as for startGstCamera.
std::unique_ptr<QVTest::PeerProcess> startMjpegCamera(const std::string& source, int& port) {
    return QVTest::startPeerKeepingPort(
        [&](const std::string& text) {
            return std::vector<std::string>{QVTest::kPython, QVTest::peerScript("mjpeg_ffmpeg_camera.py"),
                                            text, "--source", source};
        },
        port);
}

// numerator/denominator of ffprobe's rates.
double rate(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::atof(text.c_str());
    const double den = std::atof(text.c_str() + slash + 1);
    return den == 0 ? 0 : std::atof(text.substr(0, slash).c_str()) / den;
}

// Counts what the graph hands its live listeners.
class CountingListener : public Recorder::ILiveVideoDelegate {
  public:
    void onLiveSample(const AutoVideoSample& sample) override { ++(sample.getIsAudio() ? audio : video); }
    void onEOS() override {}
    int audio = 0;
    int video = 0;
};

class GraphPeerTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        QV_REQUIRE_PROGRAMS("ffmpeg", "ffprobe", QVTest::kPython);
        Analytics::registerOverlaysParser();
        QuickTime::registerMovieFileFormat();
        createCatalogue();
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        writer_ = std::make_unique<FileWriterThread>(io_);
        writer_->start();
        folders_ = std::make_shared<Recorder::VideoFolderManager>(
            QVTest::testCatalogue(), AutoContainer(), io_, "Trevalo", storage_.string(),
            Recorder::VideoFolderManager::Options::withClock(QVLib::makeSystemClock()));
        folder_ = storage_.string();
        int pathId = 0;
        ASSERT_FALSE(folders_->registerDefaultFolder(folder_, pathId));
        ASSERT_FALSE(folders_->addStorageLocation(pathId));
        manager_ = std::make_shared<Recorder::EventManager>();
        store_ = std::make_shared<MemoryEventStore>();
        manager_->setEventStore(store_);
        notifiers_ = std::make_shared<RecordingNotifiers>();
        Recorder::EventProcessor::Settings settings;
        settings.emailSchedule = ScheduleTester::create(std::string(168, '1'));
        settings.pushSchedule = ScheduleTester::create(std::string(168, '1'));
        processor_ = Recorder::EventProcessor::create(notifiers_, notifiers_, settings);
    }
    void TearDown() override {
        if (graph_) graph_->close();
        graph_.reset();
        if (writer_) writer_->stop();
        // A test skipped (or failed) in SetUp before the service was made.
        if (io_) QVTest::drain(*io_, 500ms);
        CatalogueTest::TearDown();
    }

    // A camera of the driver, recording always, motion detection on.
    void makeGraph(const std::string& videoUrl, int mode, int port) {
        driver_.add(101, videoUrl, 0, mode);
        camera_ = Container::create();
        camera_->setApi(&driver_);
        camera_->setParamInt(ParamName::Id, kCameraId);
        camera_->setParam(ParamName::Address, "127.0.0.1");
        camera_->setParamInt(ParamName::Port, port);
        camera_->setParamInt(ParamName::ServerMotionDetection, 1);
        camera_->setParamInt(ParamName::ServerMotionDetectionThreshold, 2);
        camera_->setParamInt(ParamName::Schedule, 1);
        // The FFmpeg RTSP client, which hands over the G.711 audio too.
        camera_->setParamInt(ParamName::RtspDriver, 1);
        movies_ = QuickTimeFileOutputStream::create(QVTest::testCatalogue(), kCameraId, 0, 0, folders_,
                                                    writer_.get(), {});
        ASSERT_TRUE(movies_);
        const std::string allOn(168, '1');
        scheduled_ = ScheduledOutputStream::create(1, 1, ScheduleTester::create(allOn),
                                                   ScheduleTester::create(allOn), movies_);
        graph_ =
            std::make_shared<Recorder::Graph>(io_, manager_, processor_, camera_, scheduled_, graphOptions());
        graph_->addLiveListener(listener_);
        graph_->start();
    }
    CameraStatus status() const {
        CameraStatus out;
        graph_->getStatus(out);
        return out;
    }
    // The reported rate covers the last ten seconds of pictures: a loaded
    // machine can starve the camera for a while, so the rate is given time
    // to come back to the camera's own.
    bool nearRate(double expected, double tolerance) {
        return runUntil([&] { return std::abs(status().framerate - expected) <= tolerance; }, 30s);
    }
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        return QVTest::runUntil(*io_, condition, limit);
    }
    void runFor(std::chrono::milliseconds span) {
        QVTest::runUntil(
            *io_, [] { return false; }, span);
    }
    bool hasEvent(int32_t type) const {
        for (const auto& row : store_->rows)
            if (row.type == type) return true;
        return false;
    }
    // Kills the camera and restarts it: the graph notices the loss (event
    // 100) and reconnects.
    void killAndRestart(std::unique_ptr<QVTest::PeerProcess>& camera,
                        const std::function<std::unique_ptr<QVTest::PeerProcess>()>& restart) {
        const size_t rowsBefore = store_->rows.size();
        camera.reset();
        ASSERT_TRUE(runUntil([&] { return status().videoState == 3; }, 20s)) << "the loss was not noticed";
        EXPECT_EQ(status().videoError, "Connection is lost");
        bool lostEvent = false;
        for (size_t k = rowsBefore; k < store_->rows.size(); ++k)
            lostEvent |= store_->rows[k].type == kEventDisconnected;
        EXPECT_TRUE(lostEvent);
        camera = restart();
        ASSERT_TRUE(camera) << "the camera did not restart";
        ASSERT_TRUE(runUntil([&] { return status().videoState == 0; }, 40s)) << "no reconnection";
        EXPECT_EQ(status().videoError, "Connection is lost");
    }
    // Closes the graph, lets the writer finish, and checks every movie and
    // its catalogue row.
    void closeAndCheckMovies(const std::string& codec, int width, int height, double fps, bool audio,
                             size_t minFiles, double minSpanForRate) {
        graph_->close();
        ASSERT_TRUE(runUntil([&] { return movies_->getFilesInFlight() == 0; }, 60s));
        RecordedFileList files;
        RecFileDB(QVTest::testCatalogue()).selectAllFiles(files, 0);
        ASSERT_GE(files.size(), minFiles);
        size_t onDisk = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder_))
            onDisk += entry.is_regular_file() && entry.path().extension() == ".mov";
        EXPECT_EQ(onDisk, files.size());
        bool sawLongFile = false;
        for (const RecordedFile& f : files) {
            SCOPED_TRACE(f.path);
            EXPECT_EQ(f.path.rfind(folder_ + "/", 0), 0u);
            EXPECT_EQ(static_cast<uintmax_t>(f.size), fs::file_size(f.path));
            const QVTest::ProbeResult probed = QVTest::probe(f.path);
            ASSERT_FALSE(probed.streams.empty());
            const auto& video = probed.streams[0];
            EXPECT_EQ(video.at("codec_name"), codec);
            EXPECT_EQ(video.at("width"), std::to_string(width));
            EXPECT_EQ(video.at("height"), std::to_string(height));
            const double span = static_cast<double>(f.endTime - f.startTime) / 1e7;
            if (span > minSpanForRate) {
                sawLongFile = true;
                EXPECT_NEAR(rate(video.at("avg_frame_rate")), fps, fps * 0.15);
            }
            if (audio) {
                bool hasAudio = false;
                for (const auto& s : probed.streams) hasAudio |= s.at("codec_type") == "audio";
                EXPECT_TRUE(hasAudio);
            }
        }
        EXPECT_TRUE(sawLongFile);
    }

    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;

    Recorder::GraphOptions graphOptions() const {
        Recorder::GraphOptions options;
        options.clock = loaders_->getClock();
        options.streams = std::make_shared<Network::InputStreams::InputStreamFactory>(loaders_);
        return options;
    }
    std::unique_ptr<FileWriterThread> writer_;
    std::shared_ptr<Recorder::VideoFolderManager> folders_;
    std::string folder_;
    std::shared_ptr<Recorder::EventManager> manager_;
    std::shared_ptr<MemoryEventStore> store_;
    std::shared_ptr<RecordingNotifiers> notifiers_;
    std::shared_ptr<Recorder::EventProcessor> processor_;
    ScriptedDriver driver_;
    AutoContainer camera_;
    std::shared_ptr<QuickTimeFileOutputStream> movies_;
    std::shared_ptr<ScheduledOutputStream> scheduled_;
    Recorder::GraphPtr graph_;
    std::shared_ptr<CountingListener> listener_ = std::make_shared<CountingListener>();
};

TEST_F(GraphPeerTest, RtspH264CameraWithAudioIsRecordedAnalysedAndReconnected) {
    QV_REQUIRE_PEER(
        QVTest::rtspCameraCanRun(),
        "the GStreamer RTSP server cannot run here: install gir1.2-gst-rtsp-server-1.0, python3-gi and "
        "gstreamer1.0-plugins-good/-ugly/-bad (scripts/setup.sh)");
    int port = 0;
    auto camera = startGstCamera(port);
    ASSERT_TRUE(camera) << "the camera did not start";
    makeGraph("rtsp://{3}:{9}/h264_audio", Request::ModeRtp, port);

    ASSERT_TRUE(runUntil([&] { return graph_->getState() == Recorder::GraphStateRunning; }, 30s));
    EXPECT_EQ(status().codec, "H.264");
    EXPECT_EQ(status().resolution, "320x240");
    EXPECT_EQ(camera_->getParam(ParamName::VideoCodec, false), "avc1");
    runFor(kRecording);
    EXPECT_GT(listener_->audio, 0) << "the camera's audio reaches the listeners";
    EXPECT_TRUE(nearRate(15.0, 2.0)) << status().framerate;
    EXPECT_TRUE(hasEvent(kEventMotion)) << "the moving ball raised no motion event";
    AutoVideoSample picture;
    graph_->getLastPicture(picture);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture.getIsJpeg());

    killAndRestart(camera, [&] { return startGstCamera(port); });
    ASSERT_TRUE(runUntil([&] { return graph_->getState() == Recorder::GraphStateRunning; }, 20s));
    // One whole minute and the rest.
    closeAndCheckMovies("h264", 320, 240, 15.0, true, 2, 50.0);
}

TEST_F(GraphPeerTest, MjpegCameraIsRecordedAndReconnected) {
    int port = 0;
    const std::string source = "testsrc=s=640x480:r=10";
    auto camera = startMjpegCamera(source, port);
    ASSERT_TRUE(camera) << "the camera did not start";
    makeGraph("http://{3}:{9}/", Request::ModeStream, port);

    ASSERT_TRUE(runUntil([&] { return graph_->getState() == Recorder::GraphStateRunning; }, 30s));
    // ffmpeg's server sends its stream with chunked transfer coding: a
    // minute of it is several times the HTTP loader's body limit.
    runFor(kRecording);
    EXPECT_EQ(status().codec, "JPEG");
    EXPECT_EQ(status().resolution, "640x480");
    EXPECT_EQ(camera_->getParam(ParamName::VideoCodec, false), "jpeg");
    EXPECT_TRUE(nearRate(10.0, 1.5)) << status().framerate;

    killAndRestart(camera, [&] { return startMjpegCamera(source, port); });
    EXPECT_FALSE(graph_->getEventMode().isOpen(kEventDisconnected)) << "the first picture closes event 100";
    // One whole minute and the rest.
    closeAndCheckMovies("mjpeg", 640, 480, 10.0, false, 2, 50.0);
}

// Two cameras side by side: a box moving across a black picture raises
// motion, a still picture does not.
TEST_F(GraphPeerTest, MovingBoxRaisesMotionAndStillPictureDoesNot) {
    struct Side {
        std::unique_ptr<QVTest::PeerProcess> camera;
        std::unique_ptr<ScriptedDriver> driver = std::make_unique<ScriptedDriver>();
        AutoContainer container = Container::create();
        std::shared_ptr<MemoryEventStore> store = std::make_shared<MemoryEventStore>();
        std::shared_ptr<SampleSink> sink = std::make_shared<SampleSink>();
        Recorder::GraphPtr graph;
    };
    const std::string still = "color=c=gray:s=320x240:r=10";
    const std::string moving =
        "color=c=black:s=320x240:r=10[bg];color=c=white:s=40x40:r=10[b];[bg][b]overlay=x='mod(t*80,280)':y="
        "100[out0]";
    Side sides[2];
    const std::string sources[2] = {still, moving};
    for (int k = 0; k < 2; ++k) {
        Side& side = sides[k];
        int port = 0;
        side.camera = startMjpegCamera(sources[k], port);
        ASSERT_TRUE(side.camera) << "the camera did not start";
        side.driver->add(101, "http://{3}:{9}/", 0, Request::ModeStream);
        side.container->setApi(side.driver.get());
        side.container->setParamInt(ParamName::Id, 20 + k);
        side.container->setParam(ParamName::Address, "127.0.0.1");
        side.container->setParamInt(ParamName::Port, port);
        side.container->setParamInt(ParamName::ServerMotionDetection, 1);
        side.container->setParamInt(ParamName::ServerMotionDetectionThreshold, 2);
        side.container->setParamInt(ParamName::Schedule, 1);
        auto manager = std::make_shared<Recorder::EventManager>();
        manager->setEventStore(side.store);
        const std::string allOn(168, '1');
        auto scheduled = ScheduledOutputStream::create(1, 1, ScheduleTester::create(allOn),
                                                       ScheduleTester::create(allOn), side.sink);
        side.graph = std::make_shared<Recorder::Graph>(io_, manager, processor_, side.container, scheduled,
                                                       graphOptions());
        side.graph->start();
    }
    const auto motionIn = [](const Side& side) {
        for (const auto& row : side.store->rows)
            if (row.type == kEventMotion) return true;
        return false;
    };
    EXPECT_TRUE(runUntil([&] { return motionIn(sides[1]); }, 30s)) << "the moving box raised no motion";
    runFor(5s);
    CameraStatus stillStatus;
    sides[0].graph->getStatus(stillStatus);
    EXPECT_GT(stillStatus.framerate, 5.0) << "the still camera delivers";
    EXPECT_EQ(sides[0].graph->getState(), Recorder::GraphStateRunning);
    EXPECT_FALSE(motionIn(sides[0])) << "the still picture raised motion";
    for (Side& side : sides) side.graph->close();
}

}  // namespace
}  // namespace QVLib::Testing
