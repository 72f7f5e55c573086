// The recorded video endpoint's pump, driven pass by pass with a manual
// clock over scripted readers: when each sample leaves for each speed, how a
// pause in the recording is played, where a "duration" ends the stream,
// time-lapse boundaries and schedules, and clients that go away.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "QVLib/Network/InputStreams/MultipartSampleReader.h"
#include "api/endpoints/PlaybackPace.h"
#include "api/endpoints/RecVideoPullCRUD.h"
#include "recorder/Recorder/Interfaces/IRecImage.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/Storage/Readers/PullFileReader.h"
#include "server/streamers/MultipartStream.h"
#include "server/streamers/RecPullVideoStreamer.h"
#include "server/streamers/ScriptedReader.h"
#include "server/unit/MultipartTestSupport.h"
#include "support/LogCapture.h"
#include "support/Wait.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/Database/TestCatalogue.h"

using namespace QVLib;
using namespace QVLib::HttpServer;
using namespace QVTest::Multipart;

namespace {

// Serves the scripted reader of each camera as its "in memory" reader.
class PacingRecImage : public Recorder::CRUD::IRecImage {
  public:
    void readRecordedVideo(std::shared_ptr<Recorder::ILiveVideoDelegate>, int, Time, Time) override {}
    int readRecordedPictures(Recorder::Storage::RecordedPictures&, int, Time, Time) override { return -1; }
    int deleteRecordings(int, Time, Time) override { return 0; }
    std::shared_ptr<ScheduleTester> getScheduleTester(int scheduleId) override {
        ++scheduleLookups;
        const auto it = schedules.find(scheduleId);
        return it == schedules.end() ? nullptr : ScheduleTester::create(it->second);
    }
    std::shared_ptr<Recorder::Storage::IPullFileReader> getLiveOutputReader(int cameraId, Time) override {
        const auto it = readers.find(cameraId);
        return it == readers.end() ? nullptr : it->second;
    }

    std::map<int, std::shared_ptr<QVTest::ScriptedReader>> readers;
    std::map<int, std::string> schedules{{1, std::string(168, '1')}};
    int scheduleLookups = 0;
};

// 2018-01-01 was a Monday; the ctest environment runs in UTC.
double at(int hour, int minute, int second) {
    return kJan2018 + hour * 3600.0 + minute * 60.0 + second;
}

struct Pacing {
    Pacing() {
        Options options;
        options.clock = clock;
        options.stallTimeout = kStallTimeout;
        // Backwards the endpoint reads the movie files: the scripted reader
        // stands in for them.
        options.openFiles = [this](int camera, std::shared_ptr<ScheduleTester>, Time,
                                   Recorder::Storage::ReadDirection direction) {
            directions.push_back(direction);
            return images.getLiveOutputReader(camera, Time());
        };
        endpoint = std::make_unique<RecVideoPullCRUD>(QVTest::testCatalogue(), images, io, options);
    }
    using Options = RecVideoPullCRUD::Options;

