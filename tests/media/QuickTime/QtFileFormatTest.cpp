#include "media/QuickTime/QtFileFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

#include "QVLib/Container/MovieFile.h"
#include "media/QuickTime/AtomTree.h"
#include "media/QuickTime/HostileIndex.h"
#include "media/QuickTime/MovieFileRegistration.h"
#include "media/QuickTime/MovieTestSupport.h"

using QVLib::AutoVideoSample;
using QVLib::MediaTypePtr;
using QVLib::QuickTime::QtFileFormat;
using QVLib::QuickTime::QtSampleEntry;
namespace QtError = QVLib::QuickTime::QtError;
using namespace QVTest;

namespace {

// A reference time that doubles hold exactly, with steps of 1/8 s.
constexpr double kFormatT0 = 700000000.0;
constexpr uint64_t kOffset2001 = 126227808000000000ULL;

std::vector<uint8_t> writeFormatMovie(QtFileFormat& format, const std::vector<AutoVideoSample>& samples) {
    const int64_t size = format.getFileSize(samples);
    if (size <= 0) return {};
    std::vector<uint8_t> buffer(static_cast<size_t>(size), 0xAA);  // the writer zero-fills the header itself
    EXPECT_EQ(format.writeMovie(samples, buffer.data(), buffer.size()), 0);
    return buffer;
}

class FormatClockText : public QVLib::ISubtitleWriter {
  public:
    std::string getText(double t) override {
        return "00:00:0" + std::to_string(static_cast<int>((t - kFormatT0) * 8));
    }
};

// The recorder's form: H.264 (IDR, P, P) at 4 pictures a second plus
// 1000-byte mu-law blocks every 1/8 s.
std::vector<AutoVideoSample> h264WithAudio(MediaTypePtr* mt = nullptr) {
    auto video = h264Samples("quicktime/tiny_64x48.h264", 3, kFormatT0, 0.25, mt);
    std::vector<AutoVideoSample> audio;
    for (int k = 0; k < 4; ++k)
        audio.push_back(audioSample(1000, kFormatT0 + 0.125 * k, static_cast<uint8_t>(k)));
    return interleave(video, audio);
}

// The export form: JPEG pictures at a forced 8 frames a second with a subtitle track.
std::vector<AutoVideoSample> jpegFrames(size_t count) {
    return jpegSamples(
        {"quicktime/tiny_32x24_1.jpg", "quicktime/tiny_32x24_2.jpg", "quicktime/tiny_32x24_3.jpg"}, count,
        kFormatT0, 0.125);
}

void compareWithGolden(const std::vector<uint8_t>& bytes, const std::string& name) {
    const auto path = dataPath("quicktime/" + name);
    if (std::getenv("QV_UPDATE_GOLDEN")) writeBytes(path, bytes);
    const std::vector<uint8_t> golden = readBytes(path);
    ASSERT_FALSE(golden.empty()) << path;
    ASSERT_EQ(bytes.size(), golden.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], golden[i]) << "first difference at byte " << i;
}

struct Expected {
    std::string path;
    int64_t size;
};

void expectTree(const std::vector<uint8_t>& file, const std::vector<Expected>& expected) {
    const auto tree = atomTree(file);
    ASSERT_EQ(tree.size(), expected.size());
    for (size_t i = 0; i < tree.size(); ++i) {
        EXPECT_EQ(tree[i].path, expected[i].path) << i;
        EXPECT_EQ(tree[i].size, expected[i].size) << tree[i].path;
    }
}

uint32_t fieldAt(const std::vector<uint8_t>& f, const std::vector<AtomNode>& tree, const std::string& path,
                 size_t offset) {
    const AtomNode* a = findAtom(tree, path);
    EXPECT_NE(a, nullptr) << path;
    return a ? be32(&f[a->offset + offset]) : 0;
}

uint64_t le64At(const std::vector<uint8_t>& f, size_t pos) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | f[pos + i];
    return v;
}

}  // namespace

