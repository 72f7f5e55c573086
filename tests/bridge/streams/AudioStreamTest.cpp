// The HTTP audio stream on fake loaders and a manual clock: fixed-size
// samples and the restart delays.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "bridge/streams/FakeLoaders.h"
#include "bridge/streams/QVHttpAudioInputStream.h"
#include "platform/core/Timers.h"

namespace Bridge {
namespace {

using namespace std::chrono_literals;
using Testing::FakeLoaderFactory;

class AudioRecorder final : public QVInputStreamDelegate {
  public:
    void inputStreamOnSample(QVInputStreamProtocol&, QVLib::VideoSample* sample) override {
        sizes.push_back(sample->getSize());
        EXPECT_EQ(sample->getType(), QVLib::VideoSample::kAudio);
        firstBytes.push_back(sample->getData()[0]);
    }
    void inputStreamOnConnectionLost(QVInputStreamProtocol&) override { ++losses; }
    std::vector<uint64_t> sizes;
    std::vector<uint8_t> firstBytes;
    int losses = 0;
};

class AudioStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stream->setDelegate(delegate);
        stream->setUrl("http://camera/audio.ulaw", Credentials{"u", "p"}, true);
        stream->startStream();
    }
    // Checks that the next restart comes exactly `seconds` after a loss.
    void expectRestartAfter(int seconds) {
        const std::size_t before = loaders->made.size();
        timers->advance(std::chrono::seconds(seconds) - 1ms);
        ASSERT_EQ(loaders->made.size(), before);
        timers->advance(1ms);
        ASSERT_EQ(loaders->made.size(), before + 1);
    }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    std::shared_ptr<FakeLoaderFactory> loaders = std::make_shared<FakeLoaderFactory>();
    std::shared_ptr<AudioRecorder> delegate = std::make_shared<AudioRecorder>();
    std::shared_ptr<QVHttpAudioInputStream> stream =
        QVHttpAudioInputStream::initWithBytesPerSample(240, loaders, timers);
};

TEST_F(AudioStreamTest, ReceivedBytesAreCutIntoSamplesAndTheRestWaits) {
    auto loader = loaders->last();
    EXPECT_EQ(loader->kind, "raw");
    EXPECT_EQ(loader->stringRequest(), "http://camera/audio.ulaw");
    EXPECT_EQ(loaders->credentials.back().user, "u");
    std::vector<uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 240);
    loader->receive(bytes);
    EXPECT_EQ(delegate->sizes, (std::vector<uint64_t>(4, 240)));
    EXPECT_EQ(delegate->firstBytes, (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_EQ(loader->totalData().size(), 40u);
    loader->receive(std::vector<uint8_t>(200, 9));
    EXPECT_EQ(delegate->sizes.size(), 5u);
    EXPECT_EQ(loader->totalData().size(), 0u);
}

TEST_F(AudioStreamTest, LossesWaitTwoThreeFourSecondsAndASampleResetsTheWait) {
    for (int delay : {2, 3, 4}) {
        loaders->last()->fail();
        ASSERT_NO_FATAL_FAILURE(expectRestartAfter(delay));
    }
    loaders->last()->receive(std::vector<uint8_t>(240));
    loaders->last()->complete();  // streaming: the end of a response is a loss
    ASSERT_NO_FATAL_FAILURE(expectRestartAfter(2));
    EXPECT_EQ(delegate->losses, 0);  // losses are never reported

    for (int i = 0; i < 40; ++i) {
        loaders->last()->fail();
        timers->advance(30s);
    }
    EXPECT_EQ(stream->reconnectionTimeoutInSeconds(), 30);
}

TEST_F(AudioStreamTest, StopDuringTheWaitCancelsTheRestart) {
    loaders->last()->fail();
    EXPECT_TRUE(stream->restartPending());
    stream->stopStream();
    timers->advance(60s);
    EXPECT_EQ(loaders->made.size(), 1u);
}

TEST_F(AudioStreamTest, WithoutStreamingAnEndedResponseEndsQuietly) {
    stream->setUrl("http://camera/clip.ulaw", Credentials{}, false);
    stream->startStream();
    loaders->last()->complete();
    timers->advance(60s);
    EXPECT_EQ(loaders->made.size(), 2u);
    EXPECT_FALSE(stream->restartPending());
}

}  // namespace
}  // namespace Bridge
