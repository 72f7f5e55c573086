// A session's source: what the camera's own stream or a recorder client
// delivers reaches every tile that observes the session once, after the
// session took the picture in; a source that is gone receives nothing,
// whoever still holds its forwarder or stream.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "ui/tiles/control/TileFakes.h"
#include "viewer/session/TileSession.h"

namespace {

using QVLib::AutoVideoSample;
using QVLib::VideoSample;

AutoVideoSample tileJpeg(double time) {
    AutoVideoSample sample = VideoSample::create(nullptr, 100, VideoSample::kJpeg, nullptr, 8, 8);
    sample->setTime(time);
    return sample;
}

struct Tile final : Viewer::ITileSessionObserver {
    std::vector<VideoSample*> samples;
    std::vector<int> ended;
    void sessionSample(Viewer::TileSession&, VideoSample* sample) override { samples.push_back(sample); }
    void sessionRecordedEnded(Viewer::TileSession&, int error) override { ended.push_back(error); }
};

// A recorder client that serves live and recorded video and keeps the forwarder it is given.
class Client final : public TileTesting::IdleStreamingClient {
  public:
    int startLiveVideo(int, const Viewer::NvrVideoDelegatePtr& receiver) override {
        held = receiver;
        return 0;
    }
    int stopLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override {
        ++liveStops;
        return 0;
    }
    int startPlaybackVideo(int, const Viewer::NvrVideoDelegatePtr& receiver, const Bridge::RecordedSpan&,
                           double, std::chrono::seconds, int) override {
        held = receiver;
        return 0;
    }
    Viewer::NvrVideoDelegatePtr held;
    int liveStops = 0;
};

class TileSourceTest : public ::testing::Test {
  protected:
    TileSourceTest() {
        services_.clock = clock_;
        session_ = std::make_unique<Viewer::TileSession>(services_);
        session_->addObserver(&first_);
        session_->addObserver(&second_);
    }
    ~TileSourceTest() override {
        if (session_) {
            session_->removeObserver(&first_);
            session_->removeObserver(&second_);
        }
    }

    std::shared_ptr<QVLib::ManualClock> clock_ = std::make_shared<QVLib::ManualClock>(
        QVLib::Time(QVLib::Time::kOffset2001 + 500 * QVLib::Time::kTicksPerSecond));
    Viewer::TileSessionServices services_;
    std::unique_ptr<Viewer::TileSession> session_;
    Tile first_;
    Tile second_;
};

TEST_F(TileSourceTest, TheCamerasStreamReachesEveryTileOnceTheSessionTookThePictureIn) {
    auto stream = std::make_shared<TileTesting::FakeStream>();
    session_->replayBuffer().setEnabled(true);
    session_->replayBuffer().setMaxBytes(Viewer::QVSampleBuffer::kTileMaxBytes);
    session_->source().startDirect(stream);
    EXPECT_EQ(stream->starts, 1);
    const AutoVideoSample picture = tileJpeg(-1);
    stream->push(picture);
    stream->pushEmpty();
    const std::vector<VideoSample*> seen = {picture.get(), nullptr};
    EXPECT_EQ(first_.samples, seen);
    EXPECT_EQ(second_.samples, seen);
    EXPECT_EQ(session_->replayBuffer().count(), 1u) << "taken in once, however many tiles watch";
    EXPECT_DOUBLE_EQ(picture->getTime(), 500.0) << "a picture without a time gets the clock's";
    EXPECT_EQ(session_->pictureRun().size(), 1u);

    // A tile that leaves hears nothing more; stopping keeps the stream to start again.
    session_->removeObserver(&second_);
    stream->push(tileJpeg(501));
    EXPECT_EQ(first_.samples.size(), 3u);
    EXPECT_EQ(second_.samples.size(), 2u);
    session_->source().stop(nullptr, 0, true);
    EXPECT_EQ(stream->stops, 1);
    EXPECT_EQ(session_->source().inputStream(), stream);

    // The session gone, the stream it had delivers nowhere.
    session_->removeObserver(&first_);
    session_.reset();
    EXPECT_EQ(stream->delegate, nullptr);
}

TEST_F(TileSourceTest, AClientsForwarderDeliversOnlyWhileTheSessionLives) {
    Client client;
    ASSERT_TRUE(session_->source().startClientLive(client, 7));
    ASSERT_NE(client.held, nullptr);
    const AutoVideoSample picture = tileJpeg(600);
    client.held->nvrSample(picture.get());
    EXPECT_EQ(first_.samples.size(), 1u);
    EXPECT_EQ(second_.samples.size(), 1u);

    // Recorded video ends: every tile hears the error.
    session_->source().stop(&client, 7, true);
    EXPECT_EQ(client.liveStops, 1);
    EXPECT_EQ(session_->source().forwarder(), nullptr);
    session_->source().renewForwarder();
    ASSERT_EQ(session_->source().startClientPlayback(client, 7,
                                                     Bridge::RecordedSpan::ofReferenceSeconds(100, 60), 1),
              0);
    client.held->nvrReachedEOSWithError(-1);
    EXPECT_EQ(first_.ended, std::vector<int>{-1});
    EXPECT_EQ(second_.ended, std::vector<int>{-1});

    // The client still holds the forwarder when the session goes: nothing arrives.
    session_->removeObserver(&first_);
    session_->removeObserver(&second_);
    session_.reset();
    client.held->nvrSample(picture.get());
    client.held->nvrReachedEOSWithError(0);
    EXPECT_EQ(first_.samples.size(), 1u);
    EXPECT_EQ(first_.ended.size(), 1u);
}

}  // namespace
