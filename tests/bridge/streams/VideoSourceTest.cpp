// The universal video source on a fake device API and fake loaders: the
// requests it fills, the live-id step, sample times, losses and restarts.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/VideoSample.h"
#include "bridge/streams/FakeLoaders.h"
#include "bridge/streams/QVUniversalVideoSource.h"
#include "platform/core/Timers.h"
#include "support/LogCapture.h"

namespace Bridge {
namespace {

using namespace std::chrono_literals;
using Testing::FakeLoaderFactory;

class SourceRecorder final : public QVInputStreamDelegate {
  public:
    void inputStreamOnSample(QVInputStreamProtocol&, QVLib::VideoSample* sample) override {
        times.push_back(sample->getTime());
    }
    void inputStreamOnConnectionLost(QVInputStreamProtocol&) override { ++losses; }
    std::vector<double> times;
    int losses = 0;
};

// 2019-03-05T10:00:00Z in seconds since 2001-01-01.
constexpr double kMarch5 = 1551780000.0 - 978307200.0;

class VideoSourceTest : public ::testing::Test {
  protected:
    VideoSourceTest() : api(1, "Test | Camera") {
        api.putRequest(
            QVUniversalVideoSource::kLiveVideoRequest,
            QVLib::Request("http://{3}/live?user={11}", "", nullptr, 0, QVLib::Request::ModeStream, 0));
        api.putRequest(
            QVUniversalVideoSource::kRecordedVideoRequest,
            QVLib::Request("http://{3}/rec?start={23}&duration={24}[?85&speed={85}?][?120&tl={120}?]"
                           "[?126&tz={126}?]",
                           "", nullptr, 0, QVLib::Request::ModeStream, 0));
        recorder->setParam(QVLib::ParamName::UserName, "viewer");
        recorder->setParam(QVLib::ParamName::Password, "secret");
        camera = QVLib::Container::create(recorder.get());
        camera->setParam(QVLib::ParamName::Address, "cam.local");
        camera->setParam(QVLib::ParamName::Name, "Door");
        camera->setApi(&api);
        clock->setWall(QVLib::Time(1000.0));
    }

    VideoSourceContext context() {
        VideoSourceContext c;
        c.loaders = loaders;
        c.timers = timers;
        return c;
    }

