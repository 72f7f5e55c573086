#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "QVLib/Util/LogCapture.h"
#include "QVLib/Bitstream/Jpeg.h"
#include "media/Codecs/CodecTestUtil.h"
#include "media/Codecs/FfmpegJPEGDecoder.h"
#include "media/Codecs/H264IppDecoderWrap.h"
#include "media/Codecs/JpegDecoder.h"
#include "media/Codecs/LibjpegTurbo.h"

using namespace QVLib;
using namespace QVLib::Testing;
using QVLib::Codecs::Video::H264IppDecoderWrap;
using QVLib::Codecs::Video::LibjpegTurboDecoder;
using QVLib::Codecs::Video::LibjpegTurboEncoder;

namespace {

// libjpeg-turbo's fast integer IDCT and plain upsampling against FFmpeg's
// accurate ones: still far above this; a wrong layout or scale is far below.
constexpr double kSameJpegDecode = 30.0;

AutoVideoSample destination(int type, int width, int height) {
    switch (type) {
        case VideoSample::kRgb24:
            return VideoSample::createRgb24Sample(width, height, nullptr);
        case VideoSample::kBgra32:
            return VideoSample::createRgb32Sample(width, height, nullptr);
        case VideoSample::kArgb32:
            return VideoSample::createRgb32SampleType4(width, height, nullptr);
        case VideoSample::kGray:
            return VideoSample::createGraySample(width, height, nullptr);
        default:
            return VideoSample::create(nullptr, 16, type, nullptr, width, height);
    }
}

}  // namespace

// Full and scaled decoding in every layout against ffmpeg's decode, scaled
// with the same reduction.
TEST(LibjpegTurboDecoder, MatchesFfmpegAtEveryScaleAndLayout) {
    QV_REQUIRE_PROGRAMS("ffmpeg");
    const std::string path = codecFixture("testsrc_1920x1080.jpg");
    const AutoVideoSample jpeg = jpegSample(readFile(path));
    ASSERT_TRUE(jpeg);
    jpeg->setTime(42);
    struct Case {
        int type;
        const char* pixFmt;
        int bytesPerPixel;
        int width, height;
    };
    for (const Case c :
         {Case{2, "rgb24", 3, 1920, 1080}, Case{3, "bgra", 4, 960, 540}, Case{4, "argb", 4, 480, 270},
          Case{7, "gray", 1, 240, 135}, Case{2, "rgb24", 3, 240, 135}}) {
        SCOPED_TRACE(std::string(c.pixFmt) + " " + std::to_string(c.width));
        const auto reference = ffmpegReference(
            path, "", c.pixFmt, static_cast<size_t>(c.width) * c.height * c.bytesPerPixel, 1,
            "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) + ":flags=area");
        ASSERT_EQ(reference.size(), 1u);
        AutoVideoSample picture = destination(c.type, c.width, c.height);
        LibjpegTurboDecoder decoder;
        ASSERT_EQ(decoder.decode(jpeg.get(), &picture), 0);
        EXPECT_EQ(picture->getTime(), 42);
        EXPECT_GT(psnr(*picture, reference[0]), kSameJpegDecode);
    }
    // No destination: a full-size RGB picture.
    AutoVideoSample picture;
    ASSERT_EQ(LibjpegTurboDecoder().decode(jpeg.get(), &picture), 0);
    EXPECT_EQ(picture->getType(), VideoSample::kRgb24);
    EXPECT_EQ(picture->getWidth(), 1920);
}

TEST(LibjpegTurboDecoder, DestinationsThatDoNotFit) {
    const AutoVideoSample jpeg = jpegSample(readFile(codecFixture("testsrc_640x480.jpg")));
    ASSERT_TRUE(jpeg);
    struct Case {
        int type, width, height, code;
        const char* message;
        const char* comment;
    };
    for (const Case c : {
             Case{7, 320, 240, 0, nullptr, nullptr},
             Case{7, 300, 240, LibjpegTurboDecoder::kWrongWidth, "invalid width", "3000320"},
             Case{2, 320, 200, LibjpegTurboDecoder::kWrongHeight, "invalid height", nullptr},
             // Larger than the picture: scale 1/1, never a division by zero.
             Case{2, 1280, 960, LibjpegTurboDecoder::kWrongWidth, "invalid width", "12800640"},
             Case{1, 320, 240, LibjpegTurboDecoder::kUnexpectedType, "unexpected sample type", nullptr},
             Case{5, 640, 480, LibjpegTurboDecoder::kUnexpectedType, "unexpected sample type", nullptr},
         }) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        ScopedLogCapture capture;
        AutoVideoSample picture = destination(c.type, c.width, c.height);
        ASSERT_TRUE(picture);
        EXPECT_EQ(LibjpegTurboDecoder().decode(jpeg.get(), &picture), c.code);
        if (c.message != nullptr) {
            ASSERT_FALSE(capture.calls().empty());
            EXPECT_EQ(capture.calls().back().message, c.message);
            if (c.comment != nullptr) {
                EXPECT_EQ(capture.calls().back().comment, c.comment);
            }
        }
    }
    // A destination whose byte size does not match its size.
    AutoVideoSample padded = VideoSample::create(nullptr, 324u * 240, VideoSample::kGray, nullptr, 320, 240);
    EXPECT_EQ(LibjpegTurboDecoder().decode(jpeg.get(), &padded), LibjpegTurboDecoder::kWrongLength);
    AutoVideoSample picture;
    EXPECT_EQ(LibjpegTurboDecoder().decode(nullptr, &picture), LibjpegTurboDecoder::kZeroSample);
    EXPECT_EQ(LibjpegTurboDecoder().decode(jpeg.get(), nullptr), LibjpegTurboDecoder::kZeroSample);
    const uint8_t audio[8] = {};
    const AutoVideoSample notJpeg = VideoSample::createAudioSample(audio, sizeof audio);
    EXPECT_EQ(LibjpegTurboDecoder().decode(notJpeg.get(), &picture), LibjpegTurboDecoder::kNotJpeg);
}

