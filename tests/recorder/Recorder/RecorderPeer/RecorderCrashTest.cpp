// A recorder killed with SIGKILL while it records loses at most each
// camera's open movie: after the restart every complete movie file on disk
// is catalogued, also the ones whose rows never reached the catalogue file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "support/Wait.h"

extern char** environ;

namespace QVLib::Recorder {
namespace {

namespace fs = std::filesystem;

// A child process with stdout (and stderr) to a file.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& outputFile) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void killAndReap(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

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
    const std::string command =
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 '" +
        file.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[64] = {};
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    const int status = pclose(pipe);
    return read && status == 0 && std::atoi(buffer) > 0;
}

TEST(RecorderCrashTest, RestartAfterKillFindsEveryCompleteMovieCatalogued) {
    QV_REQUIRE_PEER(
        std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0,
        "ffmpeg and ffprobe are needed");
    char pattern[] = "/tmp/qv_recorder_crash_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path base = pattern;
    const int port = QVTest::freePort();
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

    const pid_t camera = spawn({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                "-i", "testsrc=s=320x240:r=10", "-f", "mpjpeg", "-listen", "1", url},
                               (base / "ffmpeg.log").string());
    ASSERT_GT(camera, 0);
    // Give the peer its listening socket before the recorder connects (the
    // stream reconnects anyway when it comes too early).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const pid_t child = spawn({QV_RECORDER_CHILD, base.string(), url, "2"}, (base / "child.log").string());
    ASSERT_GT(child, 0);

    // Several movies of 2 s are written; then the recorder dies mid-movie.
    const fs::path storage = base / "qv_storage";
    const bool recorded =
        QVTest::waitUntil([&] { return movieFiles(storage).size() >= 4; }, std::chrono::seconds(60));
    killAndReap(child);
    killAndReap(camera);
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
    DBBackupThread backups;
    Recorder::Options options;
    options.backupThread = &backups;
    options.startTranscoderQueue = false;
    options.folders.cleanupFirstDelay = std::chrono::hours(1);
    auto recorder =
        std::make_shared<Recorder>(io, (base / "ssl/").string(), (storage / "qvnvr.config").string(),
                                   storage.string(), RecorderComponents{}, options);
    recorder->start((storage / "qvdb").string(), "TestApp");
    ASSERT_TRUE(QVTest::runUntil(*io, [&] {
        return recorder->getVideoFolderManager()->getCleanupPasses() >= 1 &&
               !recorder->getVideoFolderManager()->isCleanupRunning();
    }));
    RecordedFileList rows;
    RecFileDB().selectAllFiles(rows, 0);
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
