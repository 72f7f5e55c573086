// The live video streamer against a recording connection: what it writes
// and drops for each send-queue length, how it closes, and a round trip of
// its output through the recorder's own multipart reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/InputStreams/MultipartSampleReader.h"
#include "media/Analytics/JSON/OverlaysJson.h"
#include "server/streamers/MultipartStream.h"
#include "server/streamers/LiveVideoStreamer.h"
#include "server/streamers/MultipartReadBack.h"
#include "server/unit/MultipartTestSupport.h"
#include "support/LogCapture.h"

using namespace QVLib;
using namespace QVLib::HttpServer;
using namespace QVTest::Multipart;
using Streamers::LiveVideoStreamer;

namespace {

constexpr std::size_t kHeadItems = 1;

struct Fixture {
    explicit Fixture(bool audio = true)
        : streamer(std::make_shared<LiveVideoStreamer>(std::make_shared<Responder>(connection), 3, audio,
                                                       "u-1", clock)) {}

    // Delivers the sample at the given queue length; true when it was
    // queued (as one or two send items).
    bool deliver(const AutoVideoSample& sample, std::size_t queue) {
        connection->queueLength = queue;
        const std::size_t before = connection->items.size();
        streamer->onLiveSample(sample);
        return connection->items.size() > before;
    }
    int count(const std::string& message) const {
        const auto calls = log.calls();
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.message == message; }));
    }

    QVLib::Testing::ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Time(Time::kOffset2001));
    std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
    std::shared_ptr<LiveVideoStreamer> streamer;
};

// What the recorder's multipart reader makes of a stream's bytes: the
// stream must end on a whole part.
std::vector<Part> readWhole(const std::string& wire, Network::InputStreams::MultipartSampleReader& reader) {
    std::string rest;
    std::vector<Part> parts = readBack(wire, reader, &rest);
    EXPECT_TRUE(rest.empty());
    return parts;
}

std::string dataOf(const AutoVideoSample& sample) {
    return std::string(reinterpret_cast<const char*>(sample->getData()), sample->getSize());
}

std::string sameOverlays(const std::string& json) {
    return Analytics::OverlaysJson::toJson(Analytics::OverlaysJson::parseOverlays(json));
}

}  // namespace

TEST(LiveVideoStreamer, JpegStreamReadsBackThroughTheMultipartReader) {
    Fixture f;
    const AutoVideoSample first = jpegSample(kJan2018 + 1.25, 7);
    const AutoVideoSample second = jpegSample(kJan2018 + 1.5, 8);
    second->setOverlays(sampleOverlays());
    EXPECT_TRUE(f.deliver(first, 0));
    EXPECT_TRUE(f.deliver(second, 0));
    // A JPEG stream has no media-type part: the golden stream exactly.
    EXPECT_EQ(f.connection->wire(), readData("multipart/jpeg_stream.bin"));

    Network::InputStreams::MultipartSampleReader reader(QVLib::makeSystemClock());
    const std::vector<Part> parts = readWhole(f.connection->wire(), reader);
    ASSERT_EQ(parts.size(), 2u);
    const AutoVideoSample* sent[] = {&first, &second};
    for (std::size_t i = 0; i < 2; ++i) {
        const AutoVideoSample& got = parts[i].sample;
        ASSERT_TRUE(got.getIsJpeg());
        EXPECT_DOUBLE_EQ(got->getTime(), (*sent[i])->getTime());
        EXPECT_EQ(got->getSn(), (*sent[i])->getSn());
        // The picture keeps the inserted time segment before the sample's own
        // bytes after its start-of-image code.
        EXPECT_EQ(dataOf(got).substr(34), dataOf(*sent[i]).substr(2));
        EXPECT_EQ(got->getWidth(), 32);
    }
    EXPECT_TRUE(parts[0].overlays.empty());
    EXPECT_EQ(sameOverlays(parts[1].overlays), kOverlaysJson);
}