// Every atom of the recorder's form, with the sizes the layout gives them.
TEST(QtFileFormatWriter, H264WithAudioLayoutAndFields) {
    MediaTypePtr mt;
    const auto samples = h264WithAudio(&mt);
    ASSERT_TRUE(mt);
    const int64_t S = static_cast<int64_t>(mt->getH264MediaType()->sprop1.size());
    const int64_t P = static_cast<int64_t>(mt->getH264MediaType()->sprop2.size());
    const int64_t n = 3, m = 4, k = 1;
    int64_t videoBytes = 0, audioBytes = 0;
    for (const auto& s : samples)
        (s.getIsAudio() ? audioBytes : videoBytes) += static_cast<int64_t>(s->getSize());

    QtFileFormat format;
    const auto file = writeFormatMovie(format, samples);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(format.getTimescale(), 90000);

    const int64_t vstbl = (121 + S + P) + (16 + 4 * k) + 20 * n + 108;
    const int64_t astbl = 160 + 20 * m;
    const int64_t moov = 8 + 108 + (319 + vstbl) + (315 + astbl);
    EXPECT_EQ(format.getHeaderSize(samples), 32 + moov);
    EXPECT_EQ(format.getWrittenHeaderSize(), 32 + moov);
    expectTree(file, {{"ftyp", 32},
                      {"moov", moov},
                      {"moov/mvhd", 108},
                      {"moov/trak1", 319 + vstbl},
                      {"moov/trak1/tkhd", 92},
                      {"moov/trak1/mdia", 219 + vstbl},
                      {"moov/trak1/mdia/mdhd", 32},
                      {"moov/trak1/mdia/hdlr", 58},
                      {"moov/trak1/mdia/minf", 121 + vstbl},
                      {"moov/trak1/mdia/minf/vmhd", 20},
                      {"moov/trak1/mdia/minf/hdlr", 57},
                      {"moov/trak1/mdia/minf/dinf", 36},
                      {"moov/trak1/mdia/minf/dinf/dref", 28},
                      {"moov/trak1/mdia/minf/dinf/dref/alis", 12},
                      {"moov/trak1/mdia/minf/stbl", vstbl},
                      {"moov/trak1/mdia/minf/stbl/stsd", 121 + S + P},
                      {"moov/trak1/mdia/minf/stbl/stsd/avc1", 105 + S + P},
                      {"moov/trak1/mdia/minf/stbl/stsd/avc1/avcC", 19 + S + P},
                      {"moov/trak1/mdia/minf/stbl/stts", 16 + 8 * n},
                      {"moov/trak1/mdia/minf/stbl/stss", 16 + 4 * k},
                      {"moov/trak1/mdia/minf/stbl/stsc", 28},
                      {"moov/trak1/mdia/minf/stbl/stsz", 20 + 4 * n},
                      {"moov/trak1/mdia/minf/stbl/stco", 20},
                      {"moov/trak1/mdia/minf/stbl/qvta", 16 + 8 * n},
                      {"moov/trak2", 315 + astbl},
                      {"moov/trak2/tkhd", 92},
                      {"moov/trak2/mdia", 215 + astbl},
                      {"moov/trak2/mdia/mdhd", 32},
                      {"moov/trak2/mdia/hdlr", 58},
                      {"moov/trak2/mdia/minf", 117 + astbl},
                      {"moov/trak2/mdia/minf/smhd", 16},
                      {"moov/trak2/mdia/minf/hdlr", 57},
                      {"moov/trak2/mdia/minf/dinf", 36},
                      {"moov/trak2/mdia/minf/dinf/dref", 28},
                      {"moov/trak2/mdia/minf/dinf/dref/alis", 12},
                      {"moov/trak2/mdia/minf/stbl", astbl},
                      {"moov/trak2/mdia/minf/stbl/stsd", 52},
                      {"moov/trak2/mdia/minf/stbl/stsd/ulaw", 36},
                      {"moov/trak2/mdia/minf/stbl/stsc", 28},
                      {"moov/trak2/mdia/minf/stbl/stts", 16 + 8 * m},
                      {"moov/trak2/mdia/minf/stbl/stsz", 20 + 4 * m},
                      {"moov/trak2/mdia/minf/stbl/stco", 20},
                      {"moov/trak2/mdia/minf/stbl/qvta", 16 + 8 * m},
                      {"mdat", 8 + 8 + S + P + videoBytes + audioBytes}});
    EXPECT_EQ(static_cast<int64_t>(file.size()), 32 + moov + 8 + 8 + S + P + videoBytes + audioBytes);

    const auto t = atomTree(file);
    const std::string v = "moov/trak1/mdia/minf/stbl/";
    const std::string a = "moov/trak2/mdia/minf/stbl/";
    // D = trunc(90000 x 0.5) + 90000 / 30
    const uint32_t D = 45000 + 3000;
    EXPECT_EQ(fieldAt(file, t, "moov/mvhd", 20), 90000u);
    EXPECT_EQ(fieldAt(file, t, "moov/mvhd", 24), D);
    EXPECT_EQ(fieldAt(file, t, "moov/mvhd", 104), 3u);  // next track id
    EXPECT_EQ(fieldAt(file, t, "moov/trak1/tkhd", 8), 0x0000000Fu);
    EXPECT_EQ(fieldAt(file, t, "moov/trak1/tkhd", 28), D);
    EXPECT_EQ(fieldAt(file, t, "moov/trak1/tkhd", 84), 64u << 16);
    EXPECT_EQ(fieldAt(file, t, "moov/trak1/tkhd", 88), 48u << 16);
    EXPECT_EQ(fieldAt(file, t, "moov/trak2/tkhd", 20), 2u);
    EXPECT_EQ(fieldAt(file, t, "moov/trak2/mdia/mdhd", 24), D);
    // stts: one entry per picture, the last lasting 1/30 s
    EXPECT_EQ(fieldAt(file, t, v + "stts", 12), 3u);
    EXPECT_EQ(fieldAt(file, t, v + "stts", 20), 22500u);
    EXPECT_EQ(fieldAt(file, t, v + "stts", 28), 22500u);
    EXPECT_EQ(fieldAt(file, t, v + "stts", 36), 3000u);
    EXPECT_EQ(fieldAt(file, t, a + "stts", 20), 11250u);
    EXPECT_EQ(fieldAt(file, t, a + "stts", 44), 3000u);
    EXPECT_EQ(fieldAt(file, t, v + "stss", 16), 1u);
    EXPECT_EQ(fieldAt(file, t, v + "stsc", 20), 3u);
    EXPECT_EQ(fieldAt(file, t, a + "stsc", 20), 4u);
    // The first picture's size includes the parameter sets in front of it.
    EXPECT_EQ(fieldAt(file, t, v + "stsz", 20), samples[0]->getSize() + S + P + 8);
    const uint32_t dataStart = static_cast<uint32_t>(32 + moov + 8);
    EXPECT_EQ(fieldAt(file, t, v + "stco", 16), dataStart);
    EXPECT_EQ(fieldAt(file, t, a + "stco", 16), dataStart + 8 + S + P + videoBytes);
    EXPECT_EQ(fieldAt(file, t, a + "stsd/ulaw", 32), 0x1F400000u);
    const AtomNode* qvta = findAtom(t, v + "qvta");
    EXPECT_EQ(le64At(file, qvta->offset + 16), 7000000000000000ULL + kOffset2001);
    EXPECT_EQ(le64At(file, qvta->offset + 24), 7000000002500000ULL + kOffset2001);
    const AtomNode* avcC = findAtom(t, v + "stsd/avc1/avcC");
    const auto& sps = mt->getH264MediaType()->sprop1;
    EXPECT_EQ(file[avcC->offset + 8], 1);
    EXPECT_EQ(file[avcC->offset + 9], sps[1]);
    EXPECT_EQ(file[avcC->offset + 11], sps[3]);
    EXPECT_EQ(file[avcC->offset + 12], 0xFF);
    EXPECT_EQ(file[avcC->offset + 13], 0xE1);
    // mdat: length-prefixed SPS and PPS, then the first picture.
    const AtomNode* mdat = findAtom(t, "mdat");
    EXPECT_EQ(be32(&file[mdat->offset + 8]), static_cast<uint32_t>(S));
    EXPECT_EQ(0, std::memcmp(&file[mdat->offset + 12], sps.data(), sps.size()));
    EXPECT_EQ(0, std::memcmp(&file[dataStart + 8 + S + P], samples[0]->getData(), samples[0]->getSize()));

    compareWithGolden(file, "golden_h264_audio.mov");
}

