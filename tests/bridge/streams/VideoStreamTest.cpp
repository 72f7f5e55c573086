// The HTTP video stream on fake loaders and a manual clock: back-off,
// postponement, picture polling and the time stamps of samples.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "bridge/streams/FakeLoaders.h"
#include "bridge/streams/QVVideoStream.h"
#include "platform/core/Timers.h"

namespace Bridge {
namespace {

using namespace std::chrono_literals;
using Testing::FakeLoader;
using Testing::FakeLoaderFactory;
using Testing::jpegBytes;

class Recorder final : public QVVideoStreamCallback {
  public:
    void videoStreamProcessSample(QVVideoStream&, QVLib::VideoSample* sample) override {
        if (sample) {
            times.push_back(sample->getTime());
        } else {
            ++losses;
        }
    }
    void videoStreamError(QVVideoStream&, int, const char*) override { ++errors; }
    void videoStreamEOS(QVVideoStream&) override { ++eos; }
    bool videoStreamMayConnect(QVVideoStream&) override {
        ++asked;
        return mayConnect;
    }
    std::vector<double> times;
    int losses = 0, errors = 0, eos = 0, asked = 0;
    bool mayConnect = true;
};

// Stamps every JPEG with a fixed time.
class FixedTimeParser final : public IQVStreamTimeStampParser {
  public:
    int parseStreamTime(const char*, std::size_t, const uint8_t*, std::size_t, double* time) override {
        ++calls;
        *time = 1234.5;
        return 0;
    }
    int calls = 0;
};

class VideoStreamTest : public ::testing::Test {
  protected:
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    std::shared_ptr<FakeLoaderFactory> loaders = std::make_shared<FakeLoaderFactory>();
    Recorder delegate;
    std::shared_ptr<QVVideoStream> stream = QVVideoStream::create(&delegate, loaders, timers);

