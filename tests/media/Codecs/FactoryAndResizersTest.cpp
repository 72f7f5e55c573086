#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "QVLib/Bitstream/Jpeg.h"
#include "media/Codecs/CodecTestUtil.h"
#include "media/Codecs/LibjpegTurbo.h"
#include "media/Codecs/Resizers.h"
#include "media/Codecs/VideoCodecFactory.h"

using namespace QVLib;
using namespace QVLib::Testing;
using QVLib::Codecs::Video::VideoCodecFactory;

namespace {

// Sets the five flags for one test and puts the defaults back after it.
class FactoryFlags : public ::testing::Test {
  protected:
    void TearDown() override { set(true, true, false, true, true); }
    static void set(bool hwH264, bool hwJpeg, bool turbo, bool ffJpeg, bool ffH264) {
        VideoCodecFactory::setAppleH264DecoderEnabled(hwH264);
        VideoCodecFactory::setAppleJpegDecoderEnabled(hwJpeg);
        VideoCodecFactory::setTurboJpegDecoderEnabled(turbo);
        VideoCodecFactory::setFfmpegJpegDecoderEnabled(ffJpeg);
        VideoCodecFactory::setFfmpegH264DecoderEnabled(ffH264);
    }
};

std::string nameOf(const std::shared_ptr<Codecs::Video::IDecoder>& decoder) {
    return decoder ? decoder->getName() : "none";
}

AutoVideoSample filled(int type, int width, int height, std::initializer_list<uint8_t> pixel) {
    AutoVideoSample s = type == 2   ? VideoSample::createRgb24Sample(width, height, nullptr)
                        : type == 3 ? VideoSample::createRgb32Sample(width, height, nullptr)
                        : type == 4 ? VideoSample::createRgb32SampleType4(width, height, nullptr)
                                    : VideoSample::createGraySample(width, height, nullptr);
    const size_t n = pixel.size();
    for (uint64_t i = 0; i < s->getSize(); ++i) s->getData()[i] = pixel.begin()[i % n];
    return s;
}

}  // namespace

TEST_F(FactoryFlags, ChoosesByMediaTypeAndFlags) {
    const auto h264 = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    const AutoVideoSample jpeg = jpegSample(readFile(codecFixture("testsrc_640x480.jpg")));
    ASSERT_FALSE(h264.empty());
    ASSERT_TRUE(jpeg);
    const MediaType* h264Type = h264[0]->getMediaType().get();
    const MediaTypePtr jpegType = MediaType::createForSample(jpeg.get());
    const MediaTypePtr rgbType = MediaType::create(64, 48, MediaType::kKindRgb24);
    struct Case {
        bool flags[5];  // hardware H.264, hardware JPEG, libjpeg-turbo, FFmpeg JPEG, FFmpeg H.264
        const char* forH264;
        const char* forJpeg;
        const char* forNoType;
    };
    for (const Case& c : {
             Case{{true, true, false, true, true}, "HardwareVideoDecoder", "HardwareVideoDecoder", "none"},
             Case{{false, false, true, true, true},
                  "FfmpegH264Decoder",
                  "LibjpegTurboDecoder",
                  "LibjpegTurboDecoder"},
             Case{{false, false, false, true, false}, "none", "FfmpegJPEGDecoder", "FfmpegJPEGDecoder"},
             Case{{false, false, false, false, false}, "none", "none", "none"},
         }) {
        set(c.flags[0], c.flags[1], c.flags[2], c.flags[3], c.flags[4]);
        EXPECT_EQ(nameOf(VideoCodecFactory::createDecoder(h264Type)), c.forH264);
        EXPECT_EQ(nameOf(VideoCodecFactory::createDecoder(jpegType.get())), c.forJpeg);
        EXPECT_EQ(nameOf(VideoCodecFactory::createDecoder(static_cast<const MediaType*>(nullptr))),
                  c.forNoType);
        EXPECT_EQ(nameOf(VideoCodecFactory::createDecoder(jpeg.get())), c.forJpeg);
        EXPECT_EQ(nameOf(VideoCodecFactory::createDecoder(rgbType.get())), "none");
    }
    EXPECT_TRUE(VideoCodecFactory::createJpegEncoder(0));
    EXPECT_FALSE(VideoCodecFactory::createJpegEncoder(1));
}

