#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "support/LogCapture.h"
#include "media/Codecs/CodecTestUtil.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "media/Codecs/Video/TranscoderThread.h"
#include "support/Wait.h"

using namespace QVLib;
using namespace QVLib::Testing;
using QVLib::Codecs::Video::IDecoder;
using QVLib::Codecs::Video::IEncoder;
using QVLib::Codecs::Video::transcoderLimits;
using QVLib::Codecs::Video::TranscoderThread;
using QVLib::Codecs::Video::TranscoderThreadLimits;

namespace {

// A compressed stand-in: one byte, its time says which sample it is.
AutoVideoSample input(double time) {
    const uint8_t byte = 0;
    AutoVideoSample sample = VideoSample::createAudioSample(&byte, 1);
    sample->setTime(time);
    return sample;
}

// Decodes each sample into a 2x2 gray picture of the sample's time. With
// holdBack, a picture is handed out only on the next call (decode or
// getOutput), as a reordering decoder does. A sample whose time is negative
// fails to decode. Decoding waits while the gate is closed.
class FakeDecoder : public IDecoder {
  public:
    explicit FakeDecoder(bool holdBack = false) : holdBack_(holdBack) {}

    std::string getName() override { return "FakeDecoder"; }
    void setOutputType(int) override {}
    int decode(const VideoSample* from, AutoVideoSample* to) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            threads_.push_back(std::this_thread::get_id());
        }
        if (from->getTime() < 0) return -1;
        AutoVideoSample picture = VideoSample::createGraySample(2, 2, nullptr);
        picture->setTime(from->getTime());
        if (!holdBack_) {
            *to = picture;
            return 0;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(picture);
        return 0;
    }
    int getOutput(AutoVideoSample* to) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty()) return -1;
        *to = pending_.front();
        pending_.erase(pending_.begin());
        return 0;
    }

    void setOpen(bool open) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    bool waitEntered(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= count; });
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

  private:
    const bool holdBack_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int entered_ = 0;
    std::vector<AutoVideoSample> pending_;
    std::vector<std::thread::id> threads_;
};

// Encodes into a one-byte JPEG-typed sample and records the quality asked for.
class FakeEncoder : public IEncoder {
  public:
    int encode(const VideoSample* from, AutoVideoSample* to, double quality) override {
        std::lock_guard<std::mutex> lock(mutex_);
        qualities_.push_back(quality);
        const uint8_t byte = 0;
        *to = VideoSample::create(&byte, 1, VideoSample::kJpeg, nullptr, from->getWidth(), from->getHeight());
        (*to)->setTime(from->getTime());
        return 0;
    }
    void setFrameRate(double) override {}
    std::vector<double> qualities() {
        std::lock_guard<std::mutex> lock(mutex_);
        return qualities_;
    }

  private:
    std::mutex mutex_;
    std::vector<double> qualities_;
};

// Counts output callbacks and notes their threads.
struct Callbacks {
    std::atomic<int> count{0};
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    TranscoderThread::OutputCallback make() {
        return [this] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                threads.push_back(std::this_thread::get_id());
            }
            ++count;
        };
    }
    bool waitFor(int n) {
        return QVTest::waitUntil([&] { return count.load() >= n; });
    }
};

std::vector<TranscoderThread::OutputPair> popAll(TranscoderThread& transcoder) {
    std::vector<TranscoderThread::OutputPair> pairs;
    for (;;) {
        auto pair = transcoder.popTranscodedSample();
        if (!pair.first && !pair.second) return pairs;
        pairs.push_back(std::move(pair));
    }
}

}  // namespace

