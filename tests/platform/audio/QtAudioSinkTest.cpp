#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <vector>

#include "QVLib/Util/Clock.h"
#include "media/Graphs/QVAudioRenderOutputStream.h"
#include "platform/audio/QtAudioSink.h"

namespace {

// Counts the buffers the device hands back while the real sink plays.
class CountingSink final : public QVLib::IAudioSink {
  public:
    CountingSink(std::unique_ptr<QVLib::IAudioSink> inner, int* played)
        : inner_(std::move(inner)), played_(played) {}
    int32_t start() override { return inner_->start(); }
    void stop() override { inner_->stop(); }
    int32_t enqueue(int32_t index, const uint8_t* bytes, size_t size) override {
        return inner_->enqueue(index, bytes, size);
    }
    static QVLib::AudioSinkFactory factory(int* played) {
        return [played](const QVLib::Codecs::Audio::PcmFormat& format, QVLib::IAudioSink::BufferDone done) {
            auto inner = QVLib::Platform::makeQtAudioSink(format, [played, done](int32_t index) {
                ++*played;
                done(index);
            });
            return inner ? std::make_unique<CountingSink>(std::move(inner), played)
                         : std::unique_ptr<CountingSink>();
        };
    }

  private:
    std::unique_ptr<QVLib::IAudioSink> inner_;
    int* played_;
};

TEST(QtAudioSink, PlaysCameraAudioAndKeepsTheQueueFed) {
    if (!QVLib::Platform::haveAudioOutput()) GTEST_SKIP() << "no audio output device";
    int played = 0;
    auto graph = QVLib::QVAudioRenderGraph::initWithCodec(
        QVLib::QVAudioRenderGraph::kCodecG711, CountingSink::factory(&played), QVLib::makeSystemClock());
    ASSERT_TRUE(graph);
    std::vector<uint8_t> tone(240);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = (i / 9) % 2 ? 0x90 : 0x10;
    graph->inputStreamOnSample(QVLib::VideoSample::createAudioSample(tone.data(), tone.size()));
    // Seven buffers of 30 ms each: more than seven played means the queue is
    // refilled (with silence) as buffers come back.
    QElapsedTimer timer;
    timer.start();
    while (played <= 10 && timer.elapsed() < 5000) QTest::qWait(20);
    EXPECT_GT(played, 10);
    graph->close();
}

}  // namespace
