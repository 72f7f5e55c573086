// The multipart sample stream's bytes: the golden streams under
// tests/data/multipart, the lengths of each part kind, and what a closed
// connection or a sample that cannot be sent gives.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/streamers/MultipartStream.h"
#include "server/common/Responder.h"
#include "server/unit/MultipartTestSupport.h"
#include "support/LogCapture.h"

using namespace QVLib;
using namespace QVLib::HttpServer;
using namespace QVTest::Multipart;

namespace {

struct Stream {
    std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
    Responder responder{connection};
};

// The value of a part header field in `part`.
std::string field(const std::string& part, const std::string& name) {
    const std::size_t at = part.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 4;
    return part.substr(start, part.find("\r\n", start) - start);
}

// The body of a part whose fields and body are in `part`.
std::string body(const std::string& part) {
    return part.substr(part.find("\r\n\r\n") + 4);
}

}  // namespace

TEST(MultipartStream, HeadIsTheFixedStatusLineAndFields) {
    EXPECT_EQ(Multipart::kStreamHead.size(), 162u);
    Stream s;
    EXPECT_FALSE(Multipart::startStream(s.responder));
    ASSERT_EQ(s.connection->items.size(), 1u);
    EXPECT_EQ(s.connection->items[0], readData("multipart/jpeg_stream.bin").substr(0, 162));
    // The head has no empty line of its own: the first part opens with CRLF.
    EXPECT_EQ(s.connection->items[0].find("\r\n\r\n"), std::string::npos);
}

TEST(MultipartStream, JpegStreamMatchesGoldenBytes) {
    Stream s;
    Multipart::startStream(s.responder);
    ASSERT_FALSE(Multipart::writeSample(s.responder, jpegSample(kJan2018 + 1.25, 7)));
    AutoVideoSample withOverlays = jpegSample(kJan2018 + 1.5, 8);
    withOverlays->setOverlays(sampleOverlays());
    ASSERT_FALSE(Multipart::writeSample(s.responder, withOverlays));

    EXPECT_EQ(s.connection->wire(), readData("multipart/jpeg_stream.bin"));
    // Head, then one send item per picture.
    EXPECT_EQ(s.connection->items.size(), 3u);
    EXPECT_EQ(s.connection->finishCalls, 0);
}

TEST(MultipartStream, H264StreamMatchesGoldenBytes) {
    Stream s;
    const MediaTypePtr mediaType = h264MediaType();
    Multipart::startStream(s.responder);
    ASSERT_FALSE(Multipart::writeMediaType(s.responder, *mediaType->getH264MediaType()));
    AutoVideoSample key = h264Sample(keyFrameData(), kJan2018 + 2, 1, mediaType);
    key->setOverlays(sampleOverlays());
    ASSERT_FALSE(Multipart::writeSample(s.responder, key));
    ASSERT_FALSE(Multipart::writeSample(s.responder, audioSample(audioData(), kJan2018 + 2.125)));
    ASSERT_FALSE(
        Multipart::writeSample(s.responder, h264Sample(deltaFrameData(), kJan2018 + 2.25, 2, mediaType)));

    EXPECT_EQ(s.connection->wire(), readData("multipart/h264_stream.bin"));
    // Head, media type, then fields-and-line and data for each sample.
    ASSERT_EQ(s.connection->items.size(), 8u);
    EXPECT_EQ(s.connection->items[3], keyFrameData());
    EXPECT_EQ(s.connection->items[5], audioData());
}

// A detector's rectangles are floats: the X-Overlays field writes each in the
// shortest text that reads back as that float.
TEST(MultipartStream, OverlayCoordinatesAreWrittenAsTheirFloats) {
    Stream s;
    AutoVideoSample jpeg = jpegSample(kJan2018 + 1.5, 8);
    Analytics::Overlays overlays = sampleOverlays();
    overlays.getItems()[0].rects[0] = {0.025f, 0.1f, 0.3f, 0.7f};
    jpeg->setOverlays(overlays);
    ASSERT_FALSE(Multipart::writeSample(s.responder, jpeg));
    ASSERT_EQ(s.connection->items.size(), 1u);
    EXPECT_EQ(
        field(s.connection->items[0], "X-Overlays"),
        R"({"overlays":[{"color":16711680,"cat":1,"level":2,"rects":[{"x":0.025,"y":0.1,"w":0.3,"h":0.7}]}]})");
}

