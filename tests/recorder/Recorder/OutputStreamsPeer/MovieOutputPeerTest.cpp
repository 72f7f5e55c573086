#include "recorder/MovieFiles/GrowingMovie.h"
#include "recorder/Recorder/Graph/GraphEventMode.h"
#include "recorder/Recorder/Graph/GraphTestSupport.h"
#include "recorder/Recorder/OutputStreams/MovieOutputFixture.h"
#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Network::OutputStreams {
namespace {

using namespace testing_support;

// The whole chain on real peers: the folder manager names the files, the
// writer thread writes them, ffprobe reads every movie and the sqlite3 shell
// the rows of the saved catalogue.
TEST_F(MovieOutputTest, RecordedMoviesReadBackThroughFfprobeAndTheCatalogue) {
    QV_REQUIRE_PROGRAMS("/usr/bin/ffprobe", "/usr/bin/sqlite3");
    auto folders = std::make_shared<Recorder::VideoFolderManager>(
        QVTest::testCatalogue(), AutoContainer(), io_, "Trevalo", storage_.string(),
        Recorder::VideoFolderManager::Options::withClock(QVLib::makeSystemClock()));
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
    RecFileDB(QVTest::testCatalogue()).selectAllFiles(files, 0);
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

    ASSERT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    EXPECT_EQ(Testing::sqliteShell(dbPath_,
                                   "SELECT COUNT(*), SUM(IMAGES_COUNT), MIN(CHANNEL_KEY), "
                                   "MAX(PATH_KEY) FROM FILES;"),
              "3|250|7|" + std::to_string(pathId));
    EXPECT_EQ(Testing::sqliteShell(dbPath_, "SELECT END_TIME - START_TIME FROM FILES ORDER BY START_TIME;"),
              "605000000\n605000000\n25000000");
}

// A motion event through the chain: the graph's event mode switches event
// recording, the scheduled stream writes the 3 s before and after, the movie
// holds exactly those pictures (as ffprobe counts them), the event's file goes
// to the events-only FTP upload and the motion is pushed.
TEST_F(MovieOutputTest, MotionEventBecomesOneMovieWithItsPreAndPostEventPictures) {
    QV_REQUIRE_PROGRAMS("/usr/bin/ffprobe");
    Testing::ScopedZone zone("UTC");
    const std::string allOn(168, '1'), allOff(168, '0');
    auto movies = make(kUploadWithEvent, 0);
    auto scheduled = ScheduledOutputStream::create(1000, 200, ScheduleTester::create(allOff),
                                                   ScheduleTester::create(allOn), movies);
    ASSERT_NE(scheduled, nullptr);
    auto manager = std::make_shared<Recorder::EventManager>();
    auto store = std::make_shared<Testing::MemoryEventStore>();
    manager->setEventStore(store);
    auto notifiers = std::make_shared<Testing::RecordingNotifiers>();
    Recorder::EventProcessor::Settings settings;
    settings.emailSchedule = ScheduleTester::create(allOn);
    settings.pushSchedule = ScheduleTester::create(allOn);
    auto processor = Recorder::EventProcessor::create(notifiers, notifiers, settings);
    AutoContainer camera = Container::create();
    camera->setParamInt(ParamName::Id, 7);
    auto clock = std::make_shared<ManualClock>();
    Recorder::GraphEventMode events(manager, processor, camera, scheduled, clock);
    events.registerGraphTypes();

    // Five pictures a second for 40 s; motion seen from 10 s to 15 s.
    for (int k = 0; k < 200; ++k) {
        const double t = 0.2 * k;
        AutoVideoSample picture = jpegAt(kT0 + t);
        clock->setWall(Time::fromCFAbsoluteTime(kT0 + t));
        ASSERT_EQ(scheduled->addSample(picture, false), 0);
        if (t >= 10.0 - 1e-9 && t <= 15.0 + 1e-9) {
            events.raise(kEventMotion, picture, {});
        } else if (t > 15.0) {
            events.endAfterHold(kEventMotionRestored, clock->now());
        }
    }
    ASSERT_EQ(scheduled->flush(), 0);
    drain(movies);

    // Pictures from 7.2 s (3 s before the event) to 22.0 s (3 s after it
    // closed at 19.2 s, the first inactive result past 15 + 4 s).
    EXPECT_EQ(store->types(), (std::vector<int32_t>{kEventMotion, kEventMotionRestored}));
    EXPECT_EQ(store->rows[1].startTicks, Time::fromCFAbsoluteTime(kT0 + 19.2).getTicks());
    expectSpans(spans(), {{7.2, 22.0}});
    RecordedFileList files;
    RecFileDB(QVTest::testCatalogue()).selectAllFiles(files, 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.front().imagesCount, 75u);
    const QVTest::ProbeResult probed = QVTest::probe(files.front().path);
    ASSERT_EQ(probed.streams.size(), 1u);
    EXPECT_EQ(probed.streams[0].at("nb_read_frames"), "75");
    ASSERT_EQ(uploads_->ftp.size(), 1u);
    EXPECT_EQ(uploads_->ftp[0].path, files.front().path);
    EXPECT_EQ(notifiers->pushes.size(), 1u);
}

// A movie written as its samples come is, to ffprobe, the movie written at
// once of the same samples: the same streams and the same packets, with the
// same times, sizes and key-frame flags.
TEST_F(MovieOutputTest, GrownMovieProbesAsTheWholeMovie) {
    if (!fs::exists("/usr/bin/ffprobe")) QV_SKIP_OR_FAIL("ffprobe is missing");
    std::vector<AutoVideoSample> audio;
    for (int k = 0; k < 160; ++k) audio.push_back(QVTest::audioSample(400, kT0 + 0.05 * k));
    const auto samples =
        QVTest::interleave(QVTest::h264Samples("h264/baseline_640x480.h264", 240, kT0, 1.0 / 30), audio);
    const auto whole = root_ / "whole.mov";
    const auto grown = root_ / "grown.mov";
    Recorder::QTFileWriter writer;
    for (const auto& s : samples) ASSERT_EQ(writer.addSample(s), 0);
    ASSERT_EQ(writer.write(whole.string()), 0);
    Recorder::GrowingMovie movie(grown.string());
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(movie.append(samples[i]), 0);
        if (i % 50 == 0) {
            ASSERT_EQ(movie.sync(), 0);
        }
    }
    Recorder::QTFileInfo info;
    ASSERT_EQ(movie.finish(info), 0);

    const QVTest::ProbeResult a = QVTest::probe(whole);
    const QVTest::ProbeResult b = QVTest::probe(grown);
    ASSERT_EQ(a.streams.size(), 2u);
    ASSERT_EQ(b.streams.size(), a.streams.size());
    for (size_t k = 0; k < a.streams.size(); ++k)
        for (const char* key : {"codec_name", "width", "height", "sample_rate", "nb_read_frames", "duration"})
            EXPECT_EQ(b.streams[k].count(key) ? b.streams[k].at(key) : "",
                      a.streams[k].count(key) ? a.streams[k].at(key) : "")
                << key;
    const auto packetsA = QVTest::probePackets(whole);
    const auto packetsB = QVTest::probePackets(grown);
    ASSERT_EQ(packetsB.size(), packetsA.size());
    for (size_t i = 0; i < packetsA.size(); ++i)
        for (const char* key : {"stream_index", "pts", "duration", "size", "flags"})
            EXPECT_EQ(packetsB[i].at(key), packetsA[i].at(key)) << i << " " << key;
    EXPECT_TRUE(QVTest::decodeAll(grown).err.empty());
}

}  // namespace
}  // namespace QVLib::Network::OutputStreams