// The export form: JPEG, forced frame rate, subtitles, no audio.
TEST(QtFileFormatWriter, JpegWithSubtitlesLayoutAndFields) {
    const auto samples = jpegFrames(4);
    FormatClockText clock;
    QtFileFormat format;
    format.setForcedFps(8);
    format.setSubtitleWriter(&clock);
    const auto file = writeFormatMovie(format, samples);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(format.getTimescale(), 600);

    const int64_t n = 4;
    int64_t videoBytes = 0;
    for (const auto& s : samples) videoBytes += static_cast<int64_t>(s->getSize());
    const int64_t vstbl = 102 + 20 * n + 108;
    const int64_t moov = 8 + 108 + (319 + vstbl) + (401 + 12 * n);
    const int64_t textBytes = 4 * (8 + 2);  // "00:00:0N" and its 16-bit length
    expectTree(file, {{"ftyp", 32},
                      {"moov", moov},
                      {"moov/mvhd", 108},
                      {"moov/trak1", 319 + vstbl},
                      {"moov/trak1/tkhd", 92},
                      {"moov/trak1/mdia", 219 + vstbl},
                      {"moov/trak1/mdia/mdhd", 32},
                      {"moov/trak1/mdia/hdlr", 58},
                      {"moov/trak1/mdia/minf", 121 + vstbl},
                      {"moov/trak1/mdia/minf/vmhd", 20},
                      {"moov/trak1/mdia/minf/hdlr", 57},
                      {"moov/trak1/mdia/minf/dinf", 36},
                      {"moov/trak1/mdia/minf/dinf/dref", 28},
                      {"moov/trak1/mdia/minf/dinf/dref/alis", 12},
                      {"moov/trak1/mdia/minf/stbl", vstbl},
                      {"moov/trak1/mdia/minf/stbl/stsd", 102},
                      {"moov/trak1/mdia/minf/stbl/stsd/jpeg", 86},
                      {"moov/trak1/mdia/minf/stbl/stts", 16 + 8 * n},
                      {"moov/trak1/mdia/minf/stbl/stsc", 28},
                      {"moov/trak1/mdia/minf/stbl/stsz", 20 + 4 * n},
                      {"moov/trak1/mdia/minf/stbl/stco", 20},
                      {"moov/trak1/mdia/minf/stbl/qvta", 16 + 8 * n},
                      {"moov/trak2", 401 + 12 * n},
                      {"moov/trak2/tkhd", 92},
                      {"moov/trak2/mdia", 301 + 12 * n},
                      {"moov/trak2/mdia/mdhd", 32},
                      {"moov/trak2/mdia/hdlr", 33},
                      {"moov/trak2/mdia/minf", 228 + 12 * n},
                      {"moov/trak2/mdia/minf/nmhd", 12},
                      {"moov/trak2/mdia/minf/dinf", 36},
                      {"moov/trak2/mdia/minf/dinf/dref", 28},
                      {"moov/trak2/mdia/minf/dinf/dref/url ", 12},
                      {"moov/trak2/mdia/minf/stbl", 172 + 12 * n},
                      {"moov/trak2/mdia/minf/stbl/stsd", 80},
                      {"moov/trak2/mdia/minf/stbl/stsd/tx3g", 64},
                      {"moov/trak2/mdia/minf/stbl/stsd/tx3g/ftab", 18},
                      {"moov/trak2/mdia/minf/stbl/stsc", 28},
                      {"moov/trak2/mdia/minf/stbl/stco", 20},
                      {"moov/trak2/mdia/minf/stbl/stts", 16 + 8 * n},
                      {"moov/trak2/mdia/minf/stbl/stsz", 20 + 4 * n},
                      {"mdat", 8 + videoBytes + textBytes}});

    const auto t = atomTree(file);
    const uint32_t D = 300 + 20;  // trunc(600 x 4 / 8) + 600 / 30
    EXPECT_EQ(fieldAt(file, t, "moov/mvhd", 24), D);
    EXPECT_EQ(fieldAt(file, t, "moov/mvhd", 104), 3u);
    EXPECT_EQ(fieldAt(file, t, "moov/trak1/mdia/minf/stbl/stts", 20), 75u);
    EXPECT_EQ(fieldAt(file, t, "moov/trak1/mdia/minf/stbl/stts", 44), 75u);
    EXPECT_EQ(fieldAt(file, t, "moov/trak2/tkhd", 8), 3u);
    EXPECT_EQ(fieldAt(file, t, "moov/trak2/tkhd", 20), 2u);                       // track id
    EXPECT_EQ(be16(&file[findAtom(t, "moov/trak2/tkhd")->offset + 40]), 0xFFFF);  // layer
    EXPECT_EQ(be16(&file[findAtom(t, "moov/trak2/tkhd")->offset + 42]), 2);       // alternate group
    EXPECT_EQ(fieldAt(file, t, "moov/trak2/tkhd", 76), 20u << 16);                // trunc(0.85 x 24)
    EXPECT_EQ(fieldAt(file, t, "moov/trak2/tkhd", 84), 32u << 16);
    EXPECT_EQ(fieldAt(file, t, "moov/trak2/tkhd", 88), 3u << 16);  // trunc(0.15 x 24)
    EXPECT_EQ(be16(&file[findAtom(t, "moov/trak2/mdia/mdhd")->offset + 28]), 0x15C7);
    const size_t dataStart = 32 + moov + 8;
    EXPECT_EQ(fieldAt(file, t, "moov/trak2/mdia/minf/stbl/stco", 16), dataStart + videoBytes);
    EXPECT_EQ(fieldAt(file, t, "moov/trak2/mdia/minf/stbl/stsz", 20), 10u);
    EXPECT_EQ(be16(&file[dataStart + videoBytes]), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[dataStart + videoBytes + 2]), 8), "00:00:00");

    compareWithGolden(file, "golden_jpeg_subtitles.mov");
}

