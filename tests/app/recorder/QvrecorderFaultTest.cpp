// qvrecorder recording two real cameras through faults: a camera killed and
// started again, a camera that stops sending, the recorder itself killed,
// and a storage volume that fills up. Each test runs the program as a child,
// as a user runs it, and reads back its movies with ffprobe and its
// catalogue with the sqlite3 shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/recorder/QvrecorderCameras.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "support/Peers.h"

namespace {

using namespace QVTest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kTicksPerSecond = QVLib::Time::kTicksPerSecond;

// Reconnection times of the two input streams, plus room for a loaded
// machine: the RTSP stream pauses 15 s after a lost connection and aborts a
// connection attempt that hangs after 11 s; the MJPEG stream retries 5 s
// after a loss.
constexpr auto kRtspPause = 15s;
constexpr auto kRtspOpenLimit = 11s;
constexpr auto kMjpegRetry = 5s;
constexpr auto kSlack = 10s;
// A movie is cut once it spans a minute.
constexpr auto kFirstMovie = 100s;
// Recording after a fault, before the program is stopped and its catalogue
// (kept in memory, saved at stop) is read.
constexpr auto kRecordOn = 12s;
// Room for a few minutes of both cameras, with the catalogue.
constexpr uint64_t kVolumeBytes = 48ull << 20;
// The event a user raises through the API.
constexpr int kEventUser = 200;

class QvrecorderFaults : public QvrecorderWithCameras {
  protected:
    void SetUp() override {
        QvrecorderWithCameras::SetUp();
        QV_REQUIRE_PEER(havePeers(), "ffmpeg, ffprobe, sqlite3 and the GStreamer RTSP camera are needed");
        // The recorder writes nothing to a disk with 5 % free or less.
        const fs::space_info disk = fs::space(root_);
        ASSERT_GT(disk.available, disk.capacity / 20) << root_ << " is on a disk the recorder counts as full";
    }

    int rtspConnections() const {
        const std::string text = console();
        int count = 0;
        for (std::size_t at = text.find("RTSP stream connected"); at != std::string::npos;
             at = text.find("RTSP stream connected", at + 1))
            ++count;
        return count;
    }

    // Waits until the condition holds; the time it took, or -1 s.
    template <class Condition>
    static std::chrono::seconds waitFor(Condition condition, std::chrono::seconds limit) {
        const auto begin = Clock::now();
        while (Clock::now() - begin < limit) {
            if (condition()) return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin);
            std::this_thread::sleep_for(250ms);
        }
        return -1s;
    }

    // Both cameras have the recorder for a client.
    void waitBothConnected() {
        ASSERT_GE(waitFor([&] { return rtspConnections() >= 1 && !mjpegClients().empty(); }, 40s).count(), 0)
            << "the cameras are not recorded\n"
            << log();
    }

    // The recorder's connections to the MJPEG camera, by their local port.
    std::vector<uint16_t> mjpegClients() const { return clientPortsOf(mjpegPort_); }

