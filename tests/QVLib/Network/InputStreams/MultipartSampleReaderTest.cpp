// The part step and the bare-JPEG step on byte strings, without a network.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QVLib/Network/InputStreams/MultipartSampleReader.h"
#include "QVLib/Network/InputStreams/StreamTestSupport.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/Time.h"

namespace QVLib::Network::InputStreams {
namespace {

using Part = MultipartSampleReader::Part;
using QVTest::kJan2018;

// Parameter sets of tests/data/quicktime/tiny_64x48.h264 in Base64.
const char* kSps = "Z0LACtkEewEQAAADABAAAAMAoPEiZIA=";
const char* kPps = "aMuAZSyA";

std::string jpeg() {
    static const std::string bytes = QVTest::toText(QVTest::readFixture("quicktime/tiny_32x24_1.jpg"));
    return bytes;
}

std::string part(const std::string& headers, const std::string& body) {
    return "\r\n--myboundary\r\n" + headers + "\r\n\r\n" + body;
}

std::string lengthPart(const std::string& type, const std::string& body, const std::string& extra = "") {
    std::string headers = "Content-Type: " + type + "\r\n";
    if (!extra.empty()) headers += extra + "\r\n";
    return part(headers + "Content-Length: " + std::to_string(body.size()), body);
}

std::string mediaTypePart(const char* sps = kSps) {
    return lengthPart("text/plain",
                      std::string("X-MediaType: H264\r\nX-Width: 64\r\nX-Height: 48\r\nX-SPS: ") + sps +
                          "\r\nX-PPS: " + kPps + "\r\nX-Sign: QVNVR\r\n");
}

// One IDR slice as a length-prefixed NAL unit.
std::string nalData() {
    const std::string nal = std::string("\x65\x88\x84\x00\x21", 5) + std::string(40, '\x5a');
    const uint32_t n = static_cast<uint32_t>(nal.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           nal;
}

std::string h264Body(const std::string& info, const std::string& data) {
    char line[64];
    std::snprintf(line, sizeof line, "X-H264-Sample: %02zu %07zu ", info.size(), data.size());
    return line + info + " " + data;
}

std::string audioBody(const std::string& time, const std::string& data) {
    char line[64];
    std::snprintf(line, sizeof line, "X-Audio-Basic-Sample: %02zu %07zu ", time.size(), data.size());
    return line + time + " " + data;
}

std::string withTime(const std::string& picture, const std::string& text, int segmentLength = -1) {
    if (segmentLength < 0) segmentLength = static_cast<int>(text.size()) + 6;
    std::string out = "\xff\xd8\xff\xfe";
    out += static_cast<char>(segmentLength >> 8);
    out += static_cast<char>(segmentLength & 0xff);
    return out + "QVTI" + text + picture.substr(2);
}

const uint8_t* bytesOf(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// Runs the part step over the whole text as one buffer, consuming as the
// stream does, and returns the samples in order; `rest` gets what is left.
std::vector<Part> runParts(MultipartSampleReader& reader, std::string& buffer) {
    std::vector<Part> out;
    for (;;) {
        Part p;
        const uint64_t consumed = reader.processPart(bytesOf(buffer), buffer.size(), p);
        if (consumed == 0) break;
        EXPECT_LE(consumed, buffer.size());
        buffer.erase(0, consumed);
        if (p.sample) out.push_back(p);
    }
    return out;
}

std::vector<Part> runParts(const std::string& text, MultipartSampleReader* shared = nullptr) {
    MultipartSampleReader local(QVLib::makeSystemClock());
    MultipartSampleReader& reader = shared ? *shared : local;
    reader.takeBoundary("myboundary");
    std::string buffer = text;
    return runParts(reader, buffer);
}

TEST(MultipartSampleReader, TwoJpegPartsInOneBufferGiveTwoSamplesInOrder) {
    const std::string second = withTime(jpeg(), "2018-01-01T00:00:02.000Z");
    const auto parts =
        runParts(lengthPart("image/jpeg", jpeg(), "X-SN: 7") + lengthPart("image/jpeg", second));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].sample->getSize(), jpeg().size());
    EXPECT_EQ(parts[0].sample->getSn(), 7u);
    EXPECT_EQ(parts[1].sample->getSize(), second.size());
    EXPECT_EQ(parts[1].sample->getSn(), 0u);
    EXPECT_DOUBLE_EQ(parts[1].sample->getTime(), kJan2018 + 2);
}

TEST(MultipartSampleReader, PartHeaders) {
    const std::string body = jpeg();
    const std::string n = std::to_string(body.size());
    struct Case {
        const char* name;
        std::string headers;
        bool sample;
    };
    const Case cases[] = {
        {"exact image/jpeg", "Content-Type: image/jpeg\r\nContent-Length: " + n, true},
        {"no content type counts as image/jpeg", "Content-Length: " + n, true},
        {"a parameter makes the type another one", "Content-Type: image/jpeg; q=1\r\nContent-Length: " + n,
         false},
        {"names in capitals, blanks around values",
         "CONTENT-TYPE:  image/jpeg \r\nCONTENT-LENGTH:   " + n + "  ", true},
        {"other content type is skipped", "Content-Type: video/mp4\r\nContent-Length: " + n, false},
        {"line without colon is skipped", "garbage line\r\nContent-Length: " + n, true},
        {"a sign and text after the digits", "Content-Length: +" + n + "; cached", true},
        {"tabs around values", "Content-Type:\timage/jpeg\t\r\nContent-Length:\t" + n, true},
        {"control bytes other than line breaks are text",
         std::string("X-Junk: \x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\r\nContent-Length: ") + n, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second, plain part after it shows that the first was consumed whole.
        const auto parts = runParts(part(c.headers, body) + lengthPart("image/jpeg", body, "X-SN: 9"));
        ASSERT_EQ(parts.size(), c.sample ? 2u : 1u);
        EXPECT_EQ(parts.back().sample->getSn(), 9u);
    }
}

// A picture whose part length delimits it is taken by its ends; a body whose
// ends are not a picture's is searched as before.
TEST(MultipartSampleReader, LengthFramedPictureBody) {
    const std::string picture = jpeg();
    struct Case {
        const char* name;
        std::string body;
        bool sample;
    };
    const Case cases[] = {
        {"picture", picture, true},
        {"line end counted into the length", picture + "\r\n", true},
        {"text around the picture", "\r\n--x\r\n" + picture + "\r\nend", true},
        {"cut before FF D9", picture.substr(0, picture.size() - 2), false},
        {"ends of a picture, too short for one", "\xff\xd8\xff\xfe\x00\x02\xff\xd9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = runParts(lengthPart("image/jpeg", c.body, "X-SN: 4"));
        ASSERT_EQ(parts.size(), c.sample ? 1u : 0u);
        if (!c.sample) continue;
        const VideoSample& sample = *parts[0].sample;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sample.getData()), sample.getSize()), picture);
        EXPECT_TRUE(parts[0].sample.getIsJpeg());
        EXPECT_EQ(sample.getWidth(), 32);
        EXPECT_EQ(sample.getSn(), 4u);
    }
}

TEST(MultipartSampleReader, PartWithoutUsableLengthEndsAtTheNextBoundary) {
    for (const std::string headers :
         {"Content-Type: image/jpeg", "Content-Length: -20", "Content-Length: 0", "Content-Length: -0",
          "Content-Length: 99999999999", "Content-Length: 99999999999999999999999",
          "Content-Length: 16777217", "Content-Length: x12", "Content-Length: +", "Content-Length: + 12"}) {
        SCOPED_TRACE(headers);
        MultipartSampleReader reader(QVLib::makeSystemClock());
        reader.takeBoundary("myboundary");
        std::string buffer = part(headers, jpeg());
        EXPECT_TRUE(runParts(reader, buffer).empty());
        buffer += "\r\n--myboundary\r\n";
        const auto parts = runParts(reader, buffer);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].sample->getSize(), jpeg().size());
        // The next boundary stays for the next part.
        EXPECT_EQ(buffer, "myboundary\r\n");
    }
}

