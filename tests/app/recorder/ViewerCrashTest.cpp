// The viewer ended while its embedded recorder records an MJPEG camera: by
// SIGKILL, and by the signals of a crash (SIGSEGV, SIGABRT), which take the
// recorder with it. After each end the viewer is started again: the movie
// the recorder had open is completed, plays and is listed, and reaches to
// within 2 s of the end; an empty unfinished movie left beside it is removed
// with a log line and never listed. In the end, stopped cleanly, the
// catalogue holds each completed movie once.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <algorithm>
#include <map>
#include <regex>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Util/Time.h"
#include "app/recorder/QvrecorderCameras.h"
#include "recorder/MovieFiles/GrowingMovie.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"

// Named: the program's files are compiled together.
namespace ViewerCrashTesting {

using namespace QVTest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kTicksASecond = QVLib::Time::kTicksPerSecond;
// What the recorder may lose of a camera, whatever ends the process.
constexpr uint64_t kAllowedLoss = 2 * kTicksASecond;
const std::string kUnfinished = QVLib::Recorder::QTFileWriter::kUnfinishedSuffix;

uint64_t nowTicks() {
    return QVLib::Time::now().getTicks();
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class ViewerCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(
            haveProgram("ffmpeg") && haveProgram("ffprobe") && haveProgram("sqlite3") && haveProgram("curl"),
            "ffmpeg, ffprobe, sqlite3 and curl are needed");
        root_ = fs::temp_directory_path() / ("viewer-crash-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(home());
        // A crash's core file is of no use here and may be large.
        rlimit none{0, 0};
        ::getrlimit(RLIMIT_CORE, &coreLimit_);
        ::setrlimit(RLIMIT_CORE, &none);
    }
    void TearDown() override {
        viewer_.kill();
        camera_.reset();
        ::setrlimit(RLIMIT_CORE, &coreLimit_);
        if (!HasFailure()) fs::remove_all(root_);
    }

    fs::path home() const { return root_ / "home"; }
    fs::path data() const { return home() / ".local/share/Trevalo"; }
    fs::path storage() const { return data() / "qv_storage"; }
    fs::path stderrFile() const { return root_ / ("viewer-" + std::to_string(starts_) + ".txt"); }
    std::string console() const { return readFile(stderrFile()); }

    // Starts the viewer on the offscreen platform and waits until its
    // recorder answers; false when it did not.
    bool startViewer() {
        ++starts_;
        const std::string program = std::string(QV_BINARY_DIR) + "/src/ui/app/program/qvviewer";
        Launch launch{.arguments = {program},
                      .out = ChildOutput::file((root_ / "viewer-out.txt").string(), true),
                      .err = ChildOutput::file(stderrFile().string()),
                      .environment = {{"HOME", home().string()},
                                      {"XDG_DATA_HOME", (home() / ".local/share").string()},
                                      {"XDG_CONFIG_HOME", (home() / ".config").string()},
                                      {"XDG_STATE_HOME", (home() / ".local/state").string()},
                                      {"XDG_CACHE_HOME", (home() / ".cache").string()},
                                      {"QT_QPA_PLATFORM", "offscreen"}}};
        if (!viewer_.start(launch)) return false;
        const std::string shown = "qvviewer: recorder on http://127.0.0.1:";
        port_ = 0;
        waitUntil(
            [&] {
                const std::string text = console();
                const auto at = text.find(shown);
                if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + shown.size());
                return port_ != 0 || viewer_.exited();
            },
            60s);
        return port_ != 0 && api("GET", "/qvnvr/system/system").status == 200;
    }

    CurlReply api(const std::string& method, const std::string& path, const std::string& body = {}) const {
        std::string token = readFile(data() / "local_access_token");
        while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
        return curlRequest(":" + token, method, "http://127.0.0.1:" + std::to_string(port_) + path, body);
    }

    // The unfinished movies on the disk and their sizes.
    std::map<fs::path, uintmax_t> openMovies() const {
        std::map<fs::path, uintmax_t> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(storage(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!endsWith(it->path().string(), kUnfinished)) continue;
            std::error_code sizeError;
            const uintmax_t size = fs::file_size(it->path(), sizeError);
            if (!sizeError) out[it->path()] = size;
        }
        return out;
    }

    // The movie the recorder has open for the camera once it holds pictures
    // written for 3 s: what a camera sent more than 2 s before an end that
    // comes now is in it. Empty when none did within the limit. (What an
    // earlier run left is completed before this is asked.)
    fs::path recordingForAWhile() {
        fs::path movie;
        uintmax_t firstSize = 0;
        Clock::time_point firstSeen{};
        waitUntil(
            [&] {
                for (const auto& [path, size] : openMovies()) {
                    if (size == 0) continue;
                    if (movie != path) {
                        movie = path;
                        firstSize = size;
                        firstSeen = Clock::now();
                    }
                    return Clock::now() - firstSeen >= 3s && size > firstSize;
                }
                return false;
            },
            60s);
        return Clock::now() - firstSeen >= 3s ? movie : fs::path();
    }

    int addCamera() {
        camera_ = startPythonPeer("mjpeg_ffmpeg_camera.py", {}, (root_ / "camera.txt").string());
        if (camera_->port() <= 0) return -1;
        const CurlReply reply = api("POST", "/qvnvr/devices",
                                    "{\"DeviceType\": \" IpCamera.mjpeg\", \"Name\": \"Gate\", "
                                    "\"StreamUri\": \"http://127.0.0.1:" +
                                        std::to_string(camera_->port()) + "/\", \"Schedule\": 1}");
        const std::string id = firstMatch(reply.body, "\"id\": \"(-?[0-9]+)\"");
        return id.empty() ? -1 : std::stoi(id);
    }