TEST(QtFileFormatWriter, SingleJpegAndForcedRateAndSizes) {
    // One JPEG: D = 20, one delta of 20, file = 32 + 8 + 108 + (102 + 20 + 108) + 319 + 8 + size.
    auto one = jpegFrames(1);
    QtFileFormat format;
    auto file = writeFormatMovie(format, one);
    const int64_t size = static_cast<int64_t>(one[0]->getSize());
    EXPECT_EQ(static_cast<int64_t>(file.size()), 32 + 8 + 108 + (102 + 20 + 108) + 319 + 8 + size);
    auto t = atomTree(file);
    EXPECT_EQ(fieldAt(file, t, "moov/mvhd", 24), 20u);
    EXPECT_EQ(fieldAt(file, t, "moov/trak1/mdia/minf/stbl/stts", 20), 20u);
    EXPECT_EQ(findAtom(t, "moov/trak1/mdia/minf/stbl/stss"), nullptr);

    // forcedFps 10 with 25 pictures at timescale 600: every delta 60, D = 1500 + 20.
    auto many = jpegFrames(25);
    QtFileFormat forced;
    forced.setForcedFps(10);
    file = writeFormatMovie(forced, many);
    t = atomTree(file);
    EXPECT_EQ(fieldAt(file, t, "moov/mvhd", 24), 1520u);
    const AtomNode* stts = findAtom(t, "moov/trak1/mdia/minf/stbl/stts");
    for (int i = 0; i < 25; ++i) EXPECT_EQ(be32(&file[stts->offset + 20 + 8 * i]), 60u) << i;

    // Audio only: nothing to write.
    std::vector<AutoVideoSample> audioOnly = {audioSample(100, kFormatT0), audioSample(100, kFormatT0 + 1)};
    QtFileFormat none;
    EXPECT_EQ(none.getHeaderSize(audioOnly), -1);
    EXPECT_EQ(none.getFileSize(audioOnly), -1);
    std::vector<uint8_t> buffer(1000);
    EXPECT_EQ(none.writeMovie(audioOnly, buffer.data(), buffer.size()), QtError::kNoVideo);

    // A buffer smaller than the file is refused rather than overrun.
    QtFileFormat small;
    const int64_t need = small.getFileSize(one);
    buffer.assign(static_cast<size_t>(need - 1), 0);
    EXPECT_EQ(small.writeMovie(one, buffer.data(), buffer.size()), QtError::kBufferTooSmall);
}

TEST(QtFileFormatWriter, TimesGoingBackwardsGiveZeroDurations) {
    auto samples = jpegFrames(3);
    samples[1]->setTime(kFormatT0 - 5.0);  // a camera clock step back
    QtFileFormat format;
    const auto file = writeFormatMovie(format, samples);
    const auto t = atomTree(file);
    const AtomNode* stts = findAtom(t, "moov/trak1/mdia/minf/stbl/stts");
    EXPECT_EQ(be32(&file[stts->offset + 20]), 0u);
    EXPECT_EQ(be32(&file[stts->offset + 28]), static_cast<uint32_t>(600 * 5.25));
}

// ---------------------------------------------------------------- reader

TEST(QtFileFormatReader, ReadsBackTheRecorderForm) {
    MediaTypePtr mt;
    const auto samples = h264WithAudio(&mt);
    QtFileFormat writer;
    const auto file = writeFormatMovie(writer, samples);

    QtFileFormat reader;
    std::vector<QtSampleEntry> entries;
    MediaTypePtr readType;
    ASSERT_EQ(reader.readFile(file.data(), file.size(), entries, readType), 0);
    ASSERT_TRUE(readType);
    EXPECT_TRUE(readType->getIsH264());
    EXPECT_TRUE(QVLib::MediaType::isEqual(readType.get(), mt.get()));
    EXPECT_EQ(readType->getWidth(), 64);
    EXPECT_EQ(readType->getHeight(), 48);

    // Sorted by time; at equal times the picture (first track) comes first.
    ASSERT_EQ(entries.size(), samples.size());
    const double expectedTimes[] = {0, 0, 0.125, 0.25, 0.25, 0.375, 0.5};
    const bool expectedAudio[] = {false, true, true, false, true, true, false};
    std::vector<AutoVideoSample> expectedOrder;
    size_t vi = 0, ai = 0;
    std::vector<AutoVideoSample> video, audio;
    for (const auto& s : samples) (s.getIsAudio() ? audio : video).push_back(s);
    for (bool isAudio : expectedAudio) expectedOrder.push_back(isAudio ? audio[ai++] : video[vi++]);
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(entries[i].time, expectedTimes[i]);
        EXPECT_EQ(entries[i].isAudio, expectedAudio[i]);
        const auto& s = expectedOrder[i];
        EXPECT_EQ(entries[i].ticks, static_cast<uint64_t>(std::trunc(s->getTime() * 1e7)) + kOffset2001);
        ASSERT_EQ(static_cast<uint64_t>(entries[i].size), s->getSize());
        EXPECT_EQ(0, std::memcmp(&file[entries[i].offset], s->getData(), s->getSize()));
        AutoVideoSample made = QtFileFormat::createSample(entries[i], readType, file.data(), file.size());
        ASSERT_TRUE(made);
        EXPECT_EQ(made->getType(), s->getType());
        EXPECT_EQ(made->getSize(), s->getSize());
    }
    EXPECT_TRUE(QtFileFormat::createSample(entries[0], readType, file.data(), file.size()).getIsKeyFrame());
}

TEST(QtFileFormatReader, ReadsBackTheExportForm) {
    const auto samples = jpegFrames(4);
    FormatClockText clock;
    QtFileFormat writer;
    writer.setForcedFps(8);
    writer.setSubtitleWriter(&clock);
    const auto file = writeFormatMovie(writer, samples);

    std::vector<QtSampleEntry> entries;
    MediaTypePtr mt;
    ASSERT_EQ(QtFileFormat().readFile(file.data(), file.size(), entries, mt), 0);
    ASSERT_TRUE(mt);
    EXPECT_TRUE(mt->getIsJpeg());
    EXPECT_EQ(mt->getWidth(), 32);
    EXPECT_EQ(mt->getHeight(), 24);
    ASSERT_EQ(entries.size(), 4u);  // the text track adds no entries
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(entries[i].time, 0.125 * static_cast<double>(i));
        AutoVideoSample s = QtFileFormat::createSample(entries[i], mt, file.data(), file.size());
        ASSERT_TRUE(s);
        EXPECT_TRUE(s.getIsJpeg());
        EXPECT_EQ(s->getSize(), samples[i]->getSize());
    }
}