// H.264 key frames as the recording graph hands them over: each decoded on the
// worker thread, re-encoded as a JPEG of the same size, popped in input order,
// then the end pair.
TEST(TranscoderThread, DecodesKeyFramesOnItsThreadAndReencodesAsJpeg) {
    const auto samples = h264Samples(readFile(codecFixture("keyframes_320x240.h264")));
    ASSERT_EQ(samples.size(), 4u);
    for (const auto& s : samples) ASSERT_TRUE(s->getIsKeyFrame());
    auto decoder = Codecs::Video::VideoCodecFactory::createDecoder(samples[0].get());
    ASSERT_TRUE(decoder);
    auto encoder = Codecs::Video::VideoCodecFactory::createJpegEncoder(0);
    ASSERT_TRUE(encoder);
    Callbacks callbacks;
    TranscoderThread transcoder(decoder, encoder, callbacks.make(),
                                transcoderLimits(QVLib::makeSystemClock()));
    for (const auto& s : samples) ASSERT_EQ(transcoder.addSample(s), 0);
    ASSERT_EQ(transcoder.addSample(AutoVideoSample()), 0);
    ASSERT_TRUE(callbacks.waitFor(5));

    {
        std::lock_guard<std::mutex> lock(callbacks.mutex);
        for (const auto id : callbacks.threads) EXPECT_NE(id, std::this_thread::get_id());
    }
    std::vector<TranscoderThread::OutputPair> pairs;
    for (int i = 0; i < 5; ++i) pairs.push_back(transcoder.popTranscodedSample());
    // The same decoder type, run here, gives the same pictures in the same
    // order.
    auto reference = Codecs::Video::VideoCodecFactory::createDecoder(samples[0].get());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& [picture, jpeg] = pairs[i];
        ASSERT_TRUE(picture);
        ASSERT_TRUE(jpeg);
        AutoVideoSample expected;
        ASSERT_EQ(reference->decode(samples[i].get(), &expected), 0);
        ASSERT_TRUE(expected);
        EXPECT_EQ(picture->getType(), expected->getType());
        EXPECT_EQ(picture->getWidth(), expected->getWidth());
        EXPECT_EQ(picture->getHeight(), expected->getHeight());
        EXPECT_EQ(picture->getTime(), samples[i]->getTime());
        EXPECT_GT(psnr(*picture, Bytes(expected->getData(), expected->getData() + expected->getSize())), 60);
        EXPECT_EQ(jpeg->getType(), VideoSample::kJpeg);
        EXPECT_EQ(jpeg->getWidth(), picture->getWidth());
        EXPECT_EQ(jpeg->getHeight(), picture->getHeight());
        ASSERT_GT(jpeg->getSize(), 4u);
        EXPECT_EQ(jpeg->getData()[0], 0xFF);
        EXPECT_EQ(jpeg->getData()[1], 0xD8);  // SOI
        EXPECT_EQ(jpeg->getData()[jpeg->getSize() - 2], 0xFF);
        EXPECT_EQ(jpeg->getData()[jpeg->getSize() - 1], 0xD9);  // EOI
    }
    EXPECT_FALSE(pairs[4].first);
    EXPECT_FALSE(pairs[4].second);
    EXPECT_FALSE(transcoder.popTranscodedSample().first);
}

// Pictures that a decoder hands out late (through getOutput) keep their order;
// without an encoder the encoded half is null; a sample that fails to decode
// is dropped and the rest go on.
TEST(TranscoderThread, KeepsOrderWithoutEncoderAndDropsUndecodableSamples) {
    auto decoder = std::make_shared<FakeDecoder>(/*holdBack=*/true);
    Callbacks callbacks;
    TranscoderThread transcoder(decoder, nullptr, callbacks.make(),
                                transcoderLimits(QVLib::makeSystemClock()));
    for (double t : {1.0, 2.0, -1.0, 3.0, 4.0}) ASSERT_EQ(transcoder.addSample(input(t)), 0);
    ASSERT_EQ(transcoder.addSample(AutoVideoSample()), 0);
    ASSERT_TRUE(callbacks.waitFor(5));  // four pictures and the end pair
    const auto pairs = popAll(transcoder);
    ASSERT_EQ(pairs.size(), 4u);
    for (size_t i = 0; i < pairs.size(); ++i) {
        ASSERT_TRUE(pairs[i].first);
        EXPECT_EQ(pairs[i].first->getTime(), static_cast<double>(i + 1));
        EXPECT_FALSE(pairs[i].second);
    }
    for (const auto id : decoder->threads()) EXPECT_NE(id, std::this_thread::get_id());
}

