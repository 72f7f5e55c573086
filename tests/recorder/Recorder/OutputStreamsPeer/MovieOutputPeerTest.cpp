#include "recorder/Recorder/OutputStreams/MovieOutputFixture.h"

namespace QVLib::Network::OutputStreams {
namespace {

using namespace testing_support;

// The whole chain on real peers: the folder manager names the files, the
// writer thread writes them, ffprobe reads every movie and the sqlite3 shell
// the rows of the saved catalogue.
TEST_F(MovieOutputTest, RecordedMoviesReadBackThroughFfprobeAndTheCatalogue) {
    if (!fs::exists("/usr/bin/ffprobe") || !fs::exists("/usr/bin/sqlite3"))
        QV_SKIP_OR_FAIL("ffprobe or the sqlite3 shell is missing");
    auto folders =
        std::make_shared<Recorder::VideoFolderManager>(AutoContainer(), io_, "Trevalo", storage_.string());
    std::string folder = storage_.string();
    int pathId = 0;
    ASSERT_FALSE(folders->registerDefaultFolder(folder, pathId));
    ASSERT_FALSE(folders->addStorageLocation(pathId));
    auto s = make(0, 0, {}, folders);
    // Two pictures a second for 125 s: 0..60.5 s, 61..121.5 s, 122..124.5 s.
    for (int k = 0; k < 250; ++k) ASSERT_EQ(s->addSample(jpegAt(kT0 + 0.5 * k), false), 0);
    ASSERT_EQ(s->flush(), 0);
    drain(s);
    ASSERT_EQ(s->getStatistics().filesRecorded, 3u);

    RecordedFileList files;
    RecFileDB().selectAllFiles(files, 0);
    ASSERT_EQ(files.size(), 3u);
    const uint64_t expectedCounts[] = {122, 122, 6};
    size_t k = 0;
    for (const RecordedFile& f : files) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(f.path.rfind(folder + "/cam__7/day__", 0), 0u);
        EXPECT_EQ(f.imagesCount, expectedCounts[k++]);
        EXPECT_EQ(static_cast<uintmax_t>(f.size), fs::file_size(f.path));
        const QVTest::ProbeResult probed = QVTest::probe(f.path);
        ASSERT_EQ(probed.streams.size(), 1u);
        EXPECT_EQ(probed.streams[0].at("codec_name"), "mjpeg");
        EXPECT_EQ(probed.streams[0].at("nb_read_frames"), std::to_string(f.imagesCount));
        // The movie lasts the file's span plus the last picture's 1/30 s.
        const double span = static_cast<double>(f.endTime - f.startTime) / 1e7;
        EXPECT_NEAR(std::stod(probed.format.at("duration")), span + 1.0 / 30, 2e-3);
    }

    ASSERT_EQ(Database::backupToFile(), 0);
    EXPECT_EQ(Testing::sqliteShell(dbPath_,
                                   "SELECT COUNT(*), SUM(IMAGES_COUNT), MIN(CHANNEL_KEY), "
                                   "MAX(PATH_KEY) FROM FILES;"),
              "3|250|7|" + std::to_string(pathId));
    EXPECT_EQ(Testing::sqliteShell(dbPath_, "SELECT END_TIME - START_TIME FROM FILES ORDER BY START_TIME;"),
              "605000000\n605000000\n25000000");
}

}  // namespace
}  // namespace QVLib::Network::OutputStreams