// A sample comes only with the last byte of its body. A picture's bytes are
// taken from the buffer as they arrive; any other part waits in the buffer.
TEST(MultipartSampleReader, PartWaitsForItsWholeBody) {
    const std::string h264Part =
        lengthPart("application/octet-stream", h264Body("2018-01-01T00:00:01Z", nalData()));
    const struct {
        const char* name;
        std::string whole;
        bool takenAsItArrives;
    } cases[] = {
        {"picture", lengthPart("image/jpeg", jpeg()), true},
        {"picture without type", part("Content-Length: " + std::to_string(jpeg().size()), jpeg()), true},
        {"sample part", h264Part, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MultipartSampleReader reader(QVLib::makeSystemClock());
        reader.takeBoundary("myboundary");
        // The media type the H.264 part needs, in a run of its own.
        std::string mediaType = mediaTypePart();
        runParts(reader, mediaType);
        std::string buffer = c.whole.substr(0, c.whole.size() - 1);
        EXPECT_TRUE(runParts(reader, buffer).empty());
        EXPECT_EQ(buffer.empty(), c.takenAsItArrives);
        buffer += c.whole.back();
        EXPECT_EQ(runParts(reader, buffer).size(), 1u);
        EXPECT_TRUE(buffer.empty());
    }
}

// The rest of a picture begun in the buffer may be received straight into
// its storage, as the HTTP loader does; the sample is the same.
TEST(MultipartSampleReader, PictureRestReceivedDirectly) {
    const std::string picture = withTime(jpeg(), "2018-01-01T00:00:04.250Z");
    const std::string whole = lengthPart("image/jpeg", picture, "X-SN: 9") + lengthPart("image/jpeg", jpeg());
    const std::size_t firstEnd = whole.size() - lengthPart("image/jpeg", jpeg()).size();
    MultipartSampleReader reader(QVLib::makeSystemClock());
    reader.takeBoundary("myboundary");
    uint64_t room = 1;
    EXPECT_EQ(reader.getDirectTarget(room), nullptr);
    EXPECT_EQ(room, 0u);

    // The head and the first 10 bytes of the picture through the buffer.
    std::string buffer = whole.substr(0, firstEnd - picture.size() + 10);
    EXPECT_TRUE(runParts(reader, buffer).empty());
    EXPECT_TRUE(buffer.empty());
    uint8_t* target = reader.getDirectTarget(room);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(room, picture.size() - 10);
    // Two reads straight into it.
    Part p;
    std::memcpy(target, whole.data() + firstEnd - room, 7);
    reader.commitDirect(7, p);
    EXPECT_FALSE(p.sample);
    target = reader.getDirectTarget(room);
    ASSERT_EQ(room, picture.size() - 17);
    std::memcpy(target, whole.data() + firstEnd - room, room);
    reader.commitDirect(room, p);
    ASSERT_TRUE(p.sample);
    EXPECT_EQ(reader.getDirectTarget(room), nullptr);

    const auto expected = runParts(whole);
    ASSERT_EQ(expected.size(), 2u);
    const VideoSample& a = *p.sample;
    const VideoSample& b = *expected[0].sample;
    ASSERT_EQ(a.getSize(), b.getSize());
    EXPECT_EQ(std::memcmp(a.getData(), b.getData(), a.getSize()), 0);
    EXPECT_EQ(a.getWidth(), b.getWidth());
    EXPECT_EQ(a.getTime(), b.getTime());
    EXPECT_EQ(a.getSn(), 9u);

    // The next part goes through the buffer again.
    buffer = whole.substr(firstEnd);
    EXPECT_EQ(runParts(reader, buffer).size(), 1u);
}

// Between pictures the loader reads ahead: the next head (as long as the
// last) into the receive buffer, the bytes after it into storage for the next
// picture. Pictures of the same, a little smaller, larger and much smaller
// size, heads of another length, parts of other kinds and reads of any size
// must give the samples a whole buffer gives; where the head came as
// expected the picture keeps the bytes read ahead.
TEST(MultipartSampleReader, ReadingAheadGivesTheSamePictures) {
    const std::string tiny = jpeg();
    const std::string large = QVTest::toText(QVTest::readFixture("jpeg/testsrc_320x240_420.jpg"));
    const std::string timed = withTime(tiny, "2018-01-01T00:00:03.500Z");
    const std::string stream =
        lengthPart("image/jpeg", tiny) + lengthPart("image/jpeg", tiny) + lengthPart("image/jpeg", tiny) +
        lengthPart("image/jpeg", timed) + lengthPart("image/jpeg", tiny, "X-SN: 12") +
        lengthPart("image/jpeg", tiny, "X-SN: 13") + lengthPart("image/jpeg", large) +
        lengthPart("image/jpeg", large) + lengthPart("image/jpeg", tiny) + mediaTypePart() +
        lengthPart("image/jpeg", tiny, "X-Overlays: []") + lengthPart("image/jpeg", tiny, "X-Overlays: []") +
        part("Content-Type: image/jpeg", tiny) + lengthPart("image/jpeg", tiny) + part("", "");
    const std::vector<Part> whole = runParts(stream);
    ASSERT_EQ(whole.size(), 13u);

    for (const std::size_t readSize : {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{700},
                                       std::size_t{5000}, stream.size()}) {
        SCOPED_TRACE(readSize);
        MultipartSampleReader reader(QVLib::makeSystemClock());
        reader.takeBoundary("myboundary");
        std::string buffer;
        std::vector<Part> samples;
        int kept = 0;
        const auto drain = [&] {
            for (Part& p : runParts(reader, buffer)) samples.push_back(p);
        };
        for (std::size_t pos = 0; pos < stream.size();) {
            std::size_t n = std::min(readSize, stream.size() - pos);
            uint64_t room = 0;
            uint64_t lead = 0;
            Part p;
            if (uint8_t* target = buffer.empty() ? reader.getDirectTarget(room) : nullptr) {
                n = std::min<std::size_t>(n, room);
                std::memcpy(target, stream.data() + pos, n);
                pos += n;
                reader.commitDirect(n, p);
            } else if (uint8_t* ahead = buffer.empty() ? reader.getReadAheadTarget(lead, room) : nullptr) {
                ASSERT_TRUE(reader.isReadingAhead());
                const std::size_t inBuffer = std::min<std::size_t>(n, lead);
                const std::size_t atTarget = std::min<std::size_t>(n - inBuffer, room);
                buffer.append(stream, pos, inBuffer);
                std::memcpy(ahead, stream.data() + pos + inBuffer, atTarget);
                pos += inBuffer + atTarget;
                drain();
                const uint8_t* rest = nullptr;
                uint64_t restSize = 0;
                reader.commitReadAhead(atTarget, p, rest, restSize);
                EXPECT_FALSE(reader.isReadingAhead());
                ASSERT_LE(restSize, atTarget);
                if (atTarget != 0 && restSize < atTarget) ++kept;
                buffer.append(reinterpret_cast<const char*>(rest), restSize);
            } else {
                buffer.append(stream, pos, n);
                pos += n;
            }
            if (p.sample) samples.push_back(p);
            drain();
        }
        ASSERT_EQ(samples.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            SCOPED_TRACE(i);
            const VideoSample& a = *samples[i].sample;
            const VideoSample& b = *whole[i].sample;
            ASSERT_EQ(a.getSize(), b.getSize());
            EXPECT_EQ(std::memcmp(a.getData(), b.getData(), a.getSize()), 0);
            EXPECT_EQ(a.getWidth(), b.getWidth());
            EXPECT_EQ(a.getSn(), b.getSn());
            EXPECT_EQ(samples[i].overlays, whole[i].overlays);
            if (b.getTime() == kJan2018 + 3.5) {
                EXPECT_EQ(a.getTime(), b.getTime());
            }
        }
        // The bytes read ahead stayed where they were for the pictures that
        // follow one of their size under the same head.
        if (readSize == 100 || readSize == 700) {
            EXPECT_GE(kept, 3);
        }
    }
}

TEST(MultipartSampleReader, RecorderSampleStream) {
    MultipartSampleReader reader(QVLib::makeSystemClock());
    const std::string data = nalData();
    const std::string stream =
        lengthPart("application/octet-stream",
                   h264Body("2018-01-01T00:00:09.000Z", data)) +  // before media type
        mediaTypePart() +
        lengthPart("application/octet-stream", h264Body("2018-01-01T00:00:01.000Z 0 42", data),
                   R"(X-Overlays: {"overlays":[]})") +
        lengthPart("application/octet-stream", h264Body("2018-01-01T00:00:02.500Z", data)) +
        lengthPart("application/octet-stream",
                   audioBody("2018-01-01T00:00:03.000Z", std::string(160, '\xff'))) +
        lengthPart("image/jpeg", withTime(jpeg(), "2018-01-01T00:00:04.250Z"), "X-SN: 5");
    const auto parts = runParts(stream, &reader);
    ASSERT_EQ(parts.size(), 4u);

    ASSERT_TRUE(reader.getMediaType());
    EXPECT_EQ(reader.getMediaType()->getWidth(), 64);
    const AutoVideoSample& h264 = parts[0].sample;
    ASSERT_TRUE(h264.getIsH264());
    EXPECT_EQ(h264->getMediaType().get(), reader.getMediaType().get());
    EXPECT_EQ(h264->getSize(), data.size());
    EXPECT_DOUBLE_EQ(h264->getTime(), kJan2018 + 1);
    EXPECT_EQ(h264->getSn(), 42u);
    EXPECT_EQ(parts[0].overlays, R"({"overlays":[]})");

    EXPECT_DOUBLE_EQ(parts[1].sample->getTime(), kJan2018 + 2.5);
    EXPECT_EQ(parts[1].sample->getSn(), 0u);

    ASSERT_TRUE(parts[2].sample.getIsAudio());
    EXPECT_EQ(parts[2].sample->getSize(), 160u);
    EXPECT_DOUBLE_EQ(parts[2].sample->getTime(), kJan2018 + 3);

    ASSERT_TRUE(parts[3].sample.getIsJpeg());
    EXPECT_DOUBLE_EQ(parts[3].sample->getTime(), kJan2018 + 4.25);
    EXPECT_EQ(parts[3].sample->getSn(), 5u);
}

// The golden streams of tests/data/multipart, which the recorder's own
// streamer is tested to write byte for byte; the reader starts after the
// 162-byte response head.
TEST(MultipartSampleReader, RecorderGoldenStreams) {
    const std::string overlays =
        R"({"overlays":[{"color":16711680,"cat":1,"level":2,"rects":[{"x":0.25,"y":0.5,"w":0.125,"h":0.25}]}]})";
    {
        const std::string stream = QVTest::toText(QVTest::readFixture("multipart/jpeg_stream.bin"));
        ASSERT_GT(stream.size(), 162u);
        const auto parts = runParts(stream.substr(162));
        ASSERT_EQ(parts.size(), 2u);
        const double times[] = {kJan2018 + 1.25, kJan2018 + 1.5};
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(parts[i].sample.getIsJpeg());
            EXPECT_EQ(parts[i].sample->getSize(), jpeg().size() + 32);
            EXPECT_DOUBLE_EQ(parts[i].sample->getTime(), times[i]);
            EXPECT_EQ(parts[i].sample->getSn(), 7 + i);
        }
        EXPECT_EQ(parts[0].overlays, "");
        EXPECT_EQ(parts[1].overlays, overlays);
    }
    {
        MultipartSampleReader reader(QVLib::makeSystemClock());
        const std::string stream = QVTest::toText(QVTest::readFixture("multipart/h264_stream.bin"));
        ASSERT_GT(stream.size(), 162u);
        const auto parts = runParts(stream.substr(162), &reader);
        ASSERT_TRUE(reader.getMediaType());
        const H264MediaType& h264 = *reader.getMediaType()->getH264MediaType();
        EXPECT_EQ(h264.width, 64);
        EXPECT_EQ(h264.height, 48);
        EXPECT_EQ(h264.sprop1, base64Decode(kSps));
        EXPECT_EQ(h264.sprop2, base64Decode(kPps));
        ASSERT_EQ(parts.size(), 3u);

        ASSERT_TRUE(parts[0].sample.getIsH264());
        EXPECT_TRUE(parts[0].sample.getIsKeyFrame());
        EXPECT_EQ(parts[0].sample->getSize(), nalData().size());
        EXPECT_DOUBLE_EQ(parts[0].sample->getTime(), kJan2018 + 2);
        EXPECT_EQ(parts[0].sample->getSn(), 1u);
        EXPECT_EQ(parts[0].overlays, overlays);

        ASSERT_TRUE(parts[1].sample.getIsAudio());
        EXPECT_EQ(parts[1].sample->getSize(), 160u);
        EXPECT_EQ(parts[1].sample->getData()[1], 7);
        EXPECT_DOUBLE_EQ(parts[1].sample->getTime(), kJan2018 + 2.125);

        ASSERT_TRUE(parts[2].sample.getIsH264());
        EXPECT_FALSE(parts[2].sample.getIsKeyFrame());
        EXPECT_EQ(parts[2].sample->getSize(), 38u);
        EXPECT_DOUBLE_EQ(parts[2].sample->getTime(), kJan2018 + 2.25);
        EXPECT_EQ(parts[2].sample->getSn(), 2u);
        EXPECT_EQ(parts[2].overlays, "");
    }
}