TEST(LiveVideoStreamer, H264StreamWithAudioReadsBackThroughTheMultipartReader) {
    Fixture f;
    const MediaTypePtr mediaType = h264MediaType();
    const AutoVideoSample audioFirst = audioSample(audioData(), kJan2018 + 1);
    const AutoVideoSample key = h264Sample(keyFrameData(), kJan2018 + 2, 1, mediaType);
    key->setOverlays(sampleOverlays());
    const AutoVideoSample audio = audioSample(audioData(), kJan2018 + 2.125);
    const AutoVideoSample delta = h264Sample(deltaFrameData(), kJan2018 + 2.25, 2, mediaType);

    EXPECT_FALSE(f.deliver(audioFirst, 0));  // nothing precedes the head
    EXPECT_TRUE(f.deliver(key, 0));
    EXPECT_TRUE(f.deliver(audio, 0));
    EXPECT_TRUE(f.deliver(delta, 0));
    EXPECT_EQ(f.connection->wire(), readData("multipart/h264_stream.bin"));

    Network::InputStreams::MultipartSampleReader reader(QVLib::makeSystemClock());
    const std::vector<Part> parts = readWhole(f.connection->wire(), reader);
    ASSERT_TRUE(reader.getMediaType());
    EXPECT_TRUE(MediaType::isEqual(reader.getMediaType().get(), mediaType.get()));
    ASSERT_EQ(parts.size(), 3u);
    const AutoVideoSample* sent[] = {&key, &audio, &delta};
    for (std::size_t i = 0; i < 3; ++i) {
        const AutoVideoSample& got = parts[i].sample;
        EXPECT_EQ(got->getType(), (*sent[i])->getType());
        EXPECT_EQ(dataOf(got), dataOf(*sent[i]));
        EXPECT_DOUBLE_EQ(got->getTime(), (*sent[i])->getTime());
        EXPECT_EQ(got->getSn(), (*sent[i])->getSn());
    }
    EXPECT_TRUE(parts[0].sample.getIsKeyFrame());
    EXPECT_EQ(sameOverlays(parts[0].overlays), kOverlaysJson);
    EXPECT_TRUE(parts[2].overlays.empty());
}

TEST(LiveVideoStreamer, DropsByTypeAndQueueLength) {
    struct Case {
        const char* what;
        int type;
        std::size_t queue;
        bool audioEnabled;
        bool written;
    };
    const Case cases[] = {
        {"JPEG at 2", VideoSample::kJpeg, 2, true, true},
        {"JPEG at 3", VideoSample::kJpeg, 3, true, false},
        {"audio at 4", VideoSample::kAudio, 4, true, true},
        {"audio at 5", VideoSample::kAudio, 5, true, false},
        {"audio turned off", VideoSample::kAudio, 0, false, false},
        {"H.264 at 100", VideoSample::kH264, 100, true, true},
        {"H.264 at 200", VideoSample::kH264, 200, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.audioEnabled);
        // The stream is open (its first video sample is out) in each case.
        const bool h264 = c.type != VideoSample::kJpeg;
        ASSERT_TRUE(f.deliver(h264 ? h264Sample(keyFrameData(), kJan2018, 1) : jpegSample(kJan2018, 1), 0));
        AutoVideoSample sample = c.type == VideoSample::kJpeg ? jpegSample(kJan2018 + 1, 2)
                                 : c.type == VideoSample::kAudio
                                     ? audioSample(audioData(), kJan2018 + 1)
                                     : h264Sample(deltaFrameData(), kJan2018 + 1, 2);
        EXPECT_EQ(f.deliver(sample, c.queue), c.written);
        EXPECT_EQ(f.streamer->getDroppedCount(), !c.written && c.audioEnabled ? 1u : 0u);
        EXPECT_FALSE(f.streamer->isClosed());
    }
}

TEST(LiveVideoStreamer, H264SkipsFromKeyFrameToAKeyFrameAfterTheSkip) {
    Fixture f;
    auto key = [](double t) { return h264Sample(keyFrameData(), kJan2018 + t, 0); };
    auto delta = [](double t) { return h264Sample(deltaFrameData(), kJan2018 + t, 0); };

    EXPECT_TRUE(f.deliver(key(0), 100));  // 100 queued starts no skip
    EXPECT_TRUE(f.deliver(delta(1), 100));
    EXPECT_TRUE(f.deliver(key(10), 101));     // written, and skips 50 s: up to 60
    EXPECT_FALSE(f.deliver(delta(11), 0));    // even with the queue empty at once
    EXPECT_FALSE(f.deliver(key(30), 11));     // inside the skip, queue above 10
    EXPECT_TRUE(f.deliver(key(40), 10));      // inside the skip, queue at 10
    EXPECT_FALSE(f.deliver(delta(41), 0));    // ... the skip stays in force
    EXPECT_FALSE(f.deliver(key(60), 11));     // at the skip's end: still inside
    EXPECT_TRUE(f.deliver(key(60.001), 50));  // after it: written, skip over
    EXPECT_TRUE(f.deliver(delta(61), 50));
    EXPECT_EQ(f.streamer->getDroppedCount(), 4u);
    EXPECT_FALSE(f.streamer->isClosed());
}

