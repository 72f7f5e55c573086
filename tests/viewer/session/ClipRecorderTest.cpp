#include "viewer/session/ClipRecorder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "support/LogCapture.h"
#include "support/Peers.h"
#include "viewer/session/QVSampleBuffer.h"
#include "viewer/session/SessionTestSupport.h"
#include "viewer/session/TileSession.h"

namespace {

using QVLib::AutoVideoSample;
using QVLib::VideoSample;
using SessionTesting::Disk;
using SessionTesting::Gate;
using Viewer::ClipRecorder;
using State = Viewer::ClipRecorder::State;

constexpr double kNow = 850000000.0;  // seconds since 2001
constexpr uint64_t kPlentyFree = 100ULL << 30;
constexpr int kWaitMs = 20000;

AutoVideoSample jpeg(double time, uint64_t size = 100) {
    AutoVideoSample sample = VideoSample::create(nullptr, size, VideoSample::kJpeg, nullptr, 8, 8);
    sample->setTime(time);
    return sample;
}

class ClipRecorderTest : public ::testing::Test {
  protected:
    ClipRecorderTest() { disk->beginResult = 0; }

    Viewer::ClipServices services() {
        Viewer::ClipServices s;
        s.moviesFolder = "/movies/Export/";
        s.freeSpace = [this](const std::string& folder) {
            if (probeGate) probeGate->pass();
            probedFolder = folder;
            return freeBytes;
        };
        s.writers = SessionTesting::fakeWriters(disk);
        s.limitBytes = limitBytes;
        s.maxQueuedBytes = maxQueuedBytes;
        s.background = background;
        return s;
    }
    ClipRecorder& make() {
        recorder = std::make_unique<ClipRecorder>(
            services(), clock, buffer,
            ClipRecorder::Events{[this](State s) { states.push_back(s); },
                                 [this](const Viewer::SavedClip& c) { saved.push_back(c); },
                                 [this](const QString& m) { failures.push_back(m.toStdString()); }});
        return *recorder;
    }
    // A press of Record that starts a clip once the space is checked.
    void startClip(const std::string& cameraName = {}) {
        recorder->toggle(cameraName);
        ASSERT_TRUE(QTest::qWaitFor([this] { return recorder->isRecording(); }, kWaitMs));
    }
    bool waitForSaved(std::size_t count) {
        return QTest::qWaitFor([&] { return saved.size() >= count; }, kWaitMs);
    }
    std::vector<Disk::Clip> written() const { return disk->snapshot(); }
    void enableBuffer() {
        buffer.setEnabled(true);
        buffer.setMaxBytes(Viewer::QVSampleBuffer::kTileMaxBytes);
        buffer.setMaxDuration(Viewer::QVSampleBuffer::kTileMaxSeconds);
    }