TEST(MultipartSampleReader, OnlyTheFirstMediaTypePartOfARunCounts) {
    MultipartSampleReader reader(QVLib::makeSystemClock());
    // A second media-type part with other (still valid) parameter sets.
    runParts(mediaTypePart() + mediaTypePart("Z0LAHtkEewEQAAADABAAAAMAoPEiZIA="), &reader);
    ASSERT_TRUE(reader.getMediaType());
    const MediaType* first = reader.getMediaType().get();
    const std::vector<uint8_t> sps = first->getH264MediaType()->sprop1;
    EXPECT_EQ(sps, base64Decode(kSps));

    // A new run takes the next one.
    reader.restart();
    runParts(mediaTypePart("Z0LAHtkEewEQAAADABAAAAMAoPEiZIA="), &reader);
    EXPECT_NE(reader.getMediaType()->getH264MediaType()->sprop1, sps);
}

TEST(MultipartSampleReader, LengthsInsideSamplePartsAreChecked) {
    const std::string data = nalData();
    const std::string good = h264Body("2018-01-01T00:00:01.000Z", data);
    const std::string audio = audioBody("2018-01-01T00:00:01.000Z", std::string(16, 'a'));
    struct Case {
        const char* name;
        std::string body;
    };
    std::string longData = good;
    longData.replace(18, 7, "0009999");
    std::string longInfo = good;
    longInfo.replace(15, 2, "90");
    std::string noDigits = good;
    noDigits.replace(18, 7, "abcdefg");
    std::string manyDigits = good;
    manyDigits.replace(18, 7, "9999999999999999999");
    std::string longAudio = audio;
    longAudio.replace(25, 7, "0000017");
    std::string longAudioTime = audio;
    longAudioTime.replace(22, 2, "99");
    const Case cases[] = {
        {"H.264 data longer than the body", longData},
        {"H.264 info longer than the body", longInfo},
        {"H.264 length not a number", noDigits},
        {"H.264 length with too many digits", manyDigits},
        {"H.264 cut short", good.substr(0, good.size() - 1)},
        {"H.264 prefix only", "X-H264-Sample: 29"},
        {"audio data longer than the body", longAudio},
        {"audio time longer than the body", longAudioTime},
        {"audio prefix only", "X-Audio-Basic-Sample: 24 00"},
        {"audio without data", audioBody("2018-01-01T00:00:01.000Z", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultipartSampleReader reader(QVLib::makeSystemClock());
        const auto parts = runParts(mediaTypePart() + lengthPart("application/octet-stream", c.body) +
                                        lengthPart("image/jpeg", jpeg()),
                                    &reader);
        // The bad part is consumed without a sample; the stream goes on.
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(parts[0].sample.getIsJpeg());
    }
    // The good forms give samples.
    EXPECT_EQ(runParts(mediaTypePart() + lengthPart("application/octet-stream", good) +
                       lengthPart("application/octet-stream", audio))
                  .size(),
              2u);
}

TEST(MultipartSampleReader, DataWithoutLengthPrefixesBecomesOneUnit) {
    MultipartSampleReader reader(QVLib::makeSystemClock());
    const std::string raw = std::string("\x65\x88\x84\x00\x21", 5) + std::string(40, '\x5a');
    const auto parts = runParts(
        mediaTypePart() + lengthPart("application/octet-stream", h264Body("2018-01-01T00:00:01Z", raw)),
        &reader);
    ASSERT_EQ(parts.size(), 1u);
    const AutoVideoSample& sample = parts[0].sample;
    ASSERT_EQ(sample->getSize(), raw.size() + 4);
    EXPECT_EQ(sample->getData()[3], raw.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sample->getData()) + 4, raw.size()), raw);
}