// Each decoder the factory makes actually decodes its stream.
TEST_F(FactoryFlags, DecodersItMakesDecode) {
    const auto h264 = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    const AutoVideoSample jpeg = jpegSample(readFile(codecFixture("testsrc_640x480.jpg")));
    for (const bool hardware : {true, false}) {
        set(hardware, hardware, false, true, true);
        AutoVideoSample picture;
        ASSERT_EQ(VideoCodecFactory::createDecoder(h264[0].get())->decode(h264[0].get(), &picture), 0);
        EXPECT_EQ(picture->getWidth(), hardware ? 320 : 640);
        picture.release();
        ASSERT_EQ(VideoCodecFactory::createDecoder(jpeg.get())->decode(jpeg.get(), &picture), 0);
        EXPECT_EQ(picture->getWidth(), hardware ? 320 : 640);
    }
    AutoVideoSample once;
    EXPECT_EQ(VideoCodecFactory::decodeOnce(h264[0].get(), &once), 0);
    EXPECT_EQ(once->getWidth(), 320);
    EXPECT_EQ(VideoCodecFactory::decodeOnce(nullptr, &once), -10);
}

// Display decoders give the stream's own size, or the size asked for: each
// scaled pixel is close to the mean of the full picture's pixels it covers.
TEST_F(FactoryFlags, DisplayDecoderScalesToTheSizeAskedFor) {
    const auto h264 = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    const auto decoder = VideoCodecFactory::createDisplayDecoder(h264[0]->getMediaType().get());
    ASSERT_TRUE(decoder);
    // On the render device where the machine has one, in software otherwise.
    EXPECT_EQ(decoder->getName(), "FfmpegH264DisplayDecoder");
    decoder->setOutputType(VideoSample::kBgra32);
    AutoVideoSample full;
    ASSERT_EQ(decoder->decode(h264[0].get(), &full), 0);
    ASSERT_EQ(full->getWidth(), 640);
    // A quarter (halved, then scaled), a half (halved only), an odd size.
    for (const auto& [w, h] : {std::pair{160, 90}, std::pair{320, 180}, std::pair{213, 120}}) {
        decoder->setOutputSize(w, h);
        AutoVideoSample scaled;
        ASSERT_EQ(decoder->decode(h264[0].get(), &scaled), 0);
        ASSERT_EQ(scaled->getWidth(), w);
        ASSERT_EQ(scaled->getHeight(), h);
        const int bx = 640 / w;
        const int by = 360 / h;
        double error = 0;
        int n = 0;
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x)
                for (int c = 0; c < 3; ++c) {
                    double mean = 0;
                    const int x0 = x * 640 / w;
                    const int y0 = y * 360 / h;
                    for (int j = 0; j < by; ++j)
                        for (int i = 0; i < bx; ++i)
                            mean += full->getData()[((y0 + j) * 640 + x0 + i) * 4 + c];
                    mean /= bx * by;
                    error += std::abs(mean - scaled->getData()[(y * w + x) * 4 + c]);
                    ++n;
                }
        EXPECT_LT(error / n, 8.0) << w << " x " << h;
    }
    decoder->setOutputSize(0, 0);
    AutoVideoSample again;
    ASSERT_EQ(decoder->decode(h264[1].get(), &again), 0);
    EXPECT_EQ(again->getWidth(), 640);
}

