#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "OutputStreamTestSupport.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/Database/CatalogueFixture.h"
#include "recorder/Database/DBLocation.h"
#include "recorder/Database/DBPath.h"
#include "recorder/MovieFiles/FileWriterThread.h"
#include "recorder/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"

namespace QVLib::Network::OutputStreams {
namespace {

namespace fs = std::filesystem;
using Testing::FolderNames;
using Testing::RecordingUploads;

constexpr double kT0 = 800000000.0;  // 2026-05-08, seconds since 2001

AutoVideoSample jpegAt(double t) {
    static const std::vector<uint8_t> bytes =
        QVTest::readBytes(QVTest::dataPath("jpeg/testsrc_320x240_420.jpg"));
    AutoVideoSample s = VideoSample::createJpegFromBuffer(bytes.data(), bytes.size());
    s->setTime(t);
    return s;
}

// H.264 pictures of the small fixture: its key frame or one of its others.
AutoVideoSample h264At(double t, bool key) {
    static const QVTest::H264Stream stream =
        QVTest::parseAnnexB(QVTest::readBytes(QVTest::dataPath("quicktime/tiny_64x48.h264")));
    const auto& au = stream.accessUnits[key ? 0 : 1];
    AutoVideoSample s = Codecs::Video::H264::createSampleFromAnnexB(stream.mediaType, au.data(), au.size());
    s->setTime(t);
    return s;
}

class MovieOutputTest : public Testing::CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        createCatalogue();
        io_ = std::make_shared<boost::asio::io_context>();
        thread_ = std::make_unique<FileWriterThread>(io_);
        thread_->start();
        names_ = std::make_shared<FolderNames>((root_ / "movies").string());
        // The rows' location (path id 1), which the file listings join.
        ASSERT_EQ(DBPath::insertPath((root_ / "movies").string(), ""), 0);
        uploads_ = std::make_shared<RecordingUploads>();
        log_ = Testing::LogCapture::install();
    }
    void TearDown() override {
        thread_->stop();
        setLogSink(nullptr);
        CatalogueTest::TearDown();
    }
    std::shared_ptr<QuickTimeFileOutputStream> make(
        int32_t ftp = 0, int32_t cloud = 0, QuickTimeFileOutputStream::Limits limits = {},
        std::shared_ptr<Recorder::IFilenameGenerator> names = {}) {
        QuickTimeFileOutputStream::Uploads uploads{uploads_, uploads_, transcoder_};
        auto s = QuickTimeFileOutputStream::create(7, ftp, cloud, names ? names : names_, thread_.get(),
                                                   uploads, limits);
        EXPECT_TRUE(s);
        return s;
    }
    void drain(const std::shared_ptr<QuickTimeFileOutputStream>& s) {
        ASSERT_TRUE(Testing::runUntil(*io_, [&] { return s->getFilesInFlight() == 0; }))
            << s->getFilesInFlight() << " in flight, " << s->getStatistics().filesRecorded << " recorded, "
            << s->getStatistics().filesFailed << " failed";
    }
    void clearFiles() {
        RecordedFileList all;
        RecFileDB().selectAllFiles(all, 0);
        std::vector<uint64_t> ids;
        for (const auto& f : all) ids.push_back(f.id);
        ASSERT_EQ(RecFileDB().deleteFiles(ids), 0);
    }
    // (start, end) of every catalogued file in seconds since 2001.
    std::vector<std::pair<double, double>> spans() {
        RecordedFileList all;
        RecFileDB().selectAllFiles(all, 0);
        std::vector<std::pair<double, double>> out;
        for (const auto& f : all)
            out.emplace_back(Time::toCFAbsoluteTime(f.startTime) - kT0,
                             Time::toCFAbsoluteTime(f.endTime) - kT0);
        return out;
    }

    class RecordingTranscoder : public IUploadTranscoder {
      public:
        int32_t transcode(const std::string& path, int32_t width, int32_t height, Time, Time,
                          std::shared_ptr<Recorder::ITranscoderQueueDelegate>) override {
            jobs.push_back({path, width, height});
            return 0;
        }
        struct Job {
            std::string path;
            int32_t width, height;
        };
        std::vector<Job> jobs;
    };

    std::shared_ptr<boost::asio::io_context> io_;
    std::unique_ptr<FileWriterThread> thread_;
    std::shared_ptr<FolderNames> names_;
    std::shared_ptr<RecordingUploads> uploads_;
    std::shared_ptr<RecordingTranscoder> transcoder_ = std::make_shared<RecordingTranscoder>();
    std::shared_ptr<Testing::LogCapture> log_;
};

using Spans = std::vector<std::pair<double, double>>;