// Damaged files: each case changes the recorder-form movie and names the
// result the reader must give (and how many entries survive on success).
TEST(QtFileFormatReader, DamagedFiles) {
    MediaTypePtr mt;
    const auto samples = h264WithAudio(&mt);
    QtFileFormat writer;
    const auto good = writeFormatMovie(writer, samples);
    const auto tree = atomTree(good);
    auto at = [&](const std::string& path) { return findAtom(tree, path)->offset; };
    auto put32 = [](std::vector<uint8_t>& f, size_t pos, uint32_t v) {
        f[pos] = static_cast<uint8_t>(v >> 24);
        f[pos + 1] = static_cast<uint8_t>(v >> 16);
        f[pos + 2] = static_cast<uint8_t>(v >> 8);
        f[pos + 3] = static_cast<uint8_t>(v);
    };
    const std::string v = "moov/trak1/mdia/minf/stbl/";
    const std::string a = "moov/trak2/mdia/minf/stbl/";
    const size_t lastVideoEnd = static_cast<size_t>(writer.getWrittenHeaderSize()) + 8 + 8 +
                                mt->getH264MediaType()->sprop1.size() +
                                mt->getH264MediaType()->sprop2.size() + samples[0]->getSize() +
                                samples[3]->getSize() + samples[6]->getSize();

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        int32_t rc;
        int entries;  // on success
    };
    const std::vector<Case> cases = {
        {"cut inside moov", [&](auto& f) { f.resize(at("moov") + 100); }, QtError::kMissingMoov, 0},
        {"cut before moov", [&](auto& f) { f.resize(20); }, QtError::kMissingMoov, 0},
        {"empty", [&](auto& f) { f.clear(); }, QtError::kMissingMoov, 0},
        // Torn by a crash while the media data was written: the complete
        // pictures are kept, the audio (written after them) is gone.
        {"cut after the pictures", [&](auto& f) { f.resize(lastVideoEnd); }, 0, 3},
        {"cut inside the last picture", [&](auto& f) { f.resize(lastVideoEnd - 1); }, 0, 2},
        {"moov size zero", [&](auto& f) { put32(f, at("moov"), 0); }, QtError::kMissingMoov, 0},
        {"moov size past the end", [&](auto& f) { put32(f, at("moov"), 0x7FFFFFF0); }, QtError::kMissingMoov,
         0},
        {"mvhd renamed", [&](auto& f) { f[at("moov/mvhd") + 4] = 'x'; }, QtError::kMissingMvhd, 0},
        {"stsz count differs from stts", [&](auto& f) { put32(f, at(v + "stsz") + 16, 2); },
         QtError::kFirstTrack, 0},
        {"stsz count beyond its atom",
         [&](auto& f) {
             put32(f, at(v + "stsz") + 16, 1000);
             put32(f, at(v + "stts") + 16, 998);  // keep the stts total in step
         },
         QtError::kFirstTrack, 0},
        {"stts count beyond its atom", [&](auto& f) { put32(f, at(v + "stts") + 12, 0x10000000); },
         QtError::kFirstTrack, 0},
        {"stco count below stsc", [&](auto& f) { put32(f, at(v + "stco") + 12, 0); }, QtError::kFirstTrack,
         0},
        {"stsc first chunk 0", [&](auto& f) { put32(f, at(v + "stsc") + 16, 0); }, QtError::kFirstTrack, 0},
        {"chunk offset past the end", [&](auto& f) { put32(f, at(v + "stco") + 16, 0x7FFF0000); }, 0, 4},
        {"stsc claims more samples", [&](auto& f) { put32(f, at(v + "stsc") + 20, 0x7FFFFFFF); }, 0, 7},
        {"avcC version", [&](auto& f) { f[at(v + "stsd/avc1/avcC") + 8] = 2; }, QtError::kFirstTrack, 0},
        {"avcC SPS length", [&](auto& f) { f[at(v + "stsd/avc1/avcC") + 14] = 0xFF; }, QtError::kFirstTrack,
         0},
        {"avcC PPS count",
         [&](auto& f) { f[at(v + "stsd/avc1/avcC") + 16 + mt->getH264MediaType()->sprop1.size()] = 2; },
         QtError::kFirstTrack, 0},
        {"avcC SPS not an SPS", [&](auto& f) { f[at(v + "stsd/avc1/avcC") + 16] = 0x68; },
         QtError::kFirstTrack, 0},
        {"unknown video format", [&](auto& f) { f[at(v + "stsd/avc1") + 4] = 'x'; }, QtError::kFirstTrack, 0},
        {"unknown audio format", [&](auto& f) { f[at(a + "stsd/ulaw") + 4] = 'x'; }, QtError::kSecondTrack,
         0},
        {"second track missing", [&](auto& f) { f[at("moov/trak2") + 4] = 'x'; }, QtError::kSecondTrack, 0},
        {"audio track claims to be video",
         [&](auto& f) { std::memcpy(&f[at(a + "stsd/ulaw") + 4], "jpeg", 4); }, QtError::kSecondTrack, 0},
        {"mdhd timescale 0", [&](auto& f) { put32(f, at("moov/trak1/mdia/mdhd") + 20, 0); },
         QtError::kFirstTrack, 0},
        {"one track only", [&](auto& f) { put32(f, at("moov/mvhd") + 104, 2); }, 0, 3},
        {"qvta count past its atom", [&](auto& f) { put32(f, at(v + "qvta") + 12, 0x7FFFFFFF); }, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = good;
        c.damage(f);
        std::vector<QtSampleEntry> entries;
        MediaTypePtr readType;
        const int32_t rc = QtFileFormat().readFile(f.data(), f.size(), entries, readType);
        EXPECT_EQ(rc, c.rc);
        if (rc != 0) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        EXPECT_EQ(static_cast<int>(entries.size()), c.entries);
        for (const auto& e : entries) {
            ASSERT_GE(e.offset, 0);
            ASSERT_LE(static_cast<size_t>(e.offset) + static_cast<size_t>(e.size), f.size());
        }
    }
}

// Every length a crash can leave: the reader never reads outside the bytes
// and every entry it gives lies inside them.
TEST(QtFileFormatReader, EveryTruncationIsSafe) {
    QtFileFormat writer;
    const auto file = writeFormatMovie(writer, h264WithAudio());
    size_t readable = 0;
    for (size_t len = 0; len <= file.size(); ++len) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len));
        std::vector<QtSampleEntry> entries;
        MediaTypePtr mt;
        const int32_t rc = QtFileFormat().readFile(cut.data(), cut.size(), entries, mt);
        ASSERT_LE(rc, 0);
        if (rc == 0) ++readable;
        for (const auto& e : entries) {
            ASSERT_LE(static_cast<size_t>(e.offset) + static_cast<size_t>(e.size), len);
            (void)QtFileFormat::createSample(e, mt, cut.data(), cut.size());
        }
    }
    EXPECT_GT(readable, 0u);
}

