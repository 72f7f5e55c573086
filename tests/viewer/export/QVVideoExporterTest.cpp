#include "viewer/export/QVVideoExporter.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "support/Peers.h"
#include "viewer/export/ExportFakes.h"

namespace {

namespace fs = std::filesystem;
using ExportTesting::Disk;
using ExportTesting::FakeStreamingClient;
using QVLib::AutoVideoSample;
using QVLib::VideoSample;
using Viewer::QVVideoExporter;

constexpr double kStart = 850000000.0;  // seconds since 2001
constexpr int kWaitMs = 20000;

AutoVideoSample jpeg(double time, uint64_t size = 100) {
    AutoVideoSample sample = VideoSample::create(nullptr, size, VideoSample::kJpeg, nullptr, 8, 8);
    sample->setTime(time);
    return sample;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
    return out;
}

class VideoExporterTest : public ::testing::Test {
  protected:
    std::shared_ptr<QVVideoExporter> start(QVVideoExporter::Request request = defaultRequest(),
                                           Viewer::ExportWriterFactory writers = {}) {
        QVVideoExporter::Destination destination;
        destination.folder = folder;
        destination.writers = writers ? std::move(writers) : ExportTesting::scriptedWriters(disk);
        destination.maxQueuedBytes = maxQueuedBytes;
        QVVideoExporter::Events events{[this](double f) { fractions.push_back(f); },
                                       [this](const Viewer::SavedClip& m) { completed.push_back(m); },
                                       [this](const QString& m) { failures.push_back(m.toStdString()); },
                                       {}};
        if (takesShortMovies) {
            events.completedShort = [this](const Viewer::SavedClip& m, const QString& text) {
                shortMovies.emplace_back(m, text.toStdString());
            };
        }
        exporter = QVVideoExporter::start(client, request, destination, std::move(events));
        return exporter;
    }
    static QVVideoExporter::Request defaultRequest() {
        QVVideoExporter::Request r;
        r.cameraId = 3;
        r.span = {Bridge::fromReferenceSeconds(kStart), std::chrono::seconds{600}};
        return r;
    }
    void feed(const std::vector<AutoVideoSample>& samples) {
        for (const AutoVideoSample& s : samples) client->receiver()->nvrSample(s.get());
    }
    bool waitForEnd() {
        return QTest::qWaitFor(
            [this] { return !completed.empty() || !failures.empty() || !shortMovies.empty(); }, kWaitMs);
    }
    bool diskDestroyed() {
        return QTest::qWaitFor(
            [this] {
                std::lock_guard<std::mutex> lock(disk->mutex);
                return disk->destroyed;
            },
            kWaitMs);
    }
    // A new client, disk and outcome for the next case of a table.
    void reset() {
        if (exporter) exporter->close();
        exporter.reset();
        client = std::make_shared<FakeStreamingClient>();
        disk = std::make_shared<Disk>();
        fractions.clear();
        completed.clear();
        failures.clear();
        shortMovies.clear();
    }