// Broken pictures, for both JPEG decoders: an error, never a crash, and the
// next good picture decodes.
TEST(JpegDecoders, RefuseCorruptPictures) {
    const Bytes good = readFile(codecFixture("testsrc_640x480.jpg"));
    const AutoVideoSample goodJpeg = jpegSample(good);
    ASSERT_TRUE(goodJpeg);
    // Cut in the middle of the scan, end-of-image marker put back.
    Bytes cutBytes(good.begin(), good.begin() + good.size() / 2);
    cutBytes.push_back(0xFF);
    cutBytes.push_back(0xD9);
    // Scan data replaced by noise.
    Bytes noisy = good;
    uint32_t seed = 99;
    for (size_t i = noisy.size() / 3; i + 2 < noisy.size(); ++i) {
        noisy[i] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
        if (noisy[i] == 0xFF) noisy[i] = 0x12;
    }
    // A frame header claiming 0 x 0 pixels.
    Bytes zeroSize = good;
    for (size_t i = 2; i + 9 < zeroSize.size(); ++i)
        if (zeroSize[i] == 0xFF && zeroSize[i + 1] == 0xC0) {
            std::fill(zeroSize.begin() + i + 5, zeroSize.begin() + i + 9, 0);
            break;
        }
    // Nothing but markers.
    const Bytes markers = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xD9};

    for (const auto& [name, bytes] : {std::pair{"cut", cutBytes}, std::pair{"noise", noisy},
                                      std::pair{"zero size", zeroSize}, std::pair{"markers", markers}}) {
        SCOPED_TRACE(name);
        AutoVideoSample jpeg =
            VideoSample::create(bytes.data(), bytes.size(), VideoSample::kJpeg, nullptr, 640, 480);
        {
            AutoVideoSample picture = VideoSample::createRgb24Sample(640, 480, nullptr);
            EXPECT_LT(LibjpegTurboDecoder().decode(jpeg.get(), &picture), 0);
        }
        H264IppDecoderWrap<FfmpegJPEGDecoder> ffmpeg;
        ASSERT_EQ(ffmpeg.open(nullptr), 0);
        AutoVideoSample picture;
        EXPECT_LT(ffmpeg.decode(jpeg.get(), &picture), 0);
        EXPECT_FALSE(picture);
        EXPECT_EQ(ffmpeg.decode(goodJpeg.get(), &picture), 0);
        EXPECT_TRUE(picture);
    }
}