// Once the end entry is given, input is refused with -10: at once, while the
// queued work finishes, and after the end pair has gone out.
TEST(TranscoderThread, RefusesInputAfterTheEnd) {
    auto decoder = std::make_shared<FakeDecoder>();
    decoder->setOpen(false);
    Callbacks callbacks;
    TranscoderThread transcoder(decoder, nullptr, callbacks.make(),
                                transcoderLimits(QVLib::makeSystemClock()));
    ASSERT_EQ(transcoder.addSample(input(1)), 0);
    ASSERT_TRUE(decoder->waitEntered(1));
    ASSERT_EQ(transcoder.addSample(input(2)), 0);
    ASSERT_EQ(transcoder.addSample(AutoVideoSample()), 0);
    EXPECT_EQ(transcoder.addSample(input(3)), TranscoderThread::kEndSeen);
    EXPECT_EQ(transcoder.addSample(AutoVideoSample()), TranscoderThread::kEndSeen);
    decoder->setOpen(true);
    ASSERT_TRUE(callbacks.waitFor(3));
    EXPECT_EQ(transcoder.addSample(input(4)), TranscoderThread::kEndSeen);
    const auto pairs = popAll(transcoder);
    ASSERT_EQ(pairs.size(), 2u);  // samples 1 and 2; sample 3 never went in
    EXPECT_EQ(pairs[1].first->getTime(), 2.0);
    // Nothing is called back after the end pair.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(callbacks.count.load(), 3);
}

// A full input queue refuses the new sample with a negative code and keeps
// what it holds; refusals are counted and logged once per interval. The end
// entry still goes in, so the stream can always end.
TEST(TranscoderThread, FullInputQueueRefusesAndCounts) {
    ScopedLogCapture log;
    auto decoder = std::make_shared<FakeDecoder>();
    decoder->setOpen(false);
    Callbacks callbacks;
    TranscoderThreadLimits limits;
    limits.maxQueuedInput = 2;
    limits.clock = std::make_shared<ManualClock>();  // never moves: one log line
    TranscoderThread transcoder(decoder, nullptr, callbacks.make(), limits);
    ASSERT_EQ(transcoder.addSample(input(1)), 0);
    ASSERT_TRUE(decoder->waitEntered(1));  // taken: the queue is empty again
    EXPECT_EQ(transcoder.addSample(input(2)), 0);
    EXPECT_EQ(transcoder.addSample(input(3)), 0);
    EXPECT_EQ(transcoder.addSample(input(4)), TranscoderThread::kInputFull);
    EXPECT_EQ(transcoder.addSample(input(5)), TranscoderThread::kInputFull);
    EXPECT_EQ(transcoder.getDroppedInputCount(), 2u);
    EXPECT_EQ(transcoder.addSample(AutoVideoSample()), 0);
    decoder->setOpen(true);
    ASSERT_TRUE(callbacks.waitFor(4));
    const auto pairs = popAll(transcoder);
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[2].first->getTime(), 3.0);
    int lines = 0;
    for (const auto& c : log.calls()) lines += c.message == "transcoder input full, samples refused";
    EXPECT_EQ(lines, 1);
}

// An owner that does not pop loses the oldest pictures, never the newest;
// the losses are counted and logged once per interval.
TEST(TranscoderThread, FullOutputQueueDropsOldest) {
    ScopedLogCapture log;
    Callbacks callbacks;
    TranscoderThreadLimits limits;
    limits.maxQueuedOutput = 2;
    limits.clock = std::make_shared<ManualClock>();
    TranscoderThread transcoder(std::make_shared<FakeDecoder>(), nullptr, callbacks.make(), limits);
    for (double t : {1.0, 2.0, 3.0, 4.0, 5.0}) ASSERT_EQ(transcoder.addSample(input(t)), 0);
    ASSERT_TRUE(callbacks.waitFor(5));
    const auto pairs = popAll(transcoder);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first->getTime(), 4.0);
    EXPECT_EQ(pairs[1].first->getTime(), 5.0);
    EXPECT_EQ(transcoder.getDroppedOutputCount(), 3u);
    int lines = 0;
    for (const auto& c : log.calls()) lines += c.message == "transcoded pictures dropped";
    EXPECT_EQ(lines, 1);
}