    std::shared_ptr<QVLib::ManualClock> clock =
        std::make_shared<QVLib::ManualClock>(QVLib::Time::fromCFAbsoluteTime(kNow));
    Viewer::QVSampleBuffer buffer;
    std::shared_ptr<Disk> disk = std::make_shared<Disk>();
    std::shared_ptr<Viewer::BackgroundWork> background = std::make_shared<Viewer::BackgroundWork>();
    std::optional<uint64_t> freeBytes = kPlentyFree;
    std::string probedFolder;
    std::shared_ptr<Gate> probeGate;
    int64_t limitBytes = QVLib::QVQTFileWriter::kDefaultLimitInBytes;
    int64_t maxQueuedBytes = 256LL * 1024 * 1024;
    std::vector<State> states;
    std::vector<Viewer::SavedClip> saved;
    std::vector<std::string> failures;
    std::unique_ptr<ClipRecorder> recorder;
};

TEST_F(ClipRecorderTest, ARecordingNeedsTenGibibytesFreeWhereMoviesGo) {
    struct Case {
        std::optional<uint64_t> freeBytes;
        bool starts;
    };
    const std::vector<Case> cases = {
        {10'737'418'240ULL, true},
        {10'737'418'239ULL, false},
        {0, false},
        {std::nullopt, false},  // the file system could not be asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeBytes ? std::to_string(*c.freeBytes) : "unknown");
        QVLib::Testing::ScopedLogCapture log;
        freeBytes = c.freeBytes;
        states.clear();
        failures.clear();
        make().toggle();
        // The press returns at once; the answer comes from the worker.
        EXPECT_EQ(recorder->state(), State::kCheckingSpace);
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->state() != State::kCheckingSpace; }, kWaitMs));
        EXPECT_EQ(probedFolder, "/movies/Export/");
        EXPECT_EQ(recorder->isRecording(), c.starts);
        EXPECT_EQ(states,
                  (std::vector<State>{State::kCheckingSpace, c.starts ? State::kRecording : State::kIdle}));
        EXPECT_EQ(log.logged(ClipRecorder::kLowSpaceMessage), !c.starts);
        EXPECT_EQ(failures, c.starts ? std::vector<std::string>{}
                                     : std::vector<std::string>{ClipRecorder::kLowSpaceMessage});
        recorder.reset();
    }
}

TEST_F(ClipRecorderTest, PressingRecordTwiceWritesOneMovieOfThePicturesBetween) {
    make();
    // Nothing arrived: dropped silently, no writing at all.
    startClip();
    recorder->toggle();
    EXPECT_EQ(recorder->state(), State::kIdle);
    EXPECT_EQ(recorder->clipsBeingWritten(), 0);

    startClip("Front Door");
    recorder->addPicture(jpeg(kNow + 0.1));
    recorder->addPicture(VideoSample::createAudioSample(reinterpret_cast<const uint8_t*>("\xff\xff"), 2));
    recorder->addPicture(jpeg(kNow + 0.2));
    recorder->toggle();
    EXPECT_EQ(recorder->state(), State::kIdle);
    EXPECT_EQ(recorder->clipsBeingWritten(), 1);
    ASSERT_TRUE(waitForSaved(1));
    EXPECT_EQ(recorder->clipsBeingWritten(), 0);
    EXPECT_EQ(saved[0].numSamples, 2);  // audio is not recorded
    // A new movie of its own in the movies folder, spooled there too.
    const std::string& path = saved[0].path;
    EXPECT_EQ(path.rfind("/movies/Export/", 0), 0u) << path;
    // Named by camera and the first picture's time, local (the tests run in UTC).
    EXPECT_EQ(path, "/movies/Export/Front Door 2027-12-08 23-06-40.mov");
    const std::vector<Disk::Clip> clips = written();
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[1].spoolFolder, "/movies/Export/");
    EXPECT_EQ(clips[1].finishedAt, path);

    // Pictures outside a clip go nowhere; a discarded clip is never written.
    recorder->addPicture(jpeg(kNow + 0.3));
    startClip();
    recorder->addPicture(jpeg(kNow + 0.4));
    recorder->discard();
    EXPECT_EQ(recorder->state(), State::kIdle);
    QTest::qWait(20);
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_TRUE(written()[2].finishedAt.empty());

    // A second clip gets a name of its own.
    startClip();
    recorder->addPicture(jpeg(kNow + 0.5));
    recorder->toggle();
    ASSERT_TRUE(waitForSaved(2));
    EXPECT_NE(saved[1].path, saved[0].path);
    EXPECT_TRUE(failures.empty());
}

TEST_F(ClipRecorderTest, APictureBeyondTheByteLimitEndsTheClipWithoutIt) {
    limitBytes = 250;
    make();
    startClip("Front Door");
    recorder->addPicture(jpeg(kNow + 0.1));
    recorder->addPicture(jpeg(kNow + 0.2));
    EXPECT_TRUE(recorder->isRecording());
    recorder->addPicture(jpeg(kNow + 0.3));
    EXPECT_FALSE(recorder->isRecording());
    ASSERT_TRUE(waitForSaved(1));
    EXPECT_EQ(saved[0].numSamples, 2);
}

