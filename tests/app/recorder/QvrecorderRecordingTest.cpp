// qvrecorder recording a camera until it is stopped with SIGTERM: what the
// camera sent up to the signal is in movie files that play and that the
// catalogue lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Util/Time.h"
#include "app/recorder/QvrecorderCameras.h"
#include "support/Peers.h"

namespace {

using namespace QVTest;
using namespace QVLib;

class QvrecorderRecording : public QvrecorderWithCameras {};

TEST_F(QvrecorderRecording, SigtermWhileACameraRecordsKeepsEveryReceivedMinute) {
    QV_REQUIRE_PEER(
        haveProgram("ffmpeg") && haveProgram("ffprobe") && haveProgram("sqlite3") && haveProgram(kPython),
        "ffmpeg, ffprobe, sqlite3 and python3 are needed");
    // The recorder writes nothing to a disk with 5 % free or less and no
    // recordings of its own to delete.
    const fs::space_info disk = fs::space(root_);
    ASSERT_GT(disk.available, disk.capacity / 20)
        << root_ << " is on a disk that the recorder counts as full";
    // The camera on a port the system picks; the program makes its
    // configuration, and the camera joins it while the program is down.
    ASSERT_TRUE(startMjpegCamera()) << readFile(root_ / "mjpeg-camera.txt");
    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_EQ(terminate(), 0) << console();
    ASSERT_TRUE(addCamera(MjpegIpCamera::getInstance(), "Test pattern",
                          "http://127.0.0.1:" + std::to_string(mjpegPort_) + "/"));
    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    const uint64_t startedAt = Time::now().getTicks();

    // One whole movie of about a minute is cut, and a second one is open.
    std::this_thread::sleep_for(std::chrono::seconds(70));
    ASSERT_EQ(movieFiles(storage()).size(), 1u) << "the first movie is cut after a minute\n"
                                                << console() << readFile(root_ / "mjpeg-camera.txt");
    const uint64_t signalledAt = Time::now().getTicks();
    ASSERT_EQ(terminate(), 0) << console();

    const std::vector<fs::path> files = movieFiles(storage());
    ASSERT_EQ(files.size(), 2u) << "the open movie is written on SIGTERM\n" << console();
    for (const fs::path& file : files) {
        const ProbedMovie movie = probeMovie(file);
        EXPECT_TRUE(movie.readable()) << file << "\n" << movie.output;
        EXPECT_EQ(movie.codec, "mjpeg") << file;
        EXPECT_EQ(movie.width, 320) << file;
        EXPECT_EQ(movie.height, 240) << file;
    }

    int status = -1;
    const std::vector<CataloguedMovie> rows = cataloguedMovies(catalogue(), status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(rows.size(), files.size());
    for (const CataloguedMovie& row : rows)
        EXPECT_TRUE(std::find(files.begin(), files.end(), row.path) != files.end()) << row.path;
    // The camera sends a frame at least every other second from the first
    // picture the recorder received (the first movie's start, however long
    // connecting took) to the signal: the movies cover all of it, one
    // following the other, and the open one ends at the signal.
    const uint64_t slack = 4 * Time::kTicksPerSecond;
    EXPECT_GE(rows.front().start + slack, startedAt) << "a movie starts before the program did";
    EXPECT_LE(rows[1].start, rows[0].end + slack) << "a gap between the movies";
    EXPECT_GE(rows.back().end + slack, signalledAt) << "the open movie ends before the signal";
    EXPECT_LE(rows.back().end, signalledAt + slack) << "the open movie ends after the signal";
    uint64_t covered = 0;
    for (const CataloguedMovie& row : rows) covered += row.end - row.start;
    const uint64_t received = signalledAt - rows.front().start;
    EXPECT_GE(covered + slack, received) << covered << " of " << received;
    EXPECT_LE(covered, received + slack) << covered << " of " << received;
}

}  // namespace