namespace {

// Bytes placed so that the first byte after them is an unreadable page: a
// read past the end faults even without AddressSanitizer.
class GuardedBytes {
  public:
    explicit GuardedBytes(const std::vector<uint8_t>& bytes) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        dataPages_ = (bytes.size() + page - 1) / page * page;
        length_ = dataPages_ + page;
        void* map = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        map_ = static_cast<uint8_t*>(map);
        ::mprotect(map_ + dataPages_, page, PROT_NONE);
        data_ = map_ + dataPages_ - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
        size_ = bytes.size();
    }
    ~GuardedBytes() {
        if (map_) ::munmap(map_, length_);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t* map_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t dataPages_ = 0;
    size_t length_ = 0;
    size_t size_ = 0;
};

// The movie with its moov atom after the media data (as other writers lay
// files out), chunk offsets moved to match.
std::vector<uint8_t> moovLast(const std::vector<uint8_t>& file) {
    const auto tree = atomTree(file);
    const AtomNode* moov = findAtom(tree, "moov");
    const AtomNode* mdat = findAtom(tree, "mdat");
    std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(moov->offset));
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(mdat->offset), file.end());
    const size_t moovAt = out.size();
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(moov->offset),
               file.begin() + static_cast<std::ptrdiff_t>(moov->offset + moov->size));
    for (const AtomNode& a : tree) {
        if (a.path.size() < 4 || a.path.compare(a.path.size() - 4, 4, "stco") != 0) continue;
        const size_t at = moovAt + (a.offset - moov->offset);
        const uint32_t count = be32(&out[at + 12]);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* p = &out[at + 16 + 4 * i];
            const uint32_t v = be32(p) - moov->size;
            p[0] = static_cast<uint8_t>(v >> 24);
            p[1] = static_cast<uint8_t>(v >> 16);
            p[2] = static_cast<uint8_t>(v >> 8);
            p[3] = static_cast<uint8_t>(v);
        }
    }
    return out;
}

}  // namespace

// A movie whose moov comes last reads like the one we write; an avcC atom too
// short for its fixed fields is refused without reading past it, even when it
// ends the file.
TEST(QtFileFormatReader, ShortAvcCAtTheEndOfTheFile) {
    QtFileFormat writer;
    const auto file = moovLast(writeFormatMovie(writer, h264WithAudio()));
    {
        GuardedBytes bytes(file);
        std::vector<QtSampleEntry> entries;
        MediaTypePtr mt;
        ASSERT_EQ(QtFileFormat().readFile(bytes.data(), bytes.size(), entries, mt), 0);
        EXPECT_EQ(entries.size(), 7u);
        ASSERT_TRUE(mt);
        EXPECT_TRUE(mt->getIsH264());
    }
    const auto tree = atomTree(file);
    const AtomNode* avcC = findAtom(tree, "moov/trak1/mdia/minf/stbl/stsd/avc1/avcC");
    ASSERT_NE(avcC, nullptr);
    // avcC sizes from the bare atom header to one byte short of the SPS length.
    for (uint32_t size = 8; size < 16; ++size) {
        SCOPED_TRACE(size);
        const size_t end = avcC->offset + size;
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end));
        // Every atom around the avcC now ends where it ends.
        for (const AtomNode& a : tree) {
            if (a.offset <= avcC->offset && a.offset + a.size > avcC->offset) {
                const auto s = static_cast<uint32_t>(end - a.offset);
                cut[a.offset] = static_cast<uint8_t>(s >> 24);
                cut[a.offset + 1] = static_cast<uint8_t>(s >> 16);
                cut[a.offset + 2] = static_cast<uint8_t>(s >> 8);
                cut[a.offset + 3] = static_cast<uint8_t>(s);
            }
        }
        GuardedBytes bytes(cut);
        std::vector<QtSampleEntry> entries;
        MediaTypePtr mt;
        EXPECT_EQ(QtFileFormat().readFile(bytes.data(), bytes.size(), entries, mt), QtError::kFirstTrack);
        EXPECT_TRUE(entries.empty());
    }
}

TEST(QtFileFormatReader, CreateSampleChecksTheEntry) {
    const std::vector<uint8_t> bytes(100, 0xFF);
    MediaTypePtr none;
    QtSampleEntry e;
    e.isAudio = true;
    e.offset = 90;
    e.size = 10;
    EXPECT_TRUE(QtFileFormat::createSample(e, none, bytes.data(), bytes.size()));
    e.size = 11;
    EXPECT_FALSE(QtFileFormat::createSample(e, none, bytes.data(), bytes.size()));
    e.offset = -1;
    e.size = 1;
    EXPECT_FALSE(QtFileFormat::createSample(e, none, bytes.data(), bytes.size()));
    e.offset = 0;
    e.isAudio = false;  // no JPEG in these bytes
    e.size = 100;
    EXPECT_FALSE(QtFileFormat::createSample(e, none, bytes.data(), bytes.size()));
}

// The sample code reaches movie files through the registered reader and writer.
TEST(MovieFileRegistration, SamplesReadAndWriteMovies) {
    QVLib::QuickTime::registerMovieFileFormat();
    MediaTypePtr mt;
    const auto pictures = h264Samples("quicktime/tiny_64x48.h264", 1, kFormatT0, 0.25, &mt);
    const AutoVideoSample& picture = pictures[0];

    const uint64_t size = picture->getFileSize();
    QtFileFormat format;
    EXPECT_EQ(size, static_cast<uint64_t>(format.getFileSize(pictures)));
    std::vector<uint8_t> file(size);
    ASSERT_EQ(picture->writeFile(file.data(), file.size()), 0);

    AutoVideoSample back = QVLib::VideoSample::createFromFileData(file.data(), file.size());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back.getIsH264());
    ASSERT_EQ(back->getSize(), picture->getSize());
    EXPECT_EQ(0, std::memcmp(back->getData(), picture->getData(), picture->getSize()));
    EXPECT_TRUE(QVLib::MediaType::isEqual(back->getMediaType().get(), mt.get()));
}

