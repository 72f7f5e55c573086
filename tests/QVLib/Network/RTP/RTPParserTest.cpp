#include "QVLib/Network/RTP/RTPParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <jpeglib.h>
#include <malloc.h>
#include <turbojpeg.h>

#include "QVLib/Network/RTP/RtpTestSupport.h"
#include "QVLib/Bitstream/H264.h"

namespace QVLib::Network::RTP {
namespace {

using RtpTest::Bytes;
using RtpTest::makeRtp;
using RtpTest::RtpSpec;

// A slice that begins a picture of its own (its header cannot be read to
// the end, so nothing joins it): fed to hand on the access unit before it.
const Bytes kFlushNal = {0x65, 0x88};

// The NAL units of an H.264 sample, without their length prefixes.
std::vector<Bytes> nalsOf(const QVLib::AutoVideoSample& s) {
    std::vector<Bytes> out;
    const uint8_t* d = s->getData();
    uint64_t at = 0;
    while (at + 4 <= s->getSize()) {
        const uint64_t length = (uint64_t(d[at]) << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3];
        EXPECT_LE(at + 4 + length, s->getSize());
        if (at + 4 + length > s->getSize()) break;
        out.emplace_back(d + at + 4, d + at + 4 + length);
        at += 4 + length;
    }
    EXPECT_EQ(at, s->getSize());
    return out;
}

class Recorder : public IRTPParserDelegate {
  public:
    void rtspStreamProcessSample(QVLib::AutoVideoSample& sample) override {
        if (sample.getIsH264() && nalsOf(sample) == std::vector<Bytes>{kFlushNal}) return;
        samples.push_back(sample);
        if (onSample) onSample(sample);
    }
    // The NAL units of the H.264 samples in order, without length prefixes.
    std::vector<Bytes> nals() const {
        std::vector<Bytes> out;
        for (const auto& s : samples) {
            if (!s.getIsH264()) continue;
            for (Bytes& nal : nalsOf(s)) out.push_back(std::move(nal));
        }
        return out;
    }
    std::vector<QVLib::AutoVideoSample> samples;
    std::function<void(QVLib::AutoVideoSample&)> onSample;
};

class RTPParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stream = RtpTest::loadH264TestStream();
        ASSERT_FALSE(stream.sps.empty());
        ASSERT_FALSE(stream.pps.empty());
        ASSERT_FALSE(stream.idr.empty());
        recorder = std::make_shared<Recorder>();
        parser = std::make_shared<RTPParser>(recorder, 96, QVLib::makeSystemClock());
        ASSERT_EQ(parser->setParameterSets(stream.sps, stream.pps), 0);
        ASSERT_TRUE(parser->getMediaType());
    }
    int feed(const RtpSpec& spec, const Bytes& payload) {
        const Bytes p = makeRtp(spec, payload);
        return parser->parsePacket(p.data(), static_cast<int>(p.size()));
    }
    // A single NAL unit packet whose slice carries `tag`.
    int feedSlice(uint16_t seq, uint8_t tag) { return feed({.seq = seq, .marker = true}, {0x41, tag, 0x9A}); }
    // Access units are handed on when the next one begins.
    void flush(uint16_t seq) { feed({.seq = seq, .marker = true}, kFlushNal); }
    std::vector<int> sliceTags() const {
        std::vector<int> tags;
        for (const Bytes& nal : recorder->nals()) tags.push_back(nal.size() > 1 ? nal[1] : -1);
        return tags;
    }

    RtpTest::H264TestStream stream;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<RTPParser> parser;
};

TEST_F(RTPParserTest, SingleNalUnitsBecomeSamplesCountedFromReset) {
    EXPECT_EQ(feed({.seq = 1, .marker = true}, stream.idr), 0);
    EXPECT_EQ(feedSlice(2, 7), 0);
    flush(3);
    ASSERT_EQ(recorder->samples.size(), 2u);
    const auto& first = recorder->samples[0];
    EXPECT_TRUE(first.getIsKeyFrame());
    EXPECT_EQ(first->getSn(), 0u);
    EXPECT_EQ(recorder->samples[1]->getSn(), 1u);
    EXPECT_GT(first->getTime(), 0.0);
    EXPECT_EQ(first->getWidth(), 640);
    ASSERT_EQ(first->getSize(), stream.idr.size() + 4);
    EXPECT_EQ(first->getData()[0], static_cast<uint8_t>(stream.idr.size() >> 24));
    EXPECT_EQ(first->getData()[3], static_cast<uint8_t>(stream.idr.size()));
    EXPECT_EQ(recorder->nals()[0], stream.idr);

    parser->reset();
    feedSlice(4, 8);
    flush(5);
    EXPECT_EQ(recorder->samples.back()->getSn(), 0u);
}