TEST(LiveVideoStreamer, ChangedMediaTypeEndsTheStream) {
    // Other parameter sets than the stream's first sample.
    {
        Fixture f;
        ASSERT_TRUE(f.deliver(h264Sample(keyFrameData(), kJan2018, 1), 0));
        const std::size_t written = f.connection->items.size();
        EXPECT_FALSE(f.deliver(
            h264Sample(keyFrameData(), kJan2018 + 1, 2, h264MediaType("Z0LAHtkEewEQAAADABAAAAMAoPEiZIA=")),
            0));
        EXPECT_EQ(f.connection->items.size(), written);
        EXPECT_TRUE(f.streamer->isClosed());
        EXPECT_EQ(f.connection->finishCalls, 1);
        EXPECT_EQ(f.count("live mediatype changed"), 1);
    }
    // A JPEG picture carries no media type of its own: another size does
    // not end the stream (a JPEG reader needs no head for it).
    {
        Fixture f;
        ASSERT_TRUE(f.deliver(jpegSample(kJan2018, 1), 0));
        const std::string picture = readData("jpeg/testsrc_320x240_420.jpg");
        AutoVideoSample other =
            VideoSample::create(bytesOf(picture), picture.size(), VideoSample::kJpeg, nullptr, 0, 0);
        EXPECT_TRUE(f.deliver(other, 0));
        EXPECT_FALSE(f.streamer->isClosed());
        EXPECT_EQ(f.count("live mediatype changed"), 0);
    }
}

TEST(LiveVideoStreamer, StreamOpensWithTheFirstVideoSampleThatCarriesItsFormat) {
    Fixture f;
    // An H.264 frame without parameter sets cannot start a stream that a
    // reader could decode; another sample type never reaches the client.
    const std::string frame = keyFrameData();
    EXPECT_FALSE(
        f.deliver(VideoSample::create(bytesOf(frame), frame.size(), VideoSample::kH264, nullptr, 0, 0), 0));
    EXPECT_FALSE(f.deliver(VideoSample::createRgb24Sample(4, 4, nullptr), 0));
    const std::string png(60, '\x33');
    EXPECT_FALSE(f.deliver(VideoSample::createPngSample(bytesOf(png), png.size()), 0));
    EXPECT_TRUE(f.connection->items.empty());
    EXPECT_FALSE(f.streamer->isClosed());
    EXPECT_EQ(f.count("live sample without media type"), 1);

    EXPECT_TRUE(f.deliver(h264Sample(keyFrameData(), kJan2018 + 1, 2), 0));
    ASSERT_EQ(f.connection->items.size(), kHeadItems + 3);
    EXPECT_EQ(f.connection->items[0], Multipart::kStreamHead);
    EXPECT_EQ(f.connection->items[1], Multipart::mediaTypePart(*h264MediaType()->getH264MediaType()));
}

TEST(LiveVideoStreamer, IdleMeansStrictlyMoreThanTheSpanSinceTheLastSample) {
    Fixture f;
    f.clock->advance(std::chrono::seconds(100));
    f.deliver(jpegSample(kJan2018, 1), 0);
    f.clock->advance(std::chrono::seconds(LiveVideoStreamer::kIdleSeconds));
    f.streamer->closeIfIdle(LiveVideoStreamer::kIdleSeconds);
    EXPECT_FALSE(f.streamer->isClosed());
    f.clock->advance(std::chrono::nanoseconds(100));  // one tick
    f.streamer->closeIfIdle(LiveVideoStreamer::kIdleSeconds);
    EXPECT_TRUE(f.streamer->isClosed());
    EXPECT_EQ(f.connection->finishCalls, 1);

    // Before any sample, the span counts from construction.
    Fixture g;
    g.clock->advance(std::chrono::seconds(21));
    g.streamer->closeIfIdle(LiveVideoStreamer::kIdleSeconds);
    EXPECT_TRUE(g.streamer->isClosed());
}

TEST(LiveVideoStreamer, ClosedStreamerIgnoresEverythingAndHoldsNoResponder) {
    auto clock = std::make_shared<ManualClock>(Time(Time::kOffset2001));
    auto connection = std::make_shared<RecordingConnection>();
    auto responder = std::make_shared<Responder>(connection);
    const std::weak_ptr<Responder> watched = responder;
    LiveVideoStreamer streamer(std::move(responder), 3, true, "u-1", clock);
    streamer.onLiveSample(jpegSample(kJan2018, 1));
    ASSERT_EQ(connection->items.size(), kHeadItems + 1);
    streamer.onEOS();
    EXPECT_TRUE(streamer.isClosed());
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(connection->finishCalls, 1);

    streamer.onLiveSample(jpegSample(kJan2018 + 1, 2));
    streamer.onEOS();
    streamer.close();
    clock->advance(std::chrono::seconds(60));
    streamer.closeIfIdle(1);
    EXPECT_EQ(connection->items.size(), kHeadItems + 1);
    EXPECT_EQ(connection->finishCalls, 1);

    // A streamer dropped without ever being registered still finishes.
    Fixture g;
    g.streamer.reset();
    EXPECT_EQ(g.connection->finishCalls, 1);
}

