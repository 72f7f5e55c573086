#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "media/Codecs/CodecTestUtil.h"
#include "media/Codecs/SampleFishEyeDewaprer.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "support/LogCapture.h"

using QVLib::AutoVideoSample;
using QVLib::FishEyeParams;
using QVLib::SampleFishEyeDewaprer;
using QVLib::VideoSample;
using QVLib::Codecs::Video::VideoCodecFactory;

namespace {

// A gray picture whose every pixel tells its place: value = (x + 3y) mod 256
// is unique within any 3 x 3 neighbourhood.
AutoVideoSample coordinates(int w, int h) {
    AutoVideoSample s = VideoSample::createGraySample(w, h, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s->getData()[y * w + x] = static_cast<uint8_t>(x + 3 * y);
    return s;
}

// Whether output pixel (x, y) came from the source pixel (sx, sy) or one of
// its neighbours (the table truncates products of sines and cosines).
bool cameFrom(const VideoSample& out, int x, int y, int sx, int sy) {
    const uint8_t v = out.getData()[y * out.getWidth() + x];
    for (int ny = sy - 1; ny <= sy + 1; ++ny)
        for (int nx = sx - 1; nx <= sx + 1; ++nx)
            if (v == static_cast<uint8_t>(nx + 3 * ny)) return true;
    return false;
}

TEST(FishEyeDewarper, ZoomsAndTurnsAroundTheCentre) {
    const AutoVideoSample in = coordinates(640, 480);
    in->setTime(1000.0);
    {
        SampleFishEyeDewaprer zoom({0.5f, 0.0f, 0.0f});
        const AutoVideoSample out = zoom.dewarp(in);
        ASSERT_TRUE(out);
        ASSERT_NE(out.get(), in.get());
        EXPECT_EQ(out->getType(), VideoSample::kGray);
        EXPECT_EQ(out->getWidth(), 640);
        EXPECT_EQ(out->getHeight(), 480);
        EXPECT_EQ(out->getTime(), -1.0);  // no time
        // The centre 320 x 240 area, twice as large: (x, y) shows
        // (160 + x / 2, 120 + y / 2).
        for (int y = 0; y < 480; y += 7)
            for (int x = 0; x < 640; x += 5)
                ASSERT_TRUE(cameFrom(*out, x, y, 160 + x / 2, 120 + y / 2)) << x << "," << y;
    }
    {
        SampleFishEyeDewaprer turn({1.0f, 180.0f, 0.0f});
        const AutoVideoSample out = turn.dewarp(in);
        ASSERT_TRUE(out);
        // Turned about the centre: (x, y) shows (640 - x, 480 - y); the first
        // row and column have no source and stay black.
        for (int y = 1; y < 480; y += 7)
            for (int x = 1; x < 640; x += 5)
                ASSERT_TRUE(cameFrom(*out, x, y, 640 - x, 480 - y)) << x << "," << y;
    }
}

TEST(FishEyeDewarper, ReturnsWhatItCannotDewarpUnchanged) {
    QVLib::Testing::ScopedLogCapture log;
    const AutoVideoSample gray = coordinates(64, 48);
    SampleFishEyeDewaprer identity({1.0f, 0.0f, 0.0f});
    EXPECT_EQ(identity.dewarp(gray).get(), gray.get());

    SampleFishEyeDewaprer zoom({0.5f, 10.0f, 0.2f});
    const AutoVideoSample argb = VideoSample::createRgb32SampleType4(64, 48, nullptr);
    EXPECT_EQ(zoom.dewarp(argb).get(), argb.get());
    EXPECT_TRUE(log.logged("unsupported sample format"));

    EXPECT_FALSE(zoom.dewarp(AutoVideoSample()));
    EXPECT_TRUE(log.logged("zero sample"));

    // A picture whose bytes fall short of its size is not read past them.
    std::vector<uint8_t> few(100, 7);
    const AutoVideoSample shortBgra =
        VideoSample::create(few.data(), few.size(), VideoSample::kBgra32, nullptr, 64, 48);
    ASSERT_TRUE(shortBgra);
    EXPECT_EQ(zoom.dewarp(shortBgra).get(), shortBgra.get());
    EXPECT_TRUE(log.logged("picture smaller than its size"));
}

TEST(FishEyeDewarper, DecodesJpegWhenADecoderIsThere) {
    QVLib::Testing::ScopedLogCapture log;
    const AutoVideoSample jpeg = QVLib::Testing::jpegSample(
        QVLib::Testing::readFile(std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg"));
    ASSERT_TRUE(jpeg);
    SampleFishEyeDewaprer zoom({0.5f, 0.0f, 0.0f});
    const bool turbo = VideoCodecFactory::isTurboJpegDecoderEnabled();
    VideoCodecFactory::setTurboJpegDecoderEnabled(true);
    const AutoVideoSample out = zoom.dewarp(jpeg);
    VideoCodecFactory::setTurboJpegDecoderEnabled(turbo);
    ASSERT_TRUE(out);
    EXPECT_NE(out->getType(), VideoSample::kJpeg);
    EXPECT_EQ(out->getWidth(), 320);
    EXPECT_EQ(out->getHeight(), 240);

    // Garbage that only starts like a JPEG fails in the decoder.
    std::vector<uint8_t> broken(jpeg->getData(), jpeg->getData() + 200);
    const AutoVideoSample bad =
        VideoSample::create(broken.data(), broken.size(), VideoSample::kJpeg, nullptr, 320, 240);
    VideoCodecFactory::setTurboJpegDecoderEnabled(true);
    const AutoVideoSample kept = zoom.dewarp(bad);
    VideoCodecFactory::setTurboJpegDecoderEnabled(turbo);
    EXPECT_EQ(kept.get(), bad.get());
    EXPECT_TRUE(log.logged("decoder failed"));
}

// Every parameter corner over odd, tiny and lopsided sizes of every raw
// type: under AddressSanitizer any read outside the source fails here.
TEST(FishEyeDewarper, NeverReadsOutsideThePicture) {
    const float scales[] = {0.05f, 0.13f, 0.5f, 0.99f, 1.0f};
    const float rotations[] = {0.0f, 45.0f, 180.0f, -370.0f, 1e6f};
    const float offsets[] = {0.0f, 0.3f, 1.0f};
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1}, {2, 3}, {3, 2}, {7, 1}, {1, 9}, {33, 17}, {64, 48}};
    const int types[] = {VideoSample::kGray, VideoSample::kRgb24, VideoSample::kBgra32};
    for (const float scale : scales)
        for (const float rotation : rotations)
            for (const float offset : offsets) {
                SampleFishEyeDewaprer dewarper({scale, rotation, offset});
                for (const Size& size : sizes)
                    for (const int type : types) {
                        const int b = type == VideoSample::kGray ? 1 : type == VideoSample::kRgb24 ? 3 : 4;
                        const size_t bytes = static_cast<size_t>(size.w) * size.h * b;
                        // Exactly the bytes the size needs, in a buffer of
                        // its own, so a read past them is caught.
                        std::vector<uint8_t> pixels(bytes, 0x55);
                        const AutoVideoSample in =
                            VideoSample::create(pixels.data(), bytes, type, nullptr, size.w, size.h);
                        ASSERT_TRUE(in);
                        const AutoVideoSample out = dewarper.dewarp(in);
                        ASSERT_TRUE(out);
                        ASSERT_EQ(out->getSize(), bytes);
                        for (size_t i = 0; i < bytes; ++i)
                            ASSERT_TRUE(out->getData()[i] == 0 || out->getData()[i] == 0x55);
                    }
            }
}

}  // namespace
