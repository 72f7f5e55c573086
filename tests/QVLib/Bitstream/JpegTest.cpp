#include "QVLib/Bitstream/Jpeg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "QVLib/Bitstream/BitstreamTestUtil.h"
#include "support/Peers.h"

namespace Jpeg = QVLib::Codecs::Video::Jpeg;
using QVLib::Testing::Bytes;

namespace {

// ---------------------------------------------------------------------------
// libjpeg-turbo as the reference encoder and decoder.

struct Picture {
    int width = 0;
    int height = 0;
    Bytes rgb;
};

Picture decodeWithTurbo(const Bytes& jpeg) {
    Picture p;
    tjhandle h = tjInitDecompress();
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &p.width, &p.height, &subsampling, &colorspace) ==
        0) {
        p.rgb.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 3);
        if (tjDecompress2(h, jpeg.data(), jpeg.size(), p.rgb.data(), p.width, 0, p.height, TJPF_RGB, 0) != 0)
            p.rgb.clear();
    }
    tjDestroy(h);
    return p;
}

struct EncodeOptions {
    int quality = 75;
    int rtpType = 1;  // 0: 4:2:2, 1: 4:2:0
    int restartInterval = 0;
    bool progressive = false;
};

Bytes encodeWithLibjpeg(const Picture& picture, const EncodeOptions& options) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = options.rtpType == 0 ? 1 : 2;
    cinfo.restart_interval = static_cast<unsigned int>(options.restartInterval);
    if (options.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.rgb.data() + static_cast<size_t>(cinfo.next_scanline) *
                                                                     static_cast<size_t>(picture.width) * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

Picture testPicture() {
    static const Picture picture =
        decodeWithTurbo(QVLib::Testing::readFixture("jpeg/testsrc_320x240_420.jpg"));
    return picture;
}

// Marker segments before the scan (T.81 B.2), and the entropy-coded data.
struct Segment {
    uint8_t marker;
    Bytes payload;  // after the length field
};
struct ParsedJpeg {
    std::vector<Segment> segments;  // up to and including SOS
    Bytes scan;                     // between SOS and EOI
    bool valid = false;
};

ParsedJpeg parseJpeg(const Bytes& jpeg) {
    ParsedJpeg parsed;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return parsed;
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const uint8_t marker = jpeg[pos + 1];
        const size_t length = (static_cast<size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size()) return parsed;
        parsed.segments.push_back({marker, Bytes(jpeg.begin() + static_cast<long>(pos + 4),
                                                 jpeg.begin() + static_cast<long>(pos + 2 + length))});
        pos += 2 + length;
        if (marker == 0xDA) {
            if (jpeg.size() < pos + 2 || jpeg[jpeg.size() - 2] != 0xFF || jpeg.back() != 0xD9) return parsed;
            parsed.scan.assign(jpeg.begin() + static_cast<long>(pos), jpeg.end() - 2);
            parsed.valid = true;
            return parsed;
        }
    }
    return parsed;
}

// Quantisation tables by id and Huffman tables by class/id, each as the
// bytes of its DQT/DHT entry; a segment may hold several entries.
std::map<int, Bytes> quantTables(const ParsedJpeg& jpeg) {
    std::map<int, Bytes> tables;
    for (const Segment& s : jpeg.segments) {
        if (s.marker != 0xDB) continue;
        for (size_t i = 0; i + 65 <= s.payload.size(); i += 65) {
            tables[s.payload[i] & 0x0F] = Bytes(s.payload.begin() + static_cast<long>(i + 1),
                                                s.payload.begin() + static_cast<long>(i + 65));
        }
    }
    return tables;
}

std::map<int, Bytes> huffmanTables(const ParsedJpeg& jpeg) {
    std::map<int, Bytes> tables;
    for (const Segment& s : jpeg.segments) {
        if (s.marker != 0xC4) continue;
        size_t i = 0;
        while (i + 17 <= s.payload.size()) {
            size_t count = 0;
            for (size_t k = 1; k <= 16; ++k) count += s.payload[i + k];
            tables[s.payload[i]] = Bytes(s.payload.begin() + static_cast<long>(i + 1),
                                         s.payload.begin() + static_cast<long>(i + 17 + count));
            i += 17 + count;
        }
    }
    return tables;
}

Bytes qualityTables(int q) {
    Bytes tables(Jpeg::kQuantTablesSize);
    Jpeg::makeQuantTables(tables.data(), q);
    return tables;
}

