#include "ui/tiles/QVSampleBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using QVLib::AutoVideoSample;
using QVLib::VideoSample;
using Ui::QVSampleBuffer;

// A date in 2027, in seconds since 2001: at this size a difference of two
// times carries rounding, as it does for a camera's pictures.
constexpr double kBase = 850000000.0;

AutoVideoSample jpeg(double time, uint64_t size = 60) {
    AutoVideoSample sample = VideoSample::create(nullptr, size, VideoSample::kJpeg, nullptr, 8, 8);
    sample->setTime(time);
    return sample;
}

AutoVideoSample h264(double time, bool key) {
    // One length-prefixed NAL unit: an IDR slice (type 5) or a non-IDR slice (type 1).
    const uint8_t bytes[] = {0, 0, 0, 2, static_cast<uint8_t>(key ? 0x65 : 0x41), 0x88};
    AutoVideoSample sample = VideoSample::create(bytes, sizeof bytes, VideoSample::kH264, nullptr, 8, 8);
    sample->setTime(time);
    return sample;
}

// A buffer as a tile makes it, enabled.
QVSampleBuffer& enable(QVSampleBuffer& buffer, int64_t maxBytes = QVSampleBuffer::kTileMaxBytes,
                       int maxSeconds = QVSampleBuffer::kTileMaxSeconds) {
    buffer.setEnabled(true);
    buffer.setMaxBytes(maxBytes);
    buffer.setMaxDuration(maxSeconds);
    return buffer;
}

std::vector<double> times(const QVSampleBuffer& buffer) {
    std::vector<double> out;
    for (AutoVideoSample s = buffer.oldest(); s; s = buffer.nextAfter(s.get()))
        out.push_back(s->getTime() - kBase);
    return out;
}

TEST(QVSampleBufferTest, DisabledBufferStoresNothingAndAnswersNone) {
    QVSampleBuffer buffer;
    EXPECT_FALSE(buffer.enabled());
    EXPECT_TRUE(buffer.addSample(jpeg(kBase)));
    EXPECT_TRUE(buffer.addSample(h264(kBase + 1, true)));
    EXPECT_EQ(buffer.count(), 0u);
    EXPECT_EQ(buffer.span(), 0.0);
    EXPECT_FALSE(buffer.sampleAtOffset(0));
    EXPECT_FALSE(buffer.sampleAtCursor());
    EXPECT_FALSE(buffer.popOldest());
    EXPECT_FALSE(buffer.cursorHasPrevious());
    EXPECT_FALSE(buffer.cursorHasNext());
}

TEST(QVSampleBufferTest, KeepsOnlyPicturesThatShowByThemselves) {
    QVSampleBuffer buffer;
    enable(buffer);
    struct Case {
        const char* what;
        AutoVideoSample sample;
        bool stored;
    };
    const Case cases[] = {
        {"H.264 delta frame", h264(kBase, false), false},
        {"RGB picture",
         [] {
             AutoVideoSample s = VideoSample::createRgb24Sample(2, 2, nullptr);
             s->setTime(kBase);
             return s;
         }(),
         false},
        {"audio",
         [] {
             const uint8_t bytes[] = {1, 2, 3};
             AutoVideoSample s = VideoSample::createAudioSample(bytes, sizeof bytes);
             s->setTime(kBase);
             return s;
         }(),
         false},
        {"H.264 key frame", h264(kBase, true), true},
        {"JPEG", jpeg(kBase + 1), true},
    };
    std::size_t held = 0;
    for (const Case& c : cases) {
        EXPECT_FALSE(buffer.addSample(c.sample)) << c.what;
        held += c.stored;
        EXPECT_EQ(buffer.count(), held) << c.what;
    }
    EXPECT_FALSE(buffer.addSample(AutoVideoSample()));
}