TEST_F(ClipRecorderTest, AJpegClipStartsWithTheBufferedPicturesOfTheLastTwoSeconds) {
    const auto clipTimes = [&] {
        std::vector<double> times;
        const std::vector<Disk::Clip> clips = written();
        for (const AutoVideoSample& s : clips.back().samples) times.push_back(s->getTime());
        return times;
    };
    const auto record = [&] {
        startClip();
        recorder->toggle();
        QTest::qWait(0);
    };
    make();
    // Disabled (the default): the clip starts empty, so nothing is written.
    for (int i = 0; i < 10; ++i) buffer.addSample(jpeg(kNow - 4.5 + 0.5 * i));
    record();
    EXPECT_TRUE(QTest::qWaitFor([&] { return recorder->clipsBeingWritten() == 0; }, kWaitMs));
    EXPECT_TRUE(saved.empty());

    // Enabled: pictures every 0.5 s from 4.5 s ago to now.
    enableBuffer();
    for (int i = 0; i < 10; ++i) buffer.addSample(jpeg(kNow - 4.5 + 0.5 * i));
    record();
    ASSERT_TRUE(waitForSaved(1));
    EXPECT_EQ(clipTimes(), (std::vector<double>{kNow - 2.0, kNow - 1.5, kNow - 1.0, kNow - 0.5, kNow}));

    // A buffer younger than two seconds gives all it holds.
    buffer.clear();
    for (int i = 0; i < 3; ++i) buffer.addSample(jpeg(kNow - 1.0 + 0.5 * i));
    record();
    ASSERT_TRUE(waitForSaved(2));
    EXPECT_EQ(saved[1].numSamples, 3);

    // One whose pictures are all older than two seconds gives none.
    clock->advance(std::chrono::seconds(10));
    record();
    EXPECT_TRUE(QTest::qWaitFor([&] { return recorder->clipsBeingWritten() == 0; }, kWaitMs));
    EXPECT_EQ(saved.size(), 2u);
}

TEST_F(ClipRecorderTest, H264ClipsStartAtTheNextLiveKeyFrame) {
    enableBuffer();
    const std::vector<AutoVideoSample> stream =
        QVTest::h264Samples("h264/baseline_640x480.h264", 40, kNow - 1.9, 0.05);
    ASSERT_FALSE(stream.empty());
    for (const AutoVideoSample& s : stream) buffer.addSample(s);
    ASSERT_GT(buffer.count(), 0u);
    make();
    startClip();
    // Live pictures before the first key frame could not be decoded.
    size_t firstKey = 1;
    while (firstKey < stream.size() && !stream[firstKey].getIsKeyFrame()) ++firstKey;
    ASSERT_LT(firstKey, stream.size()) << "the fixture needs a second key frame";
    for (size_t i = 1; i < stream.size(); ++i) recorder->addPicture(stream[i]);
    recorder->toggle();
    ASSERT_TRUE(waitForSaved(1));
    const std::vector<AutoVideoSample> clip = written().back().samples;
    ASSERT_EQ(clip.size(), stream.size() - firstKey);
    EXPECT_TRUE(clip.front().getIsKeyFrame());
}

