// qvrecorder recording real cameras: cameras written into its configuration
// while it is down, camera programs run as children of the test, and what
// the recorder left on the disk and in its catalogue read back with ffprobe
// and the sqlite3 shell.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Time.h"
#include "app/recorder/QvrecorderChild.h"
#include "devices/GenericDrivers.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Recorder/Config/ConfigurationStore.h"
#include "recorder/Recorder/Factory/RecorderFactory.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVTest {

struct CataloguedMovie {
    int camera = 0;
    std::string folder;  // the storage location
    fs::path path;
    uint64_t start = 0;
    uint64_t end = 0;
};

// Every row of the files table with the movie's path, oldest first.
inline std::vector<CataloguedMovie> cataloguedMovies(const fs::path& catalogue, int& status) {
    const std::string rows =
        programOutput({"sqlite3", "-separator", " ", catalogue.string(),
                       "select f.CHANNEL_KEY, f.START_TIME, f.END_TIME, p.PATH from FILES f "
                       "join PATHS p on p.ID = f.PATH_KEY order by f.START_TIME;"},
                      &status);
    std::vector<CataloguedMovie> movies;
    std::istringstream lines(rows);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        CataloguedMovie movie;
        fields >> movie.camera >> movie.start >> movie.end >> std::ws;
        std::getline(fields, movie.folder);
        movie.path = QVLib::RecFileDB::makeFileName(movie.folder, movie.camera, movie.start);
        movies.push_back(movie);
    }
    return movies;
}

// The events of one type the catalogue holds for a camera.
inline int eventCount(const fs::path& catalogue, int camera, int type) {
    int status = -1;
    const std::string count =
        programOutput({"sqlite3", catalogue.string(),
                       "select count(*) from EVENTS where CHANNEL_KEY = " + std::to_string(camera) +
                           " and TYPE = " + std::to_string(type) + ";"},
                      &status);
    return status == 0 ? std::atoi(count.c_str()) : -1;
}

inline std::vector<fs::path> movieFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".mov") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

// What ffprobe makes of a movie's first video stream.
struct ProbedMovie {
    int status = -1;
    std::string codec;
    int width = 0;
    int height = 0;
    int frames = 0;
    std::string output;
    bool readable() const { return status == 0 && !codec.empty() && frames > 0; }
};

inline ProbedMovie probeMovie(const fs::path& file) {
    ProbedMovie movie;
    movie.output =
        programText({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", file.string()},
                    &movie.status);
    std::istringstream fields(movie.output);
    std::string width, height, frames;
    std::getline(fields, movie.codec, ',');
    std::getline(fields, width, ',');
    std::getline(fields, height, ',');
    std::getline(fields, frames);
    movie.width = std::atoi(width.c_str());
    movie.height = std::atoi(height.c_str());
    movie.frames = std::atoi(frames.c_str());
    return movie;
}

// One row of the kernel's TCP tables: state and the two ports.
struct TcpRow {
    std::string state;  // "0A" listening, "01" established
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
};

// The rows of /proc/net/tcp and /proc/net/tcp6.
inline std::vector<TcpRow> tcpRows() {
    std::vector<TcpRow> rows;
    const auto portOf = [](const std::string& address) -> int {
        const auto colon = address.rfind(':');
        if (colon == std::string::npos) return -1;
        return static_cast<int>(std::stoul(address.substr(colon + 1), nullptr, 16));
    };
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(readFile(table));
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const int localPort = portOf(local);
            const int remotePort = portOf(remote);
            if (localPort < 0 || remotePort < 0) continue;
            rows.push_back({state, static_cast<uint16_t>(localPort), static_cast<uint16_t>(remotePort)});
        }
    }
    return rows;
}

// The local ports of the established connections to 127.0.0.1:port (or to
// any address on it): the clients of a server on this machine.
inline std::vector<uint16_t> clientPortsOf(uint16_t port) {
    std::vector<uint16_t> ports;
    for (const TcpRow& row : tcpRows())
        if (row.state == "01" && row.remotePort == port) ports.push_back(row.localPort);
    return ports;
}

// The recorder with two cameras in its configuration: a GStreamer RTSP
// camera (H.264 with G.711 audio, Digest authentication) and an MJPEG
// camera whose pictures ffmpeg makes, each on a port the system picked.
// Camera ids are the order of adding: 1 RTSP, 2 MJPEG.
class QvrecorderWithCameras : public Qvrecorder {
  protected:
    static constexpr int kRtspCamera = 1;
    static constexpr int kMjpegCamera = 2;
    // The event a lost connection raises.
    static constexpr int kEventDisconnected = 100;
    static constexpr const char* kRtspUser = "viewer";
    static constexpr const char* kRtspPassword = "s3cret pass";

    void TearDown() override {
        rtsp_.reset();
        mjpeg_.reset();
        Qvrecorder::TearDown();
    }

    static bool havePeers() {
        return haveProgram("ffmpeg") && haveProgram("ffprobe") && haveProgram("sqlite3") &&
               haveProgram(kPython) &&
               runProgram({kPython, peerScript("rtsp_gst_camera.py"), "--check"}).exitCode == 0;
    }

