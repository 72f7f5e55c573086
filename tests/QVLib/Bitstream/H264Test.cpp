#include "QVLib/Bitstream/H264.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "QVLib/Bitstream/BitstreamTestUtil.h"

namespace H264 = QVLib::Codecs::Video::H264;
using QVLib::Testing::BitWriter;
using QVLib::Testing::Bytes;

namespace {

bool logged(const QVLib::Testing::ScopedLogCapture& capture, const std::string& message) {
    const auto calls = capture.calls();
    return std::any_of(calls.begin(), calls.end(), [&](const auto& c) { return c.message == message; });
}

// ---------------------------------------------------------------------------
// Real streams made with ffmpeg/libx264 (tests/data/make_fixtures.sh). Sizes,
// profiles and levels as ffprobe -show_streams reports them; log2_max_frame_num
// and frame_mbs_only_flag as the trace_headers bitstream filter shows them.

struct StreamCase {
    const char* file;
    int profile;
    int level;
    int width;
    int height;
    int log2MaxFrameNum;
    int frameMbsOnly;
    std::vector<uint32_t> sliceFirstMbs;  // of every picture
};

const std::vector<StreamCase> kStreams = {
    {"baseline_640x480", 66, 22, 640, 480, 4, 1, {0}},
    {"baseline_1280x720", 66, 31, 1280, 720, 4, 1, {0}},
    {"baseline_1920x1080", 66, 40, 1920, 1080, 4, 1, {0}},
    {"main_640x480", 77, 22, 640, 480, 4, 1, {0}},
    {"main_1280x720", 77, 31, 1280, 720, 4, 1, {0}},
    {"main_1920x1080", 77, 40, 1920, 1080, 4, 1, {0}},
    {"high_640x480", 100, 22, 640, 480, 4, 1, {0}},
    {"high_1280x720", 100, 31, 1280, 720, 4, 1, {0}},
    {"high_1920x1080", 100, 40, 1920, 1080, 4, 1, {0}},
    {"high_1920x1080_interlaced", 100, 40, 1920, 1080, 4, 0, {0}},
    {"high422_1920x1080", 122, 40, 1920, 1080, 4, 1, {0}},
    {"high444_1920x1080", 244, 40, 1920, 1080, 4, 1, {0}},
    {"main_640x480_slices", 77, 22, 640, 480, 4, 1, {0, 320, 600, 920}},
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.file;
}

class H264Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(H264Streams, StreamInfoMatchesFfprobe) {
    const StreamCase& c = GetParam();
    const auto units =
        QVLib::Testing::splitNalUnits(QVLib::Testing::readFixture(std::string("h264/") + c.file + ".h264"));
    ASSERT_GE(units.size(), 3u);
    ASSERT_EQ(units[0][0] & 0x1F, H264::kNalSps);
    ASSERT_EQ(units[1][0] & 0x1F, H264::kNalPps);

    const H264::StreamInfo info = H264::getStreamInfo(units[0], units[1]);
    EXPECT_EQ(info.error, 0);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.profile, c.profile);
    EXPECT_EQ(info.level, c.level);
    EXPECT_EQ(info.log2MaxFrameNum, c.log2MaxFrameNum);
    EXPECT_EQ(info.frameMbsOnly, c.frameMbsOnly);

    // A unit handed over with its start code reads the same.
    Bytes withStartCode = {0, 0, 0, 1};
    withStartCode.insert(withStartCode.end(), units[0].begin(), units[0].end());
    const H264::StreamInfo again = H264::getStreamInfo(withStartCode, units[1]);
    EXPECT_EQ(again.error, 0);
    EXPECT_EQ(again.width, c.width);
    EXPECT_EQ(again.height, c.height);
}