Bytes headers(int type, int width, int height, const Bytes& tables, int restartInterval) {
    Bytes out(static_cast<size_t>(Jpeg::getHeaderSize(static_cast<int>(tables.size()), restartInterval)));
    Jpeg::makeHeaders(out.data(), type, width, height, tables.data(), static_cast<int>(tables.size()),
                      restartInterval);
    return out;
}

// Decodes pictures with one run of the ffmpeg program; false when it fails
// or complains about any of them.
bool decodeWithFfmpeg(const std::vector<Bytes>& jpegs, std::vector<Bytes>& rgb) {
    static int counter = 0;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("qv_bitstream_jpeg_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    std::string inputs, outputs;
    for (size_t i = 0; i < jpegs.size(); ++i) {
        const auto input = dir / ("in" + std::to_string(i) + ".jpg");
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpegs[i].data()),
                   static_cast<std::streamsize>(jpegs[i].size()));
        inputs += " -i '" + input.string() + "'";
        outputs += " -map " + std::to_string(i) + ":v -f rawvideo -pix_fmt rgb24 '" +
                   (dir / ("out" + std::to_string(i) + ".rgb")).string() + "'";
    }
    const auto errors = dir / "stderr.txt";
    const std::string command =
        "ffmpeg -nostdin -v error" + inputs + outputs + " 2>'" + errors.string() + "'";
    const int status = std::system(command.c_str());
    const bool quiet = std::filesystem::exists(errors) && std::filesystem::file_size(errors) == 0;
    rgb.clear();
    for (size_t i = 0; i < jpegs.size(); ++i)
        rgb.push_back(QVLib::Testing::readFile(dir / ("out" + std::to_string(i) + ".rgb")));
    std::filesystem::remove_all(dir);
    return status == 0 && quiet;
}

// ---------------------------------------------------------------------------

TEST(JpegQuantTables, MatchLibjpegScalingOfAnnexKTables) {
    // libjpeg scales the same T.81 K.1/K.2 tables with the same formula as
    // RFC 2435 Appendix A for qualities 1..99 and writes them in zigzag order.
    const Picture tiny{16, 16, Bytes(16 * 16 * 3, 0x80)};
    for (int q : {1, 5, 25, 49, 50, 51, 75, 90, 99}) {
        SCOPED_TRACE(q);
        EncodeOptions options;
        options.quality = q;
        const auto tables = quantTables(parseJpeg(encodeWithLibjpeg(tiny, options)));
        ASSERT_EQ(tables.size(), 2u);
        Bytes expected = tables.at(0);
        expected.insert(expected.end(), tables.at(1).begin(), tables.at(1).end());
        EXPECT_EQ(qualityTables(q), expected);
    }
}

TEST(JpegQuantTables, ScaleLimits) {
    // Quality 50: the tables unchanged, zigzag order.
    const Bytes q50 = qualityTables(50);
    EXPECT_EQ(Bytes(q50.begin(), q50.begin() + 8), (Bytes{16, 11, 12, 14, 12, 10, 16, 14}));
    EXPECT_EQ(Bytes(q50.begin() + 64, q50.begin() + 72), (Bytes{17, 18, 18, 24, 21, 24, 47, 26}));
    EXPECT_EQ(q50[63], 99);
    // 0 and 1 both scale by 5000: every value clamps to 255; so do negatives.
    EXPECT_EQ(qualityTables(0), Bytes(128, 255));
    EXPECT_EQ(qualityTables(1), Bytes(128, 255));
    EXPECT_EQ(qualityTables(-7), Bytes(128, 255));
    // 99 and above scale by 2: small entries clamp to 1.
    const Bytes q99 = qualityTables(99);
    EXPECT_EQ(q99[0], 1);   // (16 * 2 + 50) / 100 = 0 -> 1
    EXPECT_EQ(q99[63], 2);  // (99 * 2 + 50) / 100
    EXPECT_EQ(qualityTables(100), q99);
    EXPECT_EQ(qualityTables(1000), q99);
}

