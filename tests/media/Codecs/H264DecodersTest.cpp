#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "QVLib/Util/LogCapture.h"
#include "media/Codecs/CodecTestUtil.h"
#include "media/Codecs/FfmpegEngine.h"
#include "media/Codecs/FfmpegH264Decoder.h"
#include "media/Codecs/H264Config.h"
#include "media/Codecs/H264IppDecoderWrap.h"
#include "media/Codecs/HardwareVideoDecoder.h"

using namespace QVLib;
using namespace QVLib::Testing;
using QVLib::Codecs::Video::H264IppDecoderWrap;

namespace {

using FfmpegWrap = H264IppDecoderWrap<FfmpegH264Decoder>;
using HardwareWrap = H264IppDecoderWrap<HardwareVideoDecoder>;

// Pictures decoded by ffmpeg and by us differ only by the YUV-to-RGB rounding
// of libswscale's fast paths: far above 40 dB. A wrong colour order, a
// missing slice or a picture of another frame falls far below it.
constexpr double kSameDecode = 40.0;

std::string h264Fixture(const std::string& name) {
    return std::string(QV_TEST_DATA) + "/h264/" + name;
}

bool logged(const ScopedLogCapture& capture, const std::string& message) {
    const auto calls = capture.calls();
    return std::any_of(calls.begin(), calls.end(), [&](const auto& c) { return c.message == message; });
}

}  // namespace

// Every picture of a stream against ffmpeg's decode, in each output layout.
TEST(FfmpegH264Decoder, MatchesFfmpegInEveryOutputType) {
    QV_REQUIRE_PROGRAMS("ffmpeg");
    const std::string path = codecFixture("testsrc_640x360.h264");
    const auto samples = h264Samples(readFile(path));
    ASSERT_EQ(samples.size(), 10u);
    struct Case {
        int outputType;
        const char* pixFmt;
        int expectedType;
        int bytesPerPixel;
    };
    for (const Case c :
         {Case{2, "rgb24", 2, 3}, Case{3, "bgra", 3, 4}, Case{4, "argb", 4, 4}, Case{9, "rgb24", 2, 3}}) {
        SCOPED_TRACE(c.pixFmt);
        const auto reference = ffmpegReference(path, "h264", c.pixFmt, 640u * 360 * c.bytesPerPixel, 10);
        ASSERT_EQ(reference.size(), 10u);
        FfmpegWrap decoder;
        decoder.setOutputType(c.outputType);
        for (size_t i = 0; i < samples.size(); ++i) {
            AutoVideoSample picture;
            ASSERT_EQ(decoder.decode(samples[i].get(), &picture), 0) << i;
            EXPECT_EQ(decoder.getName(), "FfmpegH264Decoder");
            EXPECT_EQ(picture->getType(), c.expectedType);
            EXPECT_EQ(picture->getWidth(), 640);
            EXPECT_EQ(picture->getHeight(), 360);
            EXPECT_EQ(picture->getTime(), samples[i]->getTime());
            EXPECT_GT(psnr(*picture, reference[i]), kSameDecode) << "picture " << i;
        }
    }
}

// A key frame larger than 1 MiB decodes whole: every macroblock row matches.
TEST(FfmpegH264Decoder, DecodesKeyFrameOverOneMebibyte) {
    QV_REQUIRE_PROGRAMS("ffmpeg");
    const std::string path = codecFixture("big_keyframe_1920x1080.h264");
    const auto samples = h264Samples(readFile(path));
    ASSERT_EQ(samples.size(), 1u);
    ASSERT_GT(samples[0]->getSize(), 1048576u);
    ASSERT_TRUE(samples[0]->getIsKeyFrame());
    const auto reference = ffmpegReference(path, "h264", "rgb24", 1920u * 1080 * 3, 1);
    ASSERT_EQ(reference.size(), 1u);
    FfmpegWrap decoder;
    AutoVideoSample picture;
    ASSERT_EQ(decoder.decode(samples[0].get(), &picture), 0);
    ASSERT_EQ(picture->getWidth(), 1920);
    ASSERT_EQ(picture->getHeight(), 1080);
    EXPECT_GT(psnr(*picture, reference[0]), kSameDecode);
    // The bottom 64 lines on their own (a cut frame would lose them).
    const size_t tail = 1920u * 64 * 3;
    EXPECT_GT(psnr(picture->getData() + picture->getSize() - tail,
                   reference[0].data() + reference[0].size() - tail, tail),
              kSameDecode);
}