// A part without a readable time of its own is dated by the owner's clock;
// one that carries a time keeps it.
TEST(MultipartSampleReader, UnreadableTimesFallBackToTheOwnersClock) {
    const double clockTime = kJan2018 + 100.25;
    auto clock = std::make_shared<QVLib::ManualClock>(QVLib::Time(clockTime));
    MultipartSampleReader reader(QVLib::makeSystemClock());
    reader.setClock(clock);
    const std::string data = nalData();
    const auto parts = runParts(
        mediaTypePart() + lengthPart("image/jpeg", jpeg()) +
            lengthPart("image/jpeg", withTime(jpeg(), "2018-01-01T00:00:04.000Z")) +
            lengthPart("application/octet-stream", h264Body("not-a-time", data)) +
            lengthPart("application/octet-stream", audioBody("2018-13-45T99:00:00Z", std::string(16, 'a'))),
        &reader);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_DOUBLE_EQ(parts[0].sample->getTime(), clockTime);
    EXPECT_DOUBLE_EQ(parts[1].sample->getTime(), kJan2018 + 4);
    EXPECT_DOUBLE_EQ(parts[2].sample->getTime(), clockTime);
    EXPECT_DOUBLE_EQ(parts[3].sample->getTime(), clockTime);

    // A bare picture carries no time at all.
    clock->advance(std::chrono::seconds(2));
    std::string bare = jpeg() + jpeg();
    AutoVideoSample sample;
    ASSERT_GT(reader.processBareJpeg(bytesOf(bare), bare.size(), sample), 0u);
    ASSERT_TRUE(sample);
    EXPECT_DOUBLE_EQ(sample->getTime(), clockTime + 2);
}