TEST_P(H264Streams, SliceHeadersOfEveryPicture) {
    const StreamCase& c = GetParam();
    const auto units =
        QVLib::Testing::splitNalUnits(QVLib::Testing::readFixture(std::string("h264/") + c.file + ".h264"));
    const H264::StreamInfo info = H264::getStreamInfo(units[0], units[1]);
    ASSERT_EQ(info.error, 0);

    // Three pictures: IDR (frame_num 0, all I slices: type 7), then P
    // pictures (type 5) with frame_num 1 and 2.
    std::vector<H264::SliceHeaderStart> slices;
    std::vector<bool> idr;
    for (const Bytes& nal : units) {
        const int type = nal[0] & 0x1F;
        if (type != H264::kNalSlice && type != H264::kNalIdrSlice) continue;
        slices.push_back(
            H264::parseSliceHeader(nal.data(), static_cast<int>(nal.size()), info.log2MaxFrameNum));
        idr.push_back(H264::isIdrNal(nal.data(), static_cast<int>(nal.size())));
    }
    const size_t perPicture = c.sliceFirstMbs.size();
    ASSERT_EQ(slices.size(), 3 * perPicture);
    for (size_t i = 0; i < slices.size(); ++i) {
        const size_t picture = i / perPicture;
        SCOPED_TRACE("slice " + std::to_string(i));
        EXPECT_EQ(slices[i].error, 0);
        EXPECT_EQ(slices[i].firstMbInSlice, c.sliceFirstMbs[i % perPicture]);
        EXPECT_EQ(slices[i].sliceType, picture == 0 ? 7 : 5);
        EXPECT_EQ(slices[i].ppsId, 0);
        EXPECT_EQ(slices[i].frameNum, picture);
        // The bit after frame_num is field_pic_flag only without frame_mbs_only:
        // the interlaced stream codes MBAFF frames.
        if (!c.frameMbsOnly) {
            EXPECT_EQ(slices[i].fieldPicFlag, 0);
        }
        EXPECT_EQ(idr[i], picture == 0);
    }
}

TEST_P(H264Streams, AnnexBToLengthPrefixedKeepsOnlySlices) {
    const StreamCase& c = GetParam();
    const Bytes stream = QVLib::Testing::readFixture(std::string("h264/") + c.file + ".h264");
    const auto units = QVLib::Testing::splitNalUnits(stream);

    Bytes expected;
    for (const Bytes& nal : units) {
        const int type = nal[0] & 0x1F;
        if (type >= 6 && type <= 9) continue;
        const auto n = static_cast<uint32_t>(nal.size());
        expected.insert(expected.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                         static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        expected.insert(expected.end(), nal.begin(), nal.end());
    }
    Bytes out;
    EXPECT_TRUE(H264::annexBToLengthPrefixed(stream.data(), stream.size(), out));
    EXPECT_EQ(out, expected);

    std::unique_ptr<uint8_t[]> buffer;
    size_t written = 0;
    EXPECT_TRUE(H264::annexBToLengthPrefixed(stream.data(), stream.size(), buffer, written));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(Bytes(buffer.get(), buffer.get() + written), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, H264Streams, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.file); });

// ---------------------------------------------------------------------------
// Sequence parameter sets built bit by bit (H.264 clause 7.3.2.1.1), for
// syntax the fixtures do not carry.

struct ScalingList {
    int index;
    std::vector<int> deltas;  // delta_scale values written, in order
};

struct SpsFields {
    int profile = 100;
    int level = 40;
    int spsId = 0;
    int chromaFormat = 1;
    int separateColourPlane = 0;
    bool scalingMatrix = false;
    std::vector<ScalingList> scalingLists;
    int log2MaxFrameNumMinus4 = 0;
    int pocType = 0;
    int pocLsbMinus4 = 2;
    int64_t offsetForNonRefPic = 0;
    std::vector<int64_t> refFrameOffsets;
    int widthInMbsMinus1 = 39;
    int heightInMapUnitsMinus1 = 29;
    int frameMbsOnly = 1;
    std::optional<std::array<int, 4>> crop;  // left, right, top, bottom
};

bool highProfile(int profile) {
    for (int p : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135})
        if (p == profile) return true;
    return false;
}