TEST(QVSampleBufferTest, KeepsAtMostOnePictureEveryFifthOfASecond) {
    QVSampleBuffer buffer;
    enable(buffer);
    ASSERT_FALSE(buffer.addSample(jpeg(kBase)));
    EXPECT_FALSE(buffer.addSample(jpeg(kBase + 0.199)));
    EXPECT_FALSE(buffer.addSample(jpeg(kBase - 1))) << "older than the newest";
    EXPECT_EQ(buffer.count(), 1u);
    EXPECT_FALSE(buffer.addSample(jpeg(kBase + 0.2)));
    EXPECT_EQ(times(buffer), (std::vector<double>{0, buffer.newest()->getTime() - kBase}));
    EXPECT_EQ(buffer.count(), 2u);

    // A camera sending five pictures a second keeps every one, whatever the
    // rounding of its times.
    QVSampleBuffer stream;
    enable(stream);
    for (int k = 0; k < 50; ++k) stream.addSample(jpeg(kBase + k * 0.2));
    EXPECT_EQ(stream.count(), 50u);
}

TEST(QVSampleBufferTest, DropsOldestSamplesToKeepTheByteLimit) {
    QVSampleBuffer buffer;
    enable(buffer, 100, 0);
    EXPECT_FALSE(buffer.addSample(jpeg(kBase, 60)));
    EXPECT_EQ(buffer.totalBytes(), 60);
    EXPECT_TRUE(buffer.addSample(jpeg(kBase + 1, 60)));
    EXPECT_EQ(buffer.count(), 1u);
    EXPECT_EQ(buffer.totalBytes(), 60);
    EXPECT_EQ(buffer.oldest()->getTime(), kBase + 1);

    // A picture larger than the limit leaves nothing behind.
    EXPECT_TRUE(buffer.addSample(jpeg(kBase + 2, 101)));
    EXPECT_EQ(buffer.count(), 0u);
    EXPECT_EQ(buffer.totalBytes(), 0);

    // Lowering the limit drops nothing until the next sample.
    enable(buffer, 1000, 0);
    for (int i = 0; i < 5; ++i) buffer.addSample(jpeg(kBase + 10 + i, 100));
    buffer.setMaxBytes(250);
    EXPECT_EQ(buffer.count(), 5u);
    EXPECT_TRUE(buffer.addSample(jpeg(kBase + 20, 100)));
    EXPECT_EQ(buffer.count(), 2u);
    EXPECT_EQ(buffer.totalBytes(), 200);
}

TEST(QVSampleBufferTest, DropsOldestSamplesToKeepTheTimeLimit) {
    QVSampleBuffer buffer;
    enable(buffer);
    for (int t = 0; t <= 300; t += 100) EXPECT_FALSE(buffer.addSample(jpeg(kBase + t)));
    EXPECT_EQ(buffer.span(), 300);
    EXPECT_TRUE(buffer.addSample(jpeg(kBase + 300.5)));
    EXPECT_EQ(times(buffer), (std::vector<double>{100, 200, 300, 300.5}));
    EXPECT_LE(buffer.span(), 300);

    // A shorter limit drops at once; 0 means none.
    buffer.setMaxDuration(101);
    EXPECT_EQ(times(buffer), (std::vector<double>{200, 300, 300.5}));
    buffer.setMaxDuration(0);
    EXPECT_FALSE(buffer.addSample(jpeg(kBase + 5000)));
    EXPECT_EQ(buffer.count(), 4u);
    // A negative limit keeps the newest rather than spinning.
    buffer.setMaxDuration(-1);
    EXPECT_EQ(buffer.count(), 1u);
}

TEST(QVSampleBufferTest, LooksUpPicturesByOffset) {
    QVSampleBuffer buffer;
    EXPECT_FALSE(buffer.sampleAtOffset(0));
    enable(buffer);
    for (int t = 0; t <= 40; t += 10) buffer.addSample(jpeg(kBase + t));
    const double span = buffer.span();
    ASSERT_EQ(span, 40);
    struct Case {
        double offset;
        double expected;  // -1: none
    } const cases[] = {{0, 0}, {0.1, 10}, {10, 10}, {25, 30}, {span, 40}, {-0.1, -1}, {span + 0.1, -1}};
    for (const Case& c : cases) {
        double time = -1;
        const AutoVideoSample found = buffer.sampleAtOffset(c.offset, &time);
        if (c.expected < 0) {
            EXPECT_FALSE(found) << c.offset;
        } else {
            ASSERT_TRUE(found) << c.offset;
            EXPECT_EQ(found->getTime() - kBase, c.expected) << c.offset;
            EXPECT_EQ(time, found->getTime());
        }
    }
}

