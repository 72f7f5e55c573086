// The recorded video pull streamer against a scripted reader and a recording
// connection: what reaches the wire and in which order, the end of a
// recording (its last sample included), readers that have nothing yet,
// format changes, samples that cannot be framed, a busy client, and H.264
// turned into JPEG pictures for a client without H.264.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/InputStreams/MultipartSampleReader.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "server/streamers/MultipartStream.h"
#include "server/streamers/RecPullVideoStreamer.h"
#include "server/streamers/ScriptedReader.h"
#include "server/streamers/MultipartReadBack.h"
#include "server/unit/MultipartTestSupport.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

using namespace QVLib;
using namespace QVLib::HttpServer;
using namespace QVTest::Multipart;
using QVTest::ScriptedReader;
using Streamers::RecPullVideoStreamer;

namespace {

// Sample times as the stream carries them (to the millisecond).
std::vector<double> timesOf(const std::vector<Part>& parts) {
    std::vector<double> times;
    for (const auto& p : parts) times.push_back(std::round(p.sample->getTime() * 1000) / 1000);
    return times;
}

struct PullFixture {
    explicit PullFixture(bool h264 = true)
        : streamer(std::make_shared<RecPullVideoStreamer>(std::make_shared<Responder>(connection), 3, h264,
                                                          QVLib::makeSystemClock())) {}

    // sendNext until the stream ends; the codes in order.
    std::vector<int> drain(int limit = 100) {
        std::vector<int> codes;
        for (int i = 0; i < limit; ++i) {
            const int rc = streamer->sendNext();
            codes.push_back(rc);
            if (rc < 0) break;
        }
        return codes;
    }
    int count(const std::string& message) const {
        const auto calls = log.calls();
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.message == message; }));
    }

    QVLib::Testing::ScopedLogCapture log;
    std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
    std::shared_ptr<RecPullVideoStreamer> streamer;
};

std::vector<AutoVideoSample> jpegRun(int count) {
    std::vector<AutoVideoSample> out;
    for (int i = 0; i < count; ++i) out.push_back(jpegSample(kJan2018 + i, static_cast<uint32_t>(i)));
    return out;
}

}  // namespace

// Every sample of a recording reaches the client, the last one included,
// for recordings of one, two and several samples; then the stream closes.
TEST(RecPullVideoStreamer, SendsEverySampleOfAJpegRecordingThenCloses) {
    for (int count : {1, 2, 5}) {
        SCOPED_TRACE(count);
        PullFixture f;
        auto reader = std::make_shared<ScriptedReader>(jpegRun(count), nullptr);
        ASSERT_EQ(f.streamer->start(reader, Time::fromCFAbsoluteTime(kJan2018)), 0);
        // Head, then CR LF: a JPEG stream has no media-type part.
        ASSERT_GE(f.connection->items.size(), 2u);
        EXPECT_EQ(f.connection->items[0], Multipart::kStreamHead);
        EXPECT_EQ(f.connection->items[1], "\r\n");

        const std::vector<int> codes = f.drain();
        std::vector<int> expected(static_cast<std::size_t>(count - 1), RecPullVideoStreamer::kSent);
        expected.push_back(RecPullVideoStreamer::kEndOfRecording);
        EXPECT_EQ(codes, expected);

        Network::InputStreams::MultipartSampleReader mr(QVLib::makeSystemClock());
        const auto parts = readBack(f.connection->wire().substr(0, Multipart::kStreamHead.size()) +
                                        f.connection->wire().substr(Multipart::kStreamHead.size() + 2),
                                    mr);
        std::vector<double> want;
        for (int i = 0; i < count; ++i) want.push_back(kJan2018 + i);
        EXPECT_EQ(timesOf(parts), want);
        EXPECT_TRUE(f.streamer->isClosed());
        EXPECT_EQ(f.connection->finishCalls, 1);
        EXPECT_EQ(reader->closes, 1);
        // After the end: nothing more, and the time of the last sample.
        EXPECT_EQ(f.streamer->sendNext(), RecPullVideoStreamer::kNoSample);
        EXPECT_DOUBLE_EQ(f.streamer->getCurrentTime(), kJan2018 + count - 1);
    }
}