Bytes buildSps(const SpsFields& f) {
    BitWriter w;
    w.bits(static_cast<uint64_t>(f.profile), 8);
    w.bits(0, 8);
    w.bits(static_cast<uint64_t>(f.level), 8);
    w.ue(static_cast<uint64_t>(f.spsId));
    if (highProfile(f.profile)) {
        w.ue(static_cast<uint64_t>(f.chromaFormat));
        if (f.chromaFormat == 3) w.bit(f.separateColourPlane);
        w.ue(0);
        w.ue(0);
        w.bit(0);
        w.bit(f.scalingMatrix ? 1 : 0);
        if (f.scalingMatrix) {
            const int lists = f.chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                const auto it = std::find_if(f.scalingLists.begin(), f.scalingLists.end(),
                                             [&](const ScalingList& l) { return l.index == i; });
                w.bit(it != f.scalingLists.end() ? 1 : 0);
                if (it == f.scalingLists.end()) continue;
                // Clause 7.3.2.1.1.1: coding stops once next_scale becomes 0.
                int lastScale = 8;
                for (int d : it->deltas) {
                    w.se(d);
                    const int nextScale = ((lastScale + d) % 256 + 256) % 256;
                    if (nextScale == 0) break;
                    lastScale = nextScale;
                }
            }
        }
    }
    w.ue(static_cast<uint64_t>(f.log2MaxFrameNumMinus4));
    w.ue(static_cast<uint64_t>(f.pocType));
    if (f.pocType == 0) {
        w.ue(static_cast<uint64_t>(f.pocLsbMinus4));
    } else if (f.pocType == 1) {
        w.bit(0);
        w.se(f.offsetForNonRefPic);
        w.se(-3);
        w.ue(f.refFrameOffsets.size());
        for (int64_t o : f.refFrameOffsets) w.se(o);
    }
    w.ue(3);  // max_num_ref_frames
    w.bit(0);
    w.ue(static_cast<uint64_t>(f.widthInMbsMinus1));
    w.ue(static_cast<uint64_t>(f.heightInMapUnitsMinus1));
    w.bit(f.frameMbsOnly);
    if (!f.frameMbsOnly) w.bit(1);
    w.bit(1);
    w.bit(f.crop ? 1 : 0);
    if (f.crop)
        for (int v : *f.crop) w.ue(static_cast<uint64_t>(v));
    w.bit(0);  // vui_parameters_present_flag
    w.trailing();
    Bytes nal = {0x67};
    const Bytes escaped = QVLib::Testing::addEmulationPrevention(w.bytes());
    nal.insert(nal.end(), escaped.begin(), escaped.end());
    return nal;
}

// 16 deltas for a 4x4 list, 64 for an 8x8 list; values that wrap around 256.
std::vector<int> fullDeltas(int count) {
    std::vector<int> d;
    for (int i = 0; i < count; ++i) d.push_back((i % 2) ? -(i * 7 % 128) : (i * 5 % 120));
    return d;
}

struct SyntheticCase {
    const char* name;
    SpsFields fields;
    int width;
    int height;
    int log2MaxFrameNum;
    bool expectEscapes;  // the built set must contain 00 00 03
};