// RFC 6184 5.8: the reassembled header is F and NRI of the FU indicator with
// the type of the FU header.
TEST_F(RTPParserTest, FuAReassemblesTheNalHeader) {
    struct Case {
        uint8_t indicator;
        uint8_t type;
        uint8_t expected;
    };
    const Case cases[] = {
        {0x7C, 5, 0x65}, {0x5C, 1, 0x41}, {0x3C, 1, 0x21}, {0x1C, 1, 0x01}, {0x7C, 1, 0x61}};
    uint16_t seq = 100;
    uint32_t ts = 1000;
    for (const Case& c : cases) {
        recorder->samples.clear();
        ts += 3000;
        feed({.seq = seq++, .timestamp = ts}, {c.indicator, static_cast<uint8_t>(0x80 | c.type), 1, 2});
        feed({.seq = seq++, .timestamp = ts}, {c.indicator, c.type, 3});
        feed({.seq = seq++, .timestamp = ts, .marker = true},
             {c.indicator, static_cast<uint8_t>(0x40 | c.type), 4});
        flush(seq++);
        ASSERT_EQ(recorder->nals().size(), 1u) << int(c.indicator);
        EXPECT_EQ(recorder->nals()[0], (Bytes{c.expected, 1, 2, 3, 4})) << int(c.indicator);
    }
    // Start and end in one fragment.
    recorder->samples.clear();
    feed({.seq = seq++, .timestamp = ts + 1}, {0x7C, 0xC5, 9});
    flush(seq++);
    ASSERT_EQ(recorder->nals().size(), 1u);
    EXPECT_EQ(recorder->nals()[0], (Bytes{0x65, 9}));
}

TEST_F(RTPParserTest, FuASequences) {
    struct Packet {
        uint32_t ts;
        Bytes payload;
        bool marker = false;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<Bytes> expected;
    };
    const Case cases[] = {
        {"middle without start is dropped, next unit starts fresh",
         {{1, {0x7C, 0x05, 1}}, {1, {0x7C, 0x45, 2}}, {2, {0x7C, 0x85, 3}}, {2, {0x7C, 0x45, 4}}},
         {{0x65, 3, 4}}},
        {"start of a new timestamp discards the unfinished unit",
         {{1, {0x7C, 0x85, 1}}, {2, {0x7C, 0x85, 2}}, {2, {0x7C, 0x45, 3}}},
         {{0x65, 2, 3}}},
        {"start with the same timestamp also discards it",
         {{1, {0x7C, 0x85, 1}}, {1, {0x7C, 0x81, 2}}, {1, {0x7C, 0x41, 3}}},
         {{0x61, 2, 3}}},
        {"single NAL unit discards an unfinished unit",
         {{1, {0x7C, 0x85, 1}}, {2, {0x41, 5}, true}},
         {{0x41, 5}}},
        {"marker bit ends a unit without end flag",
         {{1, {0x7C, 0x85, 1}}, {1, {0x7C, 0x05, 2}, true}},
         {{0x65, 1, 2}}},
        {"fragment without FU header is dropped", {{1, {0x7C}}, {1, {0x7C, 0xC5, 7}}}, {{0x65, 7}}},
    };
    uint16_t seq = 1;
    for (const Case& c : cases) {
        recorder->samples.clear();
        for (const Packet& p : c.packets)
            feed({.seq = seq++, .timestamp = p.ts, .marker = p.marker}, p.payload);
        flush(seq++);
        EXPECT_EQ(recorder->nals(), c.expected) << c.name;
    }
}

TEST_F(RTPParserTest, StapA) {
    // SPS, PPS and an IDR slice in one packet, no media type before.
    parser->clearMediaType();
    Bytes stap = {0x18};
    for (const Bytes* nal : {&stream.sps, &stream.pps, &stream.idr}) {
        stap.push_back(static_cast<uint8_t>(nal->size() >> 8));
        stap.push_back(static_cast<uint8_t>(nal->size()));
        stap.insert(stap.end(), nal->begin(), nal->end());
    }
    feed({.seq = 1, .marker = true}, stap);
    flush(2);
    ASSERT_TRUE(parser->getMediaType());
    EXPECT_EQ(parser->getMediaType()->getH264MediaType()->sprop1, stream.sps);
    ASSERT_EQ(recorder->nals().size(), 1u);
    EXPECT_EQ(recorder->nals()[0], stream.idr);

    struct Case {
        const char* name;
        Bytes payload;
        std::size_t samples;
        uint64_t dropped;
    };
    const Case cases[] = {
        {"unit running past the packet", {0x18, 0x00, 0x05, 0x41, 1}, 0, 1},
        {"packet ends one byte into a size field", {0x18, 0x00, 0x02, 0x41, 1, 0x00}, 1, 1},
        {"zero size", {0x18, 0x00, 0x00, 0x00, 0x02, 0x41, 1}, 0, 1},
        {"two units", {0x18, 0x00, 0x02, 0x41, 1, 0x00, 0x02, 0x41, 2}, 2, 0},
    };
    uint16_t seq = 3;
    for (const Case& c : cases) {
        recorder->samples.clear();
        const uint64_t droppedBefore = parser->getDroppedCount();
        feed({.seq = seq++}, c.payload);
        flush(seq++);
        EXPECT_EQ(recorder->samples.size(), c.samples) << c.name;
        EXPECT_EQ(parser->getDroppedCount() - droppedBefore, c.dropped) << c.name;
    }
}