TEST(RecPullVideoStreamer, H264StreamStartsWithItsMediaTypeAndTellsTheGaps) {
    PullFixture f(true);
    const std::vector<double> times = {kJan2018, kJan2018 + 0.04, kJan2018 + 0.08, kJan2018 + 10.08};
    std::vector<AutoVideoSample> samples;
    for (std::size_t i = 0; i < times.size(); ++i)
        samples.push_back(h264Sample(i == 0 ? keyFrameData() : deltaFrameData(), times[i], 0));
    auto reader = std::make_shared<ScriptedReader>(samples, h264MediaType());
    ASSERT_EQ(f.streamer->start(reader, Time::fromCFAbsoluteTime(kJan2018)), 0);

    std::vector<double> gaps;
    for (;;) {
        gaps.push_back(f.streamer->getDuration());
        if (f.streamer->sendNext() < 0) break;
    }
    ASSERT_EQ(gaps.size(), 4u);
    EXPECT_NEAR(gaps[0], 0.04, 1e-6);
    EXPECT_NEAR(gaps[1], 0.04, 1e-6);
    EXPECT_NEAR(gaps[2], 10.0, 1e-6);
    EXPECT_EQ(gaps[3], 0.0);  // the last sample has none after it

    Network::InputStreams::MultipartSampleReader mr(QVLib::makeSystemClock());
    const auto parts = readBack(f.connection->wire(), mr);
    ASSERT_TRUE(mr.getMediaType());
    EXPECT_TRUE(MediaType::isEqual(mr.getMediaType().get(), h264MediaType().get()));
    ASSERT_EQ(parts.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(parts[i].sample->getTime(), times[i], 1.1e-3);
}

// A recording still being written: no sample yet is "ask again", and the
// same samples are offered once more arrive.
TEST(RecPullVideoStreamer, WaitsForAReaderThatHasNothingYet) {
    PullFixture f;
    auto reader = std::make_shared<ScriptedReader>(jpegRun(2), nullptr, false);
    ASSERT_EQ(f.streamer->start(reader, Time::fromCFAbsoluteTime(kJan2018)), 0);
    const std::size_t items = f.connection->items.size();
    EXPECT_EQ(f.streamer->sendNext(), RecPullVideoStreamer::kNotNow);
    EXPECT_EQ(f.streamer->sendNext(), RecPullVideoStreamer::kNotNow);
    EXPECT_EQ(f.connection->items.size(), items);
    EXPECT_DOUBLE_EQ(f.streamer->getCurrentTime(), kJan2018);
    EXPECT_DOUBLE_EQ(f.streamer->getDuration(), 1.0);

    reader->add(jpegSample(kJan2018 + 2, 2));
    reader->ended = true;
    EXPECT_EQ(f.drain(), (std::vector<int>{0, 0, RecPullVideoStreamer::kEndOfRecording}));
    EXPECT_EQ(f.connection->items.size(), items + 3);
}

// A client that has not taken what is queued gets nothing more; the sample
// waits for it.
TEST(RecPullVideoStreamer, HoldsBackWhileTheClientIsBehind) {
    PullFixture f;
    auto reader = std::make_shared<ScriptedReader>(jpegRun(3), nullptr);
    ASSERT_EQ(f.streamer->start(reader, Time::fromCFAbsoluteTime(kJan2018)), 0);
    const std::size_t items = f.connection->items.size();
    f.connection->queueLength = RecPullVideoStreamer::kMaxQueuedSendItems;
    EXPECT_EQ(f.streamer->sendNext(), RecPullVideoStreamer::kNotNow);
    EXPECT_EQ(f.connection->items.size(), items);
    f.connection->queueLength = RecPullVideoStreamer::kMaxQueuedSendItems - 1;
    EXPECT_EQ(f.streamer->sendNext(), RecPullVideoStreamer::kSent);
    EXPECT_EQ(f.connection->items.size(), items + 1);
}

// Another SPS ends the stream before its first sample; every sample of the
// first format has been sent.
TEST(RecPullVideoStreamer, NewFormatEndsTheStreamAfterTheOldOne) {
    PullFixture f;
    const MediaTypePtr other = h264MediaType("Z0LACtkFewEQAAADABAAAAMAoPEiZIA=");
    ASSERT_FALSE(MediaType::isEqual(other.get(), h264MediaType().get()));
    auto reader = std::make_shared<ScriptedReader>(
        std::vector<AutoVideoSample>{h264Sample(keyFrameData(), kJan2018, 0),
                                     h264Sample(deltaFrameData(), kJan2018 + 1, 1),
                                     h264Sample(keyFrameData(), kJan2018 + 2, 2, other),
                                     h264Sample(deltaFrameData(), kJan2018 + 3, 3, other)},
        h264MediaType());
    ASSERT_EQ(f.streamer->start(reader, Time::fromCFAbsoluteTime(kJan2018)), 0);
    EXPECT_EQ(f.drain(), (std::vector<int>{0, 0, RecPullVideoStreamer::kMediaTypeChanged}));
    Network::InputStreams::MultipartSampleReader mr(QVLib::makeSystemClock());
    EXPECT_EQ(timesOf(readBack(f.connection->wire(), mr)), (std::vector<double>{kJan2018, kJan2018 + 1}));
    EXPECT_EQ(f.count("recorded mediatype changed"), 1);
}

// Stored samples the stream has no part for, or cannot frame, are passed
// over with one log line; the playback goes on.
TEST(RecPullVideoStreamer, SkipsSamplesItCannotSendAndLogsOnce) {
    PullFixture f;
    const std::string raw(48, '\x10');
    auto rgb = [&](double t) {
        AutoVideoSample s = VideoSample::create(bytesOf(raw), raw.size(), VideoSample::kRgb24, nullptr, 4, 4);
        s->setTime(t);
        return s;
    };
    AutoVideoSample noStart =
        VideoSample::create(bytesOf(raw), raw.size(), VideoSample::kJpeg, nullptr, 0, 0);
    noStart->setTime(kJan2018 + 3);
    auto reader = std::make_shared<ScriptedReader>(
        std::vector<AutoVideoSample>{jpegSample(kJan2018, 0), rgb(kJan2018 + 1), rgb(kJan2018 + 2), noStart,
                                     jpegSample(kJan2018 + 4, 4)},
        nullptr);
    ASSERT_EQ(f.streamer->start(reader, Time::fromCFAbsoluteTime(kJan2018)), 0);
    EXPECT_EQ(f.drain(), (std::vector<int>{0, 0, 0, 0, RecPullVideoStreamer::kEndOfRecording}));
    const std::string wire = f.connection->wire();
    Network::InputStreams::MultipartSampleReader mr(QVLib::makeSystemClock());
    const auto parts = readBack(
        wire.substr(0, Multipart::kStreamHead.size()) + wire.substr(Multipart::kStreamHead.size() + 2), mr);
    EXPECT_EQ(timesOf(parts), (std::vector<double>{kJan2018, kJan2018 + 4}));
    const auto calls = f.log.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const auto& c) { return c.message.find("skipped") != std::string::npos; }),
              1);
}