TEST_F(ClipRecorderTest, AClipThatCannotBeWrittenIsToldToTheUser) {
    struct Case {
        const char* what;
        int32_t beginResult;
        int32_t finishResult;
        int acceptAtMost;
        int savedSamples;  // -1: nothing saved
    };
    const std::vector<Case> cases = {
        {"the spool cannot be made", -1, 0, -1, -1},
        {"the movie cannot be laid out", 0, QVLib::QVQTFileWriter::kWriteFailed, -1, -1},
        {"the spool takes no more", 0, 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVLib::Testing::ScopedLogCapture log;
        disk->beginResult = c.beginResult;
        disk->finishResult = c.finishResult;
        disk->acceptAtMost = c.acceptAtMost;
        saved.clear();
        failures.clear();
        make();
        startClip();
        for (int i = 0; i < 4; ++i) recorder->addPicture(jpeg(kNow + 0.1 * i));
        // The worker stops the clip itself when its writer gives up.
        if (c.beginResult != 0 || c.acceptAtMost >= 0)
            ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->isRecording(); }, kWaitMs));
        else
            recorder->toggle();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.empty() || !saved.empty(); }, kWaitMs));
        EXPECT_EQ(recorder->state(), State::kIdle);
        if (c.savedSamples < 0) {
            EXPECT_TRUE(saved.empty());
            EXPECT_EQ(failures, std::vector<std::string>{ClipRecorder::kNotSavedMessage});
        } else {
            ASSERT_EQ(saved.size(), 1u);
            EXPECT_EQ(saved[0].numSamples, c.savedSamples);
            EXPECT_TRUE(failures.empty());
        }
        recorder.reset();
    }
}

TEST_F(ClipRecorderTest, ADiskThatFallsBehindEndsTheClipWithWhatItQueued) {
    disk->addGate = std::make_shared<Gate>();
    maxQueuedBytes = 1000;
    make();
    startClip();
    recorder->addPicture(jpeg(kNow, 300));
    // The worker holds the first picture at the disk.
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk->addGate->entered() == 1; }, kWaitMs));
    for (int i = 1; i <= 3; ++i) recorder->addPicture(jpeg(kNow + 0.1 * i, 300));
    EXPECT_TRUE(recorder->isRecording());
    recorder->addPicture(jpeg(kNow + 0.4, 300));  // 1200 bytes would wait
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(failures, std::vector<std::string>{ClipRecorder::kDiskBehindMessage});
    disk->addGate->open();
    ASSERT_TRUE(waitForSaved(1));
    EXPECT_EQ(saved[0].numSamples, 4);
}

TEST_F(ClipRecorderTest, HeldWorkersNeverHoldTheMainThreadAndReportNothingOnceItsRecorderIsGone) {
    // A free-space check that does not answer: the press returns, and a
    // second one changes nothing.
    probeGate = std::make_shared<Gate>();
    make().toggle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probeGate->entered() == 1; }, kWaitMs));
    recorder->toggle();
    EXPECT_EQ(recorder->state(), State::kCheckingSpace);
    EXPECT_EQ(probeGate->entered(), 1);
    // Discarding forgets the check: its late answer starts nothing.
    recorder->discard();
    probeGate->open();
    QTest::qWait(50);
    EXPECT_EQ(recorder->state(), State::kIdle);
    probeGate.reset();

    // A disk that does not finish: the recorder goes first.
    disk->finishGate = std::make_shared<Gate>();
    startClip();
    recorder->addPicture(jpeg(kNow));
    recorder->toggle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk->finishGate->entered() == 1; }, kWaitMs));
    EXPECT_EQ(recorder->clipsBeingWritten(), 1);
    recorder.reset();
    disk->finishGate->open();
    // The movie is still finished, but nobody is told.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !written().back().finishedAt.empty(); }, kWaitMs));
    QTest::qWait(50);
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(ClipRecorderTest, StoppingKeepsTheClipAsTheSecondPressDoesAndForgetsAPendingCheck) {
    // A clip in progress is ended and written where the second press puts
    // it, handed back with the camera it was recorded from.
    const QVLib::AutoContainer camera = QVLib::Container::create();
    make().toggle("Front Door", camera);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->isRecording(); }, kWaitMs));
    recorder->addPicture(jpeg(kNow + 0.1));
    recorder->addPicture(jpeg(kNow + 0.2));
    recorder->stop();
    EXPECT_EQ(recorder->state(), State::kIdle);
    ASSERT_TRUE(waitForSaved(1));
    EXPECT_EQ(saved[0].numSamples, 2);
    EXPECT_EQ(saved[0].path.rfind("/movies/Export/", 0), 0u) << saved[0].path;
    EXPECT_EQ(written().back().finishedAt, saved[0].path);
    EXPECT_EQ(saved[0].camera.get(), camera.get());
    EXPECT_TRUE(failures.empty());

    // A press whose space check has not answered: stopping forgets it, and
    // its late answer starts nothing.
    probeGate = std::make_shared<Gate>();
    recorder->toggle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probeGate->entered() == 1; }, kWaitMs));
    recorder->stop();
    EXPECT_EQ(recorder->state(), State::kIdle);
    probeGate->open();
    // The check's thread ends after handing its answer over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return background->runningJobs() == 0; }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->state(), State::kIdle);
    EXPECT_EQ(written().size(), 1u);

    // Stopping an idle recorder changes nothing.
    recorder->stop();
    EXPECT_EQ(recorder->state(), State::kIdle);
}

