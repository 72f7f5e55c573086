#include "QVLib/Container/VideoSample.h"

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/H264Sample.h"
#include "QVLib/Container/MovieFile.h"
#include "QVLib/Container/SampleTestUtil.h"
#include "support/LogCapture.h"

namespace QVLib {
namespace {

using Testing::Bytes;

const Bytes kSampleSps = {0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80, 0xbf, 0xe5, 0xc0};
const Bytes kSamplePps = {0x68, 0xce, 0x3c, 0x80};

MediaTypePtr h264MediaType(int32_t width = 640, int32_t height = 480) {
    H264MediaType h;
    h.width = width;
    h.height = height;
    h.sprop1 = kSampleSps;
    h.sprop2 = kSamplePps;
    return MediaType::createH264(h);
}

Bytes dataOf(const AutoVideoSample& s) {
    return Bytes(s->getData(), s->getData() + s->getSize());
}

TEST(VideoSampleTest, JpegTakesItsSizeFromTheFrameHeader) {
    const Bytes jpeg = Testing::readTestData("jpeg/testsrc_320x240_420.jpg");
    const AutoVideoSample s =
        VideoSample::create(jpeg.data(), jpeg.size(), VideoSample::kJpeg, nullptr, 0, 0);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s.getIsJpeg());
    EXPECT_EQ(s->getWidth(), 320);
    EXPECT_EQ(s->getHeight(), 240);
    EXPECT_EQ(dataOf(s), jpeg);
    EXPECT_EQ(s->getTime(), -1.0);
    EXPECT_EQ(s->getCRC(), 0u);
    EXPECT_EQ(s->getSn(), 0u);
    EXPECT_FALSE(s->getMediaType());
    EXPECT_TRUE(s->getOverlays().getItems().empty());

