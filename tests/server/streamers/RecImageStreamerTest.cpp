// The recorded image streamer against a recording connection: which
// samples enter the set, the picture and description replies by index, and
// the attachment name.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "server/streamers/RecImageStreamer.h"
#include "server/unit/MultipartTestSupport.h"
#include "support/LogCapture.h"

using namespace QVLib;
using namespace QVLib::HttpServer;
using QVTest::Multipart::RecordingConnection;
using Streamers::RecImageStreamer;

namespace {

// 2018-05-01T09:15:00.000Z in seconds since 2001-01-01.
const double kT0 = Time::from3339("2018-05-01T09:15:00.000Z")->getCFAbsoluteTime();

struct Reply {
    std::string head;
    std::string body;
};

Reply replyOf(const RecordingConnection& connection) {
    const std::string wire = connection.wire();
    const std::size_t end = wire.find("\r\n\r\n");
    if (end == std::string::npos) return {wire, {}};
    return {wire.substr(0, end + 2), wire.substr(end + 4)};
}

struct ImageFixture {
    Reply image(int64_t index, bool attachment = false) {
        auto connection = std::make_shared<RecordingConnection>();
        Responder responder(connection);
        set->sendImage(index, responder, attachment);
        return replyOf(*connection);
    }
    Reply index(int64_t i) {
        auto connection = std::make_shared<RecordingConnection>();
        Responder responder(connection);
        set->sendIndex(i, responder);
        return replyOf(*connection);
    }
    std::shared_ptr<RecImageStreamer> set = std::make_shared<RecImageStreamer>(3);
};

int logged(const QVLib::Testing::ScopedLogCapture& log, const std::string& message) {
    int n = 0;
    for (const auto& call : log.calls()) n += call.message == message;
    return n;
}

// The "no image" placeholder picture.
std::size_t placeholderSize() {
    return VideoSample::createBuiltinJpeg80x60()->getSize();
}

std::string bytesOf(const AutoVideoSample& s) {
    return std::string(reinterpret_cast<const char*>(s->getData()), s->getSize());
}

// Three pictures: each index gives its own picture; one past the end gives
// the placeholder and "invalid image index"; the description lists every
// time.
TEST(RecImageStreamerTest, JpegSetByIndex) {
    ImageFixture f;
    const auto pictures = QVTest::jpegSamples(
        {"quicktime/tiny_32x24_1.jpg", "quicktime/tiny_32x24_2.jpg", "quicktime/tiny_32x24_3.jpg"}, 3, kT0,
        1.0);
    for (const auto& p : pictures) f.set->onLiveSample(p);
    f.set->onEOS();
    ASSERT_EQ(f.set->size(), 3u);

    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.image(i).body, bytesOf(pictures[i])) << i;
    const Reply outside = f.image(3);
    EXPECT_EQ(outside.body.size(), placeholderSize());
    EXPECT_EQ(f.image(-1).body.size(), placeholderSize());
    EXPECT_NE(outside.head.find("Content-Type: image/jpeg"), std::string::npos);

    EXPECT_NE(f.index(3).body.find("\"message\": \"invalid image index\""), std::string::npos);
    EXPECT_NE(f.index(-1).body.find("invalid image index"), std::string::npos);
    EXPECT_EQ(
        f.index(1).body,
        "{\"index\":\"1\",\"time\":\"2018-05-01T09:15:01.000Z\",\"starttime\":\"2018-05-01T09:15:00.000Z\","
        "\"lasttime\":\"2018-05-01T09:15:02.000Z\",\"lastindex\":\"3\",\"endindex\":\"3\",\"timestamps\":["
        "\"2018-05-01T09:15:00.000Z\",\"2018-05-01T09:15:01.000Z\",\"2018-05-01T09:15:02.000Z\"]}");
}

// An H.264 set names its codec and ends there; its pictures go out as
// stored.
TEST(RecImageStreamerTest, H264SetNamesItsCodec) {
    ImageFixture f;
    const auto frames = QVTest::h264Samples("quicktime/tiny_64x48.h264", 2, kT0, 0.5);
    for (const auto& s : frames) f.set->onLiveSample(s);
    EXPECT_EQ(
        f.index(0).body,
        "{\"index\":\"0\",\"time\":\"2018-05-01T09:15:00.000Z\",\"starttime\":\"2018-05-01T09:15:00.000Z\","
        "\"lasttime\":\"2018-05-01T09:15:00.500Z\",\"lastindex\":\"2\",\"codec\":\"H264\"}");
    EXPECT_EQ(f.image(1).body, bytesOf(frames[1]));
}

// Only pictures are counted: sound is passed over quietly, any other kind
// is logged once; an empty set answers every index as outside.
TEST(RecImageStreamerTest, OnlyPicturesAreIndexed) {
    QVLib::Testing::ScopedLogCapture log;
    ImageFixture f;
    EXPECT_EQ(f.image(0).body.size(), placeholderSize());
    EXPECT_NE(f.index(0).body.find("invalid image index"), std::string::npos);

    const std::vector<uint8_t> pixels(4 * 4 * 3, 0x80);
    f.set->onLiveSample(QVTest::audioSample(320, kT0));
    f.set->onLiveSample(VideoSample::createRgb24Sample(4, 4, pixels.data()));
    f.set->onLiveSample(VideoSample::createRgb24Sample(4, 4, pixels.data()));
    f.set->onLiveSample(AutoVideoSample());
    const auto picture = QVTest::jpegSamples({"quicktime/tiny_32x24_1.jpg"}, 1, kT0 + 1, 1.0);
    f.set->onLiveSample(picture[0]);
    EXPECT_EQ(f.set->size(), 1u);
    // A held picture counts with its bytes.
    EXPECT_GE(f.set->byteSize(), picture[0]->getSize());
    EXPECT_EQ(f.image(0).body, bytesOf(picture[0]));
    EXPECT_EQ(logged(log, "recorded picture of an unexpected kind left out"), 1);
}

// As an attachment the picture is named after its time, ":" made "_".
TEST(RecImageStreamerTest, AttachmentNamedAfterThePicturesTime) {
    ImageFixture f;
    f.set->onLiveSample(QVTest::jpegSamples({"quicktime/tiny_32x24_1.jpg"}, 1, kT0, 1.0)[0]);
    EXPECT_NE(f.image(0, true).head.find(
                  "Content-Disposition: attachment; filename=2018-05-01T09_15_00.000Z.jpg\r\n"),
              std::string::npos);
    EXPECT_EQ(f.image(0, false).head.find("Content-Disposition"), std::string::npos);
}

}  // namespace