// Pictures of four slices each: every slice reaches the decoder.
TEST(FfmpegH264Decoder, DecodesEverySliceOfAPicture) {
    QV_REQUIRE_PROGRAMS("ffmpeg");
    const std::string path = h264Fixture("main_640x480_slices.h264");
    const auto samples = h264Samples(readFile(path));
    ASSERT_EQ(samples.size(), 3u);
    const auto reference = ffmpegReference(path, "h264", "rgb24", 640u * 480 * 3, 3);
    ASSERT_EQ(reference.size(), 3u);
    FfmpegWrap decoder;
    for (size_t i = 0; i < samples.size(); ++i) {
        AutoVideoSample picture;
        ASSERT_EQ(decoder.decode(samples[i].get(), &picture), 0);
        EXPECT_GT(psnr(*picture, reference[i]), kSameDecode) << i;
    }
}

// New parameter sets (another size) re-create the decoder; the old stream's
// pictures came from the old one.
TEST(FfmpegH264Decoder, FollowsAChangeOfParameterSets) {
    const auto first = h264Samples(readFile(h264Fixture("main_640x480.h264")));
    const auto second = h264Samples(readFile(h264Fixture("high_1280x720.h264")));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    FfmpegWrap decoder;
    for (const auto& [samples, width, height] :
         {std::tuple{&first, 640, 480}, std::tuple{&second, 1280, 720}, std::tuple{&first, 640, 480}}) {
        for (const auto& sample : *samples) {
            AutoVideoSample picture;
            ASSERT_EQ(decoder.decode(sample.get(), &picture), 0);
            EXPECT_EQ(picture->getWidth(), width);
            EXPECT_EQ(picture->getHeight(), height);
        }
    }
}