    fs::path root_;
    int starts_ = 0;
    int port_ = 0;
    rlimit coreLimit_{};
    ChildProcess viewer_;
    std::unique_ptr<PeerProcess> camera_;
};

TEST_F(ViewerCrash, KilledOrCrashedViewerLeavesTheOpenMinutePlayableAndListedAfterItsNextStart) {
    ASSERT_TRUE(startViewer()) << console();
    const int camera = addCamera();
    ASSERT_GT(camera, 0) << console();

    struct End {
        int signal;
        uint64_t at = 0;
        fs::path movie;  // the completed movie
    };
    std::vector<End> ends = {{SIGKILL, 0, {}}, {SIGSEGV, 0, {}}, {SIGABRT, 0, {}}};
    fs::path empty;
    for (End& end : ends) {
        SCOPED_TRACE(::strsignal(end.signal));
        const fs::path open = recordingForAWhile();
        ASSERT_FALSE(open.empty()) << "the camera is not recorded\n" << console();
        end.at = nowTicks();
        ASSERT_TRUE(viewer_.signal(end.signal));
        ASSERT_EQ(viewer_.wait(60s), 128 + end.signal) << console();
        end.movie = open.string().substr(0, open.string().size() - kUnfinished.size());

        // What a process leaves that ends before its first write-out: an
        // empty movie beside the open one, which the next start removes.
        if (end.signal == SIGSEGV) {
            empty = open.parent_path() / "time__00_00_01.mov";
            std::ofstream(empty.string() + kUnfinished).close();
            std::ofstream(empty.string() + kUnfinished + QVLib::Recorder::GrowingMovie::kIndexSuffix).close();
        }

        ASSERT_TRUE(startViewer()) << console();
        // The start completes the movie the end left and lists it.
        const bool completed = waitUntil(
            [&] { return fs::exists(end.movie) && !fs::exists(end.movie.string() + kUnfinished); }, 60s);
        ASSERT_TRUE(completed) << end.movie << "\n" << console();
        const ProbedMovie probed = probeMovie(end.movie);
        EXPECT_TRUE(probed.readable()) << end.movie << "\n" << probed.output;
        EXPECT_EQ(probed.codec, "mjpeg");
        // Listed by the API up to 2 s before the end: a stretch holds that
        // moment (the times in the API's form, which sorts as text). What
        // the new start records begins after the end.
        const std::string wanted = QVLib::Time(end.at - kAllowedLoss).to3339Z();
        const std::string segments = "/qvnvr/video/rec/info/" + std::to_string(camera) +
                                     "?start=" + rfc3339(std::time(nullptr) - 300) + "&duration=600";
        std::string listed;
        const bool covered = waitUntil(
            [&] {
                listed = api("GET", segments).body;
                const std::regex stretch("\"start\": \"([^\"]+)\",\\s*\"end\": \"([^\"]+)\"");
                for (auto it = std::sregex_iterator(listed.begin(), listed.end(), stretch);
                     it != std::sregex_iterator(); ++it)
                    if ((*it)[1].str() <= wanted && wanted <= (*it)[2].str()) return true;
                return false;
            },
            30s);
        EXPECT_TRUE(covered) << "nothing listed at " << wanted << "\n" << listed << "\n" << console();
        if (end.signal == SIGSEGV) {
            EXPECT_TRUE(waitUntil([&] { return !fs::exists(empty.string() + kUnfinished); }, 30s));
            EXPECT_FALSE(
                fs::exists(empty.string() + kUnfinished + QVLib::Recorder::GrowingMovie::kIndexSuffix));
            EXPECT_FALSE(fs::exists(empty));
            EXPECT_NE(console().find("empty unfinished movie removed"), std::string::npos) << console();
        }
    }

    // Stopped cleanly, the recorder saves its catalogue.
    ASSERT_TRUE(viewer_.signal(SIGTERM));
    ASSERT_EQ(viewer_.wait(60s), 0) << console();
    int status = -1;
    const std::vector<CataloguedMovie> rows = cataloguedMovies(storage() / "qvdb" / "qvnvr.db", status);
    ASSERT_EQ(status, 0);
    std::set<std::string> paths;
    for (const CataloguedMovie& row : rows) {
        EXPECT_TRUE(paths.insert(row.path.string()).second) << row.path << " is catalogued twice";
        EXPECT_NE(row.path, empty) << "an empty movie is listed";
    }
    for (const End& end : ends) {
        SCOPED_TRACE(::strsignal(end.signal));
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const CataloguedMovie& m) { return m.path == end.movie; });
        ASSERT_NE(row, rows.end()) << end.movie << " is not catalogued";
        EXPECT_GE(row->end + kAllowedLoss, end.at)
            << "lost " << static_cast<double>(end.at - row->end) / kTicksASecond << " s";
        // ffprobe plays the movie to where its row says it ends.
        const QVTest::ProgramResult probe =
            runProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                        end.movie.string()});
        const double seconds = std::atof(probe.out.c_str());
        EXPECT_GE(seconds + 0.2, static_cast<double>(row->end - row->start) / kTicksASecond) << probe.err;
    }
}

}  // namespace ViewerCrashTesting