TEST(RecPullVideoStreamer, StartFailuresWriteNothing) {
    {
        // A reader with no sample at the start.
        PullFixture f;
        auto reader = std::make_shared<ScriptedReader>(std::vector<AutoVideoSample>{}, nullptr);
        EXPECT_NE(f.streamer->start(reader, Time::fromCFAbsoluteTime(kJan2018)), 0);
        EXPECT_TRUE(f.connection->items.empty());
    }
    {
        // A second start leaves the stream as it was.
        PullFixture f;
        auto reader = std::make_shared<ScriptedReader>(jpegRun(3), nullptr);
        ASSERT_EQ(f.streamer->start(reader, Time::fromCFAbsoluteTime(kJan2018)), 0);
        const std::size_t items = f.connection->items.size();
        EXPECT_EQ(f.streamer->start(std::make_shared<ScriptedReader>(jpegRun(1), nullptr),
                                    Time::fromCFAbsoluteTime(kJan2018)),
                  RecPullVideoStreamer::kReaderExists);
        EXPECT_EQ(f.count("reader exists"), 1);
        EXPECT_EQ(f.connection->items.size(), items);
        EXPECT_EQ(f.streamer->sendNext(), RecPullVideoStreamer::kSent);
    }
    {
        // A write failure closes the stream.
        PullFixture f;
        auto reader = std::make_shared<ScriptedReader>(jpegRun(3), nullptr);
        ASSERT_EQ(f.streamer->start(reader, Time::fromCFAbsoluteTime(kJan2018)), 0);
        f.connection->closed = true;
        EXPECT_EQ(f.streamer->sendNext(), RecPullVideoStreamer::kWriteFailed);
        EXPECT_TRUE(f.streamer->isClosed());
    }
}