    // The wall clock at `seconds` since the request; the monotonic clock
    // moves forward with it (a wall clock that steps is stepWall).
    void setWall(double seconds) {
        const double forward = kRequestTime + seconds - clock->now().getCFAbsoluteTime();
        if (forward > 0) clock->advance(std::chrono::nanoseconds(std::llround(forward * 1e9)));
        stepWall(seconds);
    }
    // The wall clock alone set to `seconds` since the request, as when it
    // is corrected.
    void stepWall(double seconds) { clock->setWall(Time::fromCFAbsoluteTime(kRequestTime + seconds)); }
    // A GET of "<camera>?<query>" by the local token; the reply's error
    // message, empty when a stream started.
    std::string get(int camera, const std::string& query) {
        HttpServer::Request request;
        request.url = "/qvnvr/video/rec/video/" + std::to_string(camera) + "?" + query;
        request.queryString = query;
        request.parseQuery();
        request.userId = 0;
        request.role = 0;
        endpoint->read(request, std::make_shared<Responder>(connection), std::to_string(camera));
        const std::string wire = connection->wire();
        if (wire.find("\"success\": \"false\"") == std::string::npos) return {};
        const std::size_t m = wire.find("\"message\": \"");
        if (m == std::string::npos) return wire;
        const std::size_t start = m + 12;
        return wire.substr(start, wire.find('"', start) - start);
    }
    // Times of the samples on the wire so far.
    std::vector<double> sentTimes() const {
        std::string wire = connection->wire();
        if (wire.compare(0, Multipart::kStreamHead.size(), Multipart::kStreamHead) != 0) return {};
        std::string buffer = wire.substr(Multipart::kStreamHead.size());
        if (buffer.compare(0, 2, "\r\n") == 0 && buffer.compare(0, 4, "\r\n--") != 0) buffer.erase(0, 2);
        Network::InputStreams::MultipartSampleReader reader(QVLib::makeSystemClock());
        reader.takeBoundary(std::string(Multipart::kBoundary));
        std::vector<double> times;
        for (;;) {
            Network::InputStreams::MultipartSampleReader::Part part;
            const uint64_t taken = reader.processPart(bytesOf(buffer), buffer.size(), part);
            if (taken == 0) break;
            buffer.erase(0, taken);
            if (part.sample) times.push_back(part.sample->getTime());
        }
        return times;
    }
    // Runs one pass in the middle of each 10 ms from the request up to
    // `to` seconds; for each sample, the start of the 10 ms in which it
    // went out.
    std::vector<double> sendTimes(double to) {
        std::vector<double> when;
        for (int k = 0; k <= static_cast<int>(to * 100); ++k) {
            setWall(k / 100.0 + 0.005);
            endpoint->pumpPass();
            const std::size_t sent = sentTimes().size();
            while (when.size() < sent) when.push_back(k / 100.0);
        }
        return when;
    }

    static constexpr double kRequestTime = kJan2018 + 86400.0 * 30;
    static constexpr std::chrono::milliseconds kStallTimeout{1000};
    QVLib::Testing::ScopedLogCapture log;
    boost::asio::io_context io;  // never run: the test makes the passes
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(Time::fromCFAbsoluteTime(kRequestTime));
    PacingRecImage images;
    std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
    std::unique_ptr<RecVideoPullCRUD> endpoint;
    std::vector<Recorder::Storage::ReadDirection> directions;
};

std::shared_ptr<QVTest::ScriptedReader> jpegsAt(const std::vector<double>& times, bool endsWhenEmpty = true) {
    std::vector<AutoVideoSample> samples;
    for (std::size_t i = 0; i < times.size(); ++i)
        samples.push_back(jpegSample(times[i], static_cast<uint32_t>(i)));
    return std::make_shared<QVTest::ScriptedReader>(samples, nullptr, endsWhenEmpty);
}

// kJan2018 plus each offset.
std::vector<double> from2018(const std::vector<double>& offsets) {
    std::vector<double> times;
    for (double t : offsets) times.push_back(kJan2018 + t);
    return times;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1.1e-3) << i;
}

}  // namespace