    std::shared_ptr<FakeStreamingClient> client = std::make_shared<FakeStreamingClient>();
    std::shared_ptr<Disk> disk = std::make_shared<Disk>();
    std::string folder = "/movies/";
    int64_t maxQueuedBytes = QVVideoExporter::kDefaultMaxQueuedBytes;
    std::shared_ptr<QVVideoExporter> exporter;
    std::vector<double> fractions;
    std::vector<Viewer::SavedClip> completed;
    std::vector<std::string> failures;
    bool takesShortMovies = true;
    std::vector<std::pair<Viewer::SavedClip, std::string>> shortMovies;
};

TEST_F(VideoExporterTest, AsksForTheSpanAt48TimesAndStreamsEverySampleToTheWorker) {
    ASSERT_TRUE(start());
    ASSERT_EQ(client->playbacks.size(), 1U);
    const FakeStreamingClient::Playback& p = client->playbacks.front();
    EXPECT_EQ(p.cameraId, 3);
    EXPECT_DOUBLE_EQ(p.startTime, kStart);
    EXPECT_DOUBLE_EQ(p.duration, 600);
    EXPECT_DOUBLE_EQ(p.speed, 48.0);
    EXPECT_EQ(p.timelapse, 0);
    EXPECT_EQ(client->speeds, std::vector<float>{30.0F});

    // Audio and video alike; the first sample starts the progress.
    AutoVideoSample audio = QVTest::audioSample(160, kStart + 300);
    feed({jpeg(kStart), jpeg(kStart + 150), audio, jpeg(kStart + 660)});
    EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.25, 0.5, 1.1}));
    client->receiver()->nvrReachedEOSWithError(0);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(completed.size(), 1U) << (failures.empty() ? "" : failures.front());
    std::lock_guard<std::mutex> lock(disk->mutex);
    EXPECT_EQ(disk->times, (std::vector<double>{kStart, kStart + 150, kStart + 300, kStart + 660}));
    EXPECT_EQ(disk->forcedFps, 0);
    EXPECT_EQ(disk->folder, "/movies/");
    // A new movie name in the destination folder.
    EXPECT_EQ(fs::path(completed.front().path).parent_path(), fs::path("/movies"));
    EXPECT_EQ(fs::path(completed.front().path).extension(), ".mov");
    EXPECT_EQ(completed.front().numSamples, 4);
}

TEST_F(VideoExporterTest, TimelapseForcesTheFrameRateAndCarriesIntervalAndZone) {
    QVVideoExporter::Request r = defaultRequest();
    r.timelapse = std::chrono::seconds{10};
    r.framerate = 25;
    r.timezoneId = 4;
    ASSERT_TRUE(start(r));
    EXPECT_EQ(client->playbacks.front().timelapse, 10);
    EXPECT_EQ(client->playbacks.front().timezone, 4);
    client->receiver()->nvrReachedEOSWithError(-1);
    ASSERT_TRUE(waitForEnd());
    std::lock_guard<std::mutex> lock(disk->mutex);
    EXPECT_EQ(disk->forcedFps, 25);
}

TEST_F(VideoExporterTest, RefusedPlaybackGivesNoExporterAndNoEvent) {
    client->startResult = -1;
    EXPECT_FALSE(start());
    // The worker made for it is let go.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            std::lock_guard<std::mutex> lock(disk->mutex);
            return disk->destroyed;
        },
        kWaitMs));
    QTest::qWait(0);
    EXPECT_TRUE(fractions.empty() && completed.empty() && failures.empty());
}

TEST_F(VideoExporterTest, FailuresAreShownAndNothingIsReportedAsDone) {
    struct Case {
        const char* name;
        int beginResult, addResult, finishResult;
        std::string message;
        bool finishes;  // the worker was asked to lay the movie out
    };
    const Case cases[] = {
        {"disk full while spooling", 0, ENOSPC, 0, QVVideoExporter::kDiskFullMessage, false},
        {"disk full laying out", 0, 0, ENOSPC, QVVideoExporter::kDiskFullMessage, true},
        {"folder not writable", EACCES, 0, 0, "The movie could not be written to /movies/.", false},
        {"span without video", 0, 0, Viewer::IExportDiskWriter::kNoVideo, QVVideoExporter::kNoVideoMessage,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client = std::make_shared<FakeStreamingClient>();
        disk = std::make_shared<Disk>();
        disk->beginResult = c.beginResult;
        disk->addResult = c.addResult;
        disk->finishResult = c.finishResult;
        failures.clear();
        completed.clear();
        ASSERT_TRUE(start());
        feed({jpeg(kStart), jpeg(kStart + 1)});
        if (c.finishes) client->receiver()->nvrReachedEOSWithError(0);
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(failures, std::vector<std::string>{c.message});
        EXPECT_TRUE(completed.empty());
        // A failure while the stream runs stops the recorder's playback.
        if (!c.finishes) {
            EXPECT_TRUE(client->playbacks.front().stopped);
        }
        // Nothing follows a failure, not even the stream's end.
        if (!c.finishes && client->receiver()) client->receiver()->nvrReachedEOSWithError(0);
        QTest::qWait(0);
        EXPECT_EQ(failures.size(), 1U);
        EXPECT_TRUE(completed.empty());
        exporter->close();
    }
}

TEST_F(VideoExporterTest, CancelStopsOnlyThisPlaybackAndWritesNothing) {
    ASSERT_TRUE(start());
    feed({jpeg(kStart), jpeg(kStart + 1)});
    exporter->close();
    EXPECT_TRUE(client->playbacks.front().stopped);
    // Late stream events reach nobody.
    if (const auto receiver = client->receiver()) {
        receiver->nvrSample(jpeg(kStart + 2).get());
        receiver->nvrReachedEOSWithError(0);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            std::lock_guard<std::mutex> lock(disk->mutex);
            return disk->destroyed;
        },
        kWaitMs));
    std::lock_guard<std::mutex> lock(disk->mutex);
    EXPECT_FALSE(disk->finished);
    EXPECT_EQ(fractions.size(), 2U);
    EXPECT_TRUE(completed.empty() && failures.empty());
}

