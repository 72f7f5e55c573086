// qvrecorder recording a camera until it is stopped with SIGTERM: what the
// camera sent up to the signal is in movie files that play and that the
// catalogue lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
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
#include "support/Peers.h"
#include "support/Wait.h"

namespace {

using namespace QVTest;
using namespace QVLib;

class QvrecorderRecording : public Qvrecorder {
  protected:
    void TearDown() override {
        if (camera_ > 0) {
            ::kill(camera_, SIGKILL);
            ::waitpid(camera_, nullptr, 0);
        }
        Qvrecorder::TearDown();
    }

    fs::path storage() const { return root_ / "data" / "qv_storage"; }

    // Adds one MJPEG camera reading `url`, recording at every hour, to the
    // configuration the program made.
    bool addCamera(const std::string& url) {
        MjpegIpCamera* driver = MjpegIpCamera::getInstance();
        DeviceApiFactory::registerApi(driver->getTypeName(), driver);
        Recorder::ConfigurationStore store((storage() / "qvnvr.config").string(), storage().string());
        store.load();
        Container* root = store.root();
        AutoContainer description = Container::create();
        description->setParam(ParamName::DeviceType, driver->getTypeName());
        description->setParam(ParamName::Name, "Test pattern");
        description->setParam(ParamName::StreamUri, url);
        description->setParamInt(ParamName::Schedule, Recorder::RecorderFactory::kAlwaysOnScheduleId);
        return Recorder::RecorderFactory::createCamera(
                   root->getNamedChild(ContainerType::Cameras), description.get(),
                   root->getNamedChild(ContainerType::Schedules)) != nullptr &&
               store.save() == Recorder::ConfigurationStore::kSaved;
    }

    // An ffmpeg MJPEG server on `port`, serving one connection.
    void startCamera(uint16_t port) {
        camera_ = ::fork();
        ASSERT_GE(camera_, 0);
        if (camera_ == 0) {
            std::freopen((root_ / "ffmpeg.txt").c_str(), "w", stderr);
            const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
            ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                     "testsrc=s=320x240:r=10", "-f", "mpjpeg", "-listen", "1", url.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    pid_t camera_ = -1;
};

struct CataloguedMovie {
    fs::path path;
    uint64_t start = 0;
    uint64_t end = 0;
};

// Every row of the files table with the movie's path, oldest first.
std::vector<CataloguedMovie> cataloguedMovies(const fs::path& catalogue, int& status) {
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
        int camera = 0;
        CataloguedMovie movie;
        std::string folder;
        fields >> camera >> movie.start >> movie.end >> std::ws;
        std::getline(fields, folder);
        movie.path = RecFileDB::makeFileName(folder, camera, movie.start);
        movies.push_back(movie);
    }
    return movies;
}

std::vector<fs::path> movieFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".mov") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(QvrecorderRecording, SigtermWhileACameraRecordsKeepsEveryReceivedMinute) {
    QV_REQUIRE_PEER(havePeer("ffmpeg") && havePeer("ffprobe") && havePeer("sqlite3"),
                    "ffmpeg, ffprobe and sqlite3 are needed");
    // The recorder writes nothing to a disk with 5 % free or less and no
    // recordings of its own to delete.
    const fs::space_info disk = fs::space(root_);
    ASSERT_GT(disk.available, disk.capacity / 20)
        << root_ << " is on a disk that the recorder counts as full";
    const uint16_t http = freePortPair();
    ASSERT_NE(http, 0);
    const uint16_t cameraPort = freePortPair();
    ASSERT_NE(cameraPort, 0);

    // The program makes its configuration; the camera joins it while the
    // program is down.
    start(http, http + 1);
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_EQ(terminate(), 0) << console();
    ASSERT_TRUE(addCamera("http://127.0.0.1:" + std::to_string(cameraPort) + "/"));

    startCamera(cameraPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    start(http, http + 1);
    ASSERT_TRUE(waitStarted()) << console();
    const auto started = std::chrono::steady_clock::now();

    // One whole movie of about a minute is cut, and a second one is open.
    std::this_thread::sleep_for(std::chrono::seconds(70));
    ASSERT_EQ(movieFiles(storage()).size(), 1u) << "the first movie is cut after a minute\n"
                                                << console() << readFile(root_ / "ffmpeg.txt");
    const auto received = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(terminate(), 0) << console();

    const std::vector<fs::path> files = movieFiles(storage());
    ASSERT_EQ(files.size(), 2u) << "the open movie is written on SIGTERM\n" << console();
    for (const fs::path& file : files) {
        int status = -1;
        const std::string stream = runCommand(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                file.string() + "' 2>&1",
            &status);
        EXPECT_EQ(status, 0) << file << "\n" << stream;
        EXPECT_EQ(stream.rfind("mjpeg,320,240,", 0), 0u) << file << "\n" << stream;
        EXPECT_GT(std::atoi(stream.c_str() + stream.rfind(',') + 1), 0) << file << "\n" << stream;
    }

    int status = -1;
    const std::vector<CataloguedMovie> rows = cataloguedMovies(storage() / "qvdb" / "qvnvr.db", status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(rows.size(), files.size());
    uint64_t covered = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(std::find(files.begin(), files.end(), rows[i].path) != files.end()) << rows[i].path;
        covered += rows[i].end - rows[i].start;
    }
    // Between the start and the signal the camera sent a frame at least
    // every other second; what was received is on the disk within that.
    const auto receivedTicks = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(received).count() * 10'000);
    const uint64_t slack = 4 * Time::kTicksPerSecond;
    EXPECT_GE(covered + slack, receivedTicks) << covered << " of " << receivedTicks;
    EXPECT_LE(covered, receivedTicks + slack) << covered << " of " << receivedTicks;
}

}  // namespace
