// qvrecorder killed with SIGKILL again and again while it records three
// cameras whose pictures are spaced very differently, with nothing but the
// continuous schedule recording them (no event, no motion analysis): an
// MJPEG camera of ten small pictures a second, one of a picture a second,
// and an H.264 camera with a key frame every 60 s. After each kill the
// program is started again. In the end every movie on the disk plays and is
// catalogued once, and for each kill each camera has a catalogued movie that
// reaches close to the kill: what a camera sent is on the disk within the
// movie writer's sync, however its pictures are spaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/recorder/QvrecorderCameras.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "support/Peers.h"

namespace {

using namespace QVTest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kTicksASecond = QVLib::Time::kTicksPerSecond;

// The cameras, numbered in the order they are added.
constexpr int kSmallPictures = 1;   // MJPEG, 10 pictures a second of 160x120
constexpr int kPictureASecond = 2;  // MJPEG, 1 picture a second
constexpr int kLongGop = 3;         // H.264, 15 pictures a second, a key frame every 60 s

struct CameraCase {
    int id;
    const char* name;
    const char* codec;
    // The most of the camera's recording before a kill that may be lost:
    // the sync interval of the movie writer (1 s) and room for a loaded
    // machine, plus the spacing of the camera's pictures, as a movie ends
    // with its last picture.
    uint64_t allowedLoss;
};
const CameraCase kCameras[] = {
    {kSmallPictures, "ten small pictures a second", "mjpeg", 2 * kTicksASecond},
    {kPictureASecond, "a picture a second", "mjpeg", 3 * kTicksASecond},
    {kLongGop, "H.264, a key frame every 60 s", "h264", 2 * kTicksASecond},
};

class QvrecorderDurability : public QvrecorderWithCameras {
  protected:
    void SetUp() override {
        QvrecorderWithCameras::SetUp();
        QV_REQUIRE_PEER(havePeers(), "ffmpeg, ffprobe, sqlite3 and the GStreamer RTSP camera are needed");
    }
    void TearDown() override {
        for (auto& camera : mjpegCameras_) camera.reset();
        h264Camera_.reset();
        QvrecorderWithCameras::TearDown();
    }

    // Adds a camera recorded always, at every picture it sends, without
    // motion analysis (its events would record the pictures by the event
    // rules instead).
    bool addContinuousCamera(QVLib::IHttpApi* driver, const std::string& name, const std::string& url,
                             int intervalMs) {
        using namespace QVLib;
        DriverRegistry drivers;
        drivers.registerApi(driver->getTypeName(), driver);
        Recorder::ConfigurationStore store((storage() / "qvnvr.config").string(), storage().string(), {}, {},
                                           &drivers);
        store.load();
        Container* root = store.root();
        AutoContainer description = Container::create();
        description->setParam(ParamName::DeviceType, driver->getTypeName());
        description->setParam(ParamName::Name, name);
        description->setParam(ParamName::StreamUri, url);
        description->setParamInt(ParamName::Schedule, Recorder::RecorderFactory::kAlwaysOnScheduleId);
        description->setParamInt(ParamName::ContinuousRecordingFramerateMilliseconds, intervalMs);
        description->setParamInt(ParamName::ServerMotionDetection, 0);
        return Recorder::RecorderFactory::createCamera(
                   drivers, root->getNamedChild(ContainerType::Cameras), description.get(),
                   root->getNamedChild(ContainerType::Schedules)) != nullptr &&
               store.save() == Recorder::ConfigurationStore::kSaved;
    }

    void startRecordingThreeCameras() {
        const char* sources[] = {"testsrc=s=160x120:r=10", "testsrc=s=320x240:r=1"};
        for (int k = 0; k < 2; ++k) {
            const std::string source = sources[k];
            mjpegCameras_[k] = startPeerKeepingPort(
                [&](const std::string& port) {
                    return std::vector<std::string>{kPython, peerScript("mjpeg_ffmpeg_camera.py"), port,
                                                    "--source", source};
                },
                mjpegPorts_[k], (root_ / ("mjpeg-camera-" + std::to_string(k) + ".txt")).string());
            ASSERT_NE(mjpegCameras_[k], nullptr);
        }
        h264Camera_ = startPeerKeepingPort(
            [](const std::string& port) {
                return std::vector<std::string>{kPython, peerScript("rtsp_gst_camera.py"), "--port", port};
            },
            h264Port_, (root_ / "rtsp-camera.txt").string());
        ASSERT_NE(h264Camera_, nullptr);

        startOnPickedPorts();
        ASSERT_TRUE(waitStarted()) << console();
        ASSERT_EQ(terminate(), 0) << console();
        ASSERT_TRUE(addContinuousCamera(QVLib::MjpegIpCamera::getInstance(), "Small",
                                        "http://127.0.0.1:" + std::to_string(mjpegPorts_[0]) + "/", 100));
        ASSERT_TRUE(addContinuousCamera(QVLib::MjpegIpCamera::getInstance(), "Slow",
                                        "http://127.0.0.1:" + std::to_string(mjpegPorts_[1]) + "/", 1000));
        ASSERT_TRUE(addContinuousCamera(QVLib::RtspIpCamera::getInstance(), "Gop",
                                        "rtsp://127.0.0.1:" + std::to_string(h264Port_) + "/h264_key60", 1));
        restart();
    }