    // Seconds until each camera is connected again, or -1: the RTSP camera
    // when the log reports one more connection than `rtspBefore`, the MJPEG
    // camera when the recorder holds a connection to it that is not one of
    // `mjpegBefore` (those it had before the fault): the new connection
    // itself is what is looked for, as the camera listens all along.
    struct Reconnected {
        std::chrono::seconds rtsp{-1};
        std::chrono::seconds mjpeg{-1};
    };
    Reconnected waitReconnected(int rtspBefore, const std::vector<uint16_t>& mjpegBefore,
                                std::chrono::seconds limit) {
        Reconnected out;
        const auto begin = Clock::now();
        while (Clock::now() - begin < limit && (out.rtsp < 0s || out.mjpeg < 0s)) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin);
            if (out.rtsp < 0s && rtspConnections() > rtspBefore) out.rtsp = elapsed;
            if (out.mjpeg < 0s) {
                const std::vector<uint16_t> now = mjpegClients();
                if (std::any_of(now.begin(), now.end(), [&](uint16_t port) {
                        return std::find(mjpegBefore.begin(), mjpegBefore.end(), port) == mjpegBefore.end();
                    }))
                    out.mjpeg = elapsed;
            }
            std::this_thread::sleep_for(100ms);
        }
        return out;
    }

    // Movie files of a camera on the disk.
    std::vector<fs::path> cameraFiles(int camera) const {
        return movieFiles(storage() / "Trevalo" / ("cam__" + std::to_string(camera)));
    }
    bool bothHaveFiles() const {
        return !cameraFiles(kRtspCamera).empty() && !cameraFiles(kMjpegCamera).empty();
    }

    // Stops the program with SIGTERM, which writes the open movies and saves
    // the catalogue; then each camera has a catalogued movie ending at least
    // `margin` after `ticks`, and every catalogued movie plays.
    void stopAndExpectRecordedAfter(uint64_t ticks, std::chrono::seconds margin) {
        ASSERT_EQ(terminate(), 0) << log();
        const uint64_t wanted = ticks + static_cast<uint64_t>(margin.count()) * kTicksPerSecond;
        auto movies = moviesByCamera();
        for (int camera : {kRtspCamera, kMjpegCamera}) {
            EXPECT_TRUE(std::any_of(movies[camera].begin(), movies[camera].end(),
                                    [&](const CataloguedMovie& m) { return m.end >= wanted; }))
                << "camera " << camera << " is not recorded after the fault\n"
                << log();
        }
        expectEveryCataloguedMovieReadable();
    }

    int disconnections(int camera) const { return eventCount(catalogue(), camera, kEventDisconnected); }

    // Raises a user event on the camera through the API; curl's HTTP status.
    int raiseUserEvent(int camera) const {
        const std::string reply = programOutput({"curl", "-s", "-o", "/dev/null", "--max-time", "10", "-w",
                                                 "%{http_code}", "-u", tokenCredentials(), "-X", "POST",
                                                 httpUrl("/qvnvr/deviceevents/" + std::to_string(camera))});
        return std::atoi(reply.c_str());
    }
    // The times of the camera's user events in the catalogue.
    std::vector<uint64_t> userEvents(int camera) const {
        int status = -1;
        const std::string rows =
            programOutput({"sqlite3", catalogue().string(),
                           "select TIME from EVENTS where CHANNEL_KEY = " + std::to_string(camera) +
                               " and TYPE = " + std::to_string(kEventUser) + ";"},
                          &status);
        EXPECT_EQ(status, 0) << rows;
        std::vector<uint64_t> times;
        std::istringstream lines(rows);
        for (uint64_t t = 0; lines >> t;) times.push_back(t);
        return times;
    }

    // The sizes of the movies being written, by path.
    std::map<std::string, uintmax_t> openMovieSizes() const {
        std::map<std::string, uintmax_t> out;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(storage(), ec)) {
            const std::string name = e.path().string();
            if (name.size() > 11 && name.compare(name.size() - 11, 11, ".unfinished") == 0)
                out[name] = fs::file_size(e.path(), ec);
        }
        return out;
    }

    // Waits until the open movies of each camera that are not among
    // `earlier` grew within the last 1.5 s; the time it took, or -1 s.
    std::chrono::seconds waitBothGrowing(const std::map<std::string, uintmax_t>& earlier,
                                         std::chrono::seconds limit) const {
        const auto begin = Clock::now();
        std::map<int, uintmax_t> lastSize;
        std::map<int, Clock::time_point> grew;
        while (Clock::now() - begin < limit) {
            std::map<int, uintmax_t> size;
            for (const auto& [name, bytes] : openMovieSizes()) {
                if (earlier.count(name)) continue;
                for (int camera : {kRtspCamera, kMjpegCamera})
                    if (name.find("cam__" + std::to_string(camera) + "/") != std::string::npos)
                        size[camera] += bytes;
            }
            const auto now = Clock::now();
            bool both = true;
            for (int camera : {kRtspCamera, kMjpegCamera}) {
                if (lastSize.count(camera) && size[camera] != lastSize[camera]) grew[camera] = now;
                lastSize[camera] = size[camera];
                both = both && grew.count(camera) && now - grew[camera] < 1500ms;
            }
            if (both) return std::chrono::duration_cast<std::chrono::seconds>(now - begin);
            std::this_thread::sleep_for(100ms);
        }
        return -1s;
    }

    // The recorder killed with SIGKILL `rounds` times at random moments, a
    // few seconds into its recording, in the rounds of `cutRounds` while a
    // movie is being cut (a minute in) and in `backupRound` while the
    // catalogue is backed up (its first copy, 127 s in), and started again
    // each time. In the end every movie on the disk plays and is catalogued
    // once, and for each kill each camera has a catalogued movie that
    // reaches within 2 s of the kill: what was recorded before it was
    // completed and catalogued at the next start. A user event raised on
    // each camera at least 2 s before each kill is listed in the end: the
    // catalogue's journal kept it.
    void killAtRandomMoments(int rounds, const std::set<int>& cutRounds, int backupRound) {
        constexpr uint64_t kAllowedLoss = 2 * kTicksPerSecond;
        constexpr auto kEventBeforeKill = 2500ms;
        // An event takes the time of the camera's last picture.
        constexpr uint64_t kEventTimeSlack = 3 * kTicksPerSecond;
        const unsigned seed = static_cast<unsigned>(std::random_device{}());
        std::mt19937 random(seed);
        SCOPED_TRACE("seed " + std::to_string(seed));
        startRecordingBothCameras();
        waitBothConnected();

        std::vector<uint64_t> kills;
        // Per round: when the events were asked for.
        std::vector<uint64_t> raised;
        std::map<std::string, uintmax_t> leftovers;
        for (int round = 0; round < rounds; ++round) {
            const uint64_t started = nowTicks();
            // Both cameras recording in this run: each has an open movie that
            // this run made (those an earlier run left are completed at the
            // start) and that holds synced pictures.
            const std::map<std::string, uintmax_t> before = leftovers;
            const auto recording = [&](int camera) {
                for (const auto& [name, size] : openMovieSizes()) {
                    const auto earlier = before.find(name);
                    if (name.find("cam__" + std::to_string(camera) + "/") != std::string::npos && size > 0 &&
                        earlier == before.end())
                        return true;
                }
                return false;
            };
            ASSERT_GE(waitFor([&] { return recording(kRtspCamera) && recording(kMjpegCamera); }, 60s).count(),
                      0)
                << "round " << round << ": the cameras are not recorded\n"
                << log();
            const uint64_t recordingSince = nowTicks();
            raised.push_back(recordingSince);
            for (int camera : {kRtspCamera, kMjpegCamera})
                ASSERT_EQ(raiseUserEvent(camera), 200) << "round " << round << ": camera " << camera << "\n"
                                                       << log();
            const auto eventsRaised = Clock::now();
            std::chrono::milliseconds wait(std::uniform_int_distribution<int>(3000, 8000)(random));
            if (cutRounds.count(round))
                wait = std::chrono::milliseconds(59000 + std::uniform_int_distribution<int>(0, 3000)(random));
            if (round == backupRound)
                wait =
                    std::chrono::milliseconds(126000 + std::uniform_int_distribution<int>(0, 2000)(random));
            // From the moment both record; the backup's round from the start,
            // as the first copy is due 127 s after it.
            const uint64_t from = round == backupRound ? started : recordingSince;
            const auto sinceStart = std::chrono::microseconds((nowTicks() - from) / 10);
            if (wait > sinceStart) std::this_thread::sleep_for(wait - sinceStart);
            const auto sinceEvents = Clock::now() - eventsRaised;
            if (sinceEvents < kEventBeforeKill) std::this_thread::sleep_for(kEventBeforeKill - sinceEvents);
            // The kill is meant to find both cameras sending: a camera that a
            // loaded machine stalls (the recorder then waits for it and
            // connects again) gives the recorder nothing to lose. Each
            // camera's open movies grow at every sync, once a second.
            const auto stalled = waitBothGrowing(before, 90s);
            ASSERT_GE(stalled.count(), 0) << "round " << round << ": a camera sends nothing\n" << log();
            if (stalled > 2s)
                std::cout << "round " << round << ": waited " << stalled.count()
                          << " s for both cameras to send\n";
            kills.push_back(nowTicks());
            killRecorder();
            // What the killed run left open; the first run found none (its
            // cameras may have begun their movies before the round did).
            leftovers = openMovieSizes();
            restart();
        }
        // The last start's first clean-up pass catalogues what the last kill left.
        std::this_thread::sleep_for(kRecordOn);
        ASSERT_EQ(terminate(), 0) << log();

        int status = -1;
        const std::vector<CataloguedMovie> rows = cataloguedMovies(catalogue(), status);
        ASSERT_EQ(status, 0);
        std::set<std::string> paths;
        for (const CataloguedMovie& row : rows)
            EXPECT_TRUE(paths.insert(row.path.string()).second) << row.path << " is catalogued twice";
        for (const fs::path& file : movieFiles(storage())) {
            EXPECT_EQ(paths.count(file.string()), 1u) << file << " is on the disk but not catalogued";
            const ProbedMovie probed = probeMovie(file);
            EXPECT_TRUE(probed.readable()) << file << "\n" << probed.output;
        }
        expectEveryCataloguedMovieReadable();
        for (size_t k = 0; k < kills.size(); ++k) {
            for (int camera : {kRtspCamera, kMjpegCamera}) {
                // The end of the camera's last catalogued movie begun before the kill.
                uint64_t reached = 0;
                for (const CataloguedMovie& m : rows)
                    if (m.camera == camera && m.start <= kills[k]) reached = std::max(reached, m.end);
                EXPECT_GE(reached + kAllowedLoss, kills[k])
                    << "kill " << k << ": camera " << camera << " lost "
                    << (static_cast<double>(kills[k]) - static_cast<double>(reached)) / kTicksPerSecond
                    << " s";
                const auto events = userEvents(camera);
                EXPECT_TRUE(std::any_of(
                    events.begin(), events.end(),
                    [&](uint64_t t) { return t + kEventTimeSlack >= raised[k] && t <= kills[k]; }))
                    << "kill " << k << ": camera " << camera << " lost the event raised "
                    << static_cast<double>(kills[k] - raised[k]) / kTicksPerSecond << " s before it";
            }
        }
    }
};

