#include "MovieOutputFixture.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "media/QuickTime/QtFileFormat.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Network::OutputStreams {
namespace {

using namespace testing_support;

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

// A camera stalls: the tick closes its file, then the reader hands out the
// frames it still held (timed before the stall), and the camera comes back
// in the middle of a group of pictures. Neither the late frames nor what
// comes before the next key frame make a file of their own: every file
// begins with a key frame. An event raised on a frame left out marks the
// file that begins next.
TEST_F(MovieOutputTest, AFileAfterAStallBeginsWithAKeyFrame) {
    const double f = 0.1;
    auto s = make(kUploadWithEvent, 0);
    for (int k = 0; k < 50; ++k) {
        ASSERT_EQ(s->addSample(h264At(kT0 + k * f, k % 20 == 0), false), 0);
        if (k % 10 == 0) {
            ASSERT_EQ(s->addSample(QVTest::audioSample(400, kT0 + k * f + 0.01), false), 0);
        }
    }
    EXPECT_EQ(s->timeTick(kT0 + 16.0), 0);
    EXPECT_EQ(s->getFilesInFlight(), 1);
    // What the reader held, handed out once the connection is dropped.
    ASSERT_EQ(s->addSample(h264At(kT0 + 5.0, false), false), 0);
    ASSERT_EQ(s->addSample(QVTest::audioSample(400, kT0 + 5.01), false), 0);
    ASSERT_EQ(s->addSample(h264At(kT0 + 5.1, false), false), 0);
    EXPECT_EQ(s->timeTick(kT0 + 20.0), 0);
    // Reconnected between two key frames.
    ASSERT_EQ(s->addSample(QVTest::audioSample(400, kT0 + 30.0), false), 0);
    ASSERT_EQ(s->addSample(h264At(kT0 + 30.05, false), true), 0);
    for (int k = 0; k < 30; ++k) ASSERT_EQ(s->addSample(h264At(kT0 + 30.1 + k * f, k == 5), false), 0);
    EXPECT_EQ(s->flush(), 0);
    drain(s);
    expectSpans(spans(), {{0, 4.9}, {30.6, 33.0}});
    EXPECT_EQ(s->getStatistics().filesRecorded, 2u);
    EXPECT_EQ(s->getStatistics().samplesBeforePicture, 10u);
    ASSERT_EQ(uploads_->ftp.size(), 1u);
    EXPECT_EQ(uploads_->ftp[0].start, Time(kT0 + 30.6));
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

    // The event mark belongs to the file that holds the event sample, also
    // when that sample is the one that starts a new file (after a gap or
    // after a minute).
    const std::pair<int, double> starts[] = {{5, 20.0}, {61, 62.0}};  // last quiet picture, event picture
    for (const auto& [last, eventAt] : starts) {
        SCOPED_TRACE(eventAt);
        uploads_->ftp.clear();
        auto s = make(kUploadWithEvent, 0);
        for (int t = 0; t <= last; ++t) ASSERT_EQ(s->addSample(jpegAt(kT0 + t), false), 0);
        ASSERT_EQ(s->addSample(jpegAt(kT0 + eventAt), true), 0);
        ASSERT_EQ(s->addSample(jpegAt(kT0 + eventAt + 1), false), 0);
        ASSERT_EQ(s->flush(), 0);
        drain(s);
        ASSERT_EQ(uploads_->ftp.size(), 1u);
        EXPECT_EQ(uploads_->ftp[0].start, Time(kT0 + eventAt));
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

    // No name while the pictures go on (a full volume being freed): a
    // picture a second on asks again, rather than the next cut.
    names_->fail = -10;
    for (int k = 0; k < 5; ++k) ASSERT_EQ(s->addSample(jpegAt(kT0 + 10 + k * 0.5), false), 0);
    names_->fail = 0;
    for (int k = 5; k < 9; ++k) ASSERT_EQ(s->addSample(jpegAt(kT0 + 10 + k * 0.5), false), 0);
    ASSERT_EQ(s->flush(), 0);
    drain(s);
    expectSpans(spans(), {{2, 2}, {13, 14}});
    EXPECT_EQ(s->getStatistics().filesFailed, 4u);
    // Logged when the names fail and when they come again, not at each try.
    const auto count = [&](const std::string& text) {
        const auto lines = log_->lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_EQ(count("movie file name of camera 7 + -10"), 2);
    EXPECT_EQ(count("movie file name of camera 7 again"), 2);

    // Only sound: after a picture it waits for the next one to begin a
    // file; on a stream that has sent no picture yet it makes a file that
    // fails, as no movie can be made of sound alone.
    ASSERT_EQ(s->addSample(QVTest::audioSample(100, kT0 + 3), false), 0);
    EXPECT_EQ(s->flush(), 0);
    EXPECT_EQ(s->getStatistics().filesFailed, 4u);
    auto soundOnly = make(3, 3);
    ASSERT_EQ(soundOnly->addSample(QVTest::audioSample(100, kT0 + 3), false), 0);
    EXPECT_EQ(soundOnly->flush(), -1);
    EXPECT_EQ(soundOnly->getStatistics().filesFailed, 1u);

    // A writer thread that has stopped abandons the file.
    thread_->stop();
    ASSERT_EQ(s->addSample(jpegAt(kT0 + 4), false), 0);
    ASSERT_EQ(s->flush(), 0);
    drain(s);
    EXPECT_EQ(s->getStatistics().filesFailed, 5u);
    EXPECT_EQ(spans().size(), 2u);
}

// The disk fills up while a file grows: the file is cut at a picture a
// second on rather than at the minute, catalogued with what reached the disk
// before, and the next file (whose name makes room) records on.
TEST_F(MovieOutputTest, AFileWhoseDiskFillsIsCutEarlyAndKeepsWhatWasWritten) {
    Testing::TmpfsMount volume(root_ / "volume", 1 << 20);
    if (!volume.ok()) QV_SKIP_OR_FAIL(volume.reason());
    const fs::path ballast = volume.path() / "ballast";
    QVTest::writeBytes(ballast, std::vector<uint8_t>(fs::space(volume.path()).available - 100 * 1024));
    // Synced every 10 ms, so the pictures reach the disk as they are given.
    FileWriterThread writer(io_, FileWriterThread::kMaxWaitingItems, std::chrono::milliseconds(10));
    writer.start();
    auto s = QuickTimeFileOutputStream::create(QVTest::testCatalogue(), 7, 0, 0,
                                               std::make_shared<FolderNames>(volume.path().string()), &writer,
                                               {}, {});
    ASSERT_TRUE(s);
    // Pictures of 5 kB at 10 a second until the writes fail (about 100 kB fit).
    int k = 0;
    for (; k < 200 && !log_->contains("movie write failed"); ++k) {
        ASSERT_EQ(s->addSample(jpegAt(kT0 + 0.1 * k), false), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int wait = 0; wait < 3000 && !log_->contains("movie write failed"); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(log_->contains("movie write failed"));
    const double failedAt = 0.1 * k;
    fs::remove(ballast);
    for (int n = 0; n <= 20; ++n) ASSERT_EQ(s->addSample(jpegAt(kT0 + failedAt + 0.1 * n), false), 0);
    ASSERT_EQ(s->flush(), 0);
    drain(s);

    const Spans got = spans();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, 0.0);
    EXPECT_GT(got[0].second, 0.0);
    EXPECT_LT(got[0].second, failedAt);
    expectSpans({got[1]}, {{failedAt, failedAt + 2.0}});
    EXPECT_EQ(s->getStatistics().filesRecorded, 2u);
    RecordedFileList rows;
    RecFileDB(QVTest::testCatalogue()).selectAllFiles(rows, 0);
    ASSERT_EQ(rows.size(), 2u);
    for (const RecordedFile& row : rows) {
        // The rows' location is the fixture's; the files are on the volume.
        const fs::path file = volume.path() / fs::relative(row.path, root_ / "movies");
        SCOPED_TRACE(file);
        std::vector<uint8_t> bytes = QVTest::readBytes(file);
        std::vector<QuickTime::QtSampleEntry> entries;
        MediaTypePtr type;
        ASSERT_EQ(QuickTime::QtFileFormat().readFile(bytes.data(), bytes.size(), entries, type), 0);
        EXPECT_EQ(entries.size(), row.imagesCount);
        EXPECT_EQ(static_cast<uint64_t>(bytes.size()), static_cast<uint64_t>(row.size));
    }

    // A disk that fails every file (its folders cannot be made): one early
    // cut per outage, then the files wait for their cut, not a file a second.
    auto names = std::make_shared<FolderNames>((root_ / "nowhere").string());
    names->makeFolder = false;
    auto broken = QuickTimeFileOutputStream::create(QVTest::testCatalogue(), 8, 0, 0, names, &writer, {}, {});
    for (int n = 0; n < 50; ++n) {
        ASSERT_EQ(broken->addSample(jpegAt(kT0 + 100 + 0.1 * n), false), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(broken->flush(), 0);
    drain(broken);
    EXPECT_GE(broken->getStatistics().filesFailed, 1u);
    EXPECT_LE(broken->getStatistics().filesFailed, 2u);
    writer.stop();
}

// Files of one camera that start in the same second (a file cut short by a
// flush and the next one, a clock set back to a second already recorded):
// each keeps its own movie, and each row leads to its own file.
TEST_F(MovieOutputTest, FilesStartingInOneSecondKeepEachTheirMovie) {
    auto probe = [](const std::string&, Recorder::DiskSpace& out) {
        out = {1000, 500};
        return std::error_code();
    };
    auto folders = std::make_shared<Recorder::VideoFolderManager>(
        QVTest::testCatalogue(), AutoContainer(), io_, "Trevalo", root_.string(),
        Recorder::VideoFolderManager::Options::withClock(QVLib::makeSystemClock()), probe);
    ASSERT_FALSE(folders->addStorageLocation(1));
    auto s = make(0, 0, {}, folders);
    for (const double t : {0.1, 0.5, 0.9}) {
        ASSERT_EQ(s->addSample(jpegAt(kT0 + t), false), 0);
        ASSERT_EQ(s->flush(), 0);
    }
    drain(s);
    // The same second again, once the first files are on the disk.
    ASSERT_EQ(s->addSample(jpegAt(kT0 + 0.7), false), 0);
    ASSERT_EQ(s->flush(), 0);
    drain(s);

    RecordedFileList rows;
    RecFileDB(QVTest::testCatalogue()).selectAllFiles(rows, 0);
    ASSERT_EQ(rows.size(), 4u);
    std::set<std::string> paths;
    for (const RecordedFile& row : rows) {
        paths.insert(row.path);
        ASSERT_TRUE(fs::exists(row.path)) << row.path;
        // Each row's file is the movie written for it, not another's.
        EXPECT_EQ(fs::file_size(row.path), static_cast<uintmax_t>(row.size)) << row.path;
        const std::vector<uint8_t> bytes = QVTest::readBytes(row.path);
        std::vector<QuickTime::QtSampleEntry> entries;
        MediaTypePtr type;
        ASSERT_EQ(QuickTime::QtFileFormat().readFile(bytes.data(), bytes.size(), entries, type), 0);
        EXPECT_EQ(entries.size(), 1u);
    }
    EXPECT_EQ(paths.size(), 4u);
    // The first keeps the plain name of its second.
    EXPECT_EQ(rows.front().path,
              RecFileDB::makeFileName(folders->getAvailable().at(1), 7, Time(kT0 + 0.1).getTicks()));
}

}  // namespace
}  // namespace QVLib::Network::OutputStreams
