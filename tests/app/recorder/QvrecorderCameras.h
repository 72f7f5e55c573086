// qvrecorder recording real cameras: cameras written into its configuration
// while it is down, camera programs run as children of the test, and what
// the recorder left on the disk and in its catalogue read back with ffprobe
// and the sqlite3 shell.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Container/DeviceApiFactory.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Time.h"
#include "app/recorder/QvrecorderChild.h"
#include "devices/GenericDrivers.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Recorder/Config/ConfigurationStore.h"
#include "recorder/Recorder/Factory/RecorderFactory.h"

namespace QVTest {

inline const char* kDebianPython = "/usr/bin/python3";

inline std::string peerScriptPath(const char* name) {
    return std::string(QV_SOURCE_DIR) + "/tests/peers/" + name;
}

struct CataloguedMovie {
    int camera = 0;
    std::string folder;  // the storage location
    fs::path path;
    uint64_t start = 0;
    uint64_t end = 0;
};

// Every row of the files table with the movie's path, oldest first.
inline std::vector<CataloguedMovie> cataloguedMovies(const fs::path& catalogue, int& status) {
    const std::string rows = runCommand(
        "sqlite3 -separator ' ' '" + catalogue.string() +
            "' 'select f.CHANNEL_KEY, f.START_TIME, f.END_TIME, p.PATH from FILES f join PATHS p on "
            "p.ID = f.PATH_KEY order by f.START_TIME;'",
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
        runCommand("sqlite3 '" + catalogue.string() + "' 'select count(*) from EVENTS where CHANNEL_KEY = " +
                       std::to_string(camera) + " and TYPE = " + std::to_string(type) + ";'",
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
    movie.output = runCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
            file.string() + "' 2>&1",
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

// A camera program run by the test in a process group of its own, so that
// a shell loop and the program it restarts are signalled together.
class CameraProcess {
  public:
    CameraProcess() = default;
    CameraProcess(const CameraProcess&) = delete;
    CameraProcess& operator=(const CameraProcess&) = delete;
    ~CameraProcess() { kill(); }

    bool start(const std::vector<std::string>& arguments, const fs::path& log) {
        kill();
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::setpgid(0, 0);
            std::freopen("/dev/null", "r", stdin);
            std::freopen(log.c_str(), "a", stdout);
            std::freopen(log.c_str(), "a", stderr);
            std::vector<char*> argv;
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        return true;
    }
    // The whole group; false when it is gone.
    bool signal(int number) const { return pid_ > 0 && ::kill(-pid_, number) == 0; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGCONT);
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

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

// Whether some process listens on 127.0.0.1:port (or on every address).
inline bool listening(uint16_t port) {
    for (const TcpRow& row : tcpRows())
        if (row.state == "0A" && row.localPort == port) return true;
    return false;
}

// The local ports of the established connections to 127.0.0.1:port (or to
// any address on it): the clients of a server on this machine.
inline std::vector<uint16_t> clientPortsOf(uint16_t port) {
    std::vector<uint16_t> ports;
    for (const TcpRow& row : tcpRows())
        if (row.state == "01" && row.remotePort == port) ports.push_back(row.localPort);
    return ports;
}

inline bool waitListening(uint16_t port, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (listening(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The recorder with two cameras in its configuration: a GStreamer RTSP
// camera (H.264 with G.711 audio, Digest authentication) and an ffmpeg
// MJPEG camera. Camera ids are the order of adding: 1 RTSP, 2 MJPEG.
class QvrecorderWithCameras : public Qvrecorder {
  protected:
    static constexpr int kRtspCamera = 1;
    static constexpr int kMjpegCamera = 2;
    // The event a lost connection raises.
    static constexpr int kEventDisconnected = 100;
    static constexpr const char* kRtspUser = "viewer";
    static constexpr const char* kRtspPassword = "s3cret pass";

    void TearDown() override {
        rtsp_.kill();
        mjpeg_.kill();
        Qvrecorder::TearDown();
    }

    static bool havePeers() {
        return havePeer("ffmpeg") && havePeer("ffprobe") && havePeer("sqlite3") &&
               ::access(kDebianPython, X_OK) == 0 &&
               runCommand(std::string(kDebianPython) + " '" + peerScriptPath("rtsp_gst_camera.py") +
                          "' --check >/dev/null 2>&1; echo $?") == "0\n";
    }

    fs::path storage() const { return root_ / "data" / "qv_storage"; }
    fs::path catalogue() const { return storage() / "qvdb" / "qvnvr.db"; }

    // Adds a camera of the driver, recording always, to the configuration
    // the program made.
    bool addCamera(QVLib::IHttpApi* driver, const std::string& name, const std::string& url,
                   const std::string& user = "", const std::string& password = "") {
        using namespace QVLib;
        DeviceApiFactory::registerApi(driver->getTypeName(), driver);
        Recorder::ConfigurationStore store((storage() / "qvnvr.config").string(), storage().string());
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
                   root->getNamedChild(ContainerType::Cameras), description.get(),
                   root->getNamedChild(ContainerType::Schedules)) != nullptr &&
               store.save() == Recorder::ConfigurationStore::kSaved;
    }

    // The GStreamer camera on rtspPort_ with Digest authentication.
    bool startRtspCamera() {
        if (!rtsp_.start({kDebianPython, peerScriptPath("rtsp_gst_camera.py"), "--port",
                          std::to_string(rtspPort_), "--user", kRtspUser, "--password", kRtspPassword},
                         root_ / "rtsp-camera.txt"))
            return false;
        return waitListening(rtspPort_);
    }

    // ffmpeg's MJPEG server on mjpegPort_. It serves one client and ends,
    // so a shell loop starts it again for the recorder's next connection.
    bool startMjpegCamera(const std::string& source = "testsrc=s=320x240:r=10") {
        const std::string url = "http://127.0.0.1:" + std::to_string(mjpegPort_) + "/";
        if (!mjpeg_.start({"/bin/sh", "-c",
                           "while :; do ffmpeg -nostdin -loglevel error -re -f lavfi -i '" + source +
                               "' -f mpjpeg -listen 1 '" + url + "'; sleep 0.2; done"},
                          root_ / "mjpeg-camera.txt"))
            return false;
        return waitListening(mjpegPort_);
    }

    // Ports, a first start that makes the configuration, the two cameras
    // added while the program is down, the cameras started, and the program
    // started again.
    void startRecordingBothCameras(const std::string& mjpegSource = "testsrc=s=320x240:r=10") {
        rtspPort_ = freePortPair();
        mjpegPort_ = freePortPair();
        ASSERT_NE(rtspPort_, 0);
        ASSERT_NE(mjpegPort_, 0);
        ASSERT_NE(rtspPort_, mjpegPort_);

        startOnPickedPorts();
        ASSERT_TRUE(waitStarted()) << console();
        ASSERT_EQ(terminate(), 0) << console();
        ASSERT_TRUE(addCamera(QVLib::RtspIpCamera::getInstance(), "Gate",
                              "rtsp://127.0.0.1:" + std::to_string(rtspPort_) + "/h264_audio", kRtspUser,
                              kRtspPassword));
        ASSERT_TRUE(addCamera(QVLib::MjpegIpCamera::getInstance(), "Yard",
                              "http://127.0.0.1:" + std::to_string(mjpegPort_) + "/"));

        ASSERT_TRUE(startRtspCamera()) << readFile(root_ / "rtsp-camera.txt");
        ASSERT_TRUE(startMjpegCamera(mjpegSource)) << readFile(root_ / "mjpeg-camera.txt");
        restart();
    }

    void restart() {
        startOnPickedPorts();
        ASSERT_TRUE(waitStarted()) << console();
    }

    // SIGKILL, with no chance to write anything.
    void killRecorder() {
        ASSERT_GT(pid_, 0);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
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
    CameraProcess rtsp_;
    CameraProcess mjpeg_;
};

}  // namespace QVTest