// RFC 3550 5.1: CSRC list, header extension and padding surround the payload.
TEST_F(RTPParserTest, HeaderFormsAroundThePayload) {
    struct Case {
        const char* name;
        int csrc;
        int ext;
        int padding;
    };
    const Case cases[] = {{"plain", 0, -1, 0},          {"csrc", 3, -1, 0},    {"extension", 0, 2, 0},
                          {"empty extension", 0, 0, 0}, {"padding", 0, -1, 4}, {"all", 15, 1, 7}};
    uint16_t seq = 1;
    for (const Case& c : cases) {
        recorder->samples.clear();
        feed({.seq = seq++,
              .marker = true,
              .csrcCount = c.csrc,
              .extensionWords = c.ext,
              .padding = c.padding},
             {0x41, 0x11, 0x22});
        flush(seq++);
        ASSERT_EQ(recorder->nals().size(), 1u) << c.name;
        EXPECT_EQ(recorder->nals()[0], (Bytes{0x41, 0x11, 0x22})) << c.name;
    }
}

TEST_F(RTPParserTest, MalformedPacketsAreDroppedAndCounted) {
    Bytes good = makeRtp({.seq = 1}, {0x41, 1});
    std::vector<std::pair<const char*, Bytes>> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"shorter than the header", Bytes(good.begin(), good.begin() + 11)});
    Bytes csrc = makeRtp({.seq = 2}, {});
    csrc[0] |= 0x0F;  // 15 CSRCs announced, none present
    cases.push_back({"csrc beyond end", csrc});
    Bytes ext = makeRtp({.seq = 3, .extensionWords = 0}, {0x41});
    ext[15] = 200;  // extension length beyond the packet
    cases.push_back({"extension beyond end", ext});
    Bytes extHeader = makeRtp({.seq = 4}, {0xBE, 0xDE});
    extHeader[0] |= 0x10;  // extension header cut short
    cases.push_back({"extension header cut", extHeader});
    Bytes padZero = makeRtp({.seq = 5}, {0x41, 1, 0});
    padZero[0] |= 0x20;
    cases.push_back({"padding count 0", padZero});
    Bytes padBig = makeRtp({.seq = 6}, {0x41, 1, 50});
    padBig[0] |= 0x20;
    cases.push_back({"padding beyond payload", padBig});
    cases.push_back({"empty payload", makeRtp({.seq = 7}, {})});

    for (const auto& [name, packet] : cases) {
        const uint64_t before = parser->getDroppedCount();
        EXPECT_EQ(
            parser->parsePacket(packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size())),
            RTPParser::kOk)
            << name;
        EXPECT_EQ(parser->getDroppedCount(), before + 1) << name;
    }
    EXPECT_TRUE(recorder->samples.empty());
    // The parser goes on with good packets.
    feedSlice(8, 1);
    flush(9);
    EXPECT_EQ(recorder->samples.size(), 1u);
}