std::vector<SyntheticCase> syntheticCases() {
    std::vector<SyntheticCase> cases;
    {
        SpsFields f;
        f.profile = 66;
        f.widthInMbsMinus1 = 99;
        f.heightInMapUnitsMinus1 = 49;
        f.crop = std::array<int, 4>{2, 3, 1, 4};  // 4:2:0: units of 2 luma samples
        cases.push_back({"BaselineCropOnAllSides", f, 1600 - 10, 800 - 10, 4, false});
    }
    {
        SpsFields f;
        f.scalingMatrix = true;
        f.log2MaxFrameNumMinus4 = 5;
        f.scalingLists = {{0, fullDeltas(16)},
                          {2, {-8}} /* next scale 0 at once: rest not coded */,
                          {5, {3, 4, -7}},  // 8+3=11, 15, 8 ... then all 16 coded
                          {6, fullDeltas(64)},
                          {7, {-8}}};
        f.scalingLists[2].deltas.resize(16, 0);
        cases.push_back({"HighWithScalingLists", f, 640, 480, 9, false});
    }
    {
        SpsFields f;
        f.profile = 244;
        f.chromaFormat = 3;
        f.separateColourPlane = 1;  // ChromaArrayType 0: crop units of 1 sample
        f.scalingMatrix = true;
        f.scalingLists = {{1, fullDeltas(16)}, {9, fullDeltas(64)}, {11, {-8}}};
        f.widthInMbsMinus1 = 119;
        f.heightInMapUnitsMinus1 = 67;
        f.crop = std::array<int, 4>{0, 0, 0, 8};
        cases.push_back({"High444SeparatePlanesTwelveLists", f, 1920, 1080, 4, false});
    }
    {
        SpsFields f;
        f.profile = 122;
        f.chromaFormat = 2;  // 4:2:2: CropUnitX 2, CropUnitY 1 x 2 for fields
        f.frameMbsOnly = 0;
        f.widthInMbsMinus1 = 119;
        f.heightInMapUnitsMinus1 = 33;
        f.crop = std::array<int, 4>{1, 1, 0, 4};
        cases.push_back({"High422FieldCoding", f, 1920 - 4, 1088 - 8, 4, false});
    }
    {
        SpsFields f;
        f.profile = 100;
        f.chromaFormat = 0;  // monochrome: crop units of 1 sample
        f.crop = std::array<int, 4>{0, 3, 0, 5};
        cases.push_back({"Monochrome", f, 640 - 3, 480 - 5, 4, false});
    }
    {
        SpsFields f;
        f.profile = 77;
        f.pocType = 1;
        f.offsetForNonRefPic = -(int64_t{1} << 30);  // 31 leading zero bits: always escaped
        f.refFrameOffsets = {1, -2, int64_t{1} << 20};
        f.log2MaxFrameNumMinus4 = 12;
        cases.push_back({"PicOrderType1WithEscapes", f, 640, 480, 16, true});
    }
    {
        SpsFields f;
        f.profile = 77;
        f.pocType = 2;
        f.crop = std::array<int, 4>{0, 0, 0, 1000};  // more than the picture: not applied
        cases.push_back({"CropLargerThanPictureIgnored", f, 640, 480, 4, false});
    }
    {
        SpsFields f;
        f.profile = 77;
        f.spsId = 5;
        cases.push_back({"SetIdOtherThanZero", f, 640, 480, 4, false});
    }
    return cases;
}

TEST(H264StreamInfo, SyntheticSets) {
    for (const SyntheticCase& c : syntheticCases()) {
        SCOPED_TRACE(c.name);
        const Bytes sps = buildSps(c.fields);
        EXPECT_EQ(QVLib::Testing::containsEmulationPrevention(sps), c.expectEscapes);
        const H264::StreamInfo info = H264::getStreamInfo(sps, {0x68, 0xCE, 0x38, 0x80});
        EXPECT_EQ(info.error, 0);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.profile, c.fields.profile);
        EXPECT_EQ(info.level, c.fields.level);
        EXPECT_EQ(info.log2MaxFrameNum, c.log2MaxFrameNum);
        EXPECT_EQ(info.frameMbsOnly, c.fields.frameMbsOnly);
    }
}