// A disk slower than the stream holds the stream: once the queue passes
// its bound the client is asked to stop reading, and to read again once the
// disk has taken half of it. A stream that is fed only while it is not held
// then loses nothing, and no more than the bound ever waits for the disk.
TEST_F(VideoExporterTest, ASlowDiskHoldsTheStreamAndLosesNothing) {
    maxQueuedBytes = 10'000;
    disk->addDelay = std::chrono::milliseconds(1);
    ASSERT_TRUE(start());
    // 1000-byte pictures: thirty times what the queue takes.
    constexpr std::size_t kPictures = 300;
    std::vector<double> times;
    std::size_t mostWaiting = 0;
    for (std::size_t k = 0; k < kPictures; ++k) {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !client->held(); }, kWaitMs)) << "held for good at " << k;
        times.push_back(kStart + 0.1 * static_cast<double>(k));
        client->receiver()->nvrSample(jpeg(times.back(), 1000).get());
        mostWaiting = std::max(mostWaiting, k + 1 - disk->added());
    }
    client->receiver()->nvrReachedEOSWithError(0);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(completed.size(), 1U) << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(completed.front().numSamples, static_cast<int32_t>(kPictures));
    {
        std::lock_guard<std::mutex> lock(disk->mutex);
        EXPECT_EQ(disk->times, times);
    }
    // Held and released in turn; waiting: the eleven queued pictures that
    // passed the bound and the one on its way to the disk.
    ASSERT_GE(client->holds.size(), 2U);
    for (std::size_t i = 0; i < client->holds.size(); ++i) EXPECT_EQ(client->holds[i], i % 2 == 0) << i;
    EXPECT_LE(mostWaiting, 12U);
    EXPECT_FALSE(exporter->isHoldingStream());
}