TEST_F(RTPParserTest, PacketFilters) {
    Bytes sr = {0x80, 200, 0, 6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(parser->parsePacket(sr.data(), static_cast<int>(sr.size())), RTPParser::kOk);
    Bytes v1 = makeRtp({.seq = 1}, {0x41, 1});
    v1[0] = 0x40;
    EXPECT_EQ(parser->parsePacket(v1.data(), static_cast<int>(v1.size())), RTPParser::kNotVersion2);
    EXPECT_EQ(feed({.payloadType = 97, .seq = 1}, {0x41, 1}), RTPParser::kOk);  // another payload type
    EXPECT_EQ(feedSlice(1, 1), RTPParser::kOk);
    EXPECT_EQ(feed({.seq = 2, .ssrc = 99}, {0x41, 1}), RTPParser::kOtherVideoSsrc);
    flush(2);
    EXPECT_EQ(recorder->samples.size(), 1u);
}

TEST_F(RTPParserTest, SequenceOrder) {
    struct Case {
        const char* name;
        std::vector<uint16_t> arrival;
        std::vector<uint16_t> processed;
        uint16_t next;
    };
    const Case cases[] = {
        {"reordered", {1, 3, 2}, {1, 2, 3}, 4},
        {"duplicate", {1, 2, 2, 3}, {1, 2, 3}, 4},
        {"late", {1, 2, 3, 4, 5, 3}, {1, 2, 3, 4, 5}, 6},
        {"wrap", {65534, 65535, 0, 1}, {65534, 65535, 0, 1}, 2},
        {"reordered across the wrap", {65534, 65535, 1, 0, 2}, {65534, 65535, 0, 1, 2}, 3},
        {"sequence restart far behind", {30000, 30001, 5, 6}, {30000, 30001, 5, 6}, 7},
    };
    for (const Case& c : cases) {
        recorder = std::make_shared<Recorder>();
        parser = std::make_shared<RTPParser>(recorder, 96, QVLib::makeSystemClock());
        parser->setParameterSets(stream.sps, stream.pps);
        for (uint16_t s : c.arrival) feedSlice(s, static_cast<uint8_t>(s & 0xFF));
        flush(c.next);
        std::vector<int> expected;
        for (uint16_t s : c.processed) expected.push_back(s & 0xFF);
        EXPECT_EQ(sliceTags(), expected) << c.name;
    }
}

TEST_F(RTPParserTest, GapIsDeclaredLostAtElevenQueuedPackets) {
    feedSlice(1, 1);
    feedSlice(2, 2);
    testing::internal::CaptureStderr();
    for (uint16_t s = 4; s <= 12; ++s) feedSlice(s, static_cast<uint8_t>(s));
    EXPECT_EQ(sliceTags(), (std::vector<int>{1}));  // 2 is handed on when the next unit begins
    feedSlice(13, 13);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "rtp lost 2, 3, have-4\n");
    EXPECT_EQ(sliceTags(), (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(parser->getLossCount(), 1u);
    EXPECT_EQ(parser->getLostPacketCount(), 1u);
    // The late packet 3 is dropped.
    feedSlice(3, 3);
    flush(14);
    EXPECT_EQ(sliceTags(), (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
}

TEST_F(RTPParserTest, LossInsideAFragmentedUnitDiscardsIt) {
    testing::internal::CaptureStderr();
    feed({.seq = 1, .timestamp = 10}, {0x7C, 0x85, 1});
    // seq 2 (the middle) is lost; the end fragment waits behind the gap.
    feed({.seq = 3, .timestamp = 10, .marker = true}, {0x7C, 0x45, 3});
    for (uint16_t s = 4; s <= 13; ++s) feedSlice(s, static_cast<uint8_t>(s));
    flush(14);
    testing::internal::GetCapturedStderr();
    // The end fragment came first after the gap: it has no start and is dropped.
    EXPECT_EQ(sliceTags().size(), 10u);
    EXPECT_EQ(sliceTags().front(), 4);
}

TEST_F(RTPParserTest, NoSamplesUntilInBandParameterSets) {
    parser->clearMediaType();
    feedSlice(1, 1);
    feed({.seq = 2}, stream.sps);
    feedSlice(3, 3);
    EXPECT_TRUE(recorder->samples.empty());
    feed({.seq = 4}, stream.pps);
    feedSlice(5, 5);
    flush(6);
    EXPECT_EQ(sliceTags(), (std::vector<int>{5}));
}

TEST_F(RTPParserTest, G711AudioBypassesTheVideoQueue) {
    feedSlice(1, 1);
    feedSlice(3, 3);  // waits for 2
    feed({.payloadType = 0, .seq = 500, .ssrc = 0xA0D10}, {0xFF, 0x7F, 0x00});
    feed({.payloadType = 0, .seq = 501, .ssrc = 0xB0B}, {0x01});  // another audio source: ignored
    feed({.payloadType = 0, .seq = 502, .ssrc = 0xA0D10, .padding = 2}, {0x10, 0x20});
    // The slices wait: 1 for the next access unit, 3 for packet 2.
    ASSERT_EQ(recorder->samples.size(), 2u);
    EXPECT_TRUE(recorder->samples[0].getIsAudio());
    EXPECT_EQ(Bytes(recorder->samples[0]->getData(), recorder->samples[0]->getData() + 3),
              (Bytes{0xFF, 0x7F, 0x00}));
    EXPECT_EQ(recorder->samples[1]->getSize(), 2u);
    EXPECT_GT(recorder->samples[1]->getTime(), 0.0);
}

TEST_F(RTPParserTest, UnitLargerThanTheLimitIsDropped) {
    const Bytes chunk(60000, 0x33);
    uint16_t seq = 1;
    Bytes first = {0x7C, 0x85};
    first.insert(first.end(), chunk.begin(), chunk.end());
    feed({.seq = seq++, .timestamp = 1}, first);
    Bytes middle = {0x7C, 0x05};
    middle.insert(middle.end(), chunk.begin(), chunk.end());
    for (uint64_t total = chunk.size(); total <= RTPParser::kMaxUnitBytes; total += chunk.size()) {
        feed({.seq = seq++, .timestamp = 1}, middle);
    }
    feed({.seq = seq++, .timestamp = 1}, {0x7C, 0x45, 1});
    EXPECT_TRUE(recorder->samples.empty());
    EXPECT_GE(parser->getDroppedCount(), 1u);
    feed({.seq = seq++, .timestamp = 2}, {0x7C, 0xC5, 1});
    flush(seq++);
    EXPECT_EQ(recorder->samples.size(), 1u);
}

TEST_F(RTPParserTest, CloseFromTheDelegateStopsTheRestOfThePacket) {
    recorder->onSample = [this](QVLib::AutoVideoSample&) { parser->close(); };
    feed({.seq = 1}, {0x18, 0x00, 0x02, 0x41, 1, 0x00, 0x02, 0x41, 2});
    EXPECT_EQ(recorder->samples.size(), 1u);
    feedSlice(2, 2);
    EXPECT_EQ(recorder->samples.size(), 1u);
}

// ---- Access units (H.264 7.4.1.2.3) --------------------------------------

// The start of a slice NAL unit (H.264 7.3.3): header byte, first_mb_in_slice,
// slice_type, pic_parameter_set_id, frame_num, then filler bytes.
Bytes makeSlice(int nalType, uint32_t firstMb, uint32_t frameNum, int frameNumBits, std::size_t filler = 6) {
    std::vector<bool> bits;
    auto ue = [&bits](uint32_t v) {
        const uint32_t x = v + 1;
        int n = 0;
        while ((x >> (n + 1)) != 0) ++n;
        for (int i = 0; i < n; ++i) bits.push_back(false);
        for (int i = n; i >= 0; --i) bits.push_back(((x >> i) & 1) != 0);
    };
    ue(firstMb);
    ue(nalType == 5 ? 7 : 5);  // I or P
    ue(0);
    for (int i = frameNumBits - 1; i >= 0; --i) bits.push_back(((frameNum >> i) & 1) != 0);
    bits.push_back(true);
    while (bits.size() % 8 != 0) bits.push_back(false);
    Bytes nal = {static_cast<uint8_t>(0x60 | nalType)};
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        for (int k = 0; k < 8; ++k) b = static_cast<uint8_t>((b << 1) | (bits[i + k] ? 1 : 0));
        nal.push_back(b);
    }
    for (std::size_t i = 0; i < filler; ++i) nal.push_back(static_cast<uint8_t>(0x11 + i));
    return nal;
}

// Grouping: a slice joins the access unit being assembled when it is not
// the first of its picture and has its frame_num; units that only begin an
// access unit are not kept.
TEST_F(RTPParserTest, AccessUnitGrouping) {
    const int bits = QVLib::Codecs::Video::H264::getStreamInfo(stream.sps, stream.pps).log2MaxFrameNum;
    ASSERT_GT(bits, 0);
    const Bytes idr0 = makeSlice(5, 0, 0, bits), idr1 = makeSlice(5, 100, 0, bits),
                idr2 = makeSlice(5, 200, 0, bits), idr3 = makeSlice(5, 300, 0, bits);
    const Bytes p1 = makeSlice(1, 0, 1, bits), p1b = makeSlice(1, 150, 1, bits),
                p2 = makeSlice(1, 0, 2, bits);
    const Bytes p2Late = makeSlice(1, 150, 2, bits), p3Second = makeSlice(1, 150, 3, bits);
    const Bytes sei = {0x06, 0x05, 0x01, 0x00, 0x80};
    const Bytes aud = {0x09, 0x10};
    struct Case {
        const char* name;
        std::vector<Bytes> nals;
        std::vector<std::vector<Bytes>> samples;
    };
    const Case cases[] = {
        {"single-slice pictures", {idr0, p1, p2}, {{idr0}, {p1}, {p2}}},
        {"four slices of one picture", {idr0, idr1, idr2, idr3, p1}, {{idr0, idr1, idr2, idr3}, {p1}}},
        {"SEI and delimiters between pictures are not kept",
         {aud, sei, idr0, idr1, aud, p1, p1b, sei, p2},
         {{idr0, idr1}, {p1, p1b}, {p2}}},
        {"parameter sets repeated before every slice of a key picture",
         {stream.sps, stream.pps, idr0, stream.sps, stream.pps, idr1, p1},
         {{idr0, idr1}, {p1}}},
        {"a later slice of another frame_num begins a sample",
         {p1, p2Late, p3Second, p2},
         {{p1}, {p2Late}, {p3Second}, {p2}}},
    };
    uint16_t seq = 1;
    uint32_t ts = 0;
    for (const Case& c : cases) {
        recorder->samples.clear();
        for (const Bytes& nal : c.nals) feed({.seq = seq++, .timestamp = ts += 3000, .marker = true}, nal);
        flush(seq++);
        std::vector<std::vector<Bytes>> got;
        for (const auto& sample : recorder->samples) got.push_back(nalsOf(sample));
        EXPECT_EQ(got, c.samples) << c.name;
        for (std::size_t i = 0; i < recorder->samples.size(); ++i) {
            EXPECT_EQ(recorder->samples[i].getIsKeyFrame(), (got[i][0][0] & 0x1F) == 5) << c.name;
            EXPECT_EQ(recorder->samples[i]->getMediaType().get(), recorder->samples[0]->getMediaType().get())
                << c.name;
        }
    }

    // Fragmented slices (FU-A) and a STAP-A assemble alike; sn counts samples.
    recorder->samples.clear();
    auto fragments = [&](const Bytes& nal, uint32_t timestamp) {
        const std::size_t half = nal.size() / 2;
        const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | 28);
        Bytes a = {indicator, static_cast<uint8_t>(0x80 | (nal[0] & 0x1F))};
        a.insert(a.end(), nal.begin() + 1, nal.begin() + static_cast<std::ptrdiff_t>(half));
        Bytes b = {indicator, static_cast<uint8_t>(0x40 | (nal[0] & 0x1F))};
        b.insert(b.end(), nal.begin() + static_cast<std::ptrdiff_t>(half), nal.end());
        feed({.seq = seq++, .timestamp = timestamp}, a);
        feed({.seq = seq++, .timestamp = timestamp}, b);
    };
    fragments(idr0, 90000);
    Bytes stap = {0x18};
    for (const Bytes* nal : {&idr1, &idr2}) {
        stap.push_back(0);
        stap.push_back(static_cast<uint8_t>(nal->size()));
        stap.insert(stap.end(), nal->begin(), nal->end());
    }
    feed({.seq = seq++, .timestamp = 90000}, stap);
    fragments(idr3, 90000);
    fragments(p1, 93000);
    flush(seq++);
    ASSERT_EQ(recorder->samples.size(), 2u);
    EXPECT_EQ(nalsOf(recorder->samples[0]), (std::vector<Bytes>{idr0, idr1, idr2, idr3}));
    EXPECT_EQ(nalsOf(recorder->samples[1]), (std::vector<Bytes>{p1}));
    EXPECT_EQ(recorder->samples[1]->getSn(), recorder->samples[0]->getSn() + 1);

    // A loss inside a picture: what was assembled before the gap is handed
    // on, and the samples after it carry a renewed media type.
    recorder->samples.clear();
    testing::internal::CaptureStderr();
    feed({.seq = seq++, .timestamp = 96000, .marker = true}, p2);
    seq++;  // lost
    for (int i = 0; i < 11; ++i)
        feed({.seq = seq++, .timestamp = 99000u + 3000u * i, .marker = true}, makeSlice(1, 0, 4 + i, bits));
    flush(seq++);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(recorder->samples.size(), 12u);
    EXPECT_EQ(nalsOf(recorder->samples[0]), (std::vector<Bytes>{p2}));
    EXPECT_NE(recorder->samples[1]->getMediaType().get(), recorder->samples[0]->getMediaType().get());
}

// Sample times: the first RTP timestamp is anchored at its arrival, later
// ones follow the 90 kHz clock across the 32-bit wrap; a sender clock that
// jumps far is anchored anew.
// A camera's key frames are several times larger than the pictures between
// them. Each sample holds about its own size: a recorded minute keeps every
// sample, and room a sample does not use is memory held for that minute.
TEST_F(RTPParserTest, SamplesHoldAboutTheirOwnSize) {
    const int bits = QVLib::Codecs::Video::H264::getStreamInfo(stream.sps, stream.pps).log2MaxFrameNum;
    ASSERT_GT(bits, 0);
    struct Case {
        const char* name;
        std::size_t keyBytes;
        std::size_t otherBytes;
    };
    const Case cases[] = {
        {"key frames six times the others", 60000, 10000},
        {"pictures of one size", 20000, 20000},
        {"small pictures", 300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        uint16_t seq = 1;
        uint32_t timestamp = 0;
        // Three groups: a key frame, then four smaller pictures.
        for (uint32_t picture = 0; picture < 15; ++picture) {
            const bool key = picture % 5 == 0;
            const Bytes slice = makeSlice(key ? 5 : 1, 0, picture % 5, bits, key ? c.keyBytes : c.otherBytes);
            feed({.seq = seq++, .timestamp = timestamp += 3600, .marker = true}, slice);
        }
        flush(seq++);
        ASSERT_EQ(recorder->samples.size(), 15u);
        for (const auto& sample : recorder->samples) {
            const std::size_t size = sample->getSize();
            EXPECT_LE(malloc_usable_size(sample->getData()), size + size / 8 + 64)
                << "sample " << sample->getSn() << " of " << size << " bytes";
        }
    }
}

TEST_F(RTPParserTest, SampleTimesFollowTheRtpClock) {
    double now = 1000.0;
    recorder = std::make_shared<Recorder>();
    parser = std::make_shared<RTPParser>(recorder, 96, [&now] { return now; });
    parser->setParameterSets(stream.sps, stream.pps);
    const int bits = QVLib::Codecs::Video::H264::getStreamInfo(stream.sps, stream.pps).log2MaxFrameNum;
    struct Step {
        uint32_t timestamp;
        double arrival;
        double time;
    };
    const Step steps[] = {
        {0xFFFF0000u, 1000.0, 1000.0},
        {0xFFFF0000u + 3000, 1000.5, 1000.0 + 3000 / 90000.0},  // arrival jitter does not count
        {0xFFFF0000u + 90000, 1001.0, 1001.0},                  // across the wrap
        {0x5F90u + 9000, 1001.2, 1001.1},
        {0x80000000u, 1002.0, 1002.0},  // hours away: anchored anew
        {0x80000000u + 45000, 1002.2, 1002.5},
    };
    uint16_t seq = 1;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        now = steps[i].arrival;
        feed({.seq = seq++, .timestamp = steps[i].timestamp, .marker = true},
             makeSlice(1, 0, static_cast<uint32_t>(i), bits));
    }
    flush(seq++);
    ASSERT_EQ(recorder->samples.size(), std::size(steps));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_NEAR(recorder->samples[i]->getTime(), steps[i].time, 1e-6) << i;
    }
}

// The owner's clock anchors the first sample and nothing else: later ones
// follow the RTP timestamps, whatever the clock says.
TEST_F(RTPParserTest, TheOwnersClockAnchorsTheFirstSample) {
    auto clock = std::make_shared<QVLib::ManualClock>(QVLib::Time(5000.0));
    recorder = std::make_shared<Recorder>();
    parser = std::make_shared<RTPParser>(recorder, 96, std::shared_ptr<QVLib::IClock>(clock));
    parser->setParameterSets(stream.sps, stream.pps);
    const int bits = QVLib::Codecs::Video::H264::getStreamInfo(stream.sps, stream.pps).log2MaxFrameNum;
    feed({.seq = 1, .timestamp = 1000, .marker = true}, makeSlice(1, 0, 0, bits));
    clock->advance(std::chrono::seconds(3));
    feed({.seq = 2, .timestamp = 1000 + 9000, .marker = true}, makeSlice(1, 0, 1, bits));
    flush(3);
    ASSERT_EQ(recorder->samples.size(), 2u);
    EXPECT_NEAR(recorder->samples[0]->getTime(), 5000.0, 1e-6);
    EXPECT_NEAR(recorder->samples[1]->getTime(), 5000.1, 1e-6);
}

// Losses, discarded units and unexpected NAL types: a line for the first of
// each in a second, the rest counted in one line a second later.
TEST_F(RTPParserTest, EventsAreLoggedAtMostOnceASecond) {
    double now = 50.0;
    recorder = std::make_shared<Recorder>();
    parser = std::make_shared<RTPParser>(recorder, 96, [&now] { return now; });
    parser->setParameterSets(stream.sps, stream.pps);
    RtpTest::ScopedLogCapture capture;
    testing::internal::CaptureStderr();
    uint16_t seq = 1;
    auto loseOne = [&] {
        feedSlice(seq++, 1);
        ++seq;  // lost
        for (int i = 0; i < 10; ++i) feedSlice(seq++, 2);
    };
    for (int i = 0; i < 5; ++i) {
        loseOne();
        feed({.seq = seq++}, {0x1E, 1});  // type 30
        feed({.seq = seq++, .timestamp = 1}, {0x7C, 0x85, 1});
        feed({.seq = seq++, .timestamp = 2}, {0x7C, 0x85, 1});  // discards the unfinished unit
    }
    const std::string firstSecond = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(firstSecond.begin(), firstSecond.end(), '\n'), 1) << firstSecond;
    const std::string logs = capture.sink().all();
    auto count = [&logs](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("unexpected h264 NAL type"), 1u);
    EXPECT_EQ(count("unfinished unit discarded"), 1u);
    EXPECT_EQ(count("rtp events not logged singly"), 0u);
    EXPECT_EQ(parser->getLossCount(), 5u);
    EXPECT_EQ(parser->getUnexpectedNalCount(), 5u);

    now += RTPParser::kReportPeriodSeconds;
    testing::internal::CaptureStderr();
    loseOne();
    testing::internal::GetCapturedStderr();
    const std::string later = capture.sink().all();
    EXPECT_NE(later.find(
                  "rtp events not logged singly + lost packets 4, discarded units 8, unexpected NAL types 4"),
              std::string::npos)
        << later;
}