    // The unfinished movies on the disk and their sizes.
    std::map<std::string, uintmax_t> openMovies() const {
        std::map<std::string, uintmax_t> out;
        const std::string suffix = QVLib::Recorder::QTFileWriter::kUnfinishedSuffix;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(storage(), ec)) {
            const std::string name = e.path().string();
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out[name] = fs::file_size(e.path(), ec);
        }
        return out;
    }

    std::unique_ptr<PeerProcess> mjpegCameras_[2];
    uint16_t mjpegPorts_[2] = {0, 0};
    std::unique_ptr<PeerProcess> h264Camera_;
    uint16_t h264Port_ = 0;
};

// Kills a few seconds into a run, one while the movies are cut (a minute in)
// and one while the catalogue is backed up (its first copy, 127 s after the
// start).
TEST_F(QvrecorderDurability, KillsLoseAboutASyncOfEveryCameraWhateverItsPictureSpacing) {
    constexpr int kRounds = 7;
    constexpr int kCutRound = 3;
    constexpr int kBackupRound = 5;
    const unsigned seed = static_cast<unsigned>(std::random_device{}());
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    startRecordingThreeCameras();

    std::vector<uint64_t> kills;
    for (int round = 0; round < kRounds; ++round) {
        const uint64_t started = nowTicks();
        // Every camera records in this run: each has an open movie that this
        // run made (those of an earlier run are completed at the start) and
        // that holds synced pictures.
        const std::map<std::string, uintmax_t> before = openMovies();
        const auto recording = [&](int camera) {
            for (const auto& [name, size] : openMovies())
                if (name.find("cam__" + std::to_string(camera) + "/") != std::string::npos && size > 0 &&
                    before.find(name) == before.end())
                    return true;
            return false;
        };
        const auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline &&
               !(recording(kSmallPictures) && recording(kPictureASecond) && recording(kLongGop)))
            std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(recording(kSmallPictures) && recording(kPictureASecond) && recording(kLongGop))
            << "round " << round << ": the cameras are not recorded\n"
            << log();
        const uint64_t recordingSince = nowTicks();
        std::chrono::milliseconds wait(std::uniform_int_distribution<int>(3000, 8000)(random));
        if (round == kCutRound)
            wait = std::chrono::milliseconds(60000 + std::uniform_int_distribution<int>(0, 3000)(random));
        if (round == kBackupRound)
            wait = std::chrono::milliseconds(126000 + std::uniform_int_distribution<int>(0, 2000)(random));
        // The backup's round counts from the start, as its first copy is due
        // 127 s after it.
        const uint64_t from = round == kBackupRound ? started : recordingSince;
        const auto since = std::chrono::microseconds((nowTicks() - from) / 10);
        if (wait > since) std::this_thread::sleep_for(wait - since);
        kills.push_back(nowTicks());
        killRecorder();
        restart();
    }
    // The last start catalogues what the last kill left.
    std::this_thread::sleep_for(12s);
    ASSERT_EQ(terminate(), 0) << log();

    int status = -1;
    const std::vector<CataloguedMovie> rows = cataloguedMovies(catalogue(), status);
    ASSERT_EQ(status, 0);
    std::set<std::string> paths;
    for (const CataloguedMovie& row : rows)
        EXPECT_TRUE(paths.insert(row.path.string()).second) << row.path << " is catalogued twice";
    for (const fs::path& file : movieFiles(storage()))
        EXPECT_EQ(paths.count(file.string()), 1u) << file << " is on the disk but not catalogued";
    for (const CataloguedMovie& row : rows) {
        const ProbedMovie probed = probeMovie(row.path);
        // Each movie begun at a (re)connection holds the key frame the camera
        // sent first: with a key frame a minute, nothing else would decode.
        EXPECT_TRUE(probed.readable()) << row.path << "\n" << probed.output;
        for (const CameraCase& camera : kCameras) {
            if (camera.id == row.camera) {
                EXPECT_EQ(probed.codec, camera.codec) << row.path;
            }
        }
    }
    for (const CameraCase& camera : kCameras) {
        SCOPED_TRACE(camera.name);
        double worst = 0;
        std::string losses;
        for (size_t k = 0; k < kills.size(); ++k) {
            // The end of the camera's last catalogued movie begun before the kill.
            uint64_t reached = 0;
            for (const CataloguedMovie& m : rows)
                if (m.camera == camera.id && m.start <= kills[k]) reached = std::max(reached, m.end);
            const double lost =
                (static_cast<double>(kills[k]) - static_cast<double>(reached)) / kTicksASecond;
            worst = std::max(worst, lost);
            char text[32];
            std::snprintf(text, sizeof text, " %.2f", lost);
            losses += text;
            EXPECT_GE(reached + camera.allowedLoss, kills[k]) << "kill " << k << " lost " << lost << " s";
        }
        std::printf("camera %d (%s): seconds lost at the %zu kills:%s (at most %.2f)\n", camera.id,
                    camera.name, kills.size(), losses.c_str(), worst);
    }
}

}  // namespace