TEST_F(QvrecorderFaults, CamerasKilledAndStartedAgainAreReconnectedAndRecorded) {
    startRecordingBothCameras();
    waitBothConnected();
    std::this_thread::sleep_for(10s);

    const int rtspBefore = rtspConnections();
    const std::vector<uint16_t> mjpegBefore = mjpegClients();
    ASSERT_FALSE(mjpegBefore.empty()) << "the MJPEG camera has no connection";
    rtsp_->stop(SIGKILL);
    mjpeg_->stop(SIGKILL);
    const auto killed = Clock::now();
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(startRtspCamera()) << readFile(root_ / "rtsp-camera.txt");
    ASSERT_TRUE(startMjpegCamera()) << readFile(root_ / "mjpeg-camera.txt");

    // The RTSP stream connects again after its pause; the MJPEG stream at its
    // next retry after the camera is back.
    const Reconnected reconnected = waitReconnected(rtspBefore, mjpegBefore, kRtspPause + kSlack);
    const auto sinceKill = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - killed);
    std::cout << "reconnected after the camera came back: RTSP " << reconnected.rtsp.count() << " s, MJPEG "
              << reconnected.mjpeg.count() << " s\n";
    EXPECT_GE(reconnected.rtsp.count(), 0) << "the RTSP camera is not reconnected\n" << log();
    EXPECT_GE(reconnected.mjpeg.count(), 0) << "the MJPEG camera is not reconnected\n" << log();
    EXPECT_LE(reconnected.mjpeg, kMjpegRetry + 3s);
    EXPECT_LE(sinceKill, kRtspPause + kSlack);

    const uint64_t back = nowTicks();
    std::this_thread::sleep_for(kRecordOn);
    stopAndExpectRecordedAfter(back, kRecordOn - 4s);
    // Each loss is an event of its camera.
    EXPECT_GE(disconnections(kRtspCamera), 1) << log();
    EXPECT_GE(disconnections(kMjpegCamera), 1) << log();
}