// ---- JPEG (RFC 2435) ------------------------------------------------------

struct EncodedJpeg {
    Bytes file;
    Bytes tables;  // luminance then chrominance, 64 bytes each
    Bytes scan;    // entropy-coded data through EOI
    int width = 0;
    int height = 0;
};

// A 4:2:0 baseline picture with the standard Huffman tables, as cameras
// send over RTP.
EncodedJpeg encodeJpeg(int width, int height, int quality, int restartInterval) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.restart_interval = static_cast<unsigned int>(restartInterval);
    cinfo.write_JFIF_header = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<std::size_t>(width) * 3);
    uint32_t noise = 1;
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x) {
            // Noise keeps the scan data long enough for several packets.
            noise = noise * 1103515245u + 12345u;
            row[x * 3] = static_cast<uint8_t>(x * 4 + (noise >> 24));
            row[x * 3 + 1] = static_cast<uint8_t>(cinfo.next_scanline * 5 + (noise >> 16));
            row[x * 3 + 2] = static_cast<uint8_t>((x + cinfo.next_scanline) * 2);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    EncodedJpeg e;
    e.file.assign(out, out + outSize);
    free(out);
    e.width = width;
    e.height = height;

    std::size_t i = 2;
    while (i + 4 <= e.file.size()) {
        const uint8_t marker = e.file[i + 1];
        const std::size_t length = (e.file[i + 2] << 8) | e.file[i + 3];
        if (marker == 0xDB) {
            for (std::size_t k = i + 4; k + 65 <= i + 2 + length; k += 65) {
                e.tables.insert(e.tables.end(), e.file.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                e.file.begin() + static_cast<std::ptrdiff_t>(k + 65));
            }
        }
        if (marker == 0xDA) {
            e.scan.assign(e.file.begin() + static_cast<std::ptrdiff_t>(i + 2 + length), e.file.end());
            break;
        }
        i += 2 + length;
    }
    return e;
}