void expectSpans(const Spans& actual, const Spans& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < actual.size(); ++k) {
        EXPECT_NEAR(actual[k].first, expected[k].first, 1e-3) << "file " << k;
        EXPECT_NEAR(actual[k].second, expected[k].second, 1e-3) << "file " << k;
    }
}

TEST_F(MovieOutputTest, JpegFilesAreCutAfterSixtySecondsAndAtGaps) {
    auto s = make();
    // One picture a second: the one at 62 s finds 61 s collected and cuts.
    for (int k = 0; k <= 130; ++k) ASSERT_EQ(s->addSample(jpegAt(kT0 + k), false), 0);
    // 9.9 s later: same file; 10.5 s after that: a new one.
    ASSERT_EQ(s->addSample(jpegAt(kT0 + 139.9), false), 0);
    ASSERT_EQ(s->addSample(jpegAt(kT0 + 150.4), false), 0);
    // A tick more than 10 s after the last picture closes the file.
    EXPECT_EQ(s->timeTick(kT0 + 160.0), 0);
    EXPECT_EQ(s->getFilesInFlight(), 3);
    EXPECT_EQ(s->timeTick(kT0 + 160.5), 0);
    EXPECT_EQ(s->flush(), 0);  // nothing left
    drain(s);
    expectSpans(spans(), {{0, 61}, {62, 123}, {124, 139.9}, {150.4, 150.4}});
    EXPECT_EQ(s->getStatistics().filesRecorded, 4u);
    EXPECT_EQ(names_->calls, 4);
}