    QVLib::Testing::FakeApi api;
    QVLib::AutoContainer recorder = QVLib::Container::create();
    QVLib::AutoContainer camera;
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    std::shared_ptr<FakeLoaderFactory> loaders = std::make_shared<FakeLoaderFactory>();
    std::shared_ptr<SourceRecorder> delegate = std::make_shared<SourceRecorder>();
};

TEST_F(VideoSourceTest, ARecordedSourceAsksForTheWholeSecondsThatCoverItsSpan) {
    struct Case {
        double start;  // after kMarch5
        double duration;
        int timelapse;
        std::string query;
    } cases[] = {
        {0, 60, 0, "start=2019-03-05T10:00:00Z&duration=60&speed=4.000000"},
        {0, 59.6, 0, "start=2019-03-05T10:00:00Z&duration=60&speed=4.000000"},
        // A part-second past the last whole one is asked for too.
        {0, 10.2, 30, "start=2019-03-05T10:00:00Z&duration=11&speed=4.000000&tl=30&tz=7"},
        // A start inside a second: that second and the whole end.
        {0.7, 10, 0, "start=2019-03-05T10:00:00Z&duration=11&speed=4.000000"},
        // A span that starts behind a sample and ends on a second.
        {0.7, 59.3, 0, "start=2019-03-05T10:00:00Z&duration=60&speed=4.000000"},
        {0.4, 119.7, 0, "start=2019-03-05T10:00:00Z&duration=121&speed=4.000000"},
    };
    for (const Case& c : cases) {
        auto source = QVUniversalVideoSource::recStreamWithCamera(
            context(), camera, RecordedSpan::ofReferenceSeconds(kMarch5 + c.start, c.duration), 4.0,
            std::chrono::seconds{c.timelapse}, 7);
        ASSERT_EQ(source->startStream(), 0);
        auto loader = loaders->last();
        EXPECT_EQ(loader->kind, "stream");
        EXPECT_EQ(loader->stringRequest(), "http://cam.local/rec?" + c.query)
            << c.start << " + " << c.duration;
        // The recorder's user and password reach the camera's request.
        EXPECT_EQ(loaders->credentials.back().user, "viewer");
        EXPECT_EQ(loaders->credentials.back().passw, "secret");
    }
    // The span's Container is not left under the camera.
    EXPECT_EQ(camera->getChildCount(), 0);
}

TEST_F(VideoSourceTest, ALiveIdIsAskedOnceAndTheVideoFollowsItsAnswer) {
    api.putRequest(QVUniversalVideoSource::kGetLiveIdRequest,
                   QVLib::Request("http://{3}/session", "", nullptr, 0, QVLib::Request::ModeOne, 0));
    auto source = QVUniversalVideoSource::streamWithCamera(context(), camera);
    ASSERT_EQ(source->startStream(), 0);
    ASSERT_EQ(source->startStream(), 0);
    ASSERT_EQ(loaders->made.size(), 1u);
    auto liveId = loaders->last();
    EXPECT_EQ(liveId->key(), QVUniversalVideoSource::kGetLiveIdKey);
    EXPECT_EQ(liveId->stringRequest(), "http://cam.local/session");

    liveId->complete();
    ASSERT_EQ(loaders->made.size(), 2u);
    EXPECT_EQ(loaders->last()->stringRequest(), "http://cam.local/live?user=viewer");
    EXPECT_EQ(source->liveIdState(), QVUniversalVideoSource::kLiveIdAnswered);
}

TEST_F(VideoSourceTest, AFailedLiveIdIsReportedAndAskedAgainAfter3Seconds) {
    api.putRequest(QVUniversalVideoSource::kGetLiveIdRequest,
                   QVLib::Request("http://{3}/session", "", nullptr, 0, QVLib::Request::ModeOne, 0));
    auto source = QVUniversalVideoSource::streamWithCamera(context(), camera);
    source->setDelegate(delegate);
    source->startStream();
    loaders->last()->fail();
    EXPECT_EQ(delegate->losses, 1);
    timers->advance(2999ms);
    EXPECT_EQ(loaders->made.size(), 1u);
    timers->advance(1ms);
    ASSERT_EQ(loaders->made.size(), 2u);
    EXPECT_EQ(loaders->last()->key(), QVUniversalVideoSource::kGetLiveIdKey);
    source->stopStream();
    loaders->last()->fail();
    timers->advance(10s);
    EXPECT_EQ(loaders->made.size(), 2u);
}

TEST_F(VideoSourceTest, MissingApiOrRequestsAreLoggedAndStartNothing) {
    QVLib::Testing::ScopedLogCapture log;
    QVLib::AutoContainer bare = QVLib::Container::create();
    bare->setParam(QVLib::ParamName::Name, "Bare");
    EXPECT_EQ(QVUniversalVideoSource::streamWithCamera(context(), bare)->startStream(), -1);
    QVLib::Testing::FakeApi empty(1, "Empty | Camera");
    camera->setApi(&empty);
    EXPECT_EQ(QVUniversalVideoSource::streamWithCamera(context(), camera)->startStream(), -2);
    EXPECT_EQ(QVUniversalVideoSource::recStreamWithCamera(context(), camera,
                                                          RecordedSpan::ofReferenceSeconds(0, 1), 1, 0s, 0)
                  ->startStream(),
              -3);
    EXPECT_TRUE(loaders->made.empty());
    std::vector<std::string> lines;
    for (const auto& call : log.calls()) lines.push_back(call.message + " + " + call.comment);
    EXPECT_EQ(lines, (std::vector<std::string>{"missing api + Bare", "missing getJpeg api + Door",
                                               "missing arGetJpegRecorded api + Door"}));
    EXPECT_EQ(QVUniversalVideoSource::streamWithCamera(context(), QVLib::AutoContainer()), nullptr);
}

TEST_F(VideoSourceTest, SamplesWithoutATimeGetTheCurrentTime) {
    auto source = QVUniversalVideoSource::streamWithCamera(context(), camera);
    source->setDelegate(delegate);
    source->startStream();
    const uint8_t bytes[4] = {};
    QVLib::AutoVideoSample undated = QVLib::VideoSample::createAudioSample(bytes, sizeof bytes);
    undated->setTime(-1);
    QVLib::AutoVideoSample dated = QVLib::VideoSample::createAudioSample(bytes, sizeof bytes);
    dated->setTime(42.0);
    loaders->last()->sample(undated.get());
    loaders->last()->sample(dated.get());
    EXPECT_EQ(delegate->times, (std::vector<double>{1000.0, 42.0}));
}

TEST_F(VideoSourceTest, ARecordedSourceStopsAtItsFirstLoss) {
    auto source = QVUniversalVideoSource::recStreamWithCamera(
        context(), camera, RecordedSpan::ofReferenceSeconds(kMarch5, 30), 1, 0s, 0);
    source->setDelegate(delegate);
    source->startStream();
    loaders->last()->fail();
    EXPECT_EQ(delegate->losses, 1);
    timers->advance(120s);
    EXPECT_EQ(loaders->made.size(), 1u);
}

TEST_F(VideoSourceTest, ALiveSourceRetriesLossesAndReopensAnEndedStreamAfter3Seconds) {
    auto source = QVUniversalVideoSource::streamWithCamera(context(), camera);
    source->setDelegate(delegate);
    source->startStream();
    loaders->last()->fail();
    EXPECT_EQ(delegate->losses, 1);
    timers->advance(5s);  // the video stream's own back-off
    ASSERT_EQ(loaders->made.size(), 2u);

    loaders->last()->complete();  // the end of the stream
    EXPECT_EQ(delegate->losses, 2);
    timers->advance(2999ms);
    EXPECT_EQ(loaders->made.size(), 2u);
    timers->advance(1ms);
    ASSERT_EQ(loaders->made.size(), 3u);
    EXPECT_EQ(loaders->last()->connects, 1);

    source->stopStream();
    EXPECT_EQ(source->startStream(), -1);
}

TEST_F(VideoSourceTest, ASourceDroppedWhileStreamingSilencesItsLoaders) {
    auto source = QVUniversalVideoSource::streamWithCamera(context(), camera);
    source->setDelegate(delegate);
    source->startStream();
    auto loader = loaders->last();
    source.reset();
    EXPECT_FALSE(loader->hasDelegate());
    timers->advance(60s);
    EXPECT_EQ(timers->pendingCount(), 0u);
}

}  // namespace
}  // namespace Bridge