Bytes decode(const uint8_t* data, std::size_t size, int& width, int& height) {
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colorspace = 0;
    Bytes pixels;
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colorspace) == 0) {
        pixels.resize(static_cast<std::size_t>(width) * height * 3);
        if (tjDecompress2(handle, data, static_cast<unsigned long>(size), pixels.data(), width, 0, height,
                          TJPF_RGB, 0) != 0) {
            pixels.clear();
        }
    }
    tjDestroy(handle);
    return pixels;
}

// Packetises the scan data of a picture as RFC 2435 type 1 (4:2:0), with
// restart marker headers when restartInterval is set.
std::vector<Bytes> packetiseJpeg(const EncodedJpeg& jpeg, int q, bool inBandTables, int restartInterval,
                                 std::size_t chunk) {
    std::vector<Bytes> payloads;
    for (std::size_t offset = 0; offset < jpeg.scan.size(); offset += chunk) {
        Bytes p = {0,
                   static_cast<uint8_t>(offset >> 16),
                   static_cast<uint8_t>(offset >> 8),
                   static_cast<uint8_t>(offset),
                   static_cast<uint8_t>(restartInterval ? 65 : 1),
                   static_cast<uint8_t>(q),
                   static_cast<uint8_t>(jpeg.width / 8),
                   static_cast<uint8_t>(jpeg.height / 8)};
        if (restartInterval) {
            p.push_back(static_cast<uint8_t>(restartInterval >> 8));
            p.push_back(static_cast<uint8_t>(restartInterval));
            p.push_back(0xFF);
            p.push_back(0xFF);
        }
        if (offset == 0 && q >= 128) {
            const std::size_t length = inBandTables ? jpeg.tables.size() : 0;
            p.push_back(0);
            p.push_back(0);
            p.push_back(static_cast<uint8_t>(length >> 8));
            p.push_back(static_cast<uint8_t>(length));
            if (inBandTables) p.insert(p.end(), jpeg.tables.begin(), jpeg.tables.end());
        }
        const std::size_t end = std::min(jpeg.scan.size(), offset + chunk);
        p.insert(p.end(), jpeg.scan.begin() + static_cast<std::ptrdiff_t>(offset),
                 jpeg.scan.begin() + static_cast<std::ptrdiff_t>(end));
        payloads.push_back(std::move(p));
    }
    return payloads;
}