TEST_F(MovieOutputTest, H264FilesAreCutAtKeyFramesOrAtTheHardBounds) {
    struct Case {
        const char* name;
        double keyEvery;  // seconds between key frames; 0: only the first
        QuickTimeFileOutputStream::Limits limits;
        double seconds;
        Spans expected;
    };
    const double f = 0.04;  // 25 frames a second
    const Case cases[] = {
        {"key frame every 4 s", 4.0, {}, 130, {{0, 64 - f}, {64, 128 - f}, {128, 130 - f}}},
        // The sound block 10 ms after the picture at 20 s is the first sample
        // to find 20 s collected.
        {"one key frame, duration bound",
         0,
         {20 * 10'000'000ull, 1ll << 30},
         50,
         {{0, 20}, {20.01, 40.01}, {40 + f, 50 - f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearFiles();
        auto s = make(0, 0, c.limits);
        const int frames = static_cast<int>(std::lround(c.seconds / f));
        const int keyFrames = c.keyEvery > 0 ? static_cast<int>(std::lround(c.keyEvery / f)) : 0;
        for (int k = 0; k < frames; ++k) {
            const bool key = k == 0 || (keyFrames > 0 && k % keyFrames == 0);
            ASSERT_EQ(s->addSample(h264At(kT0 + k * f, key), false), 0);
            // Audio never cuts a file.
            if (k % 25 == 0) {
                ASSERT_EQ(s->addSample(QVTest::audioSample(400, kT0 + k * f + 0.01), false), 0);
            }
        }
        EXPECT_EQ(s->flush(), 0);
        drain(s);
        expectSpans(spans(), c.expected);
    }

    // The byte bound: at most three pictures a file.
    clearFiles();
    QuickTimeFileOutputStream::Limits bytes;
    bytes.maxFileBytes = static_cast<int64_t>(3 * h264At(0, false)->getSize());
    auto s = make(0, 0, bytes);
    for (int k = 0; k < 7; ++k) ASSERT_EQ(s->addSample(h264At(kT0 + k, false), false), 0);
    EXPECT_EQ(s->flush(), 0);
    drain(s);
    expectSpans(spans(), {{0, 2}, {3, 5}, {6, 6}});
}

TEST_F(MovieOutputTest, UploadsFollowTheModesAndTheCloudBitRate) {
    struct Case {
        int32_t ftp, cloud;
        bool event;
        bool ftpSent, cloudSent;
    } cases[] = {
        {2, 0, false, false, false}, {2, 0, true, true, false},  {1, 0, true, false, false},
        {1, 0, false, true, false},  {3, 0, false, true, false}, {3, 0, true, true, false},
        {0, 3, true, false, true},   {5, 2, true, false, true},  {0, 1, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ftp << "/" << c.cloud << "/" << c.event);
        uploads_->ftp.clear();
        uploads_->cloud.clear();
        auto s = make(c.ftp, c.cloud);
        ASSERT_EQ(s->addSample(jpegAt(kT0), false), 0);
        ASSERT_EQ(s->addSample(jpegAt(kT0 + 1), c.event), 0);
        ASSERT_EQ(s->flush(), 0);
        drain(s);
        EXPECT_EQ(uploads_->ftp.size(), c.ftpSent ? 1u : 0u);
        EXPECT_EQ(uploads_->cloud.size(), c.cloudSent ? 1u : 0u);
        if (c.ftpSent) {
            EXPECT_EQ(uploads_->ftp[0].cameraId, 7);
            EXPECT_TRUE(fs::exists(uploads_->ftp[0].path));
            EXPECT_EQ(uploads_->ftp[0].start, Time(kT0));
            EXPECT_EQ(uploads_->ftp[0].end, Time(kT0 + 1));
        }
    }

    // A 60 s file of 3,000,000 bytes is 400,000 bit/s: re-encoded first. Of
    // 2,000,000 bytes (266,666 bit/s) it goes as it is. The bytes of seven
    // pictures 10 s apart, the rest as one block of sound.
    const int64_t pictures = 7 * static_cast<int64_t>(jpegAt(0)->getSize());
    for (const int64_t total : {3'000'000ll, 2'000'000ll, 2'625'006ll, 2'625'008ll}) {
        SCOPED_TRACE(total);
        uploads_->cloud.clear();
        transcoder_->jobs.clear();
        auto s = make(0, 3);
        ASSERT_EQ(s->addSample(jpegAt(kT0), false), 0);
        ASSERT_EQ(s->addSample(QVTest::audioSample(static_cast<size_t>(total - pictures), kT0 + 1), false),
                  0);
        for (int k = 1; k <= 6; ++k) ASSERT_EQ(s->addSample(jpegAt(kT0 + 10 * k), false), 0);
        ASSERT_EQ(s->flush(), 0);
        drain(s);
        // 2,625,008 bytes x 8 / 60 s = 350,001.06 bit/s: the least rate re-encoded.
        const bool heavy = total == 3'000'000 || total == 2'625'008;
        ASSERT_EQ(transcoder_->jobs.size(), heavy ? 1u : 0u);
        EXPECT_EQ(uploads_->cloud.size(), heavy ? 0u : 1u);
        if (heavy) {
            EXPECT_EQ(transcoder_->jobs[0].width, 320);
            EXPECT_EQ(transcoder_->jobs[0].height, 240);
            auto queue = Recorder::X264FileTranscoderQueue::create();
            s->transcodedFileReady(0, *queue, transcoder_->jobs[0].path, transcoder_->jobs[0].path + ".mp4",
                                   Time(kT0), Time(kT0 + 60));
            ASSERT_EQ(uploads_->cloud.size(), 1u);
            EXPECT_EQ(uploads_->cloud[0].path, transcoder_->jobs[0].path + ".mp4");
        }
    }
}

TEST_F(MovieOutputTest, AFileThatIsNotWrittenIsNeitherCataloguedNorUploaded) {
    // No folder for the file: the write fails on the writer thread.
    names_->makeFolder = false;
    auto s = make(3, 3);
    ASSERT_EQ(s->addSample(jpegAt(kT0), true), 0);
    ASSERT_EQ(s->flush(), 0);
    drain(s);
    EXPECT_TRUE(spans().empty());
    EXPECT_TRUE(uploads_->ftp.empty());
    EXPECT_TRUE(uploads_->cloud.empty());
    EXPECT_EQ(s->getStatistics().filesFailed, 1u);
    EXPECT_EQ(s->getStatistics().filesRecorded, 0u);
    EXPECT_TRUE(log_->contains("movie not written"));

    // No name: flush reports the code and drops the samples; the next file
    // starts afresh.
    names_->makeFolder = true;
    names_->fail = -10;
    ASSERT_EQ(s->addSample(jpegAt(kT0 + 1), false), 0);
    EXPECT_EQ(s->flush(), -10);
    EXPECT_EQ(s->getFilesInFlight(), 0);
    names_->fail = 0;
    ASSERT_EQ(s->addSample(jpegAt(kT0 + 2), false), 0);
    ASSERT_EQ(s->flush(), 0);
    drain(s);
    expectSpans(spans(), {{2, 2}});

    // Only sound: no movie can be made of it.
    ASSERT_EQ(s->addSample(QVTest::audioSample(100, kT0 + 3), false), 0);
    EXPECT_EQ(s->flush(), -1);
    EXPECT_EQ(s->getStatistics().filesFailed, 3u);

    // A writer thread that has stopped abandons the file.
    thread_->stop();
    ASSERT_EQ(s->addSample(jpegAt(kT0 + 4), false), 0);
    ASSERT_EQ(s->flush(), 0);
    drain(s);
    EXPECT_EQ(s->getStatistics().filesFailed, 4u);
    EXPECT_EQ(spans().size(), 1u);
}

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