// Stray bytes before the end-of-image marker (a camera quirk) leave the
// picture whole: both decoders take it.
TEST(JpegDecoders, AcceptStrayBytesBeforeAMarker) {
    Bytes bytes = readFile(codecFixture("testsrc_640x480.jpg"));
    ASSERT_GE(bytes.size(), 2u);
    bytes.insert(bytes.end() - 2, {0x00, 0x11, 0x22, 0x33});
    const AutoVideoSample jpeg = jpegSample(bytes);
    ASSERT_TRUE(jpeg);
    AutoVideoSample picture = VideoSample::createRgb24Sample(640, 480, nullptr);
    EXPECT_EQ(LibjpegTurboDecoder().decode(jpeg.get(), &picture), 0);
    H264IppDecoderWrap<FfmpegJPEGDecoder> ffmpeg;
    ASSERT_EQ(ffmpeg.open(nullptr), 0);
    AutoVideoSample other;
    EXPECT_EQ(ffmpeg.decode(jpeg.get(), &other), 0);
    EXPECT_GT(psnr(*other, Bytes(picture->getData(), picture->getData() + picture->getSize())), 30.0);
}

TEST(FfmpegJPEGDecoder, MatchesFfmpegInEveryOutputType) {
    QV_REQUIRE_PROGRAMS("ffmpeg");
    const std::string path = codecFixture("testsrc_640x480.jpg");
    const AutoVideoSample jpeg = jpegSample(readFile(path));
    for (const auto& [type, pixFmt, bpp] :
         {std::tuple{2, "rgb24", 3}, std::tuple{3, "bgra", 4}, std::tuple{4, "argb", 4}}) {
        SCOPED_TRACE(pixFmt);
        const auto reference = ffmpegReference(path, "", pixFmt, 640u * 480 * bpp, 1);
        ASSERT_EQ(reference.size(), 1u);
        H264IppDecoderWrap<FfmpegJPEGDecoder> decoder;
        decoder.setOutputType(type);
        ASSERT_EQ(decoder.open(nullptr), 0);
        EXPECT_EQ(decoder.getName(), "FfmpegJPEGDecoder");
        AutoVideoSample picture;
        ASSERT_EQ(decoder.decode(jpeg.get(), &picture), 0);
        EXPECT_EQ(picture->getType(), type);
        EXPECT_GT(psnr(*picture, reference[0]), kSameJpegDecode);
    }
}

// Encoded pictures decode back to what went in, in every source layout,
// padded gray rows included.
TEST(LibjpegTurboEncoder, RoundTripsEveryLayout) {
    const AutoVideoSample jpeg = jpegSample(readFile(codecFixture("testsrc_640x480.jpg")));
    for (const int type : {2, 3, 4}) {
        SCOPED_TRACE(type);
        AutoVideoSample pixels = destination(type, 640, 480);
        ASSERT_EQ(LibjpegTurboDecoder().decode(jpeg.get(), &pixels), 0);
        pixels->setTime(7);
        AutoVideoSample encoded;
        ASSERT_EQ(LibjpegTurboEncoder().encode(pixels.get(), &encoded, 0.9), 0);
        EXPECT_EQ(encoded->getType(), VideoSample::kJpeg);
        EXPECT_EQ(encoded->getWidth(), 640);
        EXPECT_EQ(encoded->getTime(), 7);
        AutoVideoSample back = destination(type, 640, 480);
        ASSERT_EQ(LibjpegTurboDecoder().decode(encoded.get(), &back), 0);
        EXPECT_GT(psnr(*back, Bytes(pixels->getData(), pixels->getData() + pixels->getSize())), 30.0);
    }
    // A 241-wide gray picture with rows padded to 244 bytes.
    AutoVideoSample gray = VideoSample::create(nullptr, 244u * 100, VideoSample::kGray, nullptr, 241, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 244; ++x) gray->getData()[y * 244 + x] = x < 241 ? static_cast<uint8_t>(x) : 255;
    AutoVideoSample encoded;
    ASSERT_EQ(LibjpegTurboEncoder().encode(gray.get(), &encoded, 0.95), 0);
    AutoVideoSample back = VideoSample::createGraySample(241, 100, nullptr);
    ASSERT_EQ(LibjpegTurboDecoder().decode(encoded.get(), &back), 0);
    for (int y = 0; y < 100; y += 33)
        for (int x = 0; x < 241; x += 40) EXPECT_NEAR(back->getData()[y * 241 + x], x, 4) << x << "," << y;
}