TEST(RTPParserJpegTest, FramesDecodeLikeTheOriginal) {
    struct Case {
        const char* name;
        int quality;
        int q;
        bool inBandTables;
        int restartInterval;
        bool identical;  // the decoded picture equals the original's
    };
    const Case cases[] = {
        {"in-band tables", 80, 255, true, 0, true},
        {"tables made from Q", 50, 50, false, 0, true},
        {"dynamic Q without tables", 50, 200, false, 0, false},
        {"restart markers", 80, 255, true, 2, true},
    };
    for (const Case& c : cases) {
        const EncodedJpeg jpeg = encodeJpeg(64, 48, c.quality, c.restartInterval);
        ASSERT_EQ(jpeg.tables.size(), 128u);
        ASSERT_FALSE(jpeg.scan.empty());
        int ow = 0, oh = 0;
        const Bytes original = decode(jpeg.file.data(), jpeg.file.size(), ow, oh);
        ASSERT_FALSE(original.empty());

        auto recorder = std::make_shared<Recorder>();
        RTPParser parser(recorder, 26, QVLib::makeSystemClock());
        const auto payloads = packetiseJpeg(jpeg, c.q, c.inBandTables, c.restartInterval, 300);
        ASSERT_GT(payloads.size(), 1u) << c.name;
        uint16_t seq = 7;
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            const Bytes packet = makeRtp({.payloadType = 26,
                                          .seq = seq++,
                                          .timestamp = 90,
                                          .marker = i + 1 == payloads.size(),
                                          .extensionWords = i == 0 ? 1 : -1,
                                          .padding = i == 1 ? 3 : 0},
                                         payloads[i]);
            EXPECT_EQ(parser.parsePacket(packet.data(), static_cast<int>(packet.size())), 0);
        }
        ASSERT_EQ(recorder->samples.size(), 1u) << c.name;
        const auto& sample = recorder->samples[0];
        EXPECT_TRUE(sample.getIsJpeg());
        EXPECT_GT(sample->getTime(), 0.0);
        int w = 0, h = 0;
        const Bytes pixels = decode(sample->getData(), sample->getSize(), w, h);
        ASSERT_FALSE(pixels.empty()) << c.name;
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        if (c.identical) {
            EXPECT_EQ(pixels, original) << c.name;
        }
    }
}