TEST_F(ClipRecorderTest, ARecorderThatGoesWhileRecordingStillWritesTheClipWhichQuittingAwaits) {
    disk->finishGate = std::make_shared<Gate>();
    make().toggle("Front Door");
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->isRecording(); }, kWaitMs));
    recorder->addPicture(jpeg(kNow + 0.1));
    recorder->addPicture(jpeg(kNow + 0.2));
    // The tile's session goes (the viewer quits) in the middle of the clip.
    recorder.reset();
    EXPECT_EQ(background->unfinishedWrites(), std::vector<std::string>{"Writing clip Front Door…"});
    disk->finishGate->open();
    EXPECT_EQ(background->waitForWrites(std::chrono::milliseconds(kWaitMs)), std::vector<std::string>{});
    const std::vector<Disk::Clip> clips = written();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].samples.size(), 2u);
    EXPECT_EQ(clips[0].finishedAt.rfind("/movies/Export/", 0), 0u) << clips[0].finishedAt;
    // Nobody is told: whoever would hear it is gone.
    QCoreApplication::processEvents();
    EXPECT_TRUE(saved.empty());

    // A clip without a picture is dropped; quitting has nothing to wait for.
    disk->finishGate.reset();
    make();
    startClip();
    recorder.reset();
    EXPECT_EQ(background->waitForWrites(std::chrono::milliseconds(kWaitMs)), std::vector<std::string>{});
    EXPECT_TRUE(written().back().finishedAt.empty());
}

// Observers of one session, as tiles are.
struct Observer final : Viewer::ITileSessionObserver {
    std::vector<State> states;
    std::vector<Viewer::SavedClip> saved;
    std::vector<std::string> failures;
    void sessionRecordingChanged(Viewer::TileSession&, State s) override { states.push_back(s); }
    void sessionClipSaved(Viewer::TileSession&, const Viewer::SavedClip& c) override { saved.push_back(c); }
    void sessionClipFailed(Viewer::TileSession&, const QString& m) override {
        failures.push_back(m.toStdString());
    }
};