// A picture shown at a whole fraction of its size (1/2, 1/4, 1/5 here) is
// the average of each block of the full picture: each pixel of its own
// block, no more (a scaler that spreads over the neighbouring blocks blurs
// the pattern's sharp edges).
TEST_F(FactoryFlags, DisplayDecoderAveragesWholeBlocks) {
    const auto h264 = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    const auto decoder = VideoCodecFactory::createDisplayDecoder(h264[0]->getMediaType().get());
    ASSERT_TRUE(decoder);
    decoder->setOutputType(VideoSample::kBgra32);
    AutoVideoSample full;
    ASSERT_EQ(decoder->decode(h264[0].get(), &full), 0);
    ASSERT_EQ(full->getWidth(), 640);
    for (const int k : {2, 4, 5}) {
        const int w = 640 / k;
        const int h = 360 / k;
        decoder->setOutputSize(w, h);
        AutoVideoSample scaled;
        ASSERT_EQ(decoder->decode(h264[0].get(), &scaled), 0);
        ASSERT_EQ(scaled->getWidth(), w);
        ASSERT_EQ(scaled->getHeight(), h);
        // Converting the average of a block's YUV samples differs from the
        // average of its converted pixels by rounding, where colours clip and
        // where the full picture's chroma is interpolated: a few levels, more
        // than 6 for a few pixels along the pattern's edges.
        int far = 0;
        double error = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    double mean = 0;
                    for (int j = 0; j < k; ++j)
                        for (int i = 0; i < k; ++i)
                            mean += full->getData()[((y * k + j) * 640 + x * k + i) * 4 + c];
                    mean /= k * k;
                    const double d = std::abs(mean - scaled->getData()[(y * w + x) * 4 + c]);
                    error += d;
                    far += d > 6;
                }
        // Halving, then scaling the rest of the way, gave 4.8 and 15 % at
        // 1/4; here the full picture's chroma, upsampled, accounts for most.
        EXPECT_LT(error / (w * h * 3), 4.0) << k;
        EXPECT_LT(far, w * h * 3 * 8 / 100) << k;
    }
}

// Gray = 0.299 R + 0.587 G + 0.114 B, with red, green and blue read from
// where each sample type keeps them.
TEST(SampleToGrayConverter, HonoursEachByteOrder) {
    struct Case {
        int type;
        std::initializer_list<uint8_t> pixel;
        int gray;
    };
    for (const Case& c : {
             Case{2, {255, 0, 0}, 76},
             Case{2, {0, 0, 255}, 29},
             Case{2, {0, 255, 0}, 150},
             Case{3, {255, 0, 0, 255}, 29},  // B, G, R, A: pure blue
             Case{3, {0, 0, 255, 0}, 76},    // pure red, alpha ignored
             Case{4, {255, 0, 0, 0}, 0},     // A, R, G, B: alpha alone is black
             Case{4, {0, 255, 0, 0}, 76},
             Case{4, {0, 0, 0, 255}, 29},
             Case{4, {7, 255, 255, 255}, 255},
         }) {
        SCOPED_TRACE(c.type);
        const AutoVideoSample picture = filled(c.type, 8, 2, c.pixel);
        AutoVideoSample buffer, gray;
        ASSERT_EQ(SampleToGrayConverter::convert(buffer, picture.get(), &gray), 0);
        EXPECT_EQ(gray->getType(), VideoSample::kGray);
        EXPECT_EQ(gray->getData()[0], c.gray);
        EXPECT_EQ(gray->getData()[8 + 7], c.gray);
    }
}

// Every pixel of every byte order against the formula itself, at widths
// around the sixteen pixels the converter takes at a time and with rows that
// start anywhere in memory: the fast path and the rest of a row agree with it
// to the last bit.
TEST(SampleToGrayConverter, EveryPixelMatchesTheWeightedSum) {
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    struct Layout {
        int type;
        int channels;
        int r, g, b;
    };
    for (const Layout l : {Layout{2, 3, 0, 1, 2}, Layout{3, 4, 2, 1, 0}, Layout{4, 4, 1, 2, 3}}) {
        for (const int width : {1, 15, 16, 17, 31, 33, 64, 97}) {
            SCOPED_TRACE(::testing::Message() << "type " << l.type << ", width " << width);
            const int height = 3;
            AutoVideoSample picture = filled(l.type, width, height, {0});
            for (uint64_t i = 0; i < picture->getSize(); ++i) picture->getData()[i] = next();
            // The extremes, where a lane that overflowed or saturated shows.
            std::memset(picture->getData(), 255, static_cast<size_t>(l.channels) * std::min(width, 5));
            AutoVideoSample buffer, gray;
            ASSERT_EQ(SampleToGrayConverter::convert(buffer, picture.get(), &gray), 0);
            const int stride = SampleToGrayConverter::grayStride(width);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t* p = picture->getData() + (static_cast<size_t>(y) * width + x) * l.channels;
                    const unsigned expected =
                        (19595u * p[l.r] + 38470u * p[l.g] + 7471u * p[l.b] + 32768u) >> 16;
                    ASSERT_EQ(gray->getData()[y * stride + x], expected) << x << ", " << y;
                }
        }
    }
}