TEST(RTPParserJpegTest, BrokenFramesAreLost) {
    const EncodedJpeg jpeg = encodeJpeg(64, 48, 80, 0);
    auto payloads = packetiseJpeg(jpeg, 255, true, 0, 300);
    ASSERT_GE(payloads.size(), 3u);
    auto recorder = std::make_shared<Recorder>();
    RTPParser parser(recorder, 26, QVLib::makeSystemClock());
    auto send = [&](uint16_t seq, const Bytes& payload, bool marker) {
        const Bytes p = makeRtp({.payloadType = 26, .seq = seq, .marker = marker}, payload);
        return parser.parsePacket(p.data(), static_cast<int>(p.size()));
    };

    // A fragment offset that does not follow what was received.
    Bytes skewed = payloads[1];
    skewed[3] = static_cast<uint8_t>(skewed[3] + 100);
    send(1, payloads[0], false);
    send(2, skewed, false);
    for (std::size_t i = 2; i < payloads.size(); ++i)
        send(static_cast<uint16_t>(1 + i), payloads[i], i + 1 == payloads.size());
    EXPECT_TRUE(recorder->samples.empty());

    // Without the end-of-image marker no picture comes out.
    Bytes cut = payloads.back();
    cut.resize(cut.size() - 2);
    uint16_t seq = 100;
    for (std::size_t i = 0; i + 1 < payloads.size(); ++i) send(seq++, payloads[i], false);
    send(seq++, cut, true);
    EXPECT_TRUE(recorder->samples.empty());

    // Then a whole frame is received again.
    for (std::size_t i = 0; i < payloads.size(); ++i) send(seq++, payloads[i], i + 1 == payloads.size());
    EXPECT_EQ(recorder->samples.size(), 1u);

    // Headers cut short are dropped.
    const uint64_t before = parser.getDroppedCount();
    send(seq++, Bytes(payloads[0].begin(), payloads[0].begin() + 7), true);
    Bytes tablesCut(payloads[0].begin(), payloads[0].begin() + 12 + 60);  // table length says 128
    send(seq++, tablesCut, true);
    EXPECT_EQ(parser.getDroppedCount(), before + 2);
}

}  // namespace
}  // namespace QVLib::Network::RTP
