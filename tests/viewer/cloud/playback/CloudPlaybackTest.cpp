// Cloud recordings playback: records from recorded file names, one movie
// file's samples at their pace, and a list of local movie files played one
// after the other through a downloader that reads them from a folder. The
// delays run on a manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"
#include "viewer/cloud/playback/CloudPlayback.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "support/LogCapture.h"

namespace Viewer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using QVLib::AutoVideoSample;

double at(const std::string& text) {
    return QVLib::Time::from3339(text)->getCFAbsoluteTime();
}

// A movie of the H.264 fixture (IDR, P, P repeated), one picture every
// `interval` seconds.
std::vector<uint8_t> movie(std::size_t pictures, double interval) {
    const auto samples = QVTest::h264Samples("quicktime/tiny_64x48.h264", pictures, 0.0, interval);
    QVLib::QuickTime::QtFileFormat writer;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(writer.getFileSize(samples)));
    EXPECT_EQ(writer.writeMovie(samples, bytes.data(), bytes.size()), 0);
    return bytes;
}

// Reads files below a folder, answering at once or when told to.
struct FolderDownloader : QVIFileDownloader {
    fs::path folder;
    bool deferred = false;
    std::vector<std::string> asked;
    std::deque<std::function<void()>> pending;
    void downloadFile(const std::string& name, Completion completion) override {
        asked.push_back(name);
        auto answer = [this, name, completion] {
            std::error_code error;
            if (!fs::is_regular_file(folder / name, error))
                return completion(std::string("no such file"), {});
            const std::vector<uint8_t> bytes = QVTest::readBytes(folder / name);
            completion(std::nullopt, bytes);
        };
        if (deferred) {
            pending.push_back(answer);
        } else {
            answer();
        }
    }
};

struct Received : Bridge::QVInputStreamDelegate {
    std::vector<AutoVideoSample> samples;
    // Manual-clock time of each sample, in milliseconds since the start.
    std::vector<int64_t> sentAtMs;
    int ends = 0;
    std::function<int64_t()> now;
    void inputStreamOnSample(Bridge::QVInputStreamProtocol&, QVLib::VideoSample* sample) override {
        samples.emplace_back(sample);
        sentAtMs.push_back(now());
    }
    void inputStreamOnConnectionLost(Bridge::QVInputStreamProtocol&) override { ++ends; }
};

TEST(CloudRecords, NamesGiveSegmentsAndMotionEvents) {
    const std::string name = "x/y/c12/20180304/101502250_5000_17.mp4";
    const auto segment = QVFileSegmentRecord::create(name);
    ASSERT_TRUE(segment);
    EXPECT_DOUBLE_EQ(segment->start(), at("2018-03-04T10:15:02.250Z"));
    EXPECT_NEAR(segment->end(), at("2018-03-04T10:15:07.250Z"), 1e-6);
    EXPECT_EQ(segment->filename(), name);

    const auto event = QVFileEventRecord::create(name);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->deviceId(), 12);
    EXPECT_EQ(event->eventId(), 17);
    EXPECT_EQ(event->type(), 3000);
    EXPECT_DOUBLE_EQ(event->time(), segment->start());
    EXPECT_NEAR(event->duration(), 5.0, 1e-6);
    EXPECT_EQ(event->filename(), name);

    const std::string plain = "x/y/c12/20180304/101502250_5000.mov";
    EXPECT_TRUE(QVFileSegmentRecord::create(plain));
    QVLib::Testing::ScopedLogCapture log;
    EXPECT_FALSE(QVFileEventRecord::create(plain)) << "no event id";
    EXPECT_FALSE(QVFileEventRecord::create("x/y/c/20180304/101502250_5000_17.mp4")) << "no camera";
    for (const std::string bad :
         {"", "x/y/c12/20180304/101502250_5000.avi", "y/c12/20180304/101502250_5000.mp4",
          "x/y/c12/2018/101502250_5000.mp4", "x/y/c12/20180304/101502250.mp4"})
        EXPECT_FALSE(QVFileSegmentRecord::create(bad)) << bad;
    EXPECT_EQ(log.calls().size(), 7u) << "each refused name is logged";
}

struct Playback : ::testing::Test {
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    const std::chrono::steady_clock::time_point origin = clock->monotonicNow();
    std::shared_ptr<Received> received = std::make_shared<Received>();
    std::shared_ptr<FolderDownloader> downloader = std::make_shared<FolderDownloader>();
    fs::path folder = QVTest::makeTempDir("cloud-playback");