TEST(QVSampleBufferTest, CursorSeeksStepsAndFollowsDroppedSamples) {
    QVSampleBuffer buffer;
    buffer.seek(0);  // nothing held: nothing happens
    EXPECT_FALSE(buffer.sampleAtCursor());
    enable(buffer);
    for (int t = 0; t < 4; ++t) buffer.addSample(jpeg(kBase + t));

    buffer.seek(0);
    ASSERT_TRUE(buffer.sampleAtCursor());
    EXPECT_EQ(buffer.sampleAtCursor()->getTime(), kBase + 1) << "the first sample later than the offset";
    EXPECT_TRUE(buffer.cursorHasPrevious());
    EXPECT_TRUE(buffer.cursorHasNext());

    buffer.moveCursorBack();
    EXPECT_EQ(buffer.sampleAtCursor()->getTime(), kBase);
    EXPECT_FALSE(buffer.cursorHasPrevious());
    buffer.moveCursorBack();
    EXPECT_EQ(buffer.sampleAtCursor()->getTime(), kBase) << "stays on the oldest";

    // Popping the sample under the cursor moves the cursor to the next one.
    EXPECT_EQ(buffer.popOldest()->getTime(), kBase);
    EXPECT_EQ(buffer.sampleAtCursor()->getTime(), kBase + 1);
    EXPECT_EQ(buffer.totalBytes(), 180);

    buffer.seek(2.5);  // past the newest: the end position
    EXPECT_FALSE(buffer.sampleAtCursor());
    EXPECT_FALSE(buffer.cursorHasNext());
    EXPECT_TRUE(buffer.cursorHasPrevious());
    buffer.moveCursorForward();
    EXPECT_FALSE(buffer.sampleAtCursor());
    buffer.moveCursorBack();
    EXPECT_EQ(buffer.sampleAtCursor()->getTime(), kBase + 3);
    EXPECT_FALSE(buffer.cursorHasNext());

    buffer.clear();
    EXPECT_FALSE(buffer.sampleAtCursor());
    EXPECT_EQ(buffer.count(), 0u);
    EXPECT_EQ(buffer.totalBytes(), 0);
}

TEST(QVSampleBufferTest, NeighboursAndPositionsByIdentity) {
    QVSampleBuffer buffer;
    enable(buffer);
    std::vector<AutoVideoSample> held;
    for (int t = 0; t < 3; ++t) {
        held.push_back(t == 1 ? h264(kBase + t, true) : jpeg(kBase + t));
        buffer.addSample(held.back());
    }
    const AutoVideoSample stranger = jpeg(kBase + 1);
    EXPECT_EQ(buffer.nextAfter(held[0].get()).get(), held[1].get());
    EXPECT_EQ(buffer.previousBefore(held[2].get()).get(), held[1].get());
    EXPECT_FALSE(buffer.nextAfter(held[2].get()));
    EXPECT_FALSE(buffer.previousBefore(held[0].get()));
    EXPECT_FALSE(buffer.nextAfter(stranger.get()));
    EXPECT_FALSE(buffer.previousBefore(stranger.get()));
    for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(buffer.indexOf(held[i].get()), i);
    EXPECT_EQ(buffer.indexOf(stranger.get()), buffer.count());
    EXPECT_EQ(buffer.oldest().get(), held[0].get());
    EXPECT_EQ(buffer.newest().get(), held[2].get());
}

TEST(QVSampleBufferTest, HoldsReferencesUntilDropped) {
    const AutoVideoSample sample = jpeg(kBase);
    {
        QVSampleBuffer buffer;
        enable(buffer);
        buffer.addSample(sample);
        EXPECT_EQ(buffer.oldest().get(), sample.get()) << "the same sample, not a copy";
    }
    // The buffer released its reference: the holder's is the last one and
    // the sample is still usable (sanitizers catch a double release).
    EXPECT_EQ(sample->getTime(), kBase);
}

}  // namespace