namespace {

// The samples' sizes, times and kinds and the tracks' format, as a movie
// built from recorded files describes them.
void describe(const std::vector<AutoVideoSample>& samples, std::vector<QVLib::QuickTime::QtSampleInfo>& infos,
              QVLib::QuickTime::QtTrackFormat& format) {
    bool video = false;
    for (const auto& s : samples) {
        infos.push_back({s->getTime(), s->getSize(), s.getIsAudio(), s->getIsKeyFrame()});
        if (!s.getIsAudio() && !video) {
            video = true;
            format.videoType = s->getMediaType();
            format.videoWidth = s->getWidth();
            format.videoHeight = s->getHeight();
        }
    }
}

// A user-data SEI with an extended payload size (as other writers lead
// their pictures with) in front of the sample's own NAL units.
AutoVideoSample withLeadingSei(const AutoVideoSample& picture) {
    const std::vector<uint8_t> sei = {0x06, 0x05, 0xFF, 0xFF, 0x10, 0x11, 0x12, 0x13, 0x80};
    std::vector<uint8_t> bytes = {0, 0, 0, static_cast<uint8_t>(sei.size())};
    bytes.insert(bytes.end(), sei.begin(), sei.end());
    bytes.insert(bytes.end(), picture->getData(), picture->getData() + picture->getSize());
    AutoVideoSample out =
        QVLib::VideoSample::createH264Sample(bytes.data(), bytes.size(), picture->getMediaType().get());
    out->setTime(picture->getTime());
    return out;
}

// The moov atom alone, cut out of a file whose top-level atoms are
// ftyp, moov, mdat.
std::vector<uint8_t> moovOf(const std::vector<uint8_t>& file) {
    const auto tree = atomTree(file);
    const AtomNode* moov = findAtom(tree, "moov");
    EXPECT_NE(moov, nullptr);
    if (!moov) return {};
    return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(moov->offset),
                                file.begin() + static_cast<std::ptrdiff_t>(moov->offset + moov->size));
}

}  // namespace

// A movie laid out from the samples' descriptions, with their bytes put
// between its head and tail, is the movie the writer makes of the samples
// themselves, in the recorder's form and the export's; the running size
// agrees with both.
TEST(QtFileFormatWriter, LayoutFromDescriptionsIsTheSameMovie) {
    struct Case {
        const char* name;
        std::vector<AutoVideoSample> samples;
        bool subtitles;
        int32_t forcedFps;
    };
    const std::vector<Case> cases = {
        {"recorder form", h264WithAudio(), false, 0},
        {"export form", jpegFrames(4), true, 8},
        {"H.264 with sound and subtitles", h264WithAudio(), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormatClockText clock;
        QtFileFormat whole;
        whole.setForcedFps(c.forcedFps);
        if (c.subtitles) whole.setSubtitleWriter(&clock);
        const auto expected = writeFormatMovie(whole, c.samples);
        ASSERT_FALSE(expected.empty());

        std::vector<QVLib::QuickTime::QtSampleInfo> infos;
        QVLib::QuickTime::QtTrackFormat format;
        describe(c.samples, infos, format);
        QtFileFormat described;
        described.setForcedFps(c.forcedFps);
        if (c.subtitles) described.setSubtitleWriter(&clock);
        QVLib::QuickTime::IndexedMovieLayout layout;
        ASSERT_EQ(described.layoutIndex(infos, format, layout), 0);
        std::vector<uint8_t> file = layout.head;
        for (const bool sound : {false, true})
            for (const auto& s : c.samples)
                if (s.getIsAudio() == sound)
                    file.insert(file.end(), s->getData(), s->getData() + s->getSize());
        file.insert(file.end(), layout.tail.begin(), layout.tail.end());
        EXPECT_EQ(layout.fileSize, static_cast<int64_t>(file.size()));
        EXPECT_TRUE(file == expected) << "the described movie differs";
        EXPECT_EQ(described.getTimescale(), whole.getTimescale());

        QVLib::QuickTime::QtMovieSizer sizer(format, c.subtitles);
        for (const auto& info : infos) sizer.add(info, info.isAudio ? 0 : clock.getText(info.time).size());
        EXPECT_EQ(sizer.fileSize(), static_cast<int64_t>(expected.size()));

        // The same movie with its moov after the media data (a recording
        // written as it comes): as large, and read back to the same samples
        // with the same bytes.
        QtFileFormat last;
        last.setForcedFps(c.forcedFps);
        if (c.subtitles) last.setSubtitleWriter(&clock);
        QVLib::QuickTime::IndexedMovieLayout lastLayout;
        ASSERT_EQ(last.layoutIndex(infos, format, lastLayout, QVLib::QuickTime::MoovPlacement::kLast), 0);
        std::vector<uint8_t> moovLast = lastLayout.head;
        for (const bool sound : {false, true})
            for (const auto& s : c.samples)
                if (s.getIsAudio() == sound)
                    moovLast.insert(moovLast.end(), s->getData(), s->getData() + s->getSize());
        moovLast.insert(moovLast.end(), lastLayout.tail.begin(), lastLayout.tail.end());
        ASSERT_EQ(moovLast.size(), expected.size());
        std::vector<QtSampleEntry> first, second;
        MediaTypePtr firstType, secondType;
        ASSERT_EQ(QtFileFormat().readFile(expected.data(), expected.size(), first, firstType), 0);
        ASSERT_EQ(QtFileFormat().readFile(moovLast.data(), moovLast.size(), second, secondType), 0);
        ASSERT_EQ(first.size(), second.size());
        for (size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(first[i].ticks, second[i].ticks) << i;
            EXPECT_EQ(first[i].time, second[i].time) << i;
            EXPECT_EQ(first[i].isAudio, second[i].isAudio) << i;
            ASSERT_EQ(first[i].size, second[i].size) << i;
            EXPECT_EQ(0, std::memcmp(expected.data() + first[i].offset, moovLast.data() + second[i].offset,
                                     static_cast<size_t>(first[i].size)))
                << i;
        }
        EXPECT_EQ(static_cast<bool>(firstType), static_cast<bool>(secondType));
    }
    std::vector<QVLib::QuickTime::QtSampleInfo> soundOnly = {{kFormatT0, 100, true, false}};
    QVLib::QuickTime::IndexedMovieLayout layout;
    EXPECT_EQ(QtFileFormat().layoutIndex(soundOnly, {}, layout), QtError::kNoVideo);
}

// The tables read from the moov atom alone, with the few sample bytes the
// reader asks for read from the file, give the entries of the whole file;
// a file whose bytes cannot be read is an error, not a guess.
TEST(QtFileFormatReader, TablesAloneReadAsTheWholeFile) {
    MediaTypePtr mt;
    auto samples = h264WithAudio(&mt);
    std::vector<AutoVideoSample> withSei = samples;
    for (auto& s : withSei)
        if (s.getIsH264()) s = withLeadingSei(s);
    FormatClockText clock;
    QtFileFormat exportForm;
    exportForm.setForcedFps(8);
    exportForm.setSubtitleWriter(&clock);
    QtFileFormat recorderForm, seiForm;
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
        {"recorder form", writeFormatMovie(recorderForm, samples)},
        {"export form", writeFormatMovie(exportForm, jpegFrames(4))},
        {"pictures led by a user-data SEI", writeFormatMovie(seiForm, withSei)},
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        std::vector<QtSampleEntry> whole, tables;
        MediaTypePtr wholeType, tablesType;
        ASSERT_EQ(QtFileFormat().readFile(file.data(), file.size(), whole, wholeType), 0);
        const std::vector<uint8_t> moov = moovOf(file);
        std::size_t asked = 0;
        const QtFileFormat::ByteReader read = [&asked, &file = file](uint64_t offset, uint8_t* out,
                                                                     std::size_t count) {
            asked += count;
            if (offset > file.size() || count > file.size() - offset) return false;
            std::memcpy(out, file.data() + offset, count);
            return true;
        };
        ASSERT_EQ(QtFileFormat().readIndex(moov.data(), moov.size(), file.size(), read, tables, tablesType),
                  0);
        ASSERT_EQ(tables.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(tables[i].offset, whole[i].offset) << i;
            EXPECT_EQ(tables[i].size, whole[i].size) << i;
            EXPECT_EQ(tables[i].ticks, whole[i].ticks) << i;
            EXPECT_EQ(tables[i].isAudio, whole[i].isAudio) << i;
        }
        EXPECT_TRUE(QVLib::MediaType::isEqual(tablesType.get(), wholeType.get()));
        // A few bytes a picture, never the media data.
        EXPECT_LT(asked, 100 * whole.size());
    }
    const auto& seiFile = files[2].second;
    std::vector<QtSampleEntry> entries;
    MediaTypePtr type;
    const std::vector<uint8_t> moov = moovOf(seiFile);
    const QtFileFormat::ByteReader failing = [](uint64_t, uint8_t*, std::size_t) { return false; };
    EXPECT_EQ(QtFileFormat().readIndex(moov.data(), moov.size(), seiFile.size(), failing, entries, type),
              QtError::kUnreadableSample);
}