TEST(MultipartStream, PartLengthsAndOffsets) {
    // A 1,000-byte picture: 32 more bytes for the time segment.
    {
        std::string picture = "\xff\xd8" + std::string(996, '\x11') + "\xff\xd9";
        AutoVideoSample jpeg = VideoSample::create(QVTest::Multipart::bytesOf(picture), picture.size(),
                                                   VideoSample::kJpeg, nullptr, 0, 0);
        jpeg->setTime(kJan2018 + 4.75);
        Stream s;
        ASSERT_FALSE(Multipart::writeSample(s.responder, jpeg));
        const std::string part = s.connection->items.at(0);
        EXPECT_EQ(part.substr(0, 16), "\r\n--myboundary\r\n");
        EXPECT_EQ(field(part, "Content-Length"), "1032");
        EXPECT_EQ(field(part, "X-Overlays"), "");
        EXPECT_EQ(body(part), std::string("\xff\xd8\xff\xfe\x00\x1e", 6) + "QVTI2018-01-01T00:00:04.750Z" +
                                  picture.substr(2));
    }
    // H.264, 5,000 bytes, a 30-character description: a 57-character line.
    {
        std::string data = lengthPrefixed(std::string("\x65\x88", 2) + std::string(4994, '\x22'));
        ASSERT_EQ(data.size(), 5000u);
        Stream s;
        ASSERT_FALSE(Multipart::writeSample(s.responder, h264Sample(data, kJan2018 + 3, 123)));
        ASSERT_EQ(s.connection->items.size(), 2u);
        const std::string head = s.connection->items[0];
        EXPECT_EQ(field(head, "Content-Type"), "application/octet-stream");
        EXPECT_EQ(field(head, "Content-Length"), "5057");
        EXPECT_EQ(body(head), "X-H264-Sample: 30 0005000 2018-01-01T00:00:03.000Z 0 123 ");
        EXPECT_EQ(body(head).size(), 57u);
        EXPECT_EQ(s.connection->items[1], data);
    }
    // Audio, 320 bytes: a 58-character line.
    {
        Stream s;
        ASSERT_FALSE(Multipart::writeSample(s.responder, audioSample(std::string(320, 'a'), kJan2018 + 5)));
        const std::string head = s.connection->items.at(0);
        EXPECT_EQ(field(head, "Content-Length"), "378");
        EXPECT_EQ(body(head), "X-Audio-Basic-Sample: 24 0000320 2018-01-01T00:00:05.000Z ");
    }
}

TEST(MultipartStream, NothingIsQueuedForWhatCannotBeSent) {
    QVLib::Testing::ScopedLogCapture log;
    {
        Stream s;
        s.connection->closed = true;
        EXPECT_EQ(Multipart::startStream(s.responder), std::errc::connection_aborted);
        EXPECT_EQ(Multipart::writeMediaType(s.responder, *h264MediaType()->getH264MediaType()),
                  std::errc::connection_aborted);
        EXPECT_EQ(Multipart::writeSample(s.responder, jpegSample(kJan2018, 1)),
                  std::errc::connection_aborted);
        EXPECT_EQ(Multipart::writeSample(s.responder, h264Sample(keyFrameData(), kJan2018, 1)),
                  std::errc::connection_aborted);
        EXPECT_TRUE(s.connection->items.empty());
    }
    const std::string notJpeg(60, '\x33');
    const AutoVideoSample rejected[] = {
        AutoVideoSample(),
        VideoSample::createPngSample(QVTest::Multipart::bytesOf(notJpeg), notJpeg.size()),
        VideoSample::create(QVTest::Multipart::bytesOf(notJpeg), notJpeg.size(), VideoSample::kJpeg, nullptr,
                            1, 1),
        VideoSample::createRgb24Sample(2, 2, nullptr),
    };
    for (const AutoVideoSample& sample : rejected) {
        Stream s;
        EXPECT_EQ(Multipart::writeSample(s.responder, sample), std::errc::invalid_argument);
        EXPECT_TRUE(s.connection->items.empty());
    }
}