TEST(LiveVideoStreamer, FailedVideoWriteClosesAndFailedAudioWriteDoesNot) {
    Fixture f;
    ASSERT_TRUE(f.deliver(h264Sample(keyFrameData(), kJan2018, 1), 0));
    f.connection->closed = true;
    f.streamer->onLiveSample(audioSample(audioData(), kJan2018 + 0.5));
    EXPECT_FALSE(f.streamer->isClosed());
    f.streamer->onLiveSample(h264Sample(deltaFrameData(), kJan2018 + 1, 2));
    EXPECT_TRUE(f.streamer->isClosed());
    EXPECT_EQ(f.connection->finishCalls, 1);
}

TEST(LiveVideoStreamer, DropsAreCountedAndLoggedAtMostOncePerPeriod) {
    Fixture f;
    ASSERT_TRUE(f.deliver(jpegSample(kJan2018, 1), 0));
    for (int i = 0; i < 30; ++i) {
        f.deliver(jpegSample(kJan2018 + i, 2), 3);
        f.clock->advance(std::chrono::milliseconds(30));  // 900 ms in all
    }
    EXPECT_EQ(f.streamer->getDroppedCount(), 30u);
    EXPECT_EQ(f.count("live samples dropped"), 1);
    f.clock->advance(LiveVideoStreamer::kDropLogPeriod);
    f.deliver(jpegSample(kJan2018 + 40, 2), 3);
    ASSERT_EQ(f.count("live samples dropped"), 2);
    EXPECT_NE(f.log.calls().back().comment.find("camera 3: 30 (31 in all)"), std::string::npos);
    // The stream's end reports what the last period left unreported.
    f.deliver(jpegSample(kJan2018 + 41, 2), 3);
    f.streamer->close();
    EXPECT_EQ(f.count("live samples dropped"), 3);
}

TEST(LiveVideoStreamer, StalledClientIsClosedInsteadOfQueueingMore) {
    Fixture f;
    ASSERT_TRUE(f.deliver(h264Sample(keyFrameData(), kJan2018, 1), 0));
    EXPECT_TRUE(f.deliver(h264Sample(keyFrameData(), kJan2018 + 100, 2),
                          LiveVideoStreamer::kMaxQueueForStalledClient));
    EXPECT_FALSE(f.streamer->isClosed());
    EXPECT_FALSE(f.deliver(h264Sample(keyFrameData(), kJan2018 + 200, 3),
                           LiveVideoStreamer::kMaxQueueForStalledClient + 1));
    EXPECT_TRUE(f.streamer->isClosed());
    EXPECT_EQ(f.count("live client stalled"), 1);
}

// A JPEG picture without its start code cannot be framed: it is passed over
// and counted, and the stream goes on for the pictures after it (the
// camera's other viewers get the same sample). Logged at most once per
// period, like drops.
TEST(LiveVideoStreamer, JpegWithoutStartCodeIsSkippedAndCounted) {
    const std::string good = readData("quicktime/tiny_32x24_1.jpg");
    const auto broken = [&](double time) {
        const std::string bytes = good.substr(2);
        AutoVideoSample s =
            VideoSample::create(bytesOf(bytes), bytes.size(), VideoSample::kJpeg, nullptr, 0, 0);
        s->setTime(time);
        return s;
    };
    Fixture f;
    // Before the stream opens: nothing is written for it.
    EXPECT_FALSE(f.deliver(broken(kJan2018), 0));
    EXPECT_TRUE(f.connection->wire().empty());
    EXPECT_TRUE(f.deliver(jpegSample(kJan2018 + 1, 1), 0));
    EXPECT_FALSE(f.deliver(broken(kJan2018 + 2), 0));
    EXPECT_FALSE(f.deliver(broken(kJan2018 + 3), 0));
    EXPECT_TRUE(f.deliver(jpegSample(kJan2018 + 4, 2), 0));
    EXPECT_FALSE(f.streamer->isClosed());
    EXPECT_EQ(f.connection->finishCalls, 0);
    EXPECT_EQ(f.streamer->getSkippedCount(), 3u);
    EXPECT_EQ(f.streamer->getDroppedCount(), 0u);
    EXPECT_EQ(f.count("live samples skipped"), 1);

    Network::InputStreams::MultipartSampleReader reader(QVLib::makeSystemClock());
    const std::vector<Part> parts = readWhole(f.connection->wire(), reader);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_DOUBLE_EQ(parts[1].sample->getTime(), kJan2018 + 4);
}