    Playback() {
        downloader->folder = folder;
        received->now = [this] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(clock->monotonicNow() - origin)
                .count();
        };
    }
    ~Playback() override { fs::remove_all(folder); }

    // Writes the file and answers its segment.
    std::shared_ptr<QVFileSegmentRecord> recorded(const std::string& name,
                                                  const std::vector<uint8_t>& bytes) {
        fs::create_directories((folder / name).parent_path());
        QVTest::writeBytes(folder / name, bytes);
        return QVFileSegmentRecord::create(name);
    }
    std::shared_ptr<QVCloudInputStream> stream(std::vector<std::shared_ptr<QVFileSegmentRecord>> segments,
                                               double start, double end) {
        auto made = QVCloudInputStream::create(std::move(segments), downloader, timers, start, end, 1.0);
        made->setDelegate(received);
        return made;
    }
    void runFor(std::chrono::milliseconds span) {
        for (auto step = 0ms; step < span; step += 10ms) timers->advance(10ms);
    }
};

TEST_F(Playback, AFileSourcePicksItsFirstSampleAndKeepsThePace) {
    const auto segment = recorded("x/y/c1/20260101/120000000_9000.mp4", movie(6, 2.0));
    ASSERT_TRUE(segment);
    const std::vector<uint8_t> bytes = QVTest::readBytes(folder / segment->filename());
    const double t0 = segment->start();

    // Sample times count from the start time given, so playback begins at
    // the file's first picture, a key frame, with the flag or without.
    struct Sink : QVSegmentFileSourceDelegate {
        std::vector<AutoVideoSample> got;
        void fileSourceOnSample(QVSegmentFileSource&, const AutoVideoSample& s) override { got.push_back(s); }
    };
    for (const bool onKeyFrame : {false, true}) {
        Sink sink;
        auto source = std::make_shared<QVSegmentFileSource>(timers);
        source->setDelegate(&sink);
        ASSERT_EQ(source->openFile(bytes, *segment, t0, t0 + 100, onKeyFrame), 0);
        EXPECT_EQ(source->sampleCount(), 6u);
        ASSERT_EQ(source->start(), 0);
        EXPECT_EQ(source->currentSampleIndex(), 0u) << onKeyFrame;
        source->setDelegate(nullptr);
    }
    // Played from its start: the first picture 10 ms later, then each after
    // the time between them, at most 0.5 s.
    Sink sink;
    auto source = std::make_shared<QVSegmentFileSource>(timers);
    source->setDelegate(&sink);
    ASSERT_EQ(source->openFile(bytes, *segment, t0, t0 + 100, true), 0);
    EXPECT_FALSE(source->isBaseVideoFrame({0, 0.0, 0, 100, true})) << "sound is never a key frame";
    {
        std::vector<QVLib::QuickTime::QtSampleEntry> entries;
        QVLib::MediaTypePtr type;
        ASSERT_EQ(QVLib::QuickTime::QtFileFormat().readFile(bytes.data(), bytes.size(), entries, type), 0);
        ASSERT_EQ(entries.size(), 6u);
        const bool keys[] = {true, false, false, true, false, false};
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(source->isBaseVideoFrame(entries[i]), keys[i]) << i;
        auto shortEntry = entries[0];
        shortEntry.size = 4;
        EXPECT_FALSE(source->isBaseVideoFrame(shortEntry)) << "no NAL header after the length";
        auto outside = entries[0];
        outside.offset = static_cast<int32_t>(bytes.size()) - 2;
        EXPECT_FALSE(source->isBaseVideoFrame(outside)) << "bytes past the file are not read";
    }
    ASSERT_EQ(source->start(), 0);
    timers->advance(9ms);
    EXPECT_TRUE(sink.got.empty());
    timers->advance(1ms);
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_DOUBLE_EQ(sink.got[0]->getTime(), t0);
    EXPECT_TRUE(sink.got[0].getIsKeyFrame());
    // Pictures 2 s apart are sent 0.5 s apart.
    timers->advance(499ms);
    EXPECT_EQ(sink.got.size(), 1u);
    timers->advance(1ms);
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_NEAR(sink.got[1]->getTime(), t0 + 2, 1e-3);
    timers->advance(2000ms);
    ASSERT_EQ(sink.got.size(), 7u) << "six pictures, then the end";
    EXPECT_FALSE(sink.got.back()) << "an empty holder ends the file";
    EXPECT_EQ(timers->pendingCount(), 0u);

    QVLib::Testing::ScopedLogCapture log;
    auto broken = std::make_shared<QVSegmentFileSource>(timers);
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 40);
    EXPECT_NE(broken->openFile(cut, *segment, t0, t0 + 100, true), 0);
    EXPECT_EQ(broken->start(), -1);
    EXPECT_TRUE(log.logged(segment->filename()));
}