TEST(SampleToGrayConverter, PadsRowsAndReusesItsBuffer) {
    const AutoVideoSample picture = filled(2, 241, 10, {10, 20, 30});
    picture->setTime(5);
    AutoVideoSample buffer, gray;
    ASSERT_EQ(SampleToGrayConverter::convert(buffer, picture.get(), &gray), 0);
    EXPECT_EQ(gray->getWidth(), 241);
    EXPECT_EQ(gray->getSize(), 244u * 10);
    EXPECT_EQ(gray->getTime(), 5);
    EXPECT_EQ(gray->getData()[244 * 9 + 240], 18);  // last pixel of the last row
    const VideoSample* first = buffer.get();
    ASSERT_EQ(SampleToGrayConverter::convert(buffer, picture.get(), &gray), 0);
    EXPECT_EQ(buffer.get(), first);
    const AutoVideoSample jpeg = jpegSample(readFile(codecFixture("testsrc_640x480.jpg")));
    EXPECT_EQ(SampleToGrayConverter::convert(buffer, jpeg.get(), &gray),
              SampleToGrayConverter::kUnsupportedFormat);
    EXPECT_EQ(SampleToGrayConverter::convert(buffer, nullptr, &gray), SampleToGrayConverter::kZeroPointer);
}

TEST(Resizers, ScaleCopyAndRefuse) {
    // A left-to-right ramp keeps its shape when scaled by 4.
    AutoVideoSample gray = VideoSample::create(nullptr, 964u * 720, VideoSample::kGray, nullptr, 961, 720);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 964; ++x) gray->getData()[y * 964 + x] = static_cast<uint8_t>(x * 255 / 960);
    GrayResizer grayResizer(240, 180);
    ASSERT_EQ(grayResizer.resize(gray.get()), 0);
    const AutoVideoSample small = grayResizer.getOutput();
    EXPECT_EQ(small->getSize(), 240u * 180);
    EXPECT_NEAR(small->getData()[0], 0, 3);
    EXPECT_NEAR(small->getData()[120], 128, 4);
    EXPECT_NEAR(small->getData()[179 * 240 + 239], 254, 3);
    // Already the target size: a copy.
    ASSERT_EQ(grayResizer.resize(small.get()), 0);
    EXPECT_EQ(0, std::memcmp(grayResizer.getOutput()->getData(), small->getData(), small->getSize()));
    EXPECT_NE(grayResizer.getOutput().get(), small.get());

    for (const int type : {3, 4}) {
        ARGB32Resizer resizer(320, 240);
        ASSERT_EQ(resizer.resize(filled(type, 640, 480, {1, 2, 3, 4}).get()), 0);
        EXPECT_EQ(resizer.getOutput()->getType(), type);
        const uint8_t* p = resizer.getOutput()->getData() + 4 * (320 * 100 + 100);
        EXPECT_EQ(Bytes(p, p + 4), (Bytes{1, 2, 3, 4}));
    }
    RGB24Resizer rgb(100, 50);
    ASSERT_EQ(rgb.resize(filled(2, 1280, 720, {9, 8, 7}).get()), 0);
    EXPECT_EQ(rgb.getOutput()->getSize(), 100u * 50 * 3);
    EXPECT_EQ(rgb.getOutput()->getData()[3 * 1234 + 2], 7);

    EXPECT_EQ(rgb.resize(nullptr), kResizeZeroSample);
    EXPECT_EQ(rgb.resize(filled(3, 8, 8, {0}).get()), kResizeInvalidSample);
    EXPECT_EQ(grayResizer.resize(filled(2, 8, 8, {0}).get()), kResizeInvalidSample);
    ARGB32Resizer argb(10, 10);
    EXPECT_EQ(argb.resize(filled(2, 8, 8, {0}).get()), kResizeInvalidSample);
}