TEST_F(ClipRecorderTest, SeveralTilesObserveOneSessionAndTheOneThatRecordedHearsOfItsClip) {
    Viewer::TileSessionServices services;
    services.clock = clock;
    services.clips = this->services();
    Viewer::TileSession session(services);
    Observer first;
    Observer second;
    session.addObserver(&first);
    session.addObserver(&second);
    session.addObserver(&second);  // once only
    EXPECT_EQ(session.observerCount(), 2u);

    session.replayBuffer().setEnabled(true);
    session.replayBuffer().setMaxBytes(Viewer::QVSampleBuffer::kTileMaxBytes);
    session.record(&second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.isRecording(); }, kWaitMs));
    session.addPicture(jpeg(kNow + 0.1));
    session.addPicture(jpeg(kNow + 0.4));
    EXPECT_EQ(session.replayBuffer().count(), 2u);
    session.record(&first);  // any tile's press ends it
    const std::vector<State> seen = {State::kCheckingSpace, State::kRecording, State::kIdle};
    EXPECT_EQ(first.states, seen);
    EXPECT_EQ(second.states, seen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.saved.empty(); }, kWaitMs));
    EXPECT_EQ(second.saved[0].numSamples, 2);
    EXPECT_TRUE(first.saved.empty());

    // The tile that recorded is gone by the time the clip is written: the
    // first remaining one hears of it.
    session.record(&second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.isRecording(); }, kWaitMs));
    session.addPicture(jpeg(kNow + 1.0));
    session.removeObserver(&second);
    session.finishClip();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.saved.empty(); }, kWaitMs));
    EXPECT_EQ(second.saved.size(), 1u);
    session.removeObserver(&first);
}

// Clips through the real spooling writer, read back by ffprobe and ffmpeg.
class ClipSpoolPeer : public ClipRecorderTest {
  protected:
    void SetUp() override {
        QV_REQUIRE_PROGRAMS("ffprobe", "ffmpeg");
        folder = QVTest::makeTempDir("tile-clip");
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override {
        recorder.reset();
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    ClipRecorder& makeSpooling() {
        Viewer::ClipServices s = services();
        s.moviesFolder = folder.string();
        s.writers = nullptr;  // the real one
        recorder = std::make_unique<ClipRecorder>(
            s, clock, buffer,
            ClipRecorder::Events{nullptr, [this](const Viewer::SavedClip& c) { saved.push_back(c); },
                                 [this](const QString& m) { failures.push_back(m.toStdString()); }});
        return *recorder;
    }
    // ffprobe's description of the movie's video stream; empty when none.
    static std::map<std::string, std::string> videoStream(const std::filesystem::path& path) {
        const QVTest::ProbeResult probe = QVTest::probe(path);
        for (const auto& stream : probe.streams)
            if (stream.count("codec_type") && stream.at("codec_type") == "video") return stream;
        return {};
    }
    std::filesystem::path folder;
};

TEST_F(ClipSpoolPeer, AJpegClipWithItsPreRollIsAMovieFfprobeReads) {
    enableBuffer();
    const std::vector<AutoVideoSample> pictures =
        QVTest::jpegSamples({"jpeg/testsrc_320x240_420.jpg"}, 30, kNow - 1.75, 0.25);
    for (size_t i = 0; i < 8; ++i) buffer.addSample(pictures[i]);  // up to now
    makeSpooling();
    startClip();
    for (size_t i = 8; i < pictures.size(); ++i) recorder->addPicture(pictures[i]);
    recorder->toggle();
    ASSERT_TRUE(waitForSaved(1)) << (failures.empty() ? "" : failures[0]);
    const std::filesystem::path path = saved[0].path;
    EXPECT_EQ(path.parent_path(), folder);
    // Only the movie is left in the folder: the spool had no name.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(saved[0].info.fileSize, static_cast<int64_t>(std::filesystem::file_size(path)));
    EXPECT_DOUBLE_EQ(saved[0].info.firstSampleTime, pictures.front()->getTime());
    const std::map<std::string, std::string> video = videoStream(path);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.at("codec_name"), "mjpeg");
    EXPECT_EQ(video.at("width"), "320");
    EXPECT_EQ(video.at("height"), "240");
    EXPECT_EQ(video.at("nb_read_frames"), "30");
    EXPECT_EQ(QVTest::decodeAll(path).err, "");
}

TEST_F(ClipSpoolPeer, AnH264ClipJoinedMidStreamDecodesCleanly) {
    const std::vector<AutoVideoSample> stream =
        QVTest::h264Samples("h264/main_640x480.h264", 60, kNow, 1.0 / 30);
    ASSERT_GT(stream.size(), 3u);
    ASSERT_TRUE(stream[1].getIsDeltaFrame());  // joined after the key frame
    makeSpooling();
    startClip();
    for (size_t i = 1; i < stream.size(); ++i) recorder->addPicture(stream[i]);
    recorder->toggle();
    ASSERT_TRUE(waitForSaved(1)) << (failures.empty() ? "" : failures[0]);
    const std::filesystem::path path = saved[0].path;
    EXPECT_EQ(saved[0].numSamples, 57);  // from the fixture's second key frame
    const std::map<std::string, std::string> video = videoStream(path);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.at("codec_name"), "h264");
    EXPECT_EQ(video.at("width"), "640");
    EXPECT_EQ(video.at("nb_read_frames"), "57");
    EXPECT_EQ(QVTest::decodeAll(path).err, "");
}