// Each sample leaves once the wall clock has passed the previous one's
// departure plus the recorded distance divided by the speed.
TEST(RecVideoPacing, SamplesLeaveAtTheRecordedPaceScaledBySpeed) {
    struct Case {
        const char* speed;
        std::vector<double> expected;  // seconds after the request
    } cases[] = {
        {"", {0, 0.2, 0.4, 0.6}},           {"&speed=1", {0, 0.2, 0.4, 0.6}},
        {"&speed=0", {0, 0.2, 0.4, 0.6}},   {"&speed=2", {0, 0.1, 0.2, 0.3}},
        {"&speed=0.5", {0, 0.4, 0.8, 1.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Pacing p;
        p.images.readers[3] = jpegsAt({kJan2018, kJan2018 + 0.2, kJan2018 + 0.4, kJan2018 + 0.6});
        ASSERT_EQ(p.get(3, std::string("start=2018-01-01T00:00:00.000Z") + c.speed), "");
        EXPECT_EQ(p.endpoint->playbackCount(), 1u);
        expectNear(p.sendTimes(2), c.expected);
        // The last sample went out and the stream ended.
        EXPECT_EQ(p.endpoint->playbackCount(), 0u);
        EXPECT_EQ(p.connection->finishCalls, 1);
    }
}

// Faster than real time, a pass sends every sample that is due, not one:
// at speed 1000 five milliseconds carry five seconds of recording. The
// connection may then hold more than the usual few send items.
TEST(RecVideoPacing, FasterThanRealTimeSendsEverySampleDueInOnePass) {
    Pacing p;
    std::vector<double> times;
    for (int k = 0; k < 200; ++k) times.push_back(kJan2018 + 0.04 * k);
    p.images.readers[3] = jpegsAt(times);
    ASSERT_EQ(p.get(3, "start=2018-01-01T00:00:00.000Z&speed=1000"), "");
    // The usual room is taken: a stream at speed 1 would wait.
    p.connection->queueLength = HttpServer::Streamers::RecPullVideoStreamer::kMaxQueuedSendItems;
    p.setWall(0.005);
    p.endpoint->pumpPass();
    const std::size_t sent = p.sentTimes().size();
    EXPECT_GE(sent, 124u);
    EXPECT_LE(sent, 126u);
    // The rest leaves as it falls due, every sample once and in order.
    p.setWall(0.010);
    p.endpoint->pumpPass();
    expectNear(p.sentTimes(), times);
    EXPECT_EQ(p.endpoint->playbackCount(), 0u);
}

// A 10-minute pause is played as half a second, and the stream still runs
// to the end of the stretch the client asked for.
TEST(RecVideoPacing, APauseInTheRecordingIsPlayedShortWithoutCuttingTheStretch) {
    Pacing p;
    const std::vector<double> times = {kJan2018, kJan2018 + 0.2, kJan2018 + 600.2, kJan2018 + 600.4,
                                       kJan2018 + 600.6};
    p.images.readers[3] = jpegsAt(times);
    ASSERT_EQ(p.get(3, "start=2018-01-01T00:00:00.000Z&duration=600.4"), "");
    expectNear(p.sendTimes(2), {0, 0.2, 0.7, 0.9});
    // The sample after start + duration is not sent.
    expectNear(p.sentTimes(), {times[0], times[1], times[2], times[3]});
    EXPECT_EQ(p.endpoint->playbackCount(), 0u);
}

// The same gap rule in both directions, scaled by the speed: a pause in
// the recording plays as half a second divided by the speed's magnitude,
// and a recording of one picture every 2 s keeps its own pace (only its
// first distance, before the pace is known, counts as a pause).
TEST(RecVideoPacing, PausesPlayShortAndSlowRecordingsKeepTheirPaceInBothDirections) {
    const std::vector<double> withPause = {0, 0.2, 600.2, 600.4, 600.6};
    const std::vector<double> everyTwoSeconds = {0, 2, 4, 6};
    const std::vector<double> slowWithPause = {0, 2, 4, 604, 606};
    const auto reversed = [](std::vector<double> times) {
        std::reverse(times.begin(), times.end());
        return times;
    };
    struct Case {
        const char* name;
        std::vector<double> recording;  // offsets from kJan2018, in reading order
        const char* speed;
        std::vector<double> expected;  // seconds after the request
    } cases[] = {
        {"pause forwards", withPause, "1", {0, 0.2, 0.7, 0.9, 1.1}},
        {"pause backwards", reversed(withPause), "-1", {0, 0.2, 0.4, 0.9, 1.1}},
        {"pause backwards at 2", reversed(withPause), "-2", {0, 0.1, 0.2, 0.45, 0.55}},
        {"pause forwards at 0.5", withPause, "0.5", {0, 0.4, 1.4, 1.8, 2.2}},
        {"slow recording", everyTwoSeconds, "1", {0, 0.5, 2.5, 4.5}},
        {"slow recording at 0.5", everyTwoSeconds, "0.5", {0, 1, 5, 9}},
        {"slow recording at 5", everyTwoSeconds, "5", {0, 0.1, 0.5, 0.9}},
        {"slow recording backwards", reversed(everyTwoSeconds), "-1", {0, 0.5, 2.5, 4.5}},
        {"slow recording with a pause", slowWithPause, "1", {0, 0.5, 2.5, 3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pacing p;
        const std::vector<double> times = from2018(c.recording);
        p.images.readers[3] = jpegsAt(times);
        const std::string start = Time::fromCFAbsoluteTime(times.front()).to3339Z();
        ASSERT_EQ(p.get(3, "start=" + start + "&speed=" + c.speed), "");
        // Backwards the movie files are read, not the camera's recent samples.
        EXPECT_EQ(p.directions.size(), c.speed[0] == '-' ? 1u : 0u);
        expectNear(p.sendTimes(c.expected.back() + 0.1), c.expected);
        expectNear(p.sentTimes(), times);
        EXPECT_EQ(p.endpoint->playbackCount(), 0u);
    }
}

// The pace follows a change of the recording's rate within the window, in
// either direction; pauses and equal times never count as its interval.
TEST(RecVideoPacing, PaceFollowsTheRecordingsIntervalOverTheLastFewDistances) {
    const double nan = std::nan("");
    struct Step {
        double distance;
        double played;
    } steps[] = {
        {2, 0.5},                                  // nothing known yet: a pause
        {-2, 2},                                   // one picture every 2 s, backwards too
        {0.2, 0.2},                                // faster pictures (an event)...
        {2, 0.5},                                  // ...make 2 s a pause...
        {2, 0.5},   {2, 0.5}, {2, 0.5},   {2, 2},  // ...until the window holds only the slow pace again
        {600, 0.5}, {0, 0},   {nan, 0.5}, {2, 2},
    };
    PlaybackPace pace;
    for (std::size_t i = 0; i < std::size(steps); ++i)
        EXPECT_DOUBLE_EQ(pace.play(steps[i].distance), steps[i].played) << i;
}

// A speed too slow for the next sample ever to be due plays at the slowest
// speed, so the stream still reaches its end and lets go of its reader.
TEST(RecVideoPacing, SpeedIsHeldWithinItsRange) {
    struct Case {
        const char* speed;
        std::vector<double> recording;
        std::vector<double> expected;
    } cases[] = {
        {"1e-300", {0, 0.2, 0.4}, {0, 20, 40}},
        {"-1e-300", {0.4, 0.2, 0}, {0, 20, 40}},
        {"0.001", {0, 0.2}, {0, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Pacing p;
        const std::vector<double> times = from2018(c.recording);
        const auto reader = jpegsAt(times);
        p.images.readers[3] = reader;
        const std::string start = Time::fromCFAbsoluteTime(times.front()).to3339Z();
        ASSERT_EQ(p.get(3, "start=" + start + "&speed=" + c.speed), "");
        expectNear(p.sendTimes(c.expected.back() + 0.1), c.expected);
        EXPECT_EQ(p.endpoint->playbackCount(), 0u);
        EXPECT_EQ(reader->closes, 1);
        EXPECT_EQ(p.connection->finishCalls, 1);
    }
    EXPECT_EQ(RecVideoPullCRUD::kMinSpeed, 0.01);
}

// A stream whose due sample cannot leave (a reader that never gives the
// next sample, or a client that takes nothing) is ended after the stall
// timeout instead of holding its reader for good.
TEST(RecVideoPacing, AStreamThatCannotProgressIsEnded) {
    for (const bool clientStopsReading : {false, true}) {
        SCOPED_TRACE(clientStopsReading ? "client takes nothing" : "reader gives nothing");
        Pacing p;
        // Without the client: a recording that may still grow, whose first
        // sample leaves only once the one after the second is known.
        const auto reader = clientStopsReading ? jpegsAt(from2018({0, 0.2, 0.4}))
                                               : jpegsAt(from2018({0, 0.2}), /*endsWhenEmpty=*/false);
        p.images.readers[3] = reader;
        ASSERT_EQ(p.get(3, "start=2018-01-01T00:00:00.000Z"), "");
        if (clientStopsReading) p.connection->queueLength = 16;
        const double timeout = std::chrono::duration<double>(Pacing::kStallTimeout).count();
        for (double t = 0; t <= timeout; t += 0.1) {
            p.setWall(t);
            p.endpoint->pumpPass();
        }
        EXPECT_EQ(p.endpoint->playbackCount(), 1u);
        EXPECT_EQ(reader->closes, 0);
        p.setWall(timeout + 0.2);
        p.endpoint->pumpPass();
        EXPECT_EQ(p.endpoint->playbackCount(), 0u);
        EXPECT_EQ(reader->closes, 1);
        EXPECT_EQ(p.connection->finishCalls, 1);
        const auto calls = p.log.calls();
        EXPECT_EQ(
            std::count_if(calls.begin(), calls.end(),
                          [](const auto& c) { return c.message == "recorded video stalled, stream ended"; }),
            1);
    }
}

// The stall is a span of the monotonic clock: a wall clock corrected
// forward by a minute does not end a stalled stream early.
TEST(RecVideoPacing, AStallIsTimedOnTheMonotonicClock) {
    Pacing p;
    const auto reader = jpegsAt(from2018({0, 0.2}), /*endsWhenEmpty=*/false);
    p.images.readers[3] = reader;
    ASSERT_EQ(p.get(3, "start=2018-01-01T00:00:00.000Z"), "");
    p.setWall(0.1);
    p.endpoint->pumpPass();
    // Stalled from here; the wall clock jumps while half the timeout passes.
    p.stepWall(60.1);
    p.clock->advance(Pacing::kStallTimeout / 2);
    p.endpoint->pumpPass();
    EXPECT_EQ(p.endpoint->playbackCount(), 1u);
    EXPECT_EQ(reader->closes, 0);
    // The rest of the timeout on the monotonic clock ends it.
    p.clock->advance(Pacing::kStallTimeout);
    p.endpoint->pumpPass();
    EXPECT_EQ(p.endpoint->playbackCount(), 0u);
    EXPECT_EQ(reader->closes, 1);
}

// A camera's recent moments may have their first picture still on its way
// back from the disk: the stream waits for it, writing nothing, and starts
// its pace when it arrives. A reader that ends first, or stays empty past
// the stall timeout, is answered with an error.
TEST(RecVideoPacing, ARecentMomentWhoseFirstPictureIsNotThereYetStartsWhenItArrives) {
    enum class Then { Arrives, Ends, StaysEmpty };
    for (const Then then : {Then::Arrives, Then::Ends, Then::StaysEmpty}) {
        SCOPED_TRACE(static_cast<int>(then));
        Pacing p;
        const auto reader = jpegsAt({}, /*endsWhenEmpty=*/false);
        p.images.readers[3] = reader;
        ASSERT_EQ(p.get(3, "start=2018-01-01T00:00:00.000Z"), "");
        EXPECT_EQ(p.endpoint->playbackCount(), 1u);
        for (const double t : {0.1, 0.2}) {
            p.setWall(t);
            p.endpoint->pumpPass();
        }
        EXPECT_EQ(p.connection->wire(), "");
        if (then == Then::Arrives) {
            for (const double t : from2018({0, 0.204, 0.408})) reader->add(jpegSample(t, 0));
            reader->ended = true;
            std::vector<double> when;
            for (int k = 30; k <= 100; ++k) {
                p.setWall(k / 100.0 + 0.005);
                p.endpoint->pumpPass();
                while (when.size() < p.sentTimes().size()) when.push_back(k / 100.0);
            }
            expectNear(p.sentTimes(), from2018({0, 0.204, 0.408}));
            // The first leaves in the pass that finds it (0.305 s), the
            // rest at the recording's pace after it.
            expectNear(when, {0.30, 0.51, 0.71});
        } else {
            if (then == Then::Ends) reader->ended = true;
            const double timeout = std::chrono::duration<double>(Pacing::kStallTimeout).count();
            const double answeredBy = then == Then::Ends ? 0.3 : 0.1 + timeout + 0.1;
            p.setWall(answeredBy);
            p.endpoint->pumpPass();
            EXPECT_NE(p.connection->wire().find("\"success\": \"false\""), std::string::npos)
                << p.connection->wire();
            EXPECT_EQ(p.sentTimes().size(), 0u);
        }
        EXPECT_EQ(p.endpoint->playbackCount(), 0u);
    }
}

TEST(RecVideoPacing, AClientThatLeavesIsDroppedAtTheNextPass) {
    Pacing p;
    p.images.readers[3] = jpegsAt({kJan2018, kJan2018 + 1, kJan2018 + 2});
    ASSERT_EQ(p.get(3, "start=2018-01-01T00:00:00.000Z"), "");
    p.setWall(0.5);
    p.endpoint->pumpPass();
    EXPECT_EQ(p.sentTimes().size(), 1u);
    p.connection->closed = true;
    p.endpoint->pumpPass();
    EXPECT_EQ(p.endpoint->playbackCount(), 0u);
    EXPECT_EQ(p.images.readers[3]->closes, 1);
}

// Time-lapse: the first picture at or after each interval boundary whose
// hour the schedule has on, one per pass, without a duration too.
TEST(RecVideoPacing, TimelapsePicksThePictureAfterEachBoundaryInTheSchedule) {
    const int mondayHour11 = 1 * 24 + 11;
    std::string only11(168, '0'), only12(168, '0');
    only11[mondayHour11] = '1';
    only12[mondayHour11 + 1] = '1';
    struct Case {
        const char* query;
        std::string schedule;
        std::vector<double> expected;
    } cases[] = {
        // Boundaries from 11:59:00 (the start 11:58:30 rounded down to a
        // minute is the cursor), every picture in the schedule's hours.
        {"tl=60",
         std::string(168, '1'),
         {at(11, 59, 0), at(12, 0, 0), at(12, 1, 0), at(12, 2, 0), at(12, 3, 0)}},
        {"tl=60&tz=2", only11, {at(11, 59, 0)}},
        {"tl=60&tz=2", only12, {at(12, 0, 0), at(12, 1, 0), at(12, 2, 0), at(12, 3, 0)}},
        {"tl=120", std::string(168, '1'), {at(12, 0, 0), at(12, 2, 0)}},
        // The end: a picture later than start + duration + interval ends it.
        {"tl=60&duration=90", std::string(168, '1'), {at(11, 59, 0), at(12, 0, 0), at(12, 1, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Pacing p;
        p.images.schedules[1] = c.schedule;
        p.images.schedules[2] = c.schedule;
        std::vector<double> times;
        for (double t = at(11, 58, 30); t <= at(12, 3, 30); t += 10) times.push_back(t);
        p.images.readers[3] = jpegsAt(times);
        ASSERT_EQ(p.get(3, std::string("start=2018-01-01T11:58:30.000Z&") + c.query), "");
        for (int pass = 0; pass < 200 && p.endpoint->playbackCount() != 0; ++pass) p.endpoint->pumpPass();
        EXPECT_EQ(p.sentTimes(), c.expected);
        EXPECT_EQ(p.endpoint->playbackCount(), 0u);
    }
}

// For a client without H.264 the chosen key frames go out as JPEG pictures,
// the last one included.
TEST(RecVideoPacing, TimelapseOfH264ForClientsWithoutH264SendsEveryChosenPictureAsJpeg) {
    const QVTest::H264Stream stream =
        QVTest::parseAnnexB(QVTest::readBytes(QVTest::dataPath("quicktime/tiny_64x48.h264")));
    std::vector<AutoVideoSample> samples;
    for (double t = at(11, 58, 30); t <= at(12, 3, 30); t += 10) {
        const auto& au = stream.accessUnits[0];
        AutoVideoSample s =
            Codecs::Video::H264::createSampleFromAnnexB(stream.mediaType, au.data(), au.size());
        s->setTime(t);
        samples.push_back(s);
    }
    Pacing p;
    p.images.readers[3] = std::make_shared<QVTest::ScriptedReader>(samples, stream.mediaType);
    ASSERT_EQ(p.get(3, "start=2018-01-01T11:58:30.000Z&tl=60"), "");
    ASSERT_TRUE(QVTest::waitUntil([&] {
        p.endpoint->pumpPass();
        return p.endpoint->playbackCount() == 0;
    }));
    expectNear(p.sentTimes(), {at(11, 59, 0), at(12, 0, 0), at(12, 1, 0), at(12, 2, 0), at(12, 3, 0)});
    EXPECT_EQ(p.connection->wire().find("application/octet-stream"), std::string::npos);
    EXPECT_NE(p.connection->wire().find("image/jpeg"), std::string::npos);
}

TEST(RecVideoPacing, ScheduleIsLookedUpOnlyForTimelapse) {
    {
        Pacing p;
        p.images.readers[3] = jpegsAt({kJan2018, kJan2018 + 1});
        EXPECT_EQ(p.get(3, "start=2018-01-01T00:00:00.000Z&tl=10&tz=9"), "unknown schedule");
        EXPECT_EQ(p.endpoint->playbackCount(), 0u);
    }
    {
        Pacing p;
        p.images.readers[3] = jpegsAt({kJan2018, kJan2018 + 1});
        EXPECT_EQ(p.get(3, "start=2018-01-01T00:00:00.000Z&tz=9"), "");
        EXPECT_EQ(p.images.scheduleLookups, 0);
        EXPECT_EQ(p.endpoint->playbackCount(), 1u);
    }
}
