#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "media/Codecs/Audio/AudioDecoders.h"
#include "media/Graphs/FakeAudioSink.h"
#include "media/Graphs/QVAudioRenderOutputStream.h"
#include "support/LogCapture.h"

using QVLib::AutoVideoSample;
using QVLib::ManualClock;
using QVLib::QVAudioRenderGraph;
using QVLib::QVAudioRenderOutputStream;
using QVLib::VideoSample;
using QVLib::Codecs::Audio::G711Decoder;
using namespace QVTest;
using namespace std::chrono_literals;

namespace {

// An audio sample of `size` copies of one mu-law code.
AutoVideoSample codes(uint8_t code, size_t size) {
    std::vector<uint8_t> bytes(size, code);
    return VideoSample::createAudioSample(bytes.data(), bytes.size());
}

// The 16-bit values of a played buffer.
std::vector<int16_t> pcm(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Counts the leading values equal to `value`, and checks the rest are 0.
size_t leading(const std::vector<uint8_t>& buffer, int16_t value) {
    const auto v = pcm(buffer);
    size_t n = 0;
    while (n < v.size() && v[n] == value) ++n;
    for (size_t i = n; i < v.size(); ++i) EXPECT_EQ(v[i], 0) << "at " << i;
    return n;
}

TEST(G711Decoder, ExpandsMuLawCodes) {
    struct Case {
        uint8_t code;
        int16_t value;
    };
    const Case cases[] = {{0xFF, 0}, {0x7F, 0},  {0x00, -32124}, {0x80, 32124},
                          {0xFE, 8}, {0x7E, -8}, {0xF0, 120},    {0x8F, 16764}};
    G711Decoder decoder;
    for (const Case& c : cases) {
        EXPECT_EQ(G711Decoder::expand(c.code), c.value) << int(c.code);
        int16_t out = 1;
        decoder.decode(&c.code, &out, 1);
        EXPECT_EQ(out, c.value);
    }
}

class AudioOutputTest : public ::testing::Test {
  protected:
    std::unique_ptr<QVAudioRenderOutputStream> makeG711() {
        return QVAudioRenderOutputStream::initG711(240, fakeSinks(out_), clock_);
    }
    std::shared_ptr<FakeAudioOutput> out_ = std::make_shared<FakeAudioOutput>();
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(AudioOutputTest, PacketsFillBuffersAndLongSamplesSpillOver) {
    auto stream = makeG711();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->getBufferBytes(), 480u);
    EXPECT_EQ(out_->starts, 1);
    EXPECT_TRUE(out_->queue.empty());

    // One packet: the first buffer carries it, the six others silence.
    stream->addSample(codes(0x80, 240));
    ASSERT_EQ(out_->queue.size(), 7u);
    EXPECT_EQ(leading(out_->queue[0].bytes, 32124), 240u);
    for (size_t i = 1; i < 7; ++i) EXPECT_EQ(leading(out_->queue[i].bytes, 0), 240u);

    // 600 bytes play as 240, 240 and 120 codes, each buffer at full size.
    stream->addSample(codes(0x00, 600));
    EXPECT_EQ(stream->getPendingSamples(), 1u);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(out_->playOne());
    ASSERT_EQ(out_->queue.size(), 7u);
    EXPECT_EQ(leading(out_->queue[0].bytes, -32124), 240u);
    EXPECT_EQ(leading(out_->queue[1].bytes, -32124), 240u);
    EXPECT_EQ(out_->queue[2].bytes.size(), 480u);
    EXPECT_EQ(leading(out_->queue[2].bytes, -32124), 120u);
    EXPECT_EQ(leading(out_->queue[3].bytes, 0), 240u);
    EXPECT_EQ(stream->getPendingSamples(), 0u);
}

TEST_F(AudioOutputTest, KeepsTheTenNewestSamplesAndPlaysSilenceWithoutAny) {
    auto stream = makeG711();
    ASSERT_TRUE(stream);
    stream->addSample(codes(0xFF, 240));  // all seven buffers are queued now
    // Twelve at once: the two oldest are dropped.
    for (uint8_t k = 0; k < 12; ++k) stream->addSample(codes(static_cast<uint8_t>(0x80 + k), 240));
    EXPECT_EQ(stream->getPendingSamples(), 10u);
    out_->played.clear();
    for (int i = 0; i < 7 + 10 + 7; ++i) ASSERT_TRUE(out_->playOne());
    // The seven buffers queued before, then samples 2 to 11, then silence:
    // the output never runs dry.
    for (uint8_t k = 0; k < 10; ++k)
        EXPECT_EQ(leading(out_->played[7 + k], G711Decoder::expand(static_cast<uint8_t>(0x82 + k))), 240u);
    for (size_t i = 17; i < out_->played.size(); ++i) EXPECT_EQ(leading(out_->played[i], 0), 240u);
    EXPECT_EQ(out_->queue.size(), 7u);
    EXPECT_EQ(out_->starts, 1);
}

TEST_F(AudioOutputTest, RestartsAfterAGapOfMoreThanASecond) {
    QVLib::Testing::ScopedLogCapture log;
    auto stream = makeG711();
    ASSERT_TRUE(stream);
    stream->addSample(codes(0xFF, 240));
    clock_->advance(1000ms);  // exactly the limit: no restart
    stream->addSample(codes(0xFF, 240));
    EXPECT_EQ(out_->stops, 0);
    EXPECT_FALSE(log.logged("aq reset"));

    clock_->advance(1001ms);
    stream->addSample(codes(0x80, 240));
    EXPECT_TRUE(log.logged("aq reset"));
    EXPECT_EQ(out_->stops, 1);
    EXPECT_EQ(out_->starts, 2);
    // The queue was emptied and refilled at once with what was waiting.
    ASSERT_EQ(out_->queue.size(), 7u);
    EXPECT_EQ(leading(out_->queue[0].bytes, 0), 240u);
    EXPECT_EQ(leading(out_->queue[1].bytes, 32124), 240u);
    EXPECT_EQ(stream->getPendingSamples(), 0u);
}

TEST_F(AudioOutputTest, StopEndsPlaying) {
    auto stream = makeG711();
    ASSERT_TRUE(stream);
    stream->addSample(codes(0xFF, 240));
    stream->stop();
    stream->stop();
    EXPECT_EQ(out_->stops, 1);
    stream->addSample(codes(0xFF, 240));
    EXPECT_TRUE(out_->queue.empty());
}

TEST_F(AudioOutputTest, SetUpFailures) {
    QVLib::Testing::ScopedLogCapture log;
    auto g726 = QVAudioRenderOutputStream::initG726(240, 3, fakeSinks(out_), clock_);
    ASSERT_TRUE(g726);
    EXPECT_EQ(g726->getBufferBytes(), 1280u);

    // 1920 bits make 384 code words of 5 bits, but G.726 has none that wide.
    EXPECT_FALSE(QVAudioRenderOutputStream::initG726(240, 5, fakeSinks(out_), clock_));
    EXPECT_FALSE(log.logged("initG726 - whole number of samples required"));
    EXPECT_FALSE(QVAudioRenderOutputStream::initG726(240, 7, fakeSinks(out_), clock_));
    EXPECT_TRUE(log.logged("initG726 - whole number of samples required"));

    EXPECT_FALSE(QVAudioRenderGraph::initWithCodec(4, fakeSinks(out_), clock_));
    EXPECT_TRUE(log.logged("QVAudioRenderGraph::init - wrong codec"));

    // No output device.
    const QVLib::AudioSinkFactory none = [](const auto&, auto) {
        return std::unique_ptr<QVLib::IAudioSink>();
    };
    EXPECT_FALSE(QVAudioRenderGraph::initWithCodec(0, none, clock_));
    EXPECT_TRUE(log.logged("AudioQueueNewOutput"));

    auto refusing = std::make_shared<FakeAudioOutput>();
    refusing->startResult = -5;
    EXPECT_FALSE(QVAudioRenderOutputStream::initG711(240, fakeSinks(refusing), clock_));
    EXPECT_TRUE(log.logged("AudioQueueStart"));
}

class ScriptedInput final : public QVLib::IAudioInputStream {
  public:
    explicit ScriptedInput(QVLib::IAudioInputStreamDelegate** delegate, int* running)
        : delegate_(delegate), running_(running) {}
    void setDelegate(QVLib::IAudioInputStreamDelegate* d) override { *delegate_ = d; }
    void startStream() override { ++*running_; }
    void stopStream() override { --*running_; }

  private:
    QVLib::IAudioInputStreamDelegate** delegate_;
    int* running_;
};

TEST_F(AudioOutputTest, GraphPlaysItsInputAndLetsGoOnClose) {
    QVLib::IAudioInputStreamDelegate* delegate = nullptr;
    int running = 0;
    auto graph = QVAudioRenderGraph::initWithInput(std::make_unique<ScriptedInput>(&delegate, &running),
                                                   QVAudioRenderGraph::kCodecG711, fakeSinks(out_), clock_);
    ASSERT_TRUE(graph);
    ASSERT_EQ(delegate, graph.get());
    EXPECT_EQ(running, 1);
    delegate->inputStreamOnSample(codes(0x80, 240));
    ASSERT_EQ(out_->queue.size(), 7u);
    EXPECT_EQ(leading(out_->queue[0].bytes, 32124), 240u);
    graph->close();
    EXPECT_EQ(delegate, nullptr);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(out_->stops, 1);
}

}  // namespace
