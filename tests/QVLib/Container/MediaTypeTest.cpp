#include "QVLib/Container/MediaType.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/SampleTestUtil.h"
#include "QVLib/Container/VideoSample.h"

namespace QVLib {
namespace {

using Testing::Bytes;

// A 10-byte sequence parameter set and a 4-byte picture parameter set.
const Bytes kSps = {0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80, 0xbf, 0xe5, 0xc0};
const Bytes kPps = {0x68, 0xce, 0x3c, 0x80};

H264MediaType h264(const Bytes& sps, const Bytes& pps, int32_t width = 640, int32_t height = 480) {
    H264MediaType h;
    h.width = width;
    h.height = height;
    h.sprop1 = sps;
    h.sprop2 = pps;
    return h;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(MediaTypeTest, CreateH264ChecksTheParameterSets) {
    struct Case {
        const char* name;
        Bytes sps;
        Bytes pps;
        bool valid;
    } const cases[] = {
        {"valid", kSps, kPps, true},
        {"shortest valid", {0x67, 1, 2, 3, 4}, {0x68, 1}, true},
        {"nal_ref_idc bits ignored", {0x27, 1, 2, 3, 4}, {0x48, 1}, true},
        {"sps of 4 bytes", {0x67, 1, 2, 3}, kPps, false},
        {"pps of 1 byte", kSps, {0x68}, false},
        {"sps with pps type", concat({{0x68}, Bytes(kSps.begin() + 1, kSps.end())}), kPps, false},
        {"pps with sps type", kSps, {0x67, 0xce, 0x3c, 0x80}, false},
        {"empty", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaTypePtr mt = MediaType::createH264(h264(c.sps, c.pps));
        ASSERT_EQ(static_cast<bool>(mt), c.valid);
        if (!mt) continue;
        EXPECT_TRUE(mt->getIsH264());
        EXPECT_FALSE(mt->getIsJpeg());
        EXPECT_EQ(mt->getKind(), 1);
        EXPECT_EQ(mt->getWidth(), 640);
        EXPECT_EQ(mt->getHeight(), 480);
        ASSERT_NE(mt->getH264MediaType(), nullptr);
        EXPECT_EQ(mt->getH264MediaType()->sprop1, c.sps);
        EXPECT_EQ(mt->getH264MediaType()->sprop2, c.pps);
    }
}

TEST(MediaTypeTest, PlainKinds) {
    const MediaTypePtr jpeg = MediaType::create(320, 240, 0);
    ASSERT_TRUE(jpeg);
    EXPECT_TRUE(jpeg->getIsJpeg());
    EXPECT_FALSE(jpeg->getIsH264());
    EXPECT_EQ(jpeg->getH264MediaType(), nullptr);
    EXPECT_EQ(jpeg->getWidth(), 320);
    EXPECT_EQ(jpeg->getHeight(), 240);
    const MediaTypePtr rgb = MediaType::create(16, 8, 2);
    EXPECT_FALSE(rgb->getIsJpeg());
    EXPECT_EQ(rgb->getKind(), 2);
}

TEST(MediaTypeTest, ProfileLevelIdIsBytesOneToThreeOfTheSps) {
    const MediaTypePtr mt = MediaType::createH264(h264(kSps, kPps));
    EXPECT_EQ(mt->getProfileLevelId(), (Bytes{0x42, 0xc0, 0x1e}));
}

TEST(MediaTypeTest, ReadsParameterSetsInAnnexBAndAvcCForm) {
    const Bytes startCode = {0, 0, 0, 1};
    // avcC: version 1, profile, compatibility, level, 0xff, 0xe1 (one SPS), 16-bit
    // length, SPS, PPS count, 16-bit length, PPS.
    const auto avcc = [](const Bytes& sps, uint8_t spsCount, const Bytes& pps, uint8_t ppsCount) {
        Bytes b = {1,    sps.size() > 1 ? sps[1] : uint8_t{0}, 0xc0, 0x1e,
                   0xff, static_cast<uint8_t>(0xe0 | spsCount)};
        b.push_back(static_cast<uint8_t>(sps.size() >> 8));
        b.push_back(static_cast<uint8_t>(sps.size()));
        b.insert(b.end(), sps.begin(), sps.end());
        b.push_back(ppsCount);
        b.push_back(static_cast<uint8_t>(pps.size() >> 8));
        b.push_back(static_cast<uint8_t>(pps.size()));
        b.insert(b.end(), pps.begin(), pps.end());
        return b;
    };
    // Count fields of 2 with a second PPS after the first: only the first is read.
    const Bytes otherPps = {0x68, 0xee};
    Bytes twoPairs = avcc(kSps, 2, kPps, 2);
    twoPairs.insert(twoPairs.end(), {0, static_cast<uint8_t>(otherPps.size())});
    twoPairs.insert(twoPairs.end(), otherPps.begin(), otherPps.end());
    Bytes spsPastEnd = avcc(kSps, 1, kPps, 1);
    spsPastEnd[7] = 0xf0;
    Bytes ppsPastEnd = avcc(kSps, 1, kPps, 1);
    ppsPastEnd[8 + kSps.size() + 2] = 5;
    Bytes ppsExactEnd = avcc(kSps, 1, kPps, 1);
    Bytes version0 = avcc(kSps, 1, kPps, 1);
    version0[0] = 0;

    struct Case {
        const char* name;
        Bytes bytes;
        bool valid;
    } const cases[] = {
        {"annex b", concat({startCode, kSps, startCode, kPps}), true},
        {"annex b without second start code", concat({startCode, kSps, kPps}), false},
        {"annex b with short sps", concat({startCode, {0x67, 1, 2, 3}, startCode, kPps}), false},
        {"annex b with one-byte pps", concat({startCode, kSps, startCode, {0x68}}), false},
        {"start code only", startCode, false},
        {"avcC", ppsExactEnd, true},
        {"avcC with two of each: first pair", twoPairs, true},
        {"avcC sps length past the end", spsPastEnd, false},
        {"avcC pps length past the end", ppsPastEnd, false},
        {"avcC version 0", version0, false},
        {"avcC of 8 bytes", Bytes(ppsExactEnd.begin(), ppsExactEnd.begin() + 8), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaTypePtr mt = MediaType::createH264FromAnnexB(c.bytes.data(), c.bytes.size(), 1280, 720);
        ASSERT_EQ(static_cast<bool>(mt), c.valid);
        if (!mt) continue;
        EXPECT_EQ(mt->getH264MediaType()->sprop1, kSps);
        EXPECT_EQ(mt->getH264MediaType()->sprop2, kPps);
        EXPECT_EQ(mt->getWidth(), 1280);
        EXPECT_EQ(mt->getHeight(), 720);
    }
    EXPECT_FALSE(MediaType::createH264FromAnnexB(nullptr, 20, 1, 1));
}

TEST(MediaTypeTest, ReadsTheParameterSetsOfAnEncodedStream) {
    const std::vector<Bytes> units = Testing::splitAnnexB(Testing::readTestData("h264/main_640x480.h264"));
    ASSERT_GE(units.size(), 2u);
    ASSERT_EQ(Testing::nalType(units[0]), 7);
    ASSERT_EQ(Testing::nalType(units[1]), 8);
    const Bytes sets = Testing::toAnnexB({units[0], units[1]});
    const MediaTypePtr mt = MediaType::createH264FromAnnexB(sets.data(), sets.size(), 640, 480);
    ASSERT_TRUE(mt);
    EXPECT_EQ(mt->getH264MediaType()->sprop1, units[0]);
    EXPECT_EQ(mt->getH264MediaType()->sprop2, units[1]);
    EXPECT_EQ(mt->getProfileLevelId()[0], 77);  // Main profile
}

TEST(MediaTypeTest, Equality) {
    const MediaTypePtr h1 = MediaType::createH264(h264(kSps, kPps));
    const MediaTypePtr h1copy = MediaType::createH264(h264(kSps, kPps));
    const MediaTypePtr h1other = MediaType::createH264(h264(kSps, {0x68, 0xce, 0x3c, 0x81}));
    const MediaTypePtr h1size = MediaType::createH264(h264(kSps, kPps, 1280, 720));
    const MediaTypePtr jpeg = MediaType::create(640, 480, 0);
    const MediaTypePtr jpeg2 = MediaType::create(640, 480, 0);
    const MediaTypePtr jpegWide = MediaType::create(641, 480, 0);
    const MediaTypePtr rgb = MediaType::create(640, 480, 2);
    const MediaTypePtr kind1Plain = MediaType::create(640, 480, 1);

    struct Case {
        const char* name;
        const MediaType* a;
        const MediaType* b;
        bool equal;
    } const cases[] = {
        {"null, null", nullptr, nullptr, true},
        {"null, jpeg", nullptr, jpeg.get(), true},
        {"jpeg, null", jpeg.get(), nullptr, true},
        {"null, h264", nullptr, h1.get(), false},
        {"h264, null", h1.get(), nullptr, false},
        {"same object", h1.get(), h1.get(), true},
        {"equal h264", h1.get(), h1copy.get(), true},
        {"other pps", h1.get(), h1other.get(), false},
        {"other h264 size", h1.get(), h1size.get(), false},
        {"equal jpeg", jpeg.get(), jpeg2.get(), true},
        {"jpeg width", jpeg.get(), jpegWide.get(), false},
        {"jpeg, rgb", jpeg.get(), rgb.get(), false},
        {"h264, jpeg", h1.get(), jpeg.get(), false},
        {"h264, kind 1 without parameter sets", h1.get(), kind1Plain.get(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaType::isEqual(c.a, c.b), c.equal);
    }
}

TEST(MediaTypeTest, MatchesSample) {
    const MediaTypePtr h1 = MediaType::createH264(h264(kSps, kPps));
    const MediaTypePtr h1copy = MediaType::createH264(h264(kSps, kPps));
    const MediaTypePtr h1other = MediaType::createH264(h264(kSps, {0x68, 0xce, 0x3c, 0x81}));
    const MediaTypePtr jpeg = MediaType::create(640, 480, 0);
    const MediaTypePtr rgb = MediaType::create(640, 480, 2);
    const uint8_t unit[] = {0, 0, 0, 1, 0x65};
    const AutoVideoSample h264Sample = VideoSample::createH264Sample(unit, sizeof unit, h1copy.get());
    const AutoVideoSample jpegSample = VideoSample::create(nullptr, 0, VideoSample::kJpeg, nullptr, 640, 480);
    const AutoVideoSample jpegSmall = VideoSample::create(nullptr, 0, VideoSample::kJpeg, nullptr, 320, 240);
    const AutoVideoSample rgbSample = VideoSample::createRgb24Sample(640, 480, nullptr);

    struct Case {
        const char* name;
        const MediaType* mt;
        const VideoSample* sample;
        bool match;
    } const cases[] = {
        {"null media type", nullptr, jpegSample.get(), false},
        {"null sample", jpeg.get(), nullptr, false},
        {"h264 equal", h1.get(), h264Sample.get(), true},
        {"h264 other", h1other.get(), h264Sample.get(), false},
        {"h264 against jpeg sample", h1.get(), jpegSample.get(), false},
        {"jpeg same size", jpeg.get(), jpegSample.get(), true},
        {"jpeg other size", jpeg.get(), jpegSmall.get(), false},
        {"jpeg against h264 sample", jpeg.get(), h264Sample.get(), false},
        {"rgb", rgb.get(), rgbSample.get(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaType::matchesSample(c.mt, c.sample), c.match);
    }
}

TEST(MediaTypeTest, CreateForSample) {
    const MediaTypePtr h1 = MediaType::createH264(h264(kSps, kPps));
    const uint8_t unit[] = {0, 0, 0, 1, 0x65};
    const uint8_t audio[] = {1, 2, 3};

    const AutoVideoSample jpegSample = VideoSample::create(nullptr, 0, VideoSample::kJpeg, nullptr, 640, 480);
    const MediaTypePtr forJpeg = MediaType::createForSample(jpegSample.get());
    ASSERT_TRUE(forJpeg);
    EXPECT_TRUE(forJpeg->getIsJpeg());
    EXPECT_EQ(forJpeg->getWidth(), 640);
    EXPECT_EQ(forJpeg->getHeight(), 480);

    const MediaTypePtr forRgb =
        MediaType::createForSample(VideoSample::createRgb24Sample(16, 8, nullptr).get());
    ASSERT_TRUE(forRgb);
    EXPECT_EQ(forRgb->getKind(), 2);
    EXPECT_EQ(forRgb->getWidth(), 16);

    const AutoVideoSample h264Sample = VideoSample::createH264Sample(unit, sizeof unit, h1.get());
    const MediaTypePtr forH264 = MediaType::createForSample(h264Sample.get());
    ASSERT_TRUE(forH264);
    EXPECT_NE(forH264.get(), h1.get());
    EXPECT_TRUE(MediaType::isEqual(forH264.get(), h1.get()));

    EXPECT_FALSE(MediaType::createForSample(VideoSample::createAudioSample(audio, sizeof audio).get()));
    EXPECT_FALSE(MediaType::createForSample(VideoSample::createGraySample(4, 4, nullptr).get()));
    EXPECT_FALSE(MediaType::createForSample(VideoSample::create(unit, sizeof unit, 1, nullptr, 0, 0).get()));
    EXPECT_FALSE(MediaType::createForSample(nullptr));
}

TEST(MediaTypeTest, HolderSharesAndReleases) {
    MediaTypePtr a = MediaType::create(1, 2, 0);
    const MediaType* raw = a.get();
    MediaTypePtr b(a);
    EXPECT_EQ(b.get(), raw);
    a.reset();
    EXPECT_FALSE(a);
    a.reset();  // resetting an empty holder does nothing
    EXPECT_EQ(b->getHeight(), 2);

    const MediaTypePtr& alias = b;
    b = alias;  // self-assignment keeps the media type
    EXPECT_EQ(b->getHeight(), 2);

    MediaTypePtr c = MediaType::create(3, 4, 0);
    c = b;  // the old one is released, the new one shared
    EXPECT_EQ(c.get(), raw);
    MediaTypePtr d(std::move(c));
    EXPECT_FALSE(c);
    EXPECT_EQ(d.get(), raw);
    const MediaTypePtr e(raw);  // sharing from a raw pointer takes a reference
    b.reset();
    d.reset();
    EXPECT_EQ(e->getWidth(), 1);
}

TEST(MediaTypeTest, ReferenceCountHoldsAcrossThreads) {
    MediaTypePtr shared = MediaType::createH264(h264(kSps, kPps));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 10000; ++i) {
                MediaTypePtr copy(shared);
                MediaTypePtr other;
                other = copy;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared->getH264MediaType()->sprop1, kSps);
}

TEST(MediaTypeDeathTest, BrokenContractsStop) {
    EXPECT_DEATH((void)new MediaType(h264({0x67, 1, 2, 3}, kPps)), "h264mt.sprop1.size\\(\\) > 4");
    EXPECT_DEATH((void)new MediaType(h264(kSps, {0x67, 1})), "\\(h264mt.sprop2\\[0\\] & 0x1f\\) == 8");
    EXPECT_DEATH(MediaType::create(1, 1, 0)->getProfileLevelId(), "sprop1.size\\(\\) >= 4");
}

}  // namespace
}  // namespace QVLib