TEST(RecPullVideoStreamer, ReadSampleHandsOutHeldSamplesThenTheReaders) {
    PullFixture f;
    auto reader = std::make_shared<ScriptedReader>(jpegRun(3), nullptr);
    ASSERT_EQ(f.streamer->start(reader, Time::fromCFAbsoluteTime(kJan2018)), 0);
    for (int i = 0; i < 3; ++i) {
        AutoVideoSample s = f.streamer->readSample(kJan2018 + 100);
        ASSERT_TRUE(s);
        EXPECT_DOUBLE_EQ(s->getTime(), kJan2018 + i);
    }
    EXPECT_FALSE(f.streamer->readSample(kJan2018 + 100));
    EXPECT_TRUE(f.streamer->isClosed());
    EXPECT_DOUBLE_EQ(f.streamer->getCurrentTime(), kJan2018 + 2);
}

// H.264 for a client without H.264: one JPEG picture per key frame, the
// pictures still in the transcoder when the recording ends included, each
// with its key frame's time.
TEST(RecPullVideoStreamer, TranscodesKeyFramesToJpegForClientsWithoutH264) {
    QVTest::H264Stream stream =
        QVTest::parseAnnexB(QVTest::readBytes(QVTest::dataPath("quicktime/tiny_64x48.h264")));
    ASSERT_GE(stream.accessUnits.size(), 2u);
    auto make = [&](double t, bool key) {
        const auto& au = stream.accessUnits[key ? 0 : 1];
        AutoVideoSample s =
            Codecs::Video::H264::createSampleFromAnnexB(stream.mediaType, au.data(), au.size());
        s->setTime(t);
        return s;
    };
    std::vector<AutoVideoSample> samples;
    std::vector<double> keyTimes;
    for (int i = 0; i < 12; ++i) {
        const bool key = i % 4 == 0;
        samples.push_back(make(kJan2018 + 0.25 * i, key));
        if (key) keyTimes.push_back(kJan2018 + 0.25 * i);
    }
    PullFixture f(false);
    auto reader = std::make_shared<ScriptedReader>(samples, stream.mediaType);
    ASSERT_EQ(f.streamer->start(reader, Time::fromCFAbsoluteTime(kJan2018)), 0);
    EXPECT_TRUE(f.streamer->isTranscoding());
    EXPECT_EQ(f.connection->items[1], "\r\n");

    int last = 0;
    ASSERT_TRUE(QVTest::waitUntil([&] {
        last = f.streamer->sendNext();
        return last < 0;
    }));
    EXPECT_EQ(last, RecPullVideoStreamer::kEndOfTranscodedRecording);
    EXPECT_FALSE(f.streamer->isTranscoding());

    const std::string wire = f.connection->wire();
    Network::InputStreams::MultipartSampleReader mr(QVLib::makeSystemClock());
    const auto parts = readBack(
        wire.substr(0, Multipart::kStreamHead.size()) + wire.substr(Multipart::kStreamHead.size() + 2), mr);
    ASSERT_EQ(parts.size(), keyTimes.size());
    for (std::size_t i = 0; i < keyTimes.size(); ++i)
        EXPECT_NEAR(parts[i].sample->getTime(), keyTimes[i], 1.1e-3);
    for (const auto& p : parts) EXPECT_TRUE(p.sample.getIsJpeg());
}