TEST_F(QvrecorderFaults, StalledCamerasAreDetectedAndRecordedAgainOnceTheyResume) {
    startRecordingBothCameras();
    waitBothConnected();
    std::this_thread::sleep_for(5s);

    const int rtspBefore = rtspConnections();
    const std::vector<uint16_t> mjpegBefore = mjpegClients();
    ASSERT_FALSE(mjpegBefore.empty()) << "the MJPEG camera has no connection";
    ASSERT_TRUE(rtsp_->signal(SIGSTOP));
    ASSERT_TRUE(mjpeg_->signal(SIGSTOP));
    const auto stopped = Clock::now();
    // The RTSP stream gives up on a silent connection after 11 s.
    std::this_thread::sleep_until(stopped + 30s);
    EXPECT_NE(log().find("Timeout"), std::string::npos) << "the stalled RTSP camera is not noticed\n"
                                                        << log();
    ASSERT_TRUE(rtsp_->signal(SIGCONT));
    // An MJPEG response fails after 30 to 33 s of silence, so a stall of
    // exactly 30 s may end just before: this camera stays stopped longer.
    std::this_thread::sleep_until(stopped + 36s);
    ASSERT_TRUE(mjpeg_->signal(SIGCONT));

    // After the stall the RTSP stream may be inside its pause (15 s) or
    // inside an attempt that hangs on the stopped camera (11 s).
    const Reconnected reconnected =
        waitReconnected(rtspBefore, mjpegBefore, kRtspPause + kRtspOpenLimit + kSlack);
    std::cout << "reconnected after the cameras resumed: RTSP " << reconnected.rtsp.count() << " s, MJPEG "
              << reconnected.mjpeg.count() << " s\n";
    EXPECT_GE(reconnected.rtsp.count(), 0) << "the RTSP camera is not reconnected\n" << log();
    EXPECT_GE(reconnected.mjpeg.count(), 0) << "the MJPEG camera is not reconnected\n" << log();

    const uint64_t back = nowTicks();
    std::this_thread::sleep_for(kRecordOn);
    stopAndExpectRecordedAfter(back, kRecordOn - 4s);
    EXPECT_GE(disconnections(kRtspCamera), 1) << log();
    EXPECT_GE(disconnections(kMjpegCamera), 1) << log();
}