TEST(MultipartSampleReader, JpegTimeSegment) {
    struct Case {
        const char* name;
        std::string body;
        bool read;
    };
    const std::string text = "2018-01-01T00:00:05.000Z";
    std::string truncated = withTime(jpeg(), text).substr(0, 20);
    const Case cases[] = {
        {"time read", withTime(jpeg(), text), true},
        {"segment length below 6", withTime(jpeg(), text, 5), false},
        {"segment longer than the bytes", truncated, false},
        {"no segment", jpeg(), false},
        {"mark not at byte 6", "\xff\xd8\xff\xfe\x00\x1eXQVTI20" + text, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double time = -1;
        EXPECT_EQ(MultipartSampleReader::readJpegTime(bytesOf(c.body), c.body.size(), time), c.read);
        if (c.read) {
            EXPECT_DOUBLE_EQ(time, kJan2018 + 5);
        }
    }
}

TEST(MultipartSampleReader, MalformedHeaderBlocksAreSkipped) {
    std::vector<std::string> bads{std::string("X-Junk: a\0b\r\n\r\n", 15),
                                  std::string(MultipartSampleReader::kMaxPartHeaderSize + 10, 'h')};
    // A NUL anywhere among the head's text, however far from a line break.
    for (std::size_t at : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 23u})
        bads.push_back("X-Junk: " + std::string(at, 'j') + std::string(1, '\0') + "tail\r\n\r\n");
    for (const std::string& bad : bads) {
        SCOPED_TRACE(bad.size());
        MultipartSampleReader reader(QVLib::makeSystemClock());
        reader.takeBoundary("myboundary");
        std::string buffer = "\r\n--myboundary\r\n" + bad;
        EXPECT_TRUE(runParts(reader, buffer).empty());
        // The bad part's boundary was dropped; a following part is read.
        EXPECT_EQ(buffer, bad);
        buffer += lengthPart("image/jpeg", jpeg());
        EXPECT_EQ(runParts(reader, buffer).size(), 1u);
    }
}