namespace {

// readIndex of the moov for a file of `length` bytes, in a child whose memory
// may grow by `budgetBytes`: the number of entries, or the error code.
int readInBudget(const std::vector<uint8_t>& moov, uint64_t length, uint64_t budgetBytes) {
    return runInMemoryBudget(budgetBytes, [&] {
        std::vector<QtSampleEntry> entries;
        MediaTypePtr type;
        const QtFileFormat::ByteReader unread = [](uint64_t, uint8_t*, std::size_t) { return false; };
        const int32_t rc = QtFileFormat().readIndex(moov.data(), moov.size(), length, unread, entries, type);
        if (rc != 0) return rc;
        for (const auto& e : entries)
            if (e.offset < 0 || static_cast<uint64_t>(e.offset) + static_cast<uint64_t>(e.size) > length)
                return -999;
        return static_cast<int>(entries.size());
    });
}

constexpr uint64_t kBudget = 256ull << 20;

}  // namespace

// A table may claim any count; the entries the reader makes follow what the
// file holds, and are counted before they are allocated. Pictures of one
// constant size lie end to end, so a file holds at most its length divided
// by their size; a constant size smaller than any picture is a damaged
// table. A reader that believed a count of one-byte pictures made an entry
// for every byte of the file: 16 MB of movie, a gigabyte of memory.
TEST(QtFileFormatReader, EntriesFollowWhatTheFileHolds) {
    constexpr uint64_t kLarge = 1'500'000'000;  // only the tables of it are read
    constexpr uint64_t k16MB = 16ull << 20;
    constexpr uint32_t kData = 4096;  // where the media data begins
    constexpr uint32_t kAll = 0x7FFFFFFF;
    struct Case {
        const char* name;
        HostileTrack track;
        uint64_t length;
        int expected;  // entries, or the error
    };
    const Case cases[] = {
        {"one-byte pictures claimed to fill a large file", constantSizeTrack(1, kAll, {kData}, kAll), kLarge,
         QtError::kFirstTrack},
        {"one-byte pictures in a 16 MB file", constantSizeTrack(1, kAll, {kData}, kAll), k16MB,
         QtError::kFirstTrack},
        {"pictures smaller than an entry", constantSizeTrack(16, kAll, {kData}, kAll), kLarge,
         QtError::kFirstTrack},
        // As many as lie end to end between the chunk and the file's end.
        {"64-byte pictures", constantSizeTrack(64, kAll, {kData}, kAll), k16MB,
         static_cast<int>((k16MB - kData) / 64)},
        {"64-byte pictures, fewer claimed", constantSizeTrack(64, 1000, {kData}, 1000), k16MB, 1000},
        // Four chunks at one place: more pictures than the file holds.
        {"chunks that overlap", constantSizeTrack(64, 1'000'000, {kData, kData, kData, kData}, 250'000),
         k16MB + kData, QtError::kFirstTrack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readInBudget(hostileMoov(c.track), c.length, kBudget), c.expected);
    }
}

// Entries that a table of sizes really describes, but more than memory holds,
// give an error code: the reader throws nothing at its callers' threads.
TEST(QtFileFormatReader, EntriesBeyondMemoryAreAnErrorNotAnException) {
    constexpr uint32_t kCount = 4'000'000;  // 16 MB of sizes, 128 MB of entries
    HostileTrack t = constantSizeTrack(0, kCount, {4096}, kCount);
    t.sizes.assign(kCount, 100);
    const std::vector<uint8_t> moov = hostileMoov(t);
    const int result = readInBudget(moov, 4096 + 100ull * kCount, 32ull << 20);
#if defined(QV_SANITIZE_ADDRESS) || defined(QV_SANITIZE_THREAD)
    EXPECT_TRUE(result == static_cast<int>(kCount) || result == QtError::kOutOfMemory) << result;
#else
    EXPECT_EQ(result, QtError::kOutOfMemory);
#endif
    // With the memory, the same tables read whole.
    EXPECT_EQ(readInBudget(moov, 4096 + 100ull * kCount, kBudget), static_cast<int>(kCount));
}