TEST(H264StreamInfo, Errors) {
    struct Case {
        const char* name;
        Bytes sps;
        int error;
    };
    const auto invalid = [](auto change) {
        SpsFields f;
        change(f);
        return buildSps(f);
    };
    const std::vector<Case> cases = {
        {"empty", {}, H264::kStreamInfoNoSps},
        {"start code only", {0, 0, 0, 1}, H264::kStreamInfoNoSps},
        {"picture parameter set", {0x68, 0xCE, 0x38, 0x80}, H264::kStreamInfoNoSps},
        {"header byte only", {0x67}, H264::kStreamInfoEmptySps},
        {"profile only", {0x67, 0x64}, H264::kStreamInfoUnreadable},
        {"chroma_format_idc 4", invalid([](SpsFields& f) { f.chromaFormat = 4; }),
         H264::kStreamInfoUnreadable},
        {"log2_max_frame_num 17", invalid([](SpsFields& f) { f.log2MaxFrameNumMinus4 = 13; }),
         H264::kStreamInfoUnreadable},
        {"pic_order_cnt_type 3", invalid([](SpsFields& f) { f.pocType = 3; }), H264::kStreamInfoUnreadable},
        {"width beyond 16 bits", invalid([](SpsFields& f) { f.widthInMbsMinus1 = 4095; }),
         H264::kStreamInfoUnreadable},
        {"height beyond 16 bits", invalid([](SpsFields& f) {
             f.frameMbsOnly = 0;
             f.heightInMapUnitsMinus1 = 2047;
         }),
         H264::kStreamInfoUnreadable},
        {"seq_parameter_set_id 32", invalid([](SpsFields& f) { f.spsId = 32; }), H264::kStreamInfoUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVLib::Testing::ScopedLogCapture capture;
        const H264::StreamInfo info = H264::getStreamInfo(c.sps, {});
        EXPECT_EQ(info.error, c.error);
        EXPECT_EQ(info.width, 0);
        EXPECT_EQ(info.height, 0);
        EXPECT_EQ(capture.calls().size(), 1u);
    }
}

// Every prefix of a real set either fails cleanly or, once it holds all the
// fields read, gives the full result.
TEST(H264StreamInfo, TruncatedSetsFailCleanly) {
    QVLib::Testing::ScopedLogCapture capture;
    const auto units = QVLib::Testing::splitNalUnits(QVLib::Testing::readFixture("h264/high_1920x1080.h264"));
    const Bytes& sps = units[0];
    const H264::StreamInfo full = H264::getStreamInfo(sps, units[1]);
    ASSERT_EQ(full.error, 0);
    size_t firstComplete = sps.size();
    for (size_t n = 0; n <= sps.size(); ++n) {
        const Bytes prefix(sps.begin(), sps.begin() + static_cast<long>(n));
        const H264::StreamInfo info = H264::getStreamInfo(prefix, units[1]);
        if (info.error == 0) {
            firstComplete = std::min(firstComplete, n);
            EXPECT_EQ(info.width, full.width);
            EXPECT_EQ(info.height, full.height);
        } else {
            EXPECT_LT(n, firstComplete) << "a longer prefix failed after a shorter one succeeded";
        }
    }
    EXPECT_GT(firstComplete, 8u);
    EXPECT_LT(firstComplete, sps.size());  // the VUI that follows is not needed
}

// ---------------------------------------------------------------------------
// Slice headers (clause 7.3.3) built bit by bit.

Bytes buildSlice(uint8_t header, const std::vector<uint8_t>& extensionBytes, uint64_t firstMb,
                 uint64_t sliceType, uint64_t ppsId, uint64_t frameNum, int frameNumBits, int fieldPicFlag,
                 bool trailing = true) {
    BitWriter w;
    w.ue(firstMb);
    w.ue(sliceType);
    w.ue(ppsId);
    w.bits(frameNum, frameNumBits);
    w.bit(fieldPicFlag);
    if (trailing) {
        w.bits(0x5A, 8);  // more slice header bits
        w.trailing();
    }
    Bytes nal = {header};
    nal.insert(nal.end(), extensionBytes.begin(), extensionBytes.end());
    const Bytes escaped = QVLib::Testing::addEmulationPrevention(w.bytes());
    nal.insert(nal.end(), escaped.begin(), escaped.end());
    return nal;
}

TEST(H264SliceHeader, FieldsAcrossEmulationPreventionBytes) {
    // first_mb_in_slice 2^22 - 1 is coded with 22 leading zero bits, which the
    // encoder must escape (00 00 02 -> 00 00 03 02).
    const Bytes nal = buildSlice(0x41, {}, (1u << 22) - 1, 2, 3, 0xABC, 12, 1);
    ASSERT_TRUE(QVLib::Testing::containsEmulationPrevention(nal));
    const H264::SliceHeaderStart s = H264::parseSliceHeader(nal.data(), static_cast<int>(nal.size()), 12);
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.firstMbInSlice, (1u << 22) - 1);
    EXPECT_EQ(s.sliceType, 2);
    EXPECT_EQ(s.ppsId, 3);
    EXPECT_EQ(s.frameNum, 0xABC);
    EXPECT_EQ(s.fieldPicFlag, 1);
}