// The quality starts at 0.7; values within 0 to 1 apply to the following
// encodings, anything else is refused and leaves it as it was.
TEST(TranscoderThread, QualityWithinZeroAndOne) {
    auto encoder = std::make_shared<FakeEncoder>();
    Callbacks callbacks;
    TranscoderThread transcoder(std::make_shared<FakeDecoder>(), encoder, callbacks.make(),
                                transcoderLimits(QVLib::makeSystemClock()));
    struct Case {
        double set;
        double expected;
    };
    const Case cases[] = {{-1, 0.7}, {0, 0}, {1.2, 0}, {1, 1}, {std::nan(""), 1}, {0.25, 0.25}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        transcoder.setQuality(c.set);
        ASSERT_EQ(transcoder.addSample(input(n)), 0);
        ASSERT_TRUE(callbacks.waitFor(++n));
        EXPECT_EQ(encoder->qualities().back(), c.expected);
        EXPECT_TRUE(transcoder.popTranscodedSample().second);
    }
}

// Releasing the transcoder while a decode is in progress waits for that
// decode, drops the queued input and calls nobody back afterwards; releasing
// it from its own callback (on the worker thread) is safe too.
TEST(TranscoderThread, ReleaseWithWorkInFlight) {
    auto decoder = std::make_shared<FakeDecoder>();
    decoder->setOpen(false);
    Callbacks callbacks;
    auto transcoder = std::make_unique<TranscoderThread>(decoder, nullptr, callbacks.make(),
                                                         transcoderLimits(QVLib::makeSystemClock()));
    ASSERT_EQ(transcoder->addSample(input(1)), 0);
    ASSERT_EQ(transcoder->addSample(input(2)), 0);
    ASSERT_TRUE(decoder->waitEntered(1));
    // The decoder opens only once the release is waiting for the worker:
    // opened earlier, on a loaded machine, the worker could take sample 2
    // before the release had dropped it.
    std::atomic<pid_t> releasing{0};
    auto released = std::async(std::launch::async, [&] {
        releasing = static_cast<pid_t>(::syscall(SYS_gettid));
        transcoder.reset();
    });
    const auto blocked = [&] {
        if (releasing == 0) return false;
        std::ifstream stat("/proc/self/task/" + std::to_string(releasing.load()) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command's closing parenthesis: S while it
        // sleeps in the join.
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    };
    ASSERT_TRUE(QVTest::waitUntil(blocked));
    EXPECT_EQ(released.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    decoder->setOpen(true);
    released.get();
    EXPECT_LE(callbacks.count.load(), 1);
    const int after = callbacks.count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(callbacks.count.load(), after);
    EXPECT_EQ(decoder->threads().size(), 1u);  // sample 2 was never decoded

    std::mutex mutex;
    std::shared_ptr<TranscoderThread> owner;
    std::atomic<bool> releasedInCallback{false};
    std::promise<void> ready;
    auto readyFuture = ready.get_future();
    owner = std::make_shared<TranscoderThread>(
        std::make_shared<FakeDecoder>(), nullptr,
        [&] {
            readyFuture.wait();
            std::shared_ptr<TranscoderThread> last;
            {
                std::lock_guard<std::mutex> lock(mutex);
                last.swap(owner);
            }
            last.reset();
            releasedInCallback = true;
        },
        transcoderLimits(QVLib::makeSystemClock()));
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(owner->addSample(input(1)), 0);
    }
    ready.set_value();
    EXPECT_TRUE(QVTest::waitUntil([&] { return releasedInCallback.load(); }));
}

TEST(TranscoderThread, RequiresDecoderCallbackAndClock) {
    const auto clock = transcoderLimits(QVLib::makeSystemClock());
    EXPECT_THROW(TranscoderThread(
                     nullptr, nullptr, [] {}, clock),
                 std::invalid_argument);
    EXPECT_THROW(TranscoderThread(std::make_shared<FakeDecoder>(), nullptr, nullptr, clock),
                 std::invalid_argument);
    EXPECT_THROW(TranscoderThread(
                     std::make_shared<FakeDecoder>(), nullptr, [] {}, TranscoderThreadLimits()),
                 std::invalid_argument);
}