// Broken input is an error code, never a picture and never a crash; the
// decoder still decodes a good key frame afterwards.
TEST(FfmpegH264Decoder, RefusesCorruptInput) {
    const auto good = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    const auto big = h264Samples(readFile(codecFixture("big_keyframe_1920x1080.h264")));
    const auto other = h264Samples(readFile(h264Fixture("high_1280x720.h264")));
    ASSERT_FALSE(good.empty());
    ASSERT_FALSE(big.empty());
    ASSERT_FALSE(other.empty());
    const MediaType* type = good[0]->getMediaType().get();
    const MediaType* bigType = big[0]->getMediaType().get();

    // Cut: the key frame's NAL unit says it is longer than the data left.
    const AutoVideoSample& bigKey = big[0];
    AutoVideoSample cut = VideoSample::createH264Sample(bigKey->getData(), bigKey->getSize() / 2, bigType);
    // Truncated by whole bytes with a correct length field.
    AutoVideoSample truncated = VideoSample::createH264Sample(nullptr, 0, bigType);
    truncated->appendNal(bigKey->getData() + 4, bigKey->getSize() / 3);
    // Garbage behind a valid IDR header byte.
    Bytes noise(20000);
    uint32_t seed = 12345;
    for (auto& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    noise[0] = 0x65;
    AutoVideoSample garbage = VideoSample::createH264Sample(nullptr, 0, type);
    garbage->appendNal(noise.data(), noise.size());
    // Wrong dimensions: a 1280x720 key frame under the 640x360 parameter sets.
    AutoVideoSample wrongSize = VideoSample::createH264Sample(other[0]->getData(), other[0]->getSize(), type);

    struct Case {
        const char* name;
        const AutoVideoSample* sample;
    };
    for (const Case c : {Case{"cut", &cut}, Case{"truncated", &truncated}, Case{"garbage", &garbage},
                         Case{"wrong dimensions", &wrongSize}}) {
        SCOPED_TRACE(c.name);
        FfmpegWrap decoder;
        AutoVideoSample picture;
        EXPECT_LT(decoder.decode(c.sample->get(), &picture), 0);
        EXPECT_FALSE(picture);
        AutoVideoSample next;
        const auto& recovery = (*c.sample)->getMediaType().get() == bigType ? big[0] : good[0];
        EXPECT_EQ(decoder.decode(recovery.get(), &next), 0);
        EXPECT_TRUE(next);
    }
}

TEST(FfmpegH264Decoder, InnerDecoderContract) {
    const auto samples = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    FfmpegH264Decoder decoder;
    AutoVideoSample picture;
    EXPECT_EQ(decoder.setInput(samples[0].get()), FfmpegH264Decoder::kNotInitialised);
    ASSERT_EQ(decoder.init(), 0);
    EXPECT_EQ(decoder.init(), -10);
    EXPECT_EQ(decoder.getOutput(&picture), FfmpegH264Decoder::kNothingFed);
    EXPECT_EQ(decoder.setInput(nullptr), FfmpegH264Decoder::kNotInitialised);
    ASSERT_EQ(decoder.setInput(samples[0].get()), 0);
    ASSERT_EQ(decoder.getOutput(&picture), 0);
    EXPECT_EQ(picture->getType(), VideoSample::kRgb24);
    EXPECT_EQ(decoder.getOutput(&picture), FfmpegH264Decoder::kNothingFed);
}

// The hardware slot hands out half-size pictures in the first permitted format
// and waits for a key frame.
TEST(HardwareVideoDecoder, HalfSizePicturesFromTheFirstKeyFrame) {
    QV_REQUIRE_PROGRAMS("ffmpeg");
    const std::string path = codecFixture("testsrc_640x360.h264");
    const auto samples = h264Samples(readFile(path));
    ASSERT_EQ(samples.size(), 10u);
    const auto reference =
        ffmpegReference(path, "h264", "bgra", 320u * 180 * 4, 10, "scale=320:180:flags=area,format=yuv420p");
    ASSERT_EQ(reference.size(), 10u);

    HardwareWrap decoder;
    ASSERT_EQ(decoder.open(samples[0]->getMediaType().get()), 0);
    // P pictures before any key frame: accepted, nothing comes out, decoder kept.
    for (size_t i = 1; i < 3; ++i) {
        AutoVideoSample picture;
        EXPECT_EQ(decoder.decode(samples[i].get(), &picture), HardwareVideoDecoder::kNoPicture);
        EXPECT_FALSE(picture);
        EXPECT_EQ(decoder.getName(), "HardwareVideoDecoder");
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        AutoVideoSample picture;
        ASSERT_EQ(decoder.decode(samples[i].get(), &picture), 0) << i;
        EXPECT_EQ(picture->getType(), VideoSample::kBgra32);
        EXPECT_EQ(picture->getWidth(), 320);
        EXPECT_EQ(picture->getHeight(), 180);
        EXPECT_GT(psnr(*picture, reference[i]), 35.0) << i;  // both halve the 4:2:0 planes by 2 x 2 averages
    }
}

TEST(HardwareVideoDecoder, RefusesWhatItCannotDecode) {
    HardwareVideoDecoder decoder;
    EXPECT_EQ(decoder.init(nullptr), HardwareVideoDecoder::kUnsupportedFormat);
    const MediaTypePtr rgb = MediaType::create(64, 48, MediaType::kKindRgb24);
    EXPECT_EQ(decoder.init(rgb.get()), HardwareVideoDecoder::kUnsupportedFormat);
    EXPECT_EQ(decoder.setInput(nullptr), HardwareVideoDecoder::kNoSample);
    const auto samples = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    EXPECT_EQ(decoder.setInput(samples[0].get()), HardwareVideoDecoder::kNoSession);
}

TEST(H264IppDecoderWrap, ReportsMissingInput) {
    ScopedLogCapture capture;
    FfmpegWrap decoder;
    AutoVideoSample picture;
    EXPECT_EQ(decoder.getName(), "H264IppDecoderWrap");
    EXPECT_EQ(decoder.getOutput(&picture), -1);
    EXPECT_EQ(decoder.decode(nullptr, &picture), -1);
    EXPECT_TRUE(logged(capture, "missing from"));
    const uint8_t audioBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const AutoVideoSample audio = VideoSample::createAudioSample(audioBytes, sizeof audioBytes);
    EXPECT_EQ(decoder.decode(audio.get(), &picture), -2);
    EXPECT_TRUE(logged(capture, "missing fromMT"));
}

// JPEG in the hardware slot, 4:2:0 and 4:2:2: half-size pictures like
// ffmpeg's own 2 x 2 average in the picture's chroma layout.
TEST(HardwareVideoDecoder, HalfSizeJpegPictures) {
    QV_REQUIRE_PROGRAMS("ffmpeg");
    for (const auto& [file, layout] :
         {std::pair{"testsrc_320x240_420.jpg", "yuv420p"}, std::pair{"testsrc_320x240_422.jpg", "yuv422p"}}) {
        SCOPED_TRACE(file);
        const std::string path = std::string(QV_TEST_DATA) + "/jpeg/" + file;
        const AutoVideoSample jpeg = jpegSample(readFile(path));
        ASSERT_TRUE(jpeg);
        const auto reference = ffmpegReference(path, "", "bgra", 160u * 120 * 4, 1,
                                               std::string("scale=160:120:flags=area,format=") + layout);
        ASSERT_EQ(reference.size(), 1u);
        const MediaTypePtr type = MediaType::createForSample(jpeg.get());
        HardwareWrap decoder;
        ASSERT_EQ(decoder.open(type.get()), 0);
        AutoVideoSample picture;
        ASSERT_EQ(decoder.decode(jpeg.get(), &picture), 0);
        EXPECT_EQ(picture->getWidth(), 160);
        EXPECT_EQ(picture->getHeight(), 120);
        EXPECT_GT(psnr(*picture, reference[0]), 35.0);
    }
}

// The pictures of the samples from a decoder with no settings, as bytes.
void decodeEach(const std::vector<AutoVideoSample>& samples, std::vector<Bytes>& pictures) {
    HardwareWrap decoder;
    ASSERT_EQ(decoder.open(samples[0]->getMediaType().get()), 0);
    for (const AutoVideoSample& sample : samples) {
        AutoVideoSample picture;
        ASSERT_EQ(decoder.decode(sample.get(), &picture), 0);
        pictures.emplace_back(picture->getData(), picture->getData() + picture->getSize());
    }
}

// A decoder told that only key frames come keeps no picture from one to the
// next: the same pictures as without the setting, while a P picture fed
// against the contract finds no reference. Set on the adapter before the
// inner decoder exists, it reaches the decoder opened later.
TEST(HardwareVideoDecoder, KeyFramesOnlyDecodesTheSamePicturesAndKeepsNone) {
    const auto keyFrames = h264Samples(readFile(codecFixture("keyframes_320x240.h264")));
    ASSERT_EQ(keyFrames.size(), 4u);
    std::vector<Bytes> plain;
    ASSERT_NO_FATAL_FAILURE(decodeEach(keyFrames, plain));
    HardwareWrap decoder;
    decoder.setKeyFramesOnly(true);
    ASSERT_EQ(decoder.open(keyFrames[0]->getMediaType().get()), 0);
    for (size_t round = 0; round < 2; ++round) {
        for (size_t i = 0; i < keyFrames.size(); ++i) {
            AutoVideoSample picture;
            ASSERT_EQ(decoder.decode(keyFrames[i].get(), &picture), 0) << round << " " << i;
            EXPECT_EQ(Bytes(picture->getData(), picture->getData() + picture->getSize()), plain[i])
                << round << " " << i;
        }
    }

    const auto stream = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    ASSERT_GE(stream.size(), 2u);
    ASSERT_TRUE(stream[0]->getIsKeyFrame());
    ASSERT_FALSE(stream[1]->getIsKeyFrame());
    for (const bool keyFramesOnly : {false, true}) {
        SCOPED_TRACE(keyFramesOnly);
        ScopedLogCapture capture;
        HardwareWrap mixed;
        mixed.setKeyFramesOnly(keyFramesOnly);
        ASSERT_EQ(mixed.open(stream[0]->getMediaType().get()), 0);
        AutoVideoSample first, second;
        ASSERT_EQ(mixed.decode(stream[0].get(), &first), 0);
        EXPECT_EQ(mixed.decode(stream[1].get(), &second) == 0, !keyFramesOnly);
    }
}

// Pictures shown at a fraction of their size are shrunk band by band as the
// decoder finishes their rows, to the same bytes as when shrunk whole once
// decoded: at whole fractions (1/2, 1/4, 1/5) and at one scaled the rest of
// the way from 1/5.
TEST(FfmpegEngine, ShrinksWhileDecodingAsWhenDecoded) {
    namespace detail = QVLib::Codecs::Video::detail;
    const auto samples = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    ASSERT_GE(samples.size(), 3u);
    const std::vector<uint8_t> config = detail::makeAvcC(*samples[0]->getMediaType()->getH264MediaType());
    for (const auto& [w, h] :
         {std::pair{320, 180}, std::pair{160, 90}, std::pair{128, 72}, std::pair{100, 56}}) {
        detail::FfmpegEngine inBands, whole;
        detail::PictureConverter inBandsConverter, wholeConverter;
        ASSERT_EQ(inBands.open(AV_CODEC_ID_H264, config.data(), config.size(), detail::Acceleration::Software,
                               nullptr),
                  0);
        ASSERT_EQ(whole.open(AV_CODEC_ID_H264, config.data(), config.size(), detail::Acceleration::Software,
                             nullptr),
                  0);
        inBands.shrinkWhileDecoding(&inBandsConverter, w, h);
        std::size_t pictures = 0;
        for (const AutoVideoSample& sample : samples) {
            ASSERT_EQ(inBands.send(sample->getData(), sample->getSize()), 0);
            ASSERT_EQ(whole.send(sample->getData(), sample->getSize()), 0);
            ASSERT_EQ(inBands.receive(), 0);
            ASSERT_EQ(whole.receive(), 0);
            AutoVideoSample a, b;
            ASSERT_EQ(detail::pictureToSample(inBandsConverter, inBands.picture(), VideoSample::kBgra32, w, h,
                                              0, &a),
                      0);
            ASSERT_EQ(
                detail::pictureToSample(wholeConverter, whole.picture(), VideoSample::kBgra32, w, h, 0, &b),
                0);
            ASSERT_EQ(a->getSize(), b->getSize());
            EXPECT_EQ(std::memcmp(a->getData(), b->getData(), a->getSize()), 0)
                << w << " x " << h << " #" << pictures;
            ++pictures;
        }
        EXPECT_EQ(inBandsConverter.picturesShrunkInBands, pictures) << w << " x " << h;
        EXPECT_EQ(wholeConverter.picturesShrunkInBands, 0u);
    }
}

// Each half-size pixel is the rounded mean of its 2 x 2 block, to the last
// bit, whatever the width (around the sixteen pixels done at a time), the
// row stride and the values (all 255 is where a sum would overflow a byte).
TEST(HalfSizePlanes, EachPixelIsItsBlocksRoundedMean) {
    uint32_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    for (const int width : {1, 2, 15, 16, 17, 32, 47, 480, 483}) {
        for (const int padding : {0, 5}) {
            SCOPED_TRACE(::testing::Message() << "width " << width << ", padding " << padding);
            const int height = 4;
            const int stride = 2 * width + padding;
            std::vector<uint8_t> source(static_cast<size_t>(stride) * 2 * height);
            for (uint8_t& v : source) v = next();
            std::fill(source.begin(), source.begin() + 2 * width, 255);
            std::fill(source.begin() + stride, source.begin() + stride + 2 * width, 255);
            std::vector<uint8_t> half(static_cast<size_t>(width) * height, 0);
            Codecs::Video::detail::halvePlane(source.data(), stride, half.data(), width, height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t* a = source.data() + static_cast<size_t>(2 * y) * stride + 2 * x;
                    const uint8_t* b = a + stride;
                    const int expected = (a[0] + a[1] + b[0] + b[1] + 2) >> 2;
                    ASSERT_EQ(half[static_cast<size_t>(y) * width + x], expected) << x << ", " << y;
                }
            EXPECT_EQ(half[0], 255);
        }
    }
}

// Decoders told that only key frames come take their pictures, half-size
// planes and converted pictures from one pool and give them back: eight of
// them decoding in turn hold nothing between samples and share the same
// three buffers, and the pictures are those of a decoder on buffers of its
// own, valid for as long as they are held. The pool keeps a bounded number
// of bytes idle and gives the oldest back to the system.
TEST(HardwareVideoDecoder, KeyFrameDecodersShareTheirBuffers) {
    using Codecs::Video::detail::SharedFramePool;
    const auto keyFrames = h264Samples(readFile(codecFixture("keyframes_320x240.h264")));
    ASSERT_EQ(keyFrames.size(), 4u);
    std::vector<Bytes> plain;
    ASSERT_NO_FATAL_FAILURE(decodeEach(keyFrames, plain));
    SharedFramePool& pool = SharedFramePool::instance();
    const SharedFramePool::Stats before = pool.stats();
    std::vector<std::unique_ptr<HardwareVideoDecoder>> decoders;
    for (int i = 0; i < 8; ++i) {
        decoders.push_back(std::make_unique<HardwareVideoDecoder>());
        decoders.back()->setKeyFramesOnly(true);
        ASSERT_EQ(decoders.back()->init(keyFrames[0]->getMediaType().get()), 0);
    }
    if (decoders[0]->usesHardware()) GTEST_SKIP() << "pictures on the render device, not in the pool";
    std::vector<AutoVideoSample> kept;
    for (size_t round = 0; round < keyFrames.size(); ++round) {
        for (auto& decoder : decoders) {
            ASSERT_EQ(decoder->setInput(keyFrames[round].get()), 0);
            AutoVideoSample picture;
            ASSERT_EQ(decoder->getOutput(&picture), 0);
            // The picture alone is out: the decoded frame and the half-size
            // planes are back.
            EXPECT_EQ(pool.stats().inUse, before.inUse + kept.size() + 1);
            if (round == 0) kept.push_back(picture);
            picture.release();
            EXPECT_EQ(pool.stats().inUse, before.inUse + kept.size());
        }
    }
    // The first round's pictures, held all along, were never reused.
    for (const AutoVideoSample& picture : kept)
        EXPECT_EQ(Bytes(picture->getData(), picture->getData() + picture->getSize()), plain[0]);
    kept.clear();
    EXPECT_EQ(pool.stats().inUse, before.inUse);
    // At most what was out at once was ever mapped: the frame, the planes and
    // the picture of a decode beside the eight pictures kept (fewer where
    // earlier buffers were still idle), against 96 without reuse.
    EXPECT_LE(pool.stats().mapped, before.mapped + 11);
    EXPECT_GE(pool.stats().idle, 11u);

    // The pictures of the other rounds match as well.
    for (size_t round = 1; round < keyFrames.size(); ++round) {
        ASSERT_EQ(decoders[round]->setInput(keyFrames[round].get()), 0);
        AutoVideoSample picture;
        ASSERT_EQ(decoders[round]->getOutput(&picture), 0);
        EXPECT_EQ(Bytes(picture->getData(), picture->getData() + picture->getSize()), plain[round]);
    }

    // More bytes out at once than the pool keeps: the oldest go back to the
    // system as they come back.
    constexpr size_t kMebibyte = size_t{1} << 20;
    std::vector<AVBufferRef*> held;
    for (size_t i = 0; i < 2 * SharedFramePool::kMaxIdleBytes / kMebibyte; ++i)
        held.push_back(pool.get(kMebibyte));
    EXPECT_EQ(pool.stats().inUse, before.inUse + held.size());
    for (AVBufferRef* buffer : held) {
        ASSERT_NE(buffer, nullptr);
        EXPECT_GE(buffer->size, static_cast<int>(kMebibyte));
        av_buffer_unref(&buffer);
    }
    EXPECT_EQ(pool.stats().inUse, before.inUse);
    EXPECT_LE(pool.stats().idleBytes, SharedFramePool::kMaxIdleBytes);
    EXPECT_GT(pool.stats().idleBytes, SharedFramePool::kMaxIdleBytes - kMebibyte);
}

// Key-frame decoders on the shared pool decode at most slotCount() at once,
// however many threads feed them: a decode waits for a slot and goes on as
// soon as one is given back.
TEST(HardwareVideoDecoder, KeyFrameDecodesTakeTurnsForTheSlots) {
    using Codecs::Video::detail::SharedFramePool;
    const auto keyFrames = h264Samples(readFile(codecFixture("keyframes_320x240.h264")));
    ASSERT_EQ(keyFrames.size(), 4u);
    SharedFramePool& pool = SharedFramePool::instance();
    const size_t slots = SharedFramePool::slotCount();
    ASSERT_GE(slots, 2u);

    std::atomic<size_t> inside{0};
    std::atomic<size_t> most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                SharedFramePool::Slot slot;
                const size_t now = ++inside;
                size_t seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                --inside;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(most.load(), slots);
    EXPECT_EQ(pool.busySlots(), 0u);

    // Every slot held here: a decoder's next picture waits for one.
    HardwareVideoDecoder decoder;
    decoder.setKeyFramesOnly(true);
    ASSERT_EQ(decoder.init(keyFrames[0]->getMediaType().get()), 0);
    std::vector<std::unique_ptr<SharedFramePool::Slot>> held;
    for (size_t i = 0; i < slots; ++i) held.push_back(std::make_unique<SharedFramePool::Slot>());
    std::atomic<bool> decoded{false};
    std::thread feeder([&] {
        EXPECT_EQ(decoder.setInput(keyFrames[0].get()), 0);
        decoded = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(decoded.load());
    held.pop_back();
    feeder.join();
    EXPECT_TRUE(decoded.load());
    AutoVideoSample picture;
    EXPECT_EQ(decoder.getOutput(&picture), 0);
    held.clear();
    EXPECT_EQ(pool.busySlots(), 0u);
}