// A disk that hangs holds the stream for as long as it hangs, and the
// export goes on once it moves. Only a client that cannot hold its stream
// fails the export, rather than growing the queue.
TEST_F(VideoExporterTest, AHungDiskHoldsTheStreamAndOnlyAClientThatCannotHoldFails) {
    for (const bool clientHolds : {true, false}) {
        SCOPED_TRACE(clientHolds ? "the client holds" : "the client cannot hold");
        reset();
        maxQueuedBytes = 10'000;
        client->holdResult = clientHolds ? 0 : -1;
        disk->setOpen(false);
        ASSERT_TRUE(start());
        std::size_t fed = 0;
        while (!client->held() && failures.empty() && fed < 1000) {
            client->receiver()->nvrSample(jpeg(kStart + static_cast<double>(fed), 1000).get());
            ++fed;
        }
        // 1000-byte pictures: the queue takes about ten.
        EXPECT_LE(fed, 12U);
        if (!clientHolds) {
            EXPECT_EQ(failures, std::vector<std::string>{QVVideoExporter::kDiskBehindMessage});
            EXPECT_TRUE(client->playbacks.front().stopped);
            disk->setOpen(true);
            ASSERT_TRUE(diskDestroyed());
            std::lock_guard<std::mutex> lock(disk->mutex);
            EXPECT_FALSE(disk->finished);
            continue;
        }
        QTest::qWait(0);
        EXPECT_TRUE(failures.empty());
        EXPECT_TRUE(exporter->isHoldingStream());
        EXPECT_FALSE(client->playbacks.front().stopped);
        disk->setOpen(true);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !client->held(); }, kWaitMs));
        client->receiver()->nvrReachedEOSWithError(0);
        ASSERT_TRUE(waitForEnd());
        ASSERT_EQ(completed.size(), 1U) << (failures.empty() ? "" : failures.front());
        EXPECT_EQ(completed.front().numSamples, static_cast<int32_t>(fed));
    }
}