TEST_F(Playback, AListPlaysFileAfterFileSkippingWhatCannotBeRead) {
    // Four files of a camera, each 3 pictures 0.2 s apart; the second is
    // missing and the third damaged.
    const auto first = recorded("x/y/c1/20260101/120000000_600.mp4", movie(3, 0.2));
    const auto missing = QVFileSegmentRecord::create("x/y/c1/20260101/120001000_600.mp4");
    std::vector<uint8_t> damaged = movie(3, 0.2);
    damaged.resize(damaged.size() / 3);
    const auto broken = recorded("x/y/c1/20260101/120002000_600.mp4", damaged);
    const auto last = recorded("x/y/c1/20260101/120003000_600.mp4", movie(3, 0.2));
    ASSERT_TRUE(first && missing && broken && last);

    QVLib::Testing::ScopedLogCapture log;
    auto playing = stream({first, missing, broken, last}, first->start(), last->end() + 10);
    EXPECT_EQ(playing->startStream(), 0);
    EXPECT_EQ(playing->getState(), QVCloudInputStream::kPlaying);
    runFor(3s);

    EXPECT_EQ(downloader->asked, (std::vector<std::string>{first->filename(), missing->filename(),
                                                           broken->filename(), last->filename()}));
    ASSERT_EQ(received->samples.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const double fileStart = i < 3 ? first->start() : last->start();
        EXPECT_NEAR(received->samples[i]->getTime(), fileStart + 0.2 * static_cast<double>(i % 3), 1e-3) << i;
        EXPECT_TRUE(received->samples[i].getIsH264());
    }
    // 10 ms to the first picture, then 200 ms apart; the next file starts
    // at once after the last picture.
    EXPECT_EQ(received->sentAtMs, (std::vector<int64_t>{10, 210, 410, 420, 620, 820}));
    EXPECT_EQ(received->ends, 1);
    EXPECT_EQ(playing->getState(), QVCloudInputStream::kStopped);
    const std::string logged = [&] {
        std::string text;
        for (const auto& call : log.calls()) text += call.message + " + " + call.comment + "\n";
        return text;
    }();
    EXPECT_NE(logged.find(missing->filename() + ": no such file"), std::string::npos) << logged;
    EXPECT_NE(logged.find("cloud file not played + " + broken->filename()), std::string::npos) << logged;
}

TEST_F(Playback, TheEndTimeAndOverlapsAreKept) {
    // Two overlapping files; the second starts 0.3 s into the first.
    const auto first = recorded("x/y/c1/20260101/120000000_600.mp4", movie(3, 0.2));
    const auto second = recorded("x/y/c1/20260101/120000300_600.mp4", movie(3, 0.2));
    auto playing = stream({first, second}, first->start(), second->start() + 0.3);
    playing->startStream();
    runFor(2s);
    // The second file's pictures are taken from its own start; its picture
    // at +0.4 s is past the end: delivered, then the stream stops.
    std::vector<double> times;
    for (const auto& sample : received->samples) times.push_back(sample->getTime() - first->start());
    ASSERT_EQ(times.size(), 6u);
    EXPECT_NEAR(times[3], 0.3, 1e-3);
    EXPECT_NEAR(times[5], 0.7, 1e-3);
    EXPECT_EQ(received->ends, 1);
    EXPECT_EQ(playing->getState(), QVCloudInputStream::kStopped);
    EXPECT_EQ(timers->pendingCount(), 0u);

    // A start after every file ends reports the end at once.
    auto late = stream({first, second}, second->end() + 1, second->end() + 5);
    late->startStream();
    EXPECT_EQ(received->ends, 2);
    EXPECT_EQ(downloader->asked.size(), 2u);
}

TEST_F(Playback, StoppingDropsALateDownloadAndAStartAgainResumes) {
    const auto first = recorded("x/y/c1/20260101/120000000_600.mp4", movie(3, 0.2));
    const auto missing = QVFileSegmentRecord::create("x/y/c1/20260101/120001000_600.mp4");
    const auto last = recorded("x/y/c1/20260101/120002000_600.mp4", movie(3, 0.2));
    downloader->deferred = true;
    QVLib::Testing::ScopedLogCapture log;
    auto playing = stream({first, missing, last}, first->start(), last->end() + 10);

    playing->startStream();
    ASSERT_EQ(downloader->pending.size(), 1u);
    playing->stopStream();
    downloader->pending.front()();
    downloader->pending.pop_front();
    runFor(1s);
    EXPECT_TRUE(received->samples.empty()) << "an answer for a stopped stream is dropped";

    playing->startStream();
    downloader->pending.front()();
    downloader->pending.pop_front();
    runFor(1s);
    EXPECT_EQ(received->samples.size(), 3u);
    // The missing file answers later; the stream goes on to the last one.
    ASSERT_EQ(downloader->pending.size(), 1u);
    downloader->pending.front()();
    downloader->pending.pop_front();
    ASSERT_EQ(downloader->pending.size(), 1u);
    downloader->pending.front()();
    downloader->pending.pop_front();
    runFor(1s);
    EXPECT_EQ(received->samples.size(), 6u);
    EXPECT_EQ(received->ends, 1);
}

}  // namespace
}  // namespace Viewer
