// The video export streamer against a recording connection: which samples
// make the movie, the reply head and its length, the times-only reply and
// the cut of a movie above the byte limit. The movies are read back with
// our own movie reader.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"
#include "server/streamers/VideoExportStreamer.h"
#include "server/unit/MultipartTestSupport.h"
#include "support/LogCapture.h"

using namespace QVLib;
using namespace QVLib::HttpServer;
using QVTest::Multipart::RecordingConnection;
using Streamers::VideoExportStreamer;

namespace {

const double kT0 = Time::from3339("2018-05-01T10:00:00.000Z")->getCFAbsoluteTime();

struct Sent {
    bool started = false;
    int items = 0;
    std::string head;
    std::string body;
    std::string header(const std::string& name) const {
        const std::size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return {};
        const std::size_t from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

Sent send(const VideoExportStreamer& streamer, VideoExportStreamer::Reply reply,
          const std::string& name = {}) {
    auto connection = std::make_shared<RecordingConnection>();
    Responder responder(connection);
    Sent out;
    out.started = streamer.start(responder, reply, name);
    out.items = static_cast<int>(connection->items.size());
    const std::string wire = connection->wire();
    const std::size_t end = wire.find("\r\n\r\n");
    if (end != std::string::npos) {
        out.head = wire.substr(0, end + 2);
        out.body = wire.substr(end + 4);
    }
    return out;
}

// H.264 pictures one per `interval` from `start`, a key frame every `gop`.
std::vector<AutoVideoSample> frames(double start, int count, double interval, int gop) {
    const auto pair = QVTest::h264Samples("quicktime/tiny_64x48.h264", 2, 0, 0);  // key, then not
    std::vector<AutoVideoSample> out;
    for (int k = 0; k < count; ++k) {
        const auto& source = pair[k % gop == 0 ? 0 : 1];
        AutoVideoSample s =
            VideoSample::createH264Sample(source->getData(), source->getSize(), source->getMediaType().get());
        s->setTime(start + interval * k);
        out.push_back(s);
    }
    return out;
}

struct Movie {
    std::vector<QuickTime::QtSampleEntry> entries;
    MediaTypePtr mediaType;
    int32_t rc = -1;
};

Movie readBack(const std::string& body) {
    Movie m;
    QuickTime::QtFileFormat reader;
    m.rc =
        reader.readFile(reinterpret_cast<const uint8_t*>(body.data()), body.size(), m.entries, m.mediaType);
    return m;
}

// A stretch that begins inside a group of pictures starts at its first key
// frame, and sound before that picture is left out; the head carries the
// exact length of the movie that follows, and a name only when given.
TEST(VideoExportStreamerTest, MovieStartsAtAKeyFrameWithExactLength) {
    auto streamer = std::make_shared<VideoExportStreamer>(3);
    const auto video = frames(kT0, 12, 0.5, 4);  // key frames at 0, 2 and 4 s
    streamer->onLiveSample(QVTest::audioSample(320, kT0 + 0.6));
    for (int k = 1; k < 12; ++k) {
        streamer->onLiveSample(video[k]);
        streamer->onLiveSample(QVTest::audioSample(320, kT0 + 0.5 * k + 0.1));
    }
    const auto& kept = streamer->getSamples();
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(kept.front().getIsKeyFrame());
    EXPECT_DOUBLE_EQ(kept.front()->getTime(), kT0 + 2.0);

    const Sent inline_ = send(*streamer, VideoExportStreamer::Reply::kMovie);
    ASSERT_TRUE(inline_.started);
    EXPECT_EQ(inline_.head.rfind("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: ", 0), 0u);
    EXPECT_EQ(inline_.header("Content-Length"), std::to_string(inline_.body.size()));
    EXPECT_EQ(inline_.head.find("Content-Disposition"), std::string::npos);
    EXPECT_EQ(inline_.items, 1);

    const Movie movie = readBack(inline_.body);
    ASSERT_EQ(movie.rc, 0);
    // Our reader reads the picture track of a movie with subtitles; the
    // sound track is there beside it (ffprobe checks it in the peer tests).
    EXPECT_EQ(movie.entries.size(), 8u);
    ASSERT_TRUE(movie.mediaType && movie.mediaType->getIsH264());
    EXPECT_NE(inline_.body.find("ulaw"), std::string::npos);
    EXPECT_NE(inline_.body.find("tx3g"), std::string::npos);

    const Sent named = send(*streamer, VideoExportStreamer::Reply::kMovie, "2018-05-01T10_00_00.000Z.mp4");
    EXPECT_EQ(named.header("Content-Disposition"), "attachment; filename=2018-05-01T10_00_00.000Z.mp4");
    EXPECT_EQ(named.body, inline_.body);
}

// Above the byte limit the movie loses its oldest pictures, cut at a key
// frame, while the times-only reply still names the whole stretch.
TEST(VideoExportStreamerTest, LongStretchIsCutAtAKeyFrameToFit) {
    const auto video = frames(kT0, 40, 0.5, 4);
    auto whole = std::make_shared<VideoExportStreamer>(3);
    for (const auto& s : video) whole->onLiveSample(s);
    const Sent full = send(*whole, VideoExportStreamer::Reply::kMovie);
    ASSERT_TRUE(full.started);

    const auto limit = static_cast<int64_t>(full.body.size()) * 6 / 10;
    auto limited = std::make_shared<VideoExportStreamer>(3, limit);
    for (const auto& s : video) limited->onLiveSample(s);
    const Sent cut = send(*limited, VideoExportStreamer::Reply::kMovie);
    ASSERT_TRUE(cut.started);
    EXPECT_LE(static_cast<int64_t>(cut.body.size()), limit);
    EXPECT_EQ(cut.header("Content-Length"), std::to_string(cut.body.size()));
    const Movie movie = readBack(cut.body);
    ASSERT_EQ(movie.rc, 0);
    // Whole groups of four pictures are left out, and as few as possible:
    // one group more would not fit.
    ASSERT_EQ(movie.entries.size() % 4, 0u);
    EXPECT_LT(movie.entries.size(), 40u);
    auto oneMore = std::make_shared<VideoExportStreamer>(3);
    for (std::size_t k = 40 - movie.entries.size() - 4; k < 40; ++k) oneMore->onLiveSample(video[k]);
    EXPECT_GT(static_cast<int64_t>(send(*oneMore, VideoExportStreamer::Reply::kMovie).body.size()), limit);
    const double firstTicks = static_cast<double>(movie.entries.front().ticks);
    const double expectedFirst = static_cast<double>(
        Time::fromCFAbsoluteTime(kT0 + 0.5 * static_cast<double>(40 - movie.entries.size())).getTicks());
    EXPECT_NEAR(firstTicks, expectedFirst, 10.0);

    const Sent times = send(*limited, VideoExportStreamer::Reply::kTimesOnly);
    EXPECT_EQ(times.body, "{\"start\":\"2018-05-01T10:00:00.000Z\",\"end\":\"2018-05-01T10:00:19.500Z\"}");
    EXPECT_EQ(times.header("Content-Type"), "application/json");

    // Not even one group fits: nothing is sent.
    auto tiny = std::make_shared<VideoExportStreamer>(3, 100);
    for (const auto& s : video) tiny->onLiveSample(s);
    const Sent none = send(*tiny, VideoExportStreamer::Reply::kMovie);
    EXPECT_FALSE(none.started);
    EXPECT_EQ(none.items, 0);
}

// Nothing to send without a picture that starts a movie; pictures of
// another format and samples of other kinds are left out, each logged once.
TEST(VideoExportStreamerTest, KeepsOnlyWhatFitsTheFirstPicturesTrack) {
    QVLib::Testing::ScopedLogCapture log;
    auto streamer = std::make_shared<VideoExportStreamer>(3);
    EXPECT_FALSE(send(*streamer, VideoExportStreamer::Reply::kMovie).started);
    EXPECT_FALSE(send(*streamer, VideoExportStreamer::Reply::kTimesOnly).started);
    const auto video = frames(kT0, 4, 0.5, 4);
    streamer->onLiveSample(video[1]);  // not a key frame
    streamer->onLiveSample(QVTest::audioSample(320, kT0 + 0.5));
    EXPECT_FALSE(send(*streamer, VideoExportStreamer::Reply::kMovie).started);

    streamer->onLiveSample(video[0]);
    const auto jpeg = QVTest::jpegSamples({"quicktime/tiny_32x24_1.jpg"}, 2, kT0 + 1, 0.1);
    streamer->onLiveSample(jpeg[0]);
    streamer->onLiveSample(jpeg[1]);
    const std::vector<uint8_t> pixels(4 * 4 * 3, 0x80);
    streamer->onLiveSample(VideoSample::createRgb24Sample(4, 4, pixels.data()));
    streamer->onLiveSample(VideoSample::createRgb24Sample(4, 4, pixels.data()));
    streamer->onLiveSample(video[2]);
    ASSERT_EQ(streamer->getSamples().size(), 2u);
    int otherFormat = 0, otherKind = 0;
    for (const auto& call : log.calls()) {
        otherFormat += call.message == "export: pictures of another format left out";
        otherKind += call.message == "export: sample of an unexpected kind left out";
    }
    EXPECT_EQ(otherFormat, 1);
    EXPECT_EQ(otherKind, 1);
    const Sent sent = send(*streamer, VideoExportStreamer::Reply::kMovie);
    ASSERT_TRUE(sent.started);
    EXPECT_EQ(readBack(sent.body).entries.size(), 2u);
}

}  // namespace