    fs::path storage() const { return root_ / "data" / "qv_storage"; }
    fs::path catalogue() const { return storage() / "qvdb" / "qvnvr.db"; }

    // Adds a camera of the driver, recording always, to the configuration
    // the program made.
    bool addCamera(QVLib::IHttpApi* driver, const std::string& name, const std::string& url,
                   const std::string& user = "", const std::string& password = "") {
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
        if (!user.empty()) {
            description->setParam(ParamName::UserName, user);
            description->setParam(ParamName::Password, password);
        }
        description->setParamInt(ParamName::Schedule, Recorder::RecorderFactory::kAlwaysOnScheduleId);
        return Recorder::RecorderFactory::createCamera(
                   drivers, root->getNamedChild(ContainerType::Cameras), description.get(),
                   root->getNamedChild(ContainerType::Schedules)) != nullptr &&
               store.save() == Recorder::ConfigurationStore::kSaved;
    }

    // The GStreamer camera with Digest authentication on rtspPort_: a port
    // the system picks the first time, the same one when it is started again.
    bool startRtspCamera() {
        rtsp_ = startPeerKeepingPort(
            [](const std::string& port) {
                return std::vector<std::string>{kPython,      peerScript("rtsp_gst_camera.py"),
                                                "--port",     port,
                                                "--user",     kRtspUser,
                                                "--password", kRtspPassword};
            },
            rtspPort_, (root_ / "rtsp-camera.txt").string());
        return rtsp_ != nullptr;
    }

    // An MJPEG camera whose pictures ffmpeg makes from the lavfi `source`,
    // sent as ffmpeg's own HTTP server sends them, on mjpegPort_ (as above).
    bool startMjpegCamera(const std::string& source = "testsrc=s=320x240:r=10") {
        mjpeg_ = startPeerKeepingPort(
            [&](const std::string& port) {
                return std::vector<std::string>{kPython, peerScript("mjpeg_ffmpeg_camera.py"), port,
                                                "--source", source};
            },
            mjpegPort_, (root_ / "mjpeg-camera.txt").string());
        return mjpeg_ != nullptr;
    }

    // A first start that makes the configuration, the cameras started on
    // ports the system picks, the two cameras added while the program is
    // down, and the program started again.
    void startRecordingBothCameras(const std::string& mjpegSource = "testsrc=s=320x240:r=10") {
        ASSERT_TRUE(startRtspCamera()) << readFile(root_ / "rtsp-camera.txt");
        ASSERT_TRUE(startMjpegCamera(mjpegSource)) << readFile(root_ / "mjpeg-camera.txt");

        startOnPickedPorts();
        ASSERT_TRUE(waitStarted()) << console();
        ASSERT_EQ(terminate(), 0) << console();
        ASSERT_TRUE(addCamera(QVLib::RtspIpCamera::getInstance(), "Gate",
                              "rtsp://127.0.0.1:" + std::to_string(rtspPort_) + "/h264_audio", kRtspUser,
                              kRtspPassword));
        ASSERT_TRUE(addCamera(QVLib::MjpegIpCamera::getInstance(), "Yard",
                              "http://127.0.0.1:" + std::to_string(mjpegPort_) + "/"));
        restart();
    }

    void restart() {
        startOnPickedPorts();
        ASSERT_TRUE(waitStarted()) << console();
    }

    // The catalogued movies, per camera.
    std::map<int, std::vector<CataloguedMovie>> moviesByCamera() {
        int status = -1;
        std::map<int, std::vector<CataloguedMovie>> out;
        for (const CataloguedMovie& movie : cataloguedMovies(catalogue(), status))
            out[movie.camera].push_back(movie);
        EXPECT_EQ(status, 0);
        return out;
    }

    // Waits until each camera has a catalogued movie that begins at or
    // after `after` (ticks since 1970), or the limit passes.
    bool waitNewMovies(uint64_t after, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto movies = moviesByCamera();
            const auto hasNew = [&](int camera) {
                return std::any_of(movies[camera].begin(), movies[camera].end(),
                                   [&](const CataloguedMovie& m) { return m.start >= after; });
            };
            if (hasNew(kRtspCamera) && hasNew(kMjpegCamera)) return true;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        return false;
    }

    // Every catalogued movie is on the disk and ffprobe reads its video.
    void expectEveryCataloguedMovieReadable() {
        int status = -1;
        for (const CataloguedMovie& movie : cataloguedMovies(catalogue(), status)) {
            const ProbedMovie probed = probeMovie(movie.path);
            EXPECT_TRUE(probed.readable()) << movie.path << "\n" << probed.output;
            EXPECT_EQ(probed.codec, movie.camera == kRtspCamera ? "h264" : "mjpeg") << movie.path;
            EXPECT_EQ(probed.width, 320) << movie.path;
        }
        EXPECT_EQ(status, 0);
    }

    // "What the recorder logged", for failure messages.
    std::string log() const { return console(); }

    static uint64_t nowTicks() { return QVLib::Time::now().getTicks(); }

    uint16_t rtspPort_ = 0;
    uint16_t mjpegPort_ = 0;
    std::unique_ptr<PeerProcess> rtsp_;
    std::unique_ptr<PeerProcess> mjpeg_;
};

}  // namespace QVTest