// Every empty-line form ends the head, wherever its line breaks fall among
// the bytes before them.
TEST(MultipartSampleReader, HeadEndsInEveryAcceptedForm) {
    const std::string body = jpeg();
    for (const char* ending : {"\n\n", "\n\r\n", "\n\r", "\r\n\n", "\r\n\r\n", "\r\n\r", "\r\r\n", "\r\r"}) {
        for (std::size_t pad = 0; pad <= 17; ++pad) {
            SCOPED_TRACE(::testing::Message() << "ending " << std::strlen(ending) << " pad " << pad);
            const std::string text = "\r\n--myboundary\r\nX-Pad: " + std::string(pad, 'p') +
                                     "\r\nContent-Length: " + std::to_string(body.size()) + ending + body +
                                     lengthPart("image/jpeg", body, "X-SN: 9");
            const auto parts = runParts(text);
            ASSERT_EQ(parts.size(), 2u);
            const VideoSample& first = *parts[0].sample;
            ASSERT_EQ(first.getSize(), body.size());
            EXPECT_EQ(std::memcmp(first.getData(), body.data(), body.size()), 0);
            EXPECT_EQ(parts[1].sample->getSn(), 9u);
        }
    }
}

// Whatever the reads, the same samples come out.
TEST(MultipartSampleReader, ResultDoesNotDependOnHowBytesArrive) {
    const std::string stream =
        mediaTypePart() +
        lengthPart("application/octet-stream", h264Body("2018-01-01T00:00:01Z", nalData())) +
        part("Content-Type: image/jpeg", withTime(jpeg(), "2018-01-01T00:00:03.000Z")) +
        lengthPart("image/jpeg", withTime(jpeg(), "2018-01-01T00:00:04.250Z"),
                   "X-SN: 5\r\nX-Overlays: {\"overlays\":[]}") +
        "\r\n--myboundary\r\n";
    const auto whole = runParts(stream);
    ASSERT_EQ(whole.size(), 3u);
    for (std::size_t step : {1u, 3u, 64u}) {
        SCOPED_TRACE(step);
        MultipartSampleReader reader(QVLib::makeSystemClock());
        reader.takeBoundary("myboundary");
        std::string buffer;
        std::vector<Part> got;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            buffer += stream.substr(at, step);
            for (Part& p : runParts(reader, buffer)) got.push_back(p);
        }
        ASSERT_EQ(got.size(), whole.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const VideoSample& a = *got[i].sample;
            const VideoSample& b = *whole[i].sample;
            EXPECT_EQ(a.getType(), b.getType());
            ASSERT_EQ(a.getSize(), b.getSize());
            EXPECT_EQ(std::memcmp(a.getData(), b.getData(), a.getSize()), 0);
            EXPECT_EQ(a.getWidth(), b.getWidth());
            EXPECT_EQ(a.getHeight(), b.getHeight());
            EXPECT_EQ(a.getSn(), b.getSn());
            EXPECT_EQ(a.getTime(), b.getTime());
            EXPECT_EQ(got[i].overlays, whole[i].overlays);
        }
    }
}