TEST(H264SliceHeader, Cases) {
    struct Case {
        const char* name;
        Bytes nal;
        int frameNumBits;
        H264::SliceHeaderStart expected;
        const char* logMessage;  // nullptr: nothing logged
    };
    const Bytes full16 = buildSlice(0x25, {}, 7, 5, 1, 0xFFFF, 16, 0);
    Bytes cutInFrameNum = buildSlice(0x21, {}, 0, 7, 0, 0x1234, 16, 0, false);
    cutInFrameNum.resize(2);  // 9 bits of ue(v) fields, then 16 bits needed
    const std::vector<Case> cases = {
        {"16-bit frame_num", full16, 16, {7, 5, 1, 0xFFFF, 0, 0}, nullptr},
        {"SVC extension header of 4 bytes",
         buildSlice(0x34, {0xC0, 0x00, 0x00}, 40, 0, 2, 9, 4, 1),
         4,
         {40, 0, 2, 9, 1, 0},
         nullptr},
        {"ends inside frame_num: fields read so far kept",
         cutInFrameNum,
         16,
         {0, 7, 0, 0, 0, 1},
         "h264_overflow"},
        {"one-byte unit", {0x65}, 4, {0, 0, 0, 0, 0, 1}, "h264_overflow"},
        {"extension unit shorter than its header",
         {0x14, 0x80, 0x00},
         4,
         {0, 0, 0, 0, 0, 1},
         "h264_overflowc"},
        {"frame_num wider than 16 bits", full16, 17, {0, 0, 0, 0, 0, 1}, "invalid frame_num width"},
        {"only zero bits: no Exp-Golomb code ends", Bytes(40, 0x00), 4, {0, 0, 0, 0, 0, 1}, "h264_overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVLib::Testing::ScopedLogCapture capture;
        const H264::SliceHeaderStart s =
            H264::parseSliceHeader(c.nal.data(), static_cast<int>(c.nal.size()), c.frameNumBits);
        EXPECT_EQ(s.firstMbInSlice, c.expected.firstMbInSlice);
        EXPECT_EQ(s.sliceType, c.expected.sliceType);
        EXPECT_EQ(s.ppsId, c.expected.ppsId);
        EXPECT_EQ(s.frameNum, c.expected.frameNum);
        EXPECT_EQ(s.fieldPicFlag, c.expected.fieldPicFlag);
        EXPECT_EQ(s.error, c.expected.error);
        if (c.logMessage) {
            EXPECT_TRUE(logged(capture, c.logMessage));
        } else {
            EXPECT_TRUE(capture.calls().empty());
        }
    }
}

TEST(H264Nal, IsIdrNal) {
    struct Case {
        Bytes nal;
        bool idr;
    };
    const std::vector<Case> cases = {
        {{}, false},           {{0x65}, false},       {{0x65, 0x88}, true},  {{0x25, 0x88}, true},
        {{0x41, 0x9A}, false}, {{0x67, 0x64}, false}, {{0x6E, 0xC0}, true},  {{0x6E, 0x80}, false},
        {{0x74, 0xFF}, true},  {{0x74, 0xBF}, false}, {{0x75, 0xC0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(H264::isIdrNal(c.nal.empty() ? nullptr : c.nal.data(), static_cast<int>(c.nal.size())),
                  c.idr)
            << "first byte " << (c.nal.empty() ? -1 : c.nal[0]);
    }
}

TEST(H264Nal, AccessUnitStartTypes) {
    for (int type = 0; type <= 31; ++type) {
        const bool expected = (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
        EXPECT_EQ(H264::isAccessUnitStartType(type), expected) << type;
    }
}

// ---------------------------------------------------------------------------
// Annex B to length-prefixed units.

TEST(H264AnnexB, Conversions) {
    const Bytes sps = {0x67, 0x42, 0x00, 0x1E};
    const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
    const Bytes sei = {0x06, 0x05, 0x01, 0xAA, 0x80};
    const Bytes aud = {0x09, 0xF0};
    const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x33};
    const Bytes pSlice = {0x41, 0x9A, 0x02};
    const auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Bytes sc4 = {0, 0, 0, 1};
    const Bytes sc3 = {0, 0, 1};
    const auto prefixed = [](const Bytes& nal) {
        Bytes out = {0, 0, 0, static_cast<uint8_t>(nal.size())};
        out.insert(out.end(), nal.begin(), nal.end());
        return out;
    };

    struct Case {
        const char* name;
        Bytes input;
        bool ok;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"parameter sets then IDR", cat({sc4, sps, sc4, pps, sc4, idr}), true, prefixed(idr)},
        {"IDR then SEI gives no picture", cat({sc4, idr, sc4, sei}), false, {}},
        {"SEI then IDR", cat({sc4, sei, sc4, idr}), true, prefixed(idr)},
        {"delimiter, IDR, P slice", cat({sc4, aud, sc4, idr, sc4, pSlice}), true,
         cat({prefixed(idr), prefixed(pSlice)})},
        {"parameter sets only", cat({sc4, sps, sc4, pps}), false, {}},
        {"three-byte start codes", cat({sc4, sps, sc3, sei, sc3, idr, sc3, pSlice}), true,
         cat({prefixed(idr), prefixed(pSlice)})},
        {"trailing zero bytes belong to no unit", cat({sc4, idr, {0, 0}, sc4, pSlice, {0, 0, 0}}), true,
         cat({prefixed(idr), prefixed(pSlice)})},
        {"bytes before the first start code are dropped", cat({{0x12, 0x34, 0x56}, sc4, idr}), true,
         prefixed(idr)},
        {"empty units are skipped", cat({sc4, sc4, idr, sc3, sc3}), true, prefixed(idr)},
        {"four bytes", sc4, true, {}},
        {"fewer than four bytes", {0, 0, 1}, true, {}},
        {"nothing", {}, true, {}},
        {"no start code at all", {0x65, 0x88, 0x84, 0x00, 0x33}, true, {}},
        {"start code and a lone SPS header", cat({sc4, {0x67}}), false, {}},
    };
    // More units than the in-place form notes on its first scan.
    Bytes manySlices;
    Bytes manyPrefixed;
    for (int i = 0; i < 40; ++i) {
        const Bytes slice = {0x41, static_cast<uint8_t>(0x80 | i), 0x11};
        manySlices = cat({manySlices, i % 2 ? sc3 : sc4, slice});
        manyPrefixed = cat({manyPrefixed, prefixed(slice)});
    }
    std::vector<Case> all = cases;
    all.push_back({"forty slices", manySlices, true, manyPrefixed});
    all.push_back({"forty slices then SEI", cat({manySlices, sc4, sei}), false, {}});
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        const uint8_t* input = c.input.empty() ? nullptr : c.input.data();
        Bytes out = {0xEE};  // output is appended to, and restored on failure
        const bool ok = H264::annexBToLengthPrefixed(input, c.input.size(), out);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(out, cat({{0xEE}, c.expected}));

        // The in-place form: the same bytes in a buffer of exactly their size.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[1]);
        size_t written = 99;
        EXPECT_EQ(H264::annexBToLengthPrefixed(input, c.input.size(), buffer, written), c.ok);
        EXPECT_EQ(written, c.expected.size());
        EXPECT_EQ(buffer != nullptr, !c.expected.empty());
        if (buffer) {
            EXPECT_EQ(Bytes(buffer.get(), buffer.get() + written), c.expected);
        }
    }
}

}  // namespace