// JPEG thumbnails: JPEG sources at the closest reduction of 1/1 to 1/8,
// pixel sources resized, tall pictures at half the quality; the same sizes
// whichever decoders the flags enable, first with the flags as the recorder
// service runs (it never sets them: the defaults, with JPEG in the half-size
// hardware slot).
TEST_F(FactoryFlags, ResizeToJpegSizes) {
    const struct {
        const char* name;
        bool flags[5];  // hardware H.264, hardware JPEG, libjpeg-turbo, FFmpeg JPEG, FFmpeg H.264
    } flagSets[] = {
        {"the service's flags", {true, true, false, true, true}},
        {"libjpeg-turbo", {true, true, true, true, true}},
        {"FFmpeg JPEG only", {false, false, false, true, false}},
        {"no JPEG decoder", {true, false, false, false, true}},
    };
    const AutoVideoSample big = jpegSample(readFile(codecFixture("testsrc_1920x1080.jpg")));
    const AutoVideoSample vga = jpegSample(readFile(codecFixture("testsrc_640x480.jpg")));
    const AutoVideoSample rgb720 = filled(2, 1280, 720, {200, 100, 50});
    const AutoVideoSample bgra = filled(3, 1280, 720, {200, 100, 50, 0});
    const AutoVideoSample gray = filled(7, 640, 480, {90});
    struct Case {
        const char* name;
        const VideoSample* sample;
        int width, height;
        int outWidth, outHeight;
    };
    for (const Case& c : {
             Case{"1080p to 240x180", big.get(), 240, 180, 240, 135},
             Case{"1080p to 640x480", big.get(), 640, 480, 480, 270},
             Case{"VGA to 240x180", vga.get(), 240, 180, 160, 120},
             Case{"RGB to 240x180", rgb720.get(), 240, 180, 240, 180},
             Case{"RGB to 640x480", rgb720.get(), 640, 480, 640, 480},
             Case{"BGRA to 320x240", bgra.get(), 320, 240, 320, 240},
             Case{"1080p at full size", big.get(), 1920, 1080, 1920, 1080},
             Case{"VGA to 160x120", vga.get(), 160, 120, 160, 120},
             Case{"gray", gray.get(), 240, 180, 640, 480},
         }) {
        for (const auto& flagSet : flagSets) {
            SCOPED_TRACE(std::string(c.name) + ", " + flagSet.name);
            const bool* f = flagSet.flags;
            set(f[0], f[1], f[2], f[3], f[4]);
            const_cast<VideoSample*>(c.sample)->setTime(3);
            AutoVideoSample out;
            ASSERT_EQ(OtherSampleResizer::resizeToJpeg(c.sample, &out, c.width, c.height, 0.8), 0);
            EXPECT_EQ(out->getType(), VideoSample::kJpeg);
            EXPECT_EQ(out->getWidth(), c.outWidth);
            EXPECT_EQ(out->getHeight(), c.outHeight);
            // The picture itself, not only its header, has that size.
            AutoVideoSample pixels;
            ASSERT_EQ(Codecs::Video::LibjpegTurboDecoder().decode(out.get(), &pixels), 0);
            EXPECT_EQ(pixels->getWidth(), c.outWidth);
            EXPECT_EQ(pixels->getHeight(), c.outHeight);
            EXPECT_EQ(out->getTime(), 3);
        }
    }
    // Half the quality above 320 lines: the tables of factor 40, not 80.
    for (const auto& [height, factor] : {std::pair{480, 40}, std::pair{320, 80}}) {
        AutoVideoSample thumbnail;
        ASSERT_EQ(OtherSampleResizer::resizeToJpeg(rgb720.get(), &thumbnail, 640, height, 0.8), 0);
        uint8_t tables[128];
        Codecs::Video::Jpeg::makeQuantTables(tables, factor);
        EXPECT_EQ(firstQuantTable(*thumbnail), Bytes(tables, tables + 64)) << height;
    }

    AutoVideoSample out;
    EXPECT_EQ(OtherSampleResizer::resizeToJpeg(nullptr, &out, 240, 180, 0.8),
              OtherSampleResizer::kUnsupported);
    const uint8_t audio[8] = {};
    const AutoVideoSample notPicture = VideoSample::createAudioSample(audio, sizeof audio);
    EXPECT_EQ(OtherSampleResizer::resizeToJpeg(notPicture.get(), &out, 240, 180, 0.8),
              OtherSampleResizer::kUnsupported);
}