TEST_F(QvrecorderFaults, KilledRecorderLeavesOnlyReadableCataloguedMoviesAndRecordsOnAfterARestart) {
    startRecordingBothCameras();
    // A whole movie of each camera, and the next one being filled.
    ASSERT_GE(waitFor([&] { return bothHaveFiles(); }, kFirstMovie).count(), 0) << log();
    std::this_thread::sleep_for(5s);
    killRecorder();

    // What the kill left: whole movies only (the open ones were in memory).
    const std::vector<fs::path> files = movieFiles(storage());
    for (const fs::path& file : files) {
        const ProbedMovie probed = probeMovie(file);
        EXPECT_TRUE(probed.readable()) << file << "\n" << probed.output;
    }
    // And what a kill in the middle of a movie's write leaves: the movie cut
    // short where the writer put it.
    const fs::path whole = cameraFiles(kMjpegCamera).front();
    const std::string bytes = readFile(whole);
    ASSERT_GT(bytes.size(), 1000u);
    const fs::path unfinished =
        whole.parent_path() /
        ("time__23_59_58.mov" + std::string(QVLib::Recorder::QTFileWriter::kUnfinishedSuffix));
    std::ofstream(unfinished, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    fs::last_write_time(unfinished, fs::file_time_type::clock::now() - 1min);

    const uint64_t restarted = nowTicks();
    restart();
    std::this_thread::sleep_for(kRecordOn);
    stopAndExpectRecordedAfter(restarted, kRecordOn - 4s);

    EXPECT_FALSE(fs::exists(unfinished)) << "the unfinished movie is left\n" << log();
    // Every movie on the disk is catalogued: those whose rows the kill lost
    // were found again at the restart.
    int status = -1;
    const std::vector<CataloguedMovie> rows = cataloguedMovies(catalogue(), status);
    for (const fs::path& file : movieFiles(storage()))
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const auto& m) { return m.path == file; }))
            << file << " is on the disk but not catalogued";
    for (const fs::path& file : files) EXPECT_TRUE(fs::exists(file)) << file;
}