    // A JPEG with a media type keeps the passed size; bytes without a frame header
    // keep it too.
    const MediaTypePtr plain = MediaType::create(1, 1, 0);
    EXPECT_EQ(VideoSample::create(jpeg.data(), jpeg.size(), 0, plain.get(), 7, 9)->getWidth(), 7);
    const uint8_t noFrame[] = {0xff, 0xd8, 0xff, 0xd9};
    EXPECT_EQ(VideoSample::create(noFrame, sizeof noFrame, 0, nullptr, 7, 9)->getHeight(), 9);
}

TEST(VideoSampleTest, H264SampleTakesItsSizeFromTheMediaType) {
    const MediaTypePtr mt = h264MediaType(1280, 720);
    const uint8_t unit[] = {0, 0, 0, 1, 0x65};
    const AutoVideoSample s = VideoSample::createH264Sample(unit, sizeof unit, mt.get());
    EXPECT_TRUE(s.getIsH264());
    EXPECT_EQ(s->getWidth(), 1280);
    EXPECT_EQ(s->getHeight(), 720);
    EXPECT_EQ(s->getMediaType().get(), mt.get());
}

TEST(VideoSampleTest, KeyFrameAndNonPictureTests) {
    struct Case {
        const char* name;
        int32_t stype;
        Bytes bytes;
        bool key;
        bool nonPicture;
    } const cases[] = {
        {"IDR slice", 1, {0, 0, 0, 1, 0x65}, true, false},
        {"IDR slice, other nal_ref_idc", 1, {0, 0, 0, 2, 0x25, 0x88}, true, false},
        {"non-IDR slice", 1, {0, 0, 0, 1, 0x41}, false, false},
        {"extension, IDR bits set", 1, {0, 0, 0, 2, 0x74, 0xc0}, true, false},
        {"extension, one top bit", 1, {0, 0, 0, 2, 0x74, 0x80}, false, false},
        {"extension without next byte", 1, {0, 0, 0, 1, 0x74}, false, false},
        {"prefix, IDR bits set", 1, {0, 0, 0, 2, 0x6e, 0xc0}, true, true},
        {"prefix, not IDR", 1, {0, 0, 0, 2, 0x6e, 0x40}, false, true},
        {"SEI first", 1, {0, 0, 0, 1, 0x06}, false, true},
        {"SPS first", 1, {0, 0, 0, 1, 0x67}, false, true},
        {"PPS first", 1, {0, 0, 0, 1, 0x68}, false, true},
        {"delimiter", 1, {0, 0, 0, 1, 0x09}, false, true},
        {"type 18", 1, {0, 0, 0, 1, 0x12}, false, true},
        {"type 19", 1, {0, 0, 0, 1, 0x13}, false, false},
        {"4 bytes", 1, {0, 0, 0, 1}, false, false},
        {"no data", 1, {}, false, false},
        {"JPEG with 0x65 at byte 4", 0, {0xff, 0xd8, 0xff, 0xe0, 0x65}, false, false},
        {"audio", 5, {0, 0, 0, 1, 0x06}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AutoVideoSample s = VideoSample::create(c.bytes.data(), c.bytes.size(), c.stype, nullptr, 0, 0);
        EXPECT_EQ(s->getIsKeyFrame(), c.key);
        EXPECT_EQ(s.getIsKeyFrame(), c.key);
        EXPECT_EQ(s->getIsNonPictureNal(), c.nonPicture);
        EXPECT_EQ(s.getIsDeltaFrame(), c.stype == 1 && !c.key);
    }
}

TEST(VideoSampleTest, SamplesFromAnEncodedAnnexBStream) {
    const std::vector<Bytes> units =
        Testing::splitAnnexB(Testing::readTestData("h264/baseline_640x480.h264"));
    std::vector<Bytes> idrUnit;
    std::vector<Bytes> sliceUnit;
    std::vector<Bytes> firstAccessUnit;  // SPS, PPS, SEI, IDR
    for (const Bytes& u : units) {
        if (idrUnit.empty()) firstAccessUnit.push_back(u);
        if (Testing::nalType(u) == 5 && idrUnit.empty()) idrUnit.push_back(u);
        if (Testing::nalType(u) == 1 && sliceUnit.empty()) sliceUnit.push_back(u);
    }
    ASSERT_EQ(idrUnit.size(), 1u);
    ASSERT_EQ(sliceUnit.size(), 1u);
    ASSERT_EQ(Testing::nalType(firstAccessUnit.front()), 7);

    const Bytes sets = Testing::toAnnexB({units[0], units[1]});
    const MediaTypePtr mt = MediaType::createH264FromAnnexB(sets.data(), sets.size(), 640, 480);
    ASSERT_TRUE(mt);

    // The key frame: parameter sets and SEI are left out, the IDR slice kept.
    const Bytes au = Testing::toAnnexB(firstAccessUnit);
    const AutoVideoSample key = Codecs::Video::H264::createSampleFromAnnexB(mt, au.data(), au.size());
    ASSERT_TRUE(key);
    EXPECT_TRUE(key.getIsH264());
    EXPECT_TRUE(key.getIsKeyFrame());
    EXPECT_FALSE(key.getIsDeltaFrame());
    EXPECT_EQ(dataOf(key), Testing::toLengthPrefixed(idrUnit));
    EXPECT_EQ(key->getMediaType().get(), mt.get());
    EXPECT_EQ(key->getWidth(), 640);

    const Bytes p = Testing::toAnnexB(sliceUnit);
    const AutoVideoSample delta = Codecs::Video::H264::createSampleFromAnnexB(mt, p.data(), p.size());
    ASSERT_TRUE(delta);
    EXPECT_FALSE(delta.getIsKeyFrame());
    EXPECT_TRUE(delta.getIsDeltaFrame());
    EXPECT_EQ(dataOf(delta), Testing::toLengthPrefixed(sliceUnit));

    // Parameter sets alone make no sample.
    EXPECT_FALSE(Codecs::Video::H264::createSampleFromAnnexB(mt, sets.data(), sets.size()));

    // Without an H.264 media type: no sample, and a log line.
    Testing::ScopedLogCapture log;
    EXPECT_FALSE(Codecs::Video::H264::createSampleFromAnnexB(MediaTypePtr(), au.data(), au.size()));
    EXPECT_FALSE(
        Codecs::Video::H264::createSampleFromAnnexB(MediaType::create(640, 480, 0), au.data(), au.size()));
    EXPECT_EQ(log.calls().size(), 2u);
}

// Short buffers, buffers without a start code and the order of picture and
// non-picture units, with small hand-made units.
TEST(VideoSampleTest, AnnexBEdgeCases) {
    const MediaTypePtr mt = h264MediaType();
    enum Result { Null, Empty, Data };
    struct Case {
        const char* name;
        Bytes input;
        Result result;
        Bytes data;  // for Data
    };
    const Case cases[] = {
        {"nothing", {}, Empty, {}},
        {"a start code alone", {0, 0, 0, 1}, Empty, {}},
        {"a 3-byte start code and a header", {0, 0, 1, 0x65}, Empty, {}},
        {"four bytes of a unit", {0x65, 0x88, 0x84, 0x00}, Empty, {}},
        {"four bytes of an SEI", {0x06, 0x05, 0x01, 0x80}, Empty, {}},
        {"five bytes: a start code and a 1-byte unit", {0, 0, 0, 1, 0x65}, Data, {0, 0, 0, 1, 0x65}},
        {"no start code: one unit",
         {0x65, 0x88, 0x84, 0x21, 0x10},
         Data,
         {0, 0, 0, 5, 0x65, 0x88, 0x84, 0x21, 0x10}},
        {"no start code, an SEI", {0x06, 0x05, 0x01, 0x80, 0x22}, Null, {}},
        {"no start code, byte 4 looks like an SEI",
         {0x41, 0x9a, 0x02, 0x03, 0x06},
         Data,
         {0, 0, 0, 5, 0x41, 0x9a, 0x02, 0x03, 0x06}},
        {"SPS, PPS, IDR",
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88},
         Data,
         {0, 0, 0, 2, 0x65, 0x88}},
        {"IDR then SEI", {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x06, 0x05}, Null, {}},
        {"SEI then IDR", {0, 0, 0, 1, 0x06, 0x05, 0, 0, 0, 1, 0x65, 0x88}, Data, {0, 0, 0, 2, 0x65, 0x88}},
        {"two slices",
         {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41, 0x9a},
         Data,
         {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 2, 0x41, 0x9a}},
        {"start codes only", {0, 0, 0, 1, 0, 0, 0, 1}, Null, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AutoVideoSample sample = Codecs::Video::H264::createSampleFromAnnexB(
            mt, c.input.empty() ? nullptr : c.input.data(), c.input.size());
        if (c.result == Null) {
            EXPECT_FALSE(sample);
            continue;
        }
        ASSERT_TRUE(sample);
        EXPECT_TRUE(sample.getIsH264());
        EXPECT_EQ(sample->getMediaType().get(), mt.get());
        EXPECT_EQ(sample->getSize(), c.data.size());
        if (c.result == Data) {
            EXPECT_EQ(dataOf(sample), c.data);
        } else {
            EXPECT_EQ(sample->getData(), nullptr);
            EXPECT_FALSE(sample.getIsKeyFrame());
        }
    }
}

TEST(VideoSampleTest, AppendNal) {
    AutoVideoSample s = VideoSample::create(nullptr, 0, VideoSample::kH264, nullptr, 0, 0);
    EXPECT_EQ(s->getData(), nullptr);
    const uint8_t unit[] = {0x65, 0xaa, 0xbb};
    ASSERT_TRUE(s->appendNal(unit, sizeof unit));
    EXPECT_EQ(dataOf(s), (Bytes{0, 0, 0, 3, 0x65, 0xaa, 0xbb}));
    const uint8_t second[] = {0x41};
    ASSERT_TRUE(s->appendNal(second, sizeof second));
    EXPECT_EQ(dataOf(s), (Bytes{0, 0, 0, 3, 0x65, 0xaa, 0xbb, 0, 0, 0, 1, 0x41}));
    EXPECT_EQ(s->getCRC(), 0u);
    EXPECT_TRUE(s->getIsKeyFrame());
    EXPECT_FALSE(s->appendNal(nullptr, 2));
    EXPECT_EQ(s->getSize(), 12u);
    s->freeData();
    EXPECT_EQ(s->getSize(), 0u);
    EXPECT_EQ(s->getData(), nullptr);
}

TEST(VideoSampleTest, PixelCreatorsCheckTheSize) {
    using Creator = AutoVideoSample (*)(int32_t, int32_t, const uint8_t*);
    struct Case {
        const char* name;
        Creator create;
        int32_t width;
        int32_t height;
        int32_t stype;
        uint64_t size;  // 0: refused
        const char* message;
    } const cases[] = {
        {"rgb24", VideoSample::createRgb24Sample, 4, 2, 2, 24, nullptr},
        {"rgb24 largest", VideoSample::createRgb24Sample, 8000, 6000, 2, 144'000'000, nullptr},
        {"rgb24 too wide", VideoSample::createRgb24Sample, 8001, 10, 2, 0,
         "invalid rgb image size (%dx%d)\n"},
        {"rgb24 too high", VideoSample::createRgb24Sample, 10, 6001, 2, 0,
         "invalid rgb image size (%dx%d)\n"},
        {"rgb24 zero width", VideoSample::createRgb24Sample, 0, 10, 2, 0, "invalid rgb image size (%dx%d)\n"},
        {"rgb24 negative height", VideoSample::createRgb24Sample, 10, -1, 2, 0,
         "invalid rgb image size (%dx%d)\n"},
        {"bgra", VideoSample::createRgb32Sample, 4, 2, 3, 32, nullptr},
        {"bgra too wide", VideoSample::createRgb32Sample, 8001, 1, 3, 0, "invalid rgb image size (%dx%d)\n"},
        {"argb", VideoSample::createRgb32SampleType4, 4, 2, 4, 32, nullptr},
        {"argb too high", VideoSample::createRgb32SampleType4, 1, 6001, 4, 0,
         "invalid rgb image size (%dx%d)\n"},
        {"gray", VideoSample::createGraySample, 4, 2, 7, 8, nullptr},
        {"gray too wide", VideoSample::createGraySample, 8001, 1, 7, 0, "invalid gray image size (%dx%d)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::ScopedLogCapture log;
        const AutoVideoSample s = c.create(c.width, c.height, nullptr);
        if (c.size == 0) {
            EXPECT_FALSE(s);
            ASSERT_EQ(log.calls().size(), 1u);
            EXPECT_EQ(log.calls()[0].message, c.message);
            EXPECT_EQ(log.calls()[0].comment, std::to_string(c.width));
            continue;
        }
        ASSERT_TRUE(s);
        EXPECT_TRUE(log.calls().empty());
        EXPECT_EQ(s->getType(), c.stype);
        EXPECT_EQ(s->getWidth(), c.width);
        EXPECT_EQ(s->getHeight(), c.height);
        EXPECT_EQ(s->getSize(), c.size);
        EXPECT_EQ(s->getData()[c.size - 1], 0);  // allocated for the caller to fill
    }
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(dataOf(VideoSample::createRgb24Sample(2, 1, pixels)), Bytes(pixels, pixels + 6));
}

TEST(VideoSampleTest, ConstructorLogsButKeepsOutOfRangeSizes) {
    struct Case {
        int32_t width;
        int32_t height;
        bool logged;
    } const cases[] = {
        {8000, 6000, false}, {0, 0, false}, {8001, 1, true}, {-1, 1, true}, {1, 6001, true}, {1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        Testing::ScopedLogCapture log;
        const AutoVideoSample s =
            VideoSample::create(nullptr, 0, VideoSample::kRgb24, nullptr, c.width, c.height);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->getWidth(), c.width);
        EXPECT_EQ(s->getHeight(), c.height);
        ASSERT_EQ(log.calls().size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(log.calls()[0].message, "invalid image size (%dx%d)\n");
            EXPECT_EQ(log.calls()[0].comment, std::to_string(c.width));
        }
    }
}

TEST(VideoSampleTest, JpegFromBufferFindsThePicture) {
    const Bytes jpeg = Testing::readTestData("jpeg/testsrc_320x240_422.jpg");
    Bytes wrapped(100, 0x55);
    wrapped.insert(wrapped.end(), jpeg.begin(), jpeg.end());
    wrapped.insert(wrapped.end(), 30, 0x66);
    uint64_t start = 0;
    uint64_t end = 0;
    const AutoVideoSample s = VideoSample::createJpegFromBuffer(wrapped.data(), wrapped.size(), &start, &end);
    ASSERT_TRUE(s);
    EXPECT_EQ(start, 100u);
    EXPECT_EQ(end, 100u + jpeg.size());
    EXPECT_EQ(dataOf(s), jpeg);
    EXPECT_EQ(s->getWidth(), 320);

    const Bytes truncated(jpeg.begin(), jpeg.end() - 2);  // no end-of-image code
    EXPECT_FALSE(VideoSample::createJpegFromBuffer(truncated.data(), truncated.size()));
    EXPECT_FALSE(VideoSample::createJpegFromBuffer(jpeg.data(), 49));
    EXPECT_FALSE(VideoSample::createJpegFromBuffer(nullptr, 1000));
}

TEST(VideoSampleTest, CreateFromBuffer) {
    const Bytes jpeg = Testing::readTestData("jpeg/testsrc_320x240_420.jpg");
    Bytes wrapped = {0, 0, 0, 0, 0};
    wrapped.insert(wrapped.end(), jpeg.begin(), jpeg.end());
    const AutoVideoSample fromJpeg = VideoSample::createFromBuffer(wrapped.data(), wrapped.size());
    ASSERT_TRUE(fromJpeg);
    EXPECT_TRUE(fromJpeg.getIsJpeg());
    EXPECT_EQ(dataOf(fromJpeg), jpeg);

    const Bytes nal = {0, 0, 0, 2, 0x41, 0x9a};
    const AutoVideoSample fromNal = VideoSample::createFromBuffer(nal.data(), nal.size());
    ASSERT_TRUE(fromNal);
    EXPECT_TRUE(fromNal.getIsH264());
    EXPECT_FALSE(fromNal->getMediaType());
    EXPECT_EQ(dataOf(fromNal), nal);

    const Bytes typeZero = {0, 0, 0, 2, 0xe0, 0x9a};
    EXPECT_FALSE(VideoSample::createFromBuffer(typeZero.data(), typeZero.size()));
    EXPECT_FALSE(VideoSample::createFromBuffer(nal.data(), 4));
}

TEST(VideoSampleTest, BuiltinPlaceholderPicture) {
    const AutoVideoSample s = VideoSample::createBuiltinJpeg80x60();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s.getIsJpeg());
    EXPECT_EQ(s->getWidth(), 80);
    EXPECT_EQ(s->getHeight(), 60);
    EXPECT_TRUE(s->getIsBuiltinJpeg80x60());
    // The same bytes read from elsewhere are the placeholder too; another picture
    // or another type is not.
    const AutoVideoSample copy = VideoSample::create(s->getData(), s->getSize(), 0, nullptr, 0, 0);
    EXPECT_TRUE(copy->getIsBuiltinJpeg80x60());
    const AutoVideoSample asPng = VideoSample::create(s->getData(), s->getSize(), 6, nullptr, 0, 0);
    EXPECT_FALSE(asPng->getIsBuiltinJpeg80x60());
    const Bytes jpeg = Testing::readTestData("jpeg/testsrc_320x240_420.jpg");
    EXPECT_FALSE(VideoSample::createJpegFromBuffer(jpeg.data(), jpeg.size())->getIsBuiltinJpeg80x60());
}

// A movie reader that reports what the test tells it to.
class FakeMovieReader : public IMovieFileReader {
  public:
    int result = 0;
    std::vector<MovieSampleEntry> entries;
    MediaTypePtr mediaType;
    size_t lengthSeen = 0;
    int createCalls = 0;

    int readFile(const uint8_t*, size_t length, std::vector<MovieSampleEntry>& out,
                 MediaTypePtr& mt) override {
        lengthSeen = length;
        out = entries;
        mt = mediaType;
        return result;
    }
    AutoVideoSample createSample(const MovieSampleEntry& entry, const MediaTypePtr& mt, const uint8_t* data,
                                 size_t length) override {
        ++createCalls;
        if (entry.offset < 0 || entry.size < 0 || static_cast<size_t>(entry.offset) + entry.size > length)
            return {};
        return VideoSample::createH264Sample(data + entry.offset, static_cast<uint64_t>(entry.size),
                                             mt.get());
    }
};

class ScopedMovieReader {
  public:
    explicit ScopedMovieReader(std::shared_ptr<IMovieFileReader> reader) {
        setMovieFileReader(std::move(reader));
    }
    ~ScopedMovieReader() { setMovieFileReader(nullptr); }
};

TEST(VideoSampleTest, CreateFromPictureFileData) {
    const Bytes png = Testing::readTestData("samples/picture_16x8.png");
    const AutoVideoSample fromPng = VideoSample::createFromFileData(png.data(), png.size());
    ASSERT_TRUE(fromPng);
    EXPECT_EQ(fromPng->getType(), VideoSample::kPng);
    EXPECT_EQ(fromPng->getWidth(), 0);
    EXPECT_EQ(fromPng->getHeight(), 0);
    EXPECT_EQ(dataOf(fromPng), png);
    EXPECT_EQ(dataOf(VideoSample::createPngSample(png.data(), png.size())), png);
    EXPECT_FALSE(VideoSample::createPngSample(png.data(), 49));

    const Bytes jpeg = Testing::readTestData("jpeg/testsrc_320x240_420.jpg");
    const AutoVideoSample fromJpeg = VideoSample::createFromFileData(jpeg.data(), jpeg.size());
    ASSERT_TRUE(fromJpeg);
    EXPECT_TRUE(fromJpeg.getIsJpeg());
    EXPECT_EQ(fromJpeg->getWidth(), 320);

    EXPECT_FALSE(VideoSample::createFromFileData(jpeg.data(), 27));
    EXPECT_FALSE(VideoSample::createFromFileData(nullptr, 1000));
    const Bytes noise(200, 0x42);
    EXPECT_FALSE(VideoSample::createFromFileData(noise.data(), noise.size()));
}

TEST(VideoSampleTest, CreateFromMovieFileData) {
    const Bytes movie = Testing::readTestData("samples/one_frame_160x120.mov");
    ASSERT_GT(movie.size(), 100u);

    {
        // No movie reader registered: a clear failure in the log.
        Testing::ScopedLogCapture log;
        EXPECT_FALSE(VideoSample::createFromFileData(movie.data(), movie.size()));
        ASSERT_EQ(log.calls().size(), 1u);
        EXPECT_EQ(log.calls()[0].comment, "no movie file reader");
    }

    const MediaTypePtr mt = h264MediaType(160, 120);
    const MovieSampleEntry video{40, 8, 0.0, false};
    const MovieSampleEntry audio{48, 4, 0.0, true};
    struct Case {
        const char* name;
        int result;
        std::vector<MovieSampleEntry> entries;
        MediaTypePtr mediaType;
        bool sample;
        const char* logComment;  // "deserialize" comment, or null for no log line
    } const cases[] = {
        {"reader error", -10, {video}, mt, false, "-10"},
        {"no samples", 0, {}, mt, false, nullptr},
        {"audio first", 0, {audio, video}, mt, false, nullptr},
        {"no media type", 0, {video}, MediaTypePtr(), false, nullptr},
        {"jpeg movie", 0, {video}, MediaType::create(160, 120, 0), false, nullptr},
        {"h264 movie", 0, {video, audio}, mt, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = std::make_shared<FakeMovieReader>();
        reader->result = c.result;
        reader->entries = c.entries;
        reader->mediaType = c.mediaType;
        ScopedMovieReader registered(reader);
        Testing::ScopedLogCapture log;
        const AutoVideoSample s = VideoSample::createFromFileData(movie.data(), movie.size());
        EXPECT_EQ(reader->lengthSeen, movie.size());
        EXPECT_EQ(static_cast<bool>(s), c.sample);
        if (c.logComment != nullptr) {
            ASSERT_EQ(log.calls().size(), 1u);
            EXPECT_EQ(log.calls()[0].message, "deserialize");
            EXPECT_EQ(log.calls()[0].comment, c.logComment);
        } else {
            EXPECT_TRUE(log.calls().empty());
        }
        if (!s) continue;
        EXPECT_EQ(reader->createCalls, 1);
        EXPECT_TRUE(s.getIsH264());
        EXPECT_EQ(s->getMediaType().get(), mt.get());
        EXPECT_EQ(dataOf(s), Bytes(movie.begin() + 40, movie.begin() + 48));
    }
}

// A movie writer that records its calls.
class FakeMovieWriter : public IMovieFileWriter {
  public:
    size_t samplesSeen = 0;
    const VideoSample* firstSeen = nullptr;

    int64_t getFileSize(std::span<const AutoVideoSample> samples) override {
        samplesSeen = samples.size();
        firstSeen = samples.empty() ? nullptr : samples[0].get();
        return 1000;
    }
    int writeFile(std::span<const AutoVideoSample> samples, uint8_t* buffer, size_t bufferSize) override {
        samplesSeen = samples.size();
        firstSeen = samples.empty() ? nullptr : samples[0].get();
        if (bufferSize < 1000) return -3;
        std::memset(buffer, 0xab, 1000);
        return 0;
    }
};

TEST(VideoSampleTest, SampleAsAFile) {
    const Bytes jpeg = Testing::readTestData("jpeg/testsrc_320x240_420.jpg");
    const AutoVideoSample picture = VideoSample::createJpegFromBuffer(jpeg.data(), jpeg.size());
    ASSERT_EQ(picture->getFileSize(), jpeg.size());
    Bytes out(jpeg.size());
    EXPECT_EQ(picture->writeFile(out.data(), out.size()), 0);
    EXPECT_EQ(out, jpeg);
    EXPECT_EQ(picture->writeFile(out.data(), out.size() - 1), -2);

    const AutoVideoSample empty = VideoSample::create(nullptr, 0, VideoSample::kJpeg, nullptr, 0, 0);
    EXPECT_EQ(empty->getFileSize(), 0u);
    EXPECT_EQ(empty->writeFile(out.data(), out.size()), -1);

    const uint8_t unit[] = {0, 0, 0, 1, 0x65};
    const AutoVideoSample noType = VideoSample::create(unit, sizeof unit, VideoSample::kH264, nullptr, 0, 0);
    EXPECT_EQ(noType->getFileSize(), 0u);
    EXPECT_EQ(noType->writeFile(out.data(), out.size()), -3);

    const MediaTypePtr mt = h264MediaType();
    const AutoVideoSample h264 = VideoSample::createH264Sample(unit, sizeof unit, mt.get());
    {
        Testing::ScopedLogCapture log;
        EXPECT_EQ(h264->getFileSize(), 0u);
        EXPECT_EQ(h264->writeFile(out.data(), out.size()), -4);
        EXPECT_EQ(log.calls().size(), 2u);
    }
    auto writer = std::make_shared<FakeMovieWriter>();
    setMovieFileWriter(writer);
    EXPECT_EQ(h264->getFileSize(), 1000u);
    EXPECT_EQ(writer->samplesSeen, 1u);
    EXPECT_EQ(writer->firstSeen, h264.get());
    Bytes movie(1000);
    EXPECT_EQ(h264->writeFile(movie.data(), movie.size()), 0);
    EXPECT_EQ(movie[999], 0xab);
    EXPECT_EQ(h264->writeFile(movie.data(), 999), -3);
    setMovieFileWriter(nullptr);
}

TEST(VideoSampleTest, HolderKeepsOneReference) {
    const uint8_t bytes[] = {1, 2, 3};
    AutoVideoSample a = VideoSample::createAudioSample(bytes, sizeof bytes);
    VideoSample* raw = a.get();
    EXPECT_TRUE(a.getIsAudio());

    const AutoVideoSample& alias = a;
    a = alias;  // self-assignment keeps the sample alive
    EXPECT_EQ(dataOf(a), Bytes(bytes, bytes + 3));

    AutoVideoSample b(a);
    a.release();
    EXPECT_FALSE(a);
    a.release();  // releasing an empty holder does nothing
    EXPECT_EQ(b->getSize(), 3u);

    AutoVideoSample c = VideoSample::createAudioSample(bytes, 1);
    c = b;  // the old sample is released, the new one shared
    EXPECT_EQ(c.get(), raw);
    AutoVideoSample d(std::move(c));
    EXPECT_FALSE(c);
    const AutoVideoSample shared(raw);  // sharing a raw pointer takes a reference
    b.release();
    d.release();
    EXPECT_EQ(shared->getSize(), 3u);
    EXPECT_FALSE(VideoSample::createAudioSample(nullptr, 3));
}

TEST(VideoSampleTest, ProducerFields) {
    AutoVideoSample s = VideoSample::createGraySample(2, 2, nullptr);
    s->setTime(12.5);
    s->setSn(7);
    Analytics::Overlay motion;
    motion.cat = 1;
    motion.color = 0xff0000;
    motion.level = 8;
    motion.rects.push_back({0.1f, 0.2f, 0.3f, 0.4f});
    motion.polygons.push_back({{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}});
    s->getOverlays().getItems().push_back(motion);

    AutoVideoSample other = VideoSample::createGraySample(2, 2, nullptr);
    other->copyTimeFrom(s);
    other->setOverlays(s->getOverlays());
    EXPECT_EQ(other->getTime(), 12.5);
    ASSERT_EQ(other->getOverlays().getItems().size(), 1u);
    EXPECT_EQ(other->getOverlays().getItems()[0].rects[0].h, 0.4f);
    EXPECT_EQ(other->getOverlays().getItems()[0].polygons[0].size(), 3u);
    other->copyTimeFrom(static_cast<const VideoSample*>(nullptr));
    EXPECT_EQ(other->getTime(), 12.5);

    const uint8_t bytes[] = {9, 8};
    s->setData(bytes, sizeof bytes);
    EXPECT_EQ(dataOf(s), Bytes(bytes, bytes + 2));
    s->setData(nullptr, 4);
    EXPECT_EQ(dataOf(s), Bytes(4, 0));
}

TEST(VideoSampleTest, ReferenceCountHoldsAcrossThreads) {
    const AutoVideoSample shared = VideoSample::createGraySample(8, 8, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 10000; ++i) {
                AutoVideoSample copy(shared);
                AutoVideoSample other;
                other = copy;
                copy.release();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared->getSize(), 64u);
}

TEST(VideoSampleDeathTest, BrokenContractsStop) {
    EXPECT_DEATH(VideoSample::create(nullptr, 0, 8, nullptr, 0, 0), "stype >= 0 && stype <= 7");
    const uint8_t unit[] = {0, 0, 0, 1, 0x65};
    EXPECT_DEATH(VideoSample::createH264Sample(unit, sizeof unit, nullptr), "mt && mt->getIsH264\\(\\)");
    const MediaTypePtr jpeg = MediaType::create(1, 1, 0);
    EXPECT_DEATH(VideoSample::createH264Sample(unit, sizeof unit, jpeg.get()), "mt && mt->getIsH264\\(\\)");
}

}  // namespace

// Bytes another owner manages are given back through its release exactly
// once, by whichever holder goes last, and also when the sample's data is
// replaced or freed; plain buffers are still deleted as before.
TEST(VideoSampleTest, ExternalDataIsGivenBackOnceWhenTheLastHolderGoes) {
    struct Owner {
        std::vector<uint8_t> bytes = std::vector<uint8_t>(16, 7);
        int released = 0;
        static void release(void* opaque, uint8_t* data) {
            auto* owner = static_cast<Owner*>(opaque);
            EXPECT_EQ(data, owner->bytes.data());
            ++owner->released;
        }
    };
    enum class End { LastHolder, SetData, FreeData, PlainAdopt };
    for (const End end : {End::LastHolder, End::SetData, End::FreeData, End::PlainAdopt}) {
        SCOPED_TRACE(static_cast<int>(end));
        Owner owner;
        AutoVideoSample sample = VideoSample::create(nullptr, 0, VideoSample::kGray, nullptr, 4, 4);
        sample->adoptExternalData(owner.bytes.data(), 16, &Owner::release, &owner);
        EXPECT_EQ(sample->getData(), owner.bytes.data());
        EXPECT_EQ(sample->getSize(), 16u);
        AutoVideoSample second = sample;
        sample.release();
        EXPECT_EQ(owner.released, 0);
        const uint8_t other[3] = {1, 2, 3};
        switch (end) {
            case End::LastHolder:
                second.release();
                break;
            case End::SetData:
                second->setData(other, 3);
                EXPECT_EQ(second->getData()[2], 3);
                break;
            case End::FreeData:
                second->freeData();
                EXPECT_EQ(second->getSize(), 0u);
                break;
            case End::PlainAdopt:
                second->adoptData(std::make_unique<uint8_t[]>(5), 5);
                EXPECT_EQ(second->getSize(), 5u);
                break;
        }
        EXPECT_EQ(owner.released, 1);
        second.release();
        EXPECT_EQ(owner.released, 1);
    }
    // Nothing to hold: given back at once.
    Owner empty;
    AutoVideoSample sample = VideoSample::create(nullptr, 0, VideoSample::kGray, nullptr, 4, 4);
    sample->adoptExternalData(empty.bytes.data(), 0, &Owner::release, &empty);
    EXPECT_EQ(empty.released, 1);
    EXPECT_EQ(sample->getData(), nullptr);
}

}  // namespace QVLib