// A movie as large as a movie can be ends at the last picture that fits:
// the stream stops, and the movie up to there is reported with a text that
// says where it ends, also when the stream had ended before the disk came
// to the picture that did not fit. An owner that takes no short movie gets
// the failure with that cause, and no movie is laid out.
TEST_F(VideoExporterTest, AFullMovieEndsAtTheLastPictureThatFits) {
    struct Case {
        const char* name;
        bool takesShortMovies;
        bool streamEndsFirst;
    };
    const Case cases[] = {
        {"short movies taken", true, false},
        {"the stream had ended", true, true},
        {"no short movies taken", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        takesShortMovies = c.takesShortMovies;
        disk->fullAt = 5;
        if (c.streamEndsFirst) disk->setOpen(false);
        ASSERT_TRUE(start());
        for (int k = 0; k < 8; ++k) client->receiver()->nvrSample(jpeg(kStart + k).get());
        if (c.streamEndsFirst) {
            client->receiver()->nvrReachedEOSWithError(0);
            QTest::qWait(0);
            disk->setOpen(true);
        }
        ASSERT_TRUE(waitForEnd());
        QTest::qWait(0);
        EXPECT_TRUE(completed.empty());
        if (!c.streamEndsFirst) {
            EXPECT_TRUE(client->playbacks.front().stopped);
        }
        if (c.takesShortMovies) {
            EXPECT_TRUE(failures.empty());
            ASSERT_EQ(shortMovies.size(), 1U);
            EXPECT_EQ(shortMovies.front().first.numSamples, 5);
            EXPECT_EQ(shortMovies.front().second,
                      QVVideoExporter::movieFullMessage(kStart + 4).toStdString());
        } else {
            EXPECT_EQ(failures, std::vector<std::string>{QVVideoExporter::kTooLargeMessage});
            EXPECT_TRUE(shortMovies.empty());
            ASSERT_TRUE(diskDestroyed());
            std::lock_guard<std::mutex> lock(disk->mutex);
            EXPECT_FALSE(disk->finished);
        }
    }
}

// The recorder ends its stream in the same way whether the span was sent
// whole or its connection was lost half-way: the exporter compares the last
// sample with where the recorder's recordings of the span ended when the
// export began. A stream cut short fails, saying so rather than blaming the
// disk, and writes no movie; one that brought the recordings completes, also when they end
// inside the span, between time-lapse frames, or when the recorder answers
// only after the stream's end; without an answer the end is the stream's.
TEST_F(VideoExporterTest, AStreamCutShortOfTheRecordingsFailsAndWritesNoMovie) {
    using Stretches = std::vector<std::pair<double, double>>;
    struct Case {
        const char* name;
        Stretches recorded;  // empty: the recorder does not answer
        double lastSample;   // samples every `step` seconds from the start to here
        double step;
        int timelapse;
        bool answerAfterTheEnd;
        bool completes;
    };
    const Case cases[] = {
        {"recorded past the span, all of it came",
         {{kStart - 100, kStart + 700}},
         kStart + 599.5,
         0.5,
         0,
         false,
         true},
        {"recordings end inside the span", {{kStart, kStart + 300}}, kStart + 300, 0.5, 0, false, true},
        {"lost half-way", {{kStart - 10, kStart + 700}}, kStart + 300, 0.5, 0, false, false},
        {"lost before a later stretch",
         {{kStart, kStart + 100}, {kStart + 400, kStart + 500}},
         kStart + 100,
         0.5,
         0,
         false,
         false},
        {"lost a few frames before the end", {{kStart, kStart + 600}}, kStart + 590, 0.5, 0, false, false},
        {"time-lapse frames a minute apart", {{kStart, kStart + 600}}, kStart + 540, 60, 60, false, true},
        {"answer after a whole stream", {{kStart, kStart + 200}}, kStart + 200, 1, 0, true, true},
        {"answer after a cut stream", {{kStart, kStart + 600}}, kStart + 200, 1, 0, true, false},
        {"no answer, the stream's end counts", {}, kStart + 200, 1, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client = std::make_shared<FakeStreamingClient>();
        client->hasSegments = true;
        disk = std::make_shared<Disk>();
        failures.clear();
        completed.clear();
        QVVideoExporter::Request r = defaultRequest();
        r.timelapse = std::chrono::seconds{c.timelapse};
        r.framerate = c.timelapse != 0 ? 25 : 0;
        ASSERT_TRUE(start(r));
        ASSERT_EQ(client->segmentRequests.size(), 1U);
        EXPECT_EQ(client->segmentRequests.front().cameraId, 3);
        // The stretches of the exported span itself.
        EXPECT_EQ(client->segmentRequests.front().span, r.span);
        const auto answer = [&] {
            if (c.recorded.empty()) {
                client->failSegments();
            } else {
                client->answerSegments(c.recorded);
            }
        };
        if (!c.answerAfterTheEnd) answer();
        std::vector<AutoVideoSample> samples;
        for (double t = kStart; t <= c.lastSample + 1e-9; t += c.step) samples.push_back(jpeg(t));
        feed(samples);
        client->receiver()->nvrReachedEOSWithError(-1);
        if (c.answerAfterTheEnd) {
            QTest::qWait(0);
            EXPECT_TRUE(completed.empty() && failures.empty()) << "decided before the recorder answered";
            answer();
        }
        ASSERT_TRUE(waitForEnd());
        std::lock_guard<std::mutex> lock(disk->mutex);
        if (c.completes) {
            ASSERT_EQ(completed.size(), 1U) << (failures.empty() ? "" : failures.front());
            EXPECT_EQ(completed.front().numSamples, static_cast<int32_t>(samples.size()));
            EXPECT_TRUE(failures.empty());
        } else {
            EXPECT_EQ(failures, std::vector<std::string>{QVVideoExporter::kStreamCutMessage});
            EXPECT_TRUE(completed.empty());
            EXPECT_FALSE(disk->finished) << "the cut movie was laid out";
        }
    }
}

// The real spooling writer in a folder of the test's own: the movie appears
// under its final name only when complete, and nothing else is left there.
class VideoExporterDiskTest : public VideoExporterTest {
  protected:
    void SetUp() override {
        dir = QVTest::makeTempDir("export");
        ASSERT_FALSE(dir.empty());
        folder = dir.string();
    }
    void TearDown() override {
        exporter.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

TEST_F(VideoExporterDiskTest, CompleteMovieUnderItsFinalNameOnly) {
    ASSERT_TRUE(start({}, Viewer::makeSpoolingExportWriter));
    const std::vector<AutoVideoSample> samples =
        QVTest::h264Samples("h264/baseline_640x480.h264", 50, kStart, 0.1);
    ASSERT_EQ(samples.size(), 50U);
    feed(samples);
    // While the samples spool, the folder shows no file at all.
    EXPECT_TRUE(filesIn(dir).empty());
    client->receiver()->nvrReachedEOSWithError(0);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(completed.size(), 1U) << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(filesIn(dir), std::vector<fs::path>{fs::path(completed.front().path)});
    EXPECT_EQ(completed.front().numSamples, 50);
    EXPECT_GT(fs::file_size(completed.front().path), 0U);
    EXPECT_DOUBLE_EQ(completed.front().info.firstSampleTime, kStart);
}

using VideoExporterDiskPeer = VideoExporterDiskTest;

TEST_F(VideoExporterDiskPeer, FfprobeReadsEveryPicture) {
    QV_REQUIRE_PEER(QVTest::haveProgram("/usr/bin/ffprobe"), "ffprobe is not installed");
    ASSERT_TRUE(start({}, Viewer::makeSpoolingExportWriter));
    feed(QVTest::h264Samples("h264/baseline_640x480.h264", 50, kStart, 0.1));
    client->receiver()->nvrReachedEOSWithError(0);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(completed.size(), 1U) << (failures.empty() ? "" : failures.front());
    const QVTest::ProbeResult probe = QVTest::probe(completed.front().path);
    ASSERT_FALSE(probe.streams.empty());
    EXPECT_EQ(probe.streams.front().at("nb_read_frames"), "50");
    EXPECT_EQ(probe.streams.front().at("codec_name"), "h264");
}

// A span whose movie would pass the largest movie (lowered here from the
// format's 2^31 bytes) gives the movie up to the last picture that fits,
// complete: ffprobe reads every picture of it.
TEST_F(VideoExporterDiskPeer, AFullMovieIsCompleteUpToItsLastPicture) {
    QV_REQUIRE_PEER(QVTest::haveProgram("/usr/bin/ffprobe"), "ffprobe is not installed");
    const std::vector<AutoVideoSample> samples =
        QVTest::h264Samples("h264/baseline_640x480.h264", 50, kStart, 0.1);
    int64_t total = 0;
    for (const auto& s : samples) total += static_cast<int64_t>(s->getSize());
    const int64_t largest = total / 2;
    ASSERT_TRUE(start({}, [largest] { return Viewer::makeSpoolingExportWriterUpTo(largest); }));
    feed(samples);
    client->receiver()->nvrReachedEOSWithError(0);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(shortMovies.size(), 1U) << (failures.empty() ? "" : failures.front());
    const Viewer::SavedClip& movie = shortMovies.front().first;
    ASSERT_GT(movie.numSamples, 0);
    ASSERT_LT(movie.numSamples, 50);
    EXPECT_EQ(shortMovies.front().second,
              QVVideoExporter::movieFullMessage(samples[movie.numSamples - 1]->getTime()).toStdString());
    EXPECT_EQ(filesIn(dir), std::vector<fs::path>{fs::path(movie.path)});
    EXPECT_LE(static_cast<int64_t>(fs::file_size(movie.path)), largest);
    const QVTest::ProbeResult probe = QVTest::probe(movie.path);
    ASSERT_FALSE(probe.streams.empty());
    EXPECT_EQ(probe.streams.front().at("nb_read_frames"), std::to_string(movie.numSamples));
}

TEST_F(VideoExporterDiskTest, CancelledOrEmptyExportLeavesTheFolderEmpty) {
    ASSERT_TRUE(start({}, Viewer::makeSpoolingExportWriter));
    feed(QVTest::h264Samples("h264/baseline_640x480.h264", 20, kStart, 0.1));
    exporter->close();
    exporter.reset();
    // An empty span fails with the document's text and makes no file.
    ASSERT_TRUE(start({}, Viewer::makeSpoolingExportWriter));
    client->receiver()->nvrReachedEOSWithError(0);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(failures, std::vector<std::string>{QVVideoExporter::kNoVideoMessage});
    EXPECT_TRUE(QTest::qWaitFor([this] { return filesIn(dir).empty(); }, kWaitMs));
}

}  // namespace