TEST(JpegHeaders, SizesAndLayout) {
    struct Case {
        int tablesLength;
        int restartInterval;
        int size;
        std::vector<uint8_t> markers;  // marker codes in order, after SOI
    };
    const std::vector<uint8_t> tail = {0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
    const auto with = [&](std::vector<uint8_t> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<Case> cases = {
        {128, 0, 623, with({0xE0, 0xDB, 0xDB})}, {128, 8, 629, with({0xE0, 0xDD, 0xDB, 0xDB})},
        {64, 0, 554, with({0xE0, 0xDB})},        {64, 1, 560, with({0xE0, 0xDD, 0xDB})},
        {65, 0, 560, with({0xE0, 0xDB, 0xDB})},  {0, 0, 490, with({0xE0, 0xDB})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tablesLength) + "/" + std::to_string(c.restartInterval));
        EXPECT_EQ(Jpeg::getHeaderSize(c.tablesLength, c.restartInterval), c.size);
        // Guard bytes behind the area must stay untouched.
        Bytes tables(static_cast<size_t>(c.tablesLength), 0x2A);
        Bytes out(static_cast<size_t>(c.size) + 16, 0xEE);
        Jpeg::makeHeaders(out.data(), 1, 640, 480, tables.data(), c.tablesLength, c.restartInterval);
        EXPECT_EQ(Bytes(out.begin() + c.size, out.end()), Bytes(16, 0xEE));
        out.resize(static_cast<size_t>(c.size));
        out.insert(out.end(), {0xFF, 0xD9});  // an empty scan suffices for the layout
        const ParsedJpeg parsed = parseJpeg(out);
        ASSERT_TRUE(parsed.valid);
        EXPECT_TRUE(parsed.scan.empty());
        std::vector<uint8_t> markers;
        for (const Segment& s : parsed.segments) markers.push_back(s.marker);
        EXPECT_EQ(markers, c.markers);
        for (const Segment& s : parsed.segments) {
            if (s.marker == 0xDD) {
                EXPECT_EQ(s.payload, (Bytes{0, static_cast<uint8_t>(c.restartInterval)}));
            }
            if (s.marker == 0xC0) {
                // 8-bit, 480 x 640, Y 2x2 table 0, Cb/Cr 1x1 with table 1 when two tables were written.
                const uint8_t chroma = c.tablesLength > 64 ? 1 : 0;
                EXPECT_EQ(s.payload, (Bytes{8, 0x01, 0xE0, 0x02, 0x80, 3, 1, 0x22, 0, 2, 0x11, chroma, 3,
                                            0x11, chroma}));
            }
        }
    }
}

// An RTP/JPEG frame: scan data of a picture that libjpeg encoded with the
// RFC 2435 tables, behind headers from makeHeaders, must decode to exactly the
// pixels of the original, with libjpeg-turbo and with ffmpeg.
struct RebuildCase {
    const char* name;
    int rtpType;
    int quality;
    int restartInterval;  // in MCUs
};

void PrintTo(const RebuildCase& c, std::ostream* os) {
    *os << c.name;
}

class JpegRebuild : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(JpegRebuild, FrameFromScanDataDecodesLikeOriginal) {
    QV_REQUIRE_PROGRAMS("ffmpeg");
    const RebuildCase& c = GetParam();
    const Picture source = testPicture();
    ASSERT_EQ(source.width, 320);
    ASSERT_EQ(source.height, 240);

    const Bytes original = encodeWithLibjpeg(source, {c.quality, c.rtpType, c.restartInterval, false});
    const ParsedJpeg parsedOriginal = parseJpeg(original);
    ASSERT_TRUE(parsedOriginal.valid);
    const auto originalTables = quantTables(parsedOriginal);
    Bytes tables = qualityTables(c.quality);
    ASSERT_EQ(originalTables.size(), 2u);
    ASSERT_EQ(Bytes(tables.begin(), tables.begin() + 64), originalTables.at(0));
    ASSERT_EQ(Bytes(tables.begin() + 64, tables.end()), originalTables.at(1));

    Bytes frame = headers(c.rtpType, source.width, source.height, tables, c.restartInterval);
    frame.insert(frame.end(), parsedOriginal.scan.begin(), parsedOriginal.scan.end());
    frame.insert(frame.end(), {0xFF, 0xD9});

    // The typical Huffman tables are the ones libjpeg uses by default.
    EXPECT_EQ(huffmanTables(parseJpeg(frame)), huffmanTables(parsedOriginal));

    const Picture decodedOriginal = decodeWithTurbo(original);
    const Picture decodedFrame = decodeWithTurbo(frame);
    ASSERT_EQ(decodedFrame.width, 320);
    ASSERT_EQ(decodedFrame.height, 240);
    ASSERT_FALSE(decodedFrame.rgb.empty());
    EXPECT_TRUE(decodedFrame.rgb == decodedOriginal.rgb);

    std::vector<Bytes> ffmpegDecoded;
    ASSERT_TRUE(decodeWithFfmpeg({original, frame}, ffmpegDecoded));
    EXPECT_EQ(ffmpegDecoded[1].size(), 320u * 240u * 3u);
    EXPECT_TRUE(ffmpegDecoded[1] == ffmpegDecoded[0]);

    int width = 0, height = 0;
    EXPECT_TRUE(Jpeg::getImageSize(frame.data(), frame.size(), &width, &height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
}

INSTANTIATE_TEST_SUITE_P(Frames, JpegRebuild,
                         ::testing::Values(RebuildCase{"Type1_420_Q75", 1, 75, 0},
                                           RebuildCase{"Type0_422_Q50", 0, 50, 0},
                                           RebuildCase{"Type1_420_Q30_Restart4", 1, 30, 4},
                                           RebuildCase{"Type0_422_Q95_Restart1", 0, 95, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(JpegFindImage, Cases) {
    const Bytes jpeg = QVLib::Testing::readFixture("jpeg/testsrc_320x240_420.jpg");
    ASSERT_GT(jpeg.size(), 1000u);
    const Bytes text = {'-', '-', 'b', 'o', 'u', 'n', 'd', 'a', 'r', 'y', '\r', '\n', 0xFF, 0xD8, '\r', '\n'};
    const Bytes cut(jpeg.begin(), jpeg.end() - 2);
    // An APP1 segment holding FF D9 in its payload: skipped by its length.
    Bytes withApp = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 0xFF, 0xD9, 0xFF, 0xD9, 0x00, 0x00};
    withApp.insert(withApp.end(), jpeg.begin() + 2, jpeg.end());
    // Fill bytes before a marker and RST markers in the scan.
    const Bytes small = {0xFF, 0xD8, 0xFF, 0xFF, 0xFE, 0x00, 0x03, 0x41, 0xFF, 0xDA, 0x00,
                         0x02, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD9};
    // A segment whose length runs past the buffer: accepted only when the
    // buffer still ends with FF D9.
    const Bytes overlongEndingInEoi = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0x01, 0x02, 0xFF, 0xD9};
    const Bytes overlongCut = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04};

    struct Case {
        const char* name;
        Bytes data;
        bool found;
        size_t startOffset;
        size_t endOffset;
    };
    const std::vector<Case> cases = {
        {"whole picture", jpeg, true, 0, jpeg.size()},
        {"between text", concat({text, jpeg, text}), true, text.size(), text.size() + jpeg.size()},
        {"two pictures: the first", concat({jpeg, jpeg}), true, 0, jpeg.size()},
        {"cut before FF D9", cut, false, 0, 0},
        {"FF D9 inside a segment", withApp, true, 0, withApp.size()},
        {"fill bytes and RST markers", small, true, 0, small.size()},
        {"segment past the end, ends with FF D9", overlongEndingInEoi, true, 0, overlongEndingInEoi.size()},
        {"segment past the end", overlongCut, false, 0, 0},
        {"text only", text, false, 0, 0},
        {"SOI at the very end", {'x', 0xFF, 0xD8, 0xFF}, false, 0, 0},
        {"fill bytes before SOI", {0xFF, 0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x02, 0xFF, 0xD9}, true, 1, 9},
        {"lone FF as the last byte", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34, 0xFF}, false, 0, 0},
        {"EOI right after the scan header", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9}, true, 0, 8},
        {"empty", {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* start = nullptr;
        const uint8_t* end = nullptr;
        EXPECT_EQ(Jpeg::findImage(c.data.data(), c.data.size(), &start, &end), c.found);
        if (c.found) {
            EXPECT_EQ(start, c.data.data() + c.startOffset);
            EXPECT_EQ(end, c.data.data() + c.endOffset);
        }
    }
}

TEST(JpegImageBounds, EndsOfALengthFramedPart) {
    const Bytes jpeg = QVLib::Testing::readFixture("jpeg/testsrc_320x240_420.jpg");
    const Bytes crlf = {'\r', '\n'};
    struct Case {
        const char* name;
        Bytes data;
        bool whole;
        size_t endOffset;
    };
    const std::vector<Case> cases = {
        {"picture", jpeg, true, jpeg.size()},
        {"line end counted into the part", concat({jpeg, crlf}), true, jpeg.size()},
        {"two line ends", concat({jpeg, crlf, crlf}), true, jpeg.size()},
        {"text before the picture", concat({crlf, jpeg}), false, 0},
        {"text after the picture", concat({jpeg, {'x'}}), false, 0},
        {"cut before FF D9", Bytes(jpeg.begin(), jpeg.end() - 1), false, 0},
        {"SOI without a marker after it", {0xFF, 0xD8, 0x00, 0xFF, 0xD9}, false, 0},
        {"shortest", {0xFF, 0xD8, 0xFF, 0xFF, 0xD9}, true, 5},
        {"SOI and EOI overlapping", {0xFF, 0xD8, 0xFF, 0xD9}, false, 0},
        {"line ends only", crlf, false, 0},
        {"empty", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* end = nullptr;
        EXPECT_EQ(Jpeg::checkImageBounds(c.data.data(), c.data.size(), &end), c.whole);
        if (c.whole) {
            EXPECT_EQ(end, c.data.data() + c.endOffset);
        }
    }
}

// Every prefix and every single-byte corruption of a real picture is walked
// without reading outside it (AddressSanitizer builds check the bounds).
TEST(JpegWalkers, PrefixesAndCorruptions) {
    const Bytes jpeg = QVLib::Testing::readFixture("jpeg/testsrc_320x240_422.jpg");
    for (size_t n = 0; n < jpeg.size(); ++n) {
        const Bytes prefix(jpeg.begin(), jpeg.begin() + static_cast<long>(n));
        const uint8_t* start = nullptr;
        const uint8_t* end = nullptr;
        EXPECT_FALSE(Jpeg::findImage(prefix.data(), prefix.size(), &start, &end)) << n;
        int w = 0, h = 0;
        if (Jpeg::getImageSize(prefix.data(), prefix.size(), &w, &h)) {
            EXPECT_EQ(w, 320);
            EXPECT_EQ(h, 240);
        }
    }
    for (size_t i = 0; i < 400 && i < jpeg.size(); ++i) {
        Bytes corrupt = jpeg;
        corrupt[i] ^= 0xFF;
        const uint8_t* start = nullptr;
        const uint8_t* end = nullptr;
        if (Jpeg::findImage(corrupt.data(), corrupt.size(), &start, &end)) {
            EXPECT_GE(start, corrupt.data());
            EXPECT_LE(end, corrupt.data() + corrupt.size());
        }
        int w = 0, h = 0;
        Jpeg::getImageSize(corrupt.data(), corrupt.size(), &w, &h);
    }
}

TEST(JpegImageSize, Cases) {
    const Bytes baseline420 = QVLib::Testing::readFixture("jpeg/testsrc_320x240_420.jpg");
    const Bytes baseline422 = QVLib::Testing::readFixture("jpeg/testsrc_320x240_422.jpg");
    Picture odd = testPicture();
    // A 200 x 96 crop, encoded progressively (SOF2).
    Picture cropped{200, 96, {}};
    for (int y = 0; y < 96; ++y)
        cropped.rgb.insert(cropped.rgb.end(), odd.rgb.begin() + y * 320 * 3,
                           odd.rgb.begin() + (y * 320 + 200) * 3);
    EncodeOptions progressiveOptions;
    progressiveOptions.progressive = true;
    const Bytes progressive = encodeWithLibjpeg(cropped, progressiveOptions);
    // The same picture marked as extended sequential (SOF1) is not recognised.
    Bytes extended = encodeWithLibjpeg(cropped, {});
    for (size_t i = 0; i + 1 < extended.size(); ++i) {
        if (extended[i] == 0xFF && extended[i + 1] == 0xC0) {
            extended[i + 1] = 0xC1;
            break;
        }
    }
    size_t sofOffset = 0;
    for (size_t i = 0; i + 1 < baseline420.size(); ++i) {
        if (baseline420[i] == 0xFF && baseline420[i + 1] == 0xC0) {
            sofOffset = i;
            break;
        }
    }
    ASSERT_GT(sofOffset, 0u);

    struct Case {
        const char* name;
        Bytes data;
        bool found;
        int width;
        int height;
    };
    const std::vector<Case> cases = {
        {"baseline 4:2:0", baseline420, true, 320, 240},
        {"baseline 4:2:2", baseline422, true, 320, 240},
        {"progressive", progressive, true, 200, 96},
        {"extended sequential", extended, false, 0, 0},
        {"cut inside the frame header",
         Bytes(baseline420.begin(), baseline420.begin() + static_cast<long>(sofOffset) + 8), false, 0, 0},
        {"three bytes", {0xFF, 0xD8, 0xFF}, false, 0, 0},
        {"end of image before a frame header",
         {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xC0, 0x00, 0x11, 8, 0, 16, 0, 16, 3},
         false,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int width = -1, height = -1;
        EXPECT_EQ(Jpeg::getImageSize(c.data.data(), c.data.size(), &width, &height), c.found);
        if (c.found) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
    }
}

}  // namespace