// The child of the test below: records a clip of kCutOffPictures through the
// real writer into the folder QV_CLIP_CUT_OFF_FOLDER names, says so on
// stdout as the clip ends, and waits for the movie, unless it is killed
// first. In an ordinary run it does nothing.
constexpr size_t kCutOffPictures = 600;

TEST_F(ClipRecorderTest, CutOffChildRecordsUntilKilled) {
    const char* folder = std::getenv("QV_CLIP_CUT_OFF_FOLDER");
    if (folder == nullptr) return;
    Viewer::ClipServices s = services();
    s.moviesFolder = folder;
    s.writers = nullptr;  // the real one
    recorder = std::make_unique<ClipRecorder>(
        s, clock, buffer,
        ClipRecorder::Events{nullptr, [this](const Viewer::SavedClip& c) { saved.push_back(c); }, nullptr});
    startClip();
    for (const AutoVideoSample& picture :
         QVTest::jpegSamples({"jpeg/mandelbrot_640x480_420.jpg"}, kCutOffPictures, kNow, 0.04))
        recorder->addPicture(picture);
    std::printf("clip-finishing\n");
    std::fflush(stdout);
    recorder->toggle();
    ASSERT_TRUE(waitForSaved(1));
}

// The viewer ends (its quit gave up waiting, or it was killed) while a clip
// is being laid out: whatever moment that lands on, no file is left under
// the movie's name unless it is the whole movie.
TEST_F(ClipSpoolPeer, AClipCutOffMidWriteLeavesNothingUnderTheMoviesName) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QV_CLIP_CUT_OFF_FOLDER", QString::fromStdString(folder.string()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QString::fromLocal8Bit(self, static_cast<int>(length)),
                {"--gtest_filter=ClipRecorderTest.CutOffChildRecordsUntilKilled"});
    ASSERT_TRUE(child.waitForStarted(kWaitMs));
    QByteArray out;
    while (!out.contains("clip-finishing\n")) {
        ASSERT_TRUE(child.waitForReadyRead(kWaitMs))
            << out.toStdString() << child.readAllStandardError().toStdString();
        out += child.readAllStandardOutput();
    }
    // The spool has no name: the first name in the folder is the movie's
    // own file, being written. The child goes at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::filesystem::is_empty(folder) && child.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(kWaitMs));

    int movies = 0;
    int cutOff = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 8 && name.substr(name.size() - 8) == ".partial") {
            ++cutOff;
            continue;
        }
        ++movies;
        EXPECT_EQ(entry.path().extension(), ".mov") << name;
        const std::map<std::string, std::string> video = videoStream(entry.path());
        ASSERT_FALSE(video.empty()) << name << " is under the movie's name but is no whole movie";
        EXPECT_EQ(video.at("nb_read_frames"), std::to_string(kCutOffPictures)) << name;
    }
    // The child was killed while the movie was written, or just after.
    EXPECT_EQ(movies + cutOff, 1) << "movies " << movies << ", cut off " << cutOff;
}

}  // namespace
