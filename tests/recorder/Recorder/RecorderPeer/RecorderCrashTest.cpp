// A recorder killed with SIGKILL while it records loses at most each
// camera's open movie: after the restart every complete movie file on disk
// is catalogued, also the ones whose rows never reached the catalogue file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "recorder/Database/DBBackupThread.h"
#include "recorder/Database/RecFileDB.h"
#include "support/CatalogueFile.h"
#include "recorder/Recorder/Recorder.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Recorder {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> movieFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".mov") files.push_back(it->path());
    return files;
}

// ffprobe reads the whole movie and finds video in it.
bool isCompleteMovie(const fs::path& file) {
    const QVTest::ProgramResult probe =
        QVTest::runProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file.string()});
    return probe.exitCode == 0 && std::atoi(probe.out.c_str()) > 0;
}

TEST(RecorderCrashTest, RestartAfterKillFindsEveryCompleteMovieCatalogued) {
    QV_REQUIRE_PEER(QVTest::haveProgram("ffmpeg") && QVTest::haveProgram("ffprobe") &&
                        QVTest::haveProgram(QVTest::kPython),
                    "ffmpeg, ffprobe and python3 are needed");
    char pattern[] = "/tmp/qv_recorder_crash_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path base = pattern;
    // An MJPEG camera listening on a port the system picks.
    auto camera = QVTest::startPythonPeer("mjpeg_ffmpeg_camera.py", {}, (base / "ffmpeg.log").string());
    ASSERT_GT(camera->port(), 0) << "the camera did not start";
    const std::string url = "http://127.0.0.1:" + std::to_string(camera->port()) + "/";

    QVTest::ChildProcess child(
        {.arguments = {std::string(QV_BINARY_DIR) + "/tests/recorder/Recorder/RecorderPeer/qv_recorder_child",
                       base.string(), url, "2"},
         .out = QVTest::ChildOutput::file((base / "child.log").string()),
         .err = QVTest::ChildOutput::sameAsOut()});
    ASSERT_TRUE(child.started());

    // Several movies of 2 s are written; then the recorder dies mid-movie.
    const fs::path storage = base / "qv_storage";
    const bool recorded =
        QVTest::waitUntil([&] { return movieFiles(storage).size() >= 4; }, std::chrono::seconds(60));
    child.kill();
    camera.reset();
    ASSERT_TRUE(recorded) << "no movies written; see " << base;

    std::vector<fs::path> complete;
    for (const fs::path& file : movieFiles(storage))
        if (isCompleteMovie(file)) complete.push_back(file);
    ASSERT_GE(complete.size(), 3u);

    // The catalogue file was last copied before these movies were written:
    // only the restart's re-indexing can bring them back.
    EXPECT_LT(Testing::fileRowsOnDisk(storage / "qvdb" / "qvnvr.db"), static_cast<int>(complete.size()));

    // The restart, as the service would make it.
    auto io = std::make_shared<boost::asio::io_context>();
    DBBackupThread backups(QVTest::testCatalogue());
    Recorder::Options options;
    options.clock = QVLib::makeSystemClock();
    options.backupThread = &backups;
    options.startTranscoderQueue = false;
    options.folders.cleanupFirstDelay = std::chrono::hours(1);
    auto recorder = std::make_shared<Recorder>(QVTest::testCatalogue(), io, (base / "ssl/").string(),
                                               (storage / "qvnvr.config").string(), storage.string(),
                                               RecorderComponents{}, options);
    recorder->start((storage / "qvdb").string(), "TestApp");
    ASSERT_TRUE(QVTest::runUntil(*io, [&] {
        return recorder->getVideoFolderManager()->getCleanupPasses() >= 1 &&
               !recorder->getVideoFolderManager()->isCleanupRunning();
    }));
    RecordedFileList rows;
    RecFileDB(QVTest::testCatalogue()).selectAllFiles(rows, 0);
    std::set<fs::path> catalogued;
    for (const RecordedFile& row : rows) catalogued.insert(fs::path(row.path));
    for (const fs::path& file : complete) {
        EXPECT_TRUE(catalogued.count(file)) << file << " is not catalogued";
        EXPECT_TRUE(fs::exists(file)) << file;
    }
    recorder->stopAndWait();
    recorder.reset();
    std::error_code ec;
    fs::remove_all(base, ec);
}

}  // namespace
}  // namespace QVLib::Recorder