// Quality q becomes libjpeg quality floor(100 q), whose tables are those of
// RFC 2435's formula for the same factor.
TEST(LibjpegTurboEncoder, QualityMapsToTheLibjpegFactor) {
    AutoVideoSample pixels = VideoSample::createRgb24Sample(64, 48, nullptr);
    for (const auto& [quality, factor] : {std::pair{0.75, 75}, std::pair{0.999, 99}, std::pair{0.5, 50},
                                          std::pair{0.1, 10}, std::pair{0.0, 1}}) {
        SCOPED_TRACE(quality);
        AutoVideoSample encoded;
        ASSERT_EQ(LibjpegTurboEncoder().encode(pixels.get(), &encoded, quality), 0);
        uint8_t tables[128];
        Codecs::Video::Jpeg::makeQuantTables(tables, factor);
        EXPECT_EQ(firstQuantTable(*encoded), Bytes(tables, tables + 64));
    }
}

TEST(LibjpegTurboEncoder, RefusesBadArguments) {
    ScopedLogCapture capture;
    AutoVideoSample pixels = VideoSample::createRgb24Sample(64, 48, nullptr);
    AutoVideoSample used = VideoSample::createRgb24Sample(8, 8, nullptr);
    AutoVideoSample out;
    LibjpegTurboEncoder encoder;
    EXPECT_EQ(encoder.encode(nullptr, &out, 0.5), LibjpegTurboEncoder::kBadArguments);
    EXPECT_EQ(encoder.encode(pixels.get(), &used, 0.5), LibjpegTurboEncoder::kBadArguments);
    EXPECT_EQ(encoder.encode(pixels.get(), &out, 1.5), LibjpegTurboEncoder::kBadArguments);
    const AutoVideoSample jpeg = jpegSample(readFile(codecFixture("testsrc_640x480.jpg")));
    EXPECT_EQ(encoder.encode(jpeg.get(), &out, 0.5), LibjpegTurboEncoder::kUnexpectedFormat);
    AutoVideoSample shortRows = VideoSample::create(nullptr, 100, VideoSample::kRgb24, nullptr, 64, 48);
    EXPECT_EQ(encoder.encode(shortRows.get(), &out, 0.5), LibjpegTurboEncoder::kUnexpectedFormat);
    EXPECT_FALSE(out);
}

// The picture fills the middle of the destination at its own aspect ratio;
// the bars beside it keep what the destination held.
TEST(JpegDecoder, DecodesToGrayKeepingTheAspectRatio) {
    QV_REQUIRE_PROGRAMS("ffmpeg");
    const std::string path = codecFixture("testsrc_640x480.jpg");
    const AutoVideoSample jpeg = jpegSample(readFile(path));
    const auto reference = ffmpegReference(path, "", "gray", 160u * 120, 1, "scale=160:120:flags=area");
    ASSERT_EQ(reference.size(), 1u);
    AutoVideoSample gray = VideoSample::createGraySample(320, 120, nullptr);
    std::fill(gray->getData(), gray->getData() + gray->getSize(), 7);
    ASSERT_EQ(JpegDecoder::decodeToGray(jpeg.get(), gray.get()), 0);
    Bytes middle;
    for (int y = 0; y < 120; ++y) {
        const uint8_t* row = gray->getData() + y * 320;
        EXPECT_TRUE(std::all_of(row, row + 80, [](uint8_t v) { return v == 7; })) << y;
        EXPECT_TRUE(std::all_of(row + 240, row + 320, [](uint8_t v) { return v == 7; })) << y;
        middle.insert(middle.end(), row + 80, row + 240);
    }
    EXPECT_GT(psnr(middle.data(), reference[0].data(), middle.size()), 25.0);

    EXPECT_EQ(JpegDecoder::decodeToGray(nullptr, gray.get()), JpegDecoder::kInvalidArgument);
    EXPECT_EQ(JpegDecoder::decodeToGray(gray.get(), gray.get()), JpegDecoder::kInvalidArgument);
    AutoVideoSample tooSmall = VideoSample::create(nullptr, 100, VideoSample::kGray, nullptr, 320, 120);
    EXPECT_EQ(JpegDecoder::decodeToGray(jpeg.get(), tooSmall.get()), JpegDecoder::kDestinationTooSmall);
    const Bytes garbage(200, 0x55);
    AutoVideoSample notAPicture =
        VideoSample::create(garbage.data(), garbage.size(), VideoSample::kJpeg, nullptr, 64, 48);
    EXPECT_EQ(JpegDecoder::decodeToGray(notAPicture.get(), gray.get()), JpegDecoder::kDecodeFailed);
}