// Bytes already searched are not searched again: a boundary that (only in
// this test) appears inside them afterwards is not seen.
TEST(MultipartSampleReader, BoundarySearchResumesWhereItStopped) {
    MultipartSampleReader reader(QVLib::makeSystemClock());
    reader.takeBoundary("myboundary");
    std::string buffer = part("Content-Type: image/jpeg", jpeg()) + std::string(4000, 'x');
    Part p;
    EXPECT_EQ(reader.processPart(bytesOf(buffer), buffer.size(), p), 0u);
    const std::size_t planted = buffer.size() - 100;
    buffer.replace(planted, 10, "myboundary");
    EXPECT_EQ(reader.processPart(bytesOf(buffer), buffer.size(), p), 0u);
    buffer += "\r\n--myboundary\r\n";
    EXPECT_EQ(reader.processPart(bytesOf(buffer), buffer.size(), p), buffer.size() - 12);
    EXPECT_TRUE(p.sample);

    // The same for the boundary that opens a part.
    MultipartSampleReader front(QVLib::makeSystemClock());
    front.takeBoundary("myboundary");
    std::string junk(5000, 'j');
    EXPECT_EQ(front.processPart(bytesOf(junk), junk.size(), p), 0u);
    const std::string planted2 = "myboundary\r\nContent-Length: 3\r\n\r\nabc";
    junk.replace(10, planted2.size(), planted2);
    EXPECT_EQ(front.processPart(bytesOf(junk), junk.size(), p), 0u);
    // A new response starts over.
    front.newResponse();
    front.takeBoundary("myboundary");
    EXPECT_EQ(front.processPart(bytesOf(junk), junk.size(), p), 10 + planted2.size());
}