// Twenty-one kills in all, split in two tests that run side by side: one
// with the catalogue's backup, one with two cuts.
TEST_F(QvrecorderFaults, RecorderKilledAtRandomMomentsLosesAtMostTwoSecondsOfEachCamera) {
    killAtRandomMoments(9, {}, 5);
}

TEST_F(QvrecorderFaults, RecorderKilledAtRandomMomentsAndDuringCutsLosesAtMostTwoSecondsOfEachCamera) {
    killAtRandomMoments(12, {3, 8}, -1);
}

// The whole data folder on a small volume. Once the recordings fill it, the
// oldest are deleted to make room and both cameras are recorded on.
TEST_F(QvrecorderFaults, FullVolumeLosesTheOldestRecordingsAndRecordsOn) {
    QVLib::Testing::TmpfsMount volume(root_ / "data", kVolumeBytes);
    // Only where this user may mount: a CI runner without the right skips too.
    if (!volume.ok()) GTEST_SKIP() << volume.reason();
    startRecordingBothCameras();
    ASSERT_GE(waitFor([&] { return bothHaveFiles(); }, kFirstMovie).count(), 0) << log();
    const std::vector<fs::path> first = movieFiles(storage());

    // Something else fills the volume until less than the 5 % the recorder
    // keeps free is left: the next movies find it full.
    const fs::space_info space = fs::space(volume.path());
    const uint64_t keep = space.capacity / 20 - 64 * 1024;
    ASSERT_GT(space.available, keep);
    {
        std::ofstream ballast(volume.path() / "ballast", std::ios::binary);
        const std::string block(1 << 16, 'x');
        for (uint64_t left = space.available - keep; left > 0;) {
            const auto n = std::min<uint64_t>(left, block.size());
            ballast.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    ASSERT_LE(fs::space(volume.path()).available, space.capacity / 20);
    const uint64_t filled = nowTicks();

    // The next movie of each camera is written in place of older ones.
    const auto isNew = [&](const fs::path& file) {
        return std::find(first.begin(), first.end(), file) == first.end();
    };
    const auto written = waitFor(
        [&] {
            const auto rtsp = cameraFiles(kRtspCamera);
            const auto mjpeg = cameraFiles(kMjpegCamera);
            return std::any_of(first.begin(), first.end(),
                               [](const fs::path& f) { return !fs::exists(f); }) &&
                   std::any_of(rtsp.begin(), rtsp.end(), isNew) &&
                   std::any_of(mjpeg.begin(), mjpeg.end(), isNew);
        },
        kFirstMovie + 30s);
    // The oldest movie went first.
    std::vector<fs::path> byAge = first;
    std::sort(byAge.begin(), byAge.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    EXPECT_FALSE(fs::exists(byAge.front())) << log();

    stopAndExpectRecordedAfter(filled, 5s);
    int status = -1;
    const std::vector<CataloguedMovie> rows = cataloguedMovies(catalogue(), status);
    for (const fs::path& gone : first) {
        if (fs::exists(gone)) continue;
        EXPECT_FALSE(std::any_of(rows.begin(), rows.end(), [&](const auto& m) { return m.path == gone; }))
            << gone << " is deleted but still catalogued";
    }
}

}  // namespace