    void SetUp() override { stream->setVideoUrl("http://camera/video"); }
    // Advances to just before `seconds` and checks nothing new started, then
    // to it and checks that one new loader connected.
    void expectRestartAfter(int seconds) {
        const std::size_t before = loaders->made.size();
        timers->advance(std::chrono::seconds(seconds) - 1ms);
        ASSERT_EQ(loaders->made.size(), before) << "restarted early, expected " << seconds << " s";
        timers->advance(1ms);
        ASSERT_EQ(loaders->made.size(), before + 1) << "no restart after " << seconds << " s";
        EXPECT_EQ(loaders->last()->connects, 1);
    }
};

TEST_F(VideoStreamTest, FailuresBackOffBy2SecondsUpTo21AndAnAnswerResetsTheDelay) {
    stream->setUseStreaming(false);
    ASSERT_EQ(stream->run(), -1);
    const int expected[] = {5, 7, 9, 11};
    for (int delay : expected) {
        loaders->last()->fail();
        ASSERT_NO_FATAL_FAILURE(expectRestartAfter(delay));
    }
    // A picture between the fourth and fifth failure: the fifth waits 5 s.
    loaders->last()->completeWith(jpegBytes());
    timers->advance(50ms);  // the next picture's request
    loaders->last()->fail();
    ASSERT_NO_FATAL_FAILURE(expectRestartAfter(5));
    EXPECT_EQ(delegate.losses, 5);
    EXPECT_EQ(delegate.times.size(), 1u);

    // Growth stops at 21 s.
    for (int delay : {7, 9, 11, 13, 15, 17, 19, 21, 21}) {
        loaders->last()->fail();
        ASSERT_NO_FATAL_FAILURE(expectRestartAfter(delay));
    }
}

TEST_F(VideoStreamTest, StopCancelsAScheduledRestartAndLaterRuns) {
    stream->setUseStreaming(true);
    stream->run();
    auto first = loaders->last();
    first->fail();
    stream->stop();
    EXPECT_FALSE(first->hasDelegate());
    timers->advance(60s);
    EXPECT_EQ(loaders->made.size(), 1u);
    EXPECT_EQ(stream->run(), 0);
    EXPECT_EQ(loaders->made.size(), 1u);
}

TEST_F(VideoStreamTest, APostponedStartAsksAgainEvery2Seconds) {
    stream->setUseStreaming(true);
    delegate.mayConnect = false;
    EXPECT_EQ(stream->run(), 0);
    timers->advance(2s);
    timers->advance(2s);
    EXPECT_EQ(delegate.asked, 3);
    EXPECT_TRUE(loaders->made.empty());
    delegate.mayConnect = true;
    timers->advance(2s);
    ASSERT_EQ(loaders->made.size(), 1u);
    EXPECT_EQ(loaders->last()->kind, "stream");
    EXPECT_EQ(stream->runningState(), QVVideoStream::kRunning);
}

TEST_F(VideoStreamTest, PollingAsksForEachPictureWithANewLoader50msAfterThePrevious) {
    stream->setUseStreaming(false);
    stream->run();
    ASSERT_EQ(loaders->made.size(), 1u);
    EXPECT_EQ(loaders->last()->kind, "one");
    EXPECT_EQ(loaders->last()->stringRequest(), "http://camera/video");
    for (int picture = 1; picture <= 3; ++picture) {
        auto current = loaders->last();
        current->completeWith(jpegBytes());
        timers->advance(49ms);
        ASSERT_EQ(loaders->made.size(), static_cast<std::size_t>(picture));  // never two at once
        timers->advance(1ms);
        ASSERT_EQ(loaders->made.size(), static_cast<std::size_t>(picture + 1));
        EXPECT_FALSE(current->hasDelegate());
    }
    EXPECT_EQ(delegate.times.size(), 3u);
    EXPECT_EQ(delegate.times.front(), -1.0);  // no stamp read: the stream's last time

    // 40 bytes hold no picture: a loss, and the next request 2 s later.
    loaders->last()->completeWith(std::vector<uint8_t>(40, 0xFF));
    EXPECT_EQ(delegate.losses, 1);
    timers->advance(1999ms);
    EXPECT_EQ(loaders->made.size(), 4u);
    timers->advance(1ms);
    EXPECT_EQ(loaders->made.size(), 5u);

    // Paused: no request after the current picture.
    stream->pause();
    loaders->last()->completeWith(jpegBytes());
    timers->advance(1s);
    EXPECT_EQ(loaders->made.size(), 5u);
}

TEST_F(VideoStreamTest, StreamingPassesOnlyJpegPicturesToTheTimeParserAndEndsWithEos) {
    auto parser = std::make_unique<FixedTimeParser>();
    FixedTimeParser* parserView = parser.get();
    stream->setStreamTimeParser(std::move(parser));
    stream->setUseStreaming(true);
    stream->run();
    auto loader = loaders->last();
    const std::vector<uint8_t> picture = jpegBytes();
    QVLib::AutoVideoSample jpeg = QVLib::VideoSample::createJpegFromBuffer(picture.data(), picture.size());
    const uint8_t audioBytes[8] = {};
    QVLib::AutoVideoSample audio = QVLib::VideoSample::createAudioSample(audioBytes, sizeof audioBytes);
    audio->setTime(77.0);
    loader->sample(jpeg.get());
    loader->sample(audio.get());
    EXPECT_EQ(parserView->calls, 1);
    EXPECT_EQ(delegate.times, (std::vector<double>{1234.5, 77.0}));
    EXPECT_EQ(stream->lastTimestamp(), 1234.5);

    // A sample of a replaced loader is ignored.
    stream->run();
    loader->sample(jpeg.get());
    EXPECT_EQ(delegate.times.size(), 2u);

    loaders->last()->complete();
    EXPECT_EQ(delegate.eos, 1);
    EXPECT_EQ(stream->runningState(), QVVideoStream::kStopped);
    timers->advance(60s);
    EXPECT_EQ(loaders->made.size(), 2u);  // the delegate decides on a restart
}

TEST_F(VideoStreamTest, AStreamDroppedWhileItsRequestRunsLeavesTheLoaderSilent) {
    stream->setUseStreaming(true);
    stream->run();
    auto loader = loaders->last();
    loader->fail();  // a restart is pending
    stream->run();
    auto running = loaders->last();
    stream.reset();
    EXPECT_FALSE(running->hasDelegate());
    EXPECT_GE(running->cancels, 1);
    timers->advance(60s);
    EXPECT_EQ(timers->pendingCount(), 0u);
}

}  // namespace
}  // namespace Bridge