TEST(MultipartSampleReader, BareJpegsOnePerCall) {
    MultipartSampleReader reader(QVLib::makeSystemClock());
    std::string buffer = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg() + jpeg();
    EXPECT_TRUE(reader.shouldCheckStatus(false));
    AutoVideoSample sample;
    uint64_t consumed = reader.processBareJpeg(bytesOf(buffer), buffer.size(), sample);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->getSize(), jpeg().size());
    buffer.erase(0, consumed);
    EXPECT_EQ(buffer, jpeg());
    consumed = reader.processBareJpeg(bytesOf(buffer), buffer.size(), sample);
    ASSERT_TRUE(sample);
    buffer.erase(0, consumed);
    EXPECT_TRUE(buffer.empty());
}

TEST(MultipartSampleReader, BareJpegArrivingInPieces) {
    MultipartSampleReader reader(QVLib::makeSystemClock());
    const std::string picture = jpeg();
    std::string buffer;
    AutoVideoSample sample;
    std::size_t at = 0;
    for (; at + 50 < picture.size(); at += 50) {
        buffer += picture.substr(at, 50);
        EXPECT_EQ(reader.processBareJpeg(bytesOf(buffer), buffer.size(), sample), 0u);
        EXPECT_FALSE(sample);
    }
    EXPECT_FALSE(reader.shouldCheckStatus(false));
    buffer += picture.substr(at);
    EXPECT_EQ(reader.processBareJpeg(bytesOf(buffer), buffer.size(), sample), picture.size());
    ASSERT_TRUE(sample);
}

TEST(MultipartSampleReader, BareJpegCutShortByCarriageReturn) {
    MultipartSampleReader reader(QVLib::makeSystemClock());
    std::string picture = jpeg();
    picture.back() = '\r';  // FF CR in place of FF D9
    // Everything but the CR first, then the CR and a LF.
    std::string buffer = picture.substr(0, picture.size() - 1);
    AutoVideoSample sample;
    EXPECT_EQ(reader.processBareJpeg(bytesOf(buffer), buffer.size(), sample), 0u);
    buffer += "\r\n";
    const uint64_t consumed = reader.processBareJpeg(bytesOf(buffer), buffer.size(), sample);
    ASSERT_TRUE(sample);
    EXPECT_EQ(consumed, picture.size() - 1);
    EXPECT_EQ(sample->getData()[sample->getSize() - 1], 0xD9);
    EXPECT_EQ(buffer.substr(consumed), "\r\n");
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
