#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "support/LogCapture.h"
#include "ui/tiles/QVSampleBuffer.h"
#include "ui/tiles/media/QVTileAudio.h"
#include "ui/tiles/media/QVTilePlayback.h"

namespace {

using QVLib::AutoVideoSample;
using QVLib::ParamName;
using QVLib::VideoSample;
using namespace Ui::TileMedia;

class FakeAudioTile : public ITileAudioHost {
  public:
    QVLib::Container* camera() const override { return camera_; }
    bool hasAudioGraph() const override { return graph; }
    void closeAudioGraph() override {
        graph = false;
        ++closes;
    }
    void showMuteButton(bool on, const QString& toolTip) override {
        shown = true;
        buttonOn = on;
        toolTip_ = toolTip.toStdString();
    }
    void setMuteButtonToolTip(const QString& toolTip) override { toolTip_ = toolTip.toStdString(); }
    bool isLive() const override { return live; }
    const QVLib::Container* streamContainer() const override { return stream; }
    void sendLiveStreamUpdate(const QVLib::Container* s, const std::string& body) override {
        EXPECT_EQ(s, stream);
        updates.push_back(body);
    }

    QVLib::Container* camera_ = nullptr;
    const QVLib::Container* stream = nullptr;
    bool live = true;
    bool graph = false;
    int closes = 0;
    bool shown = false;
    bool buttonOn = false;
    std::string toolTip_;
    std::vector<std::string> updates;
};

class TileAudio : public ::testing::Test {
  protected:
    TileAudio() {
        tile.camera_ = camera.get();
        tile.stream = stream.get();
        camera->setParamInt(kMuteParam, 1);  // as a camera is first bound
    }
    QVLib::AutoContainer camera = QVLib::Container::create();
    QVLib::AutoContainer stream = QVLib::Container::create(camera.get());
    FakeAudioTile tile;
    QVTileAudio audio{tile};
};

TEST_F(TileAudio, MutingTellsTheRecorderAndClosesTheGraphUnmutingAsksForAudioAgain) {
    audio.showMuteButton();
    EXPECT_TRUE(tile.buttonOn);
    EXPECT_EQ(tile.toolTip_, "Unmute");

    audio.onMute(false);
    EXPECT_EQ(camera->getParamInt(kMuteParam, false), 0);
    EXPECT_EQ(tile.toolTip_, "Mute");
    EXPECT_EQ(tile.updates, (std::vector<std::string>{"{\"mute\":0}"}));

    tile.graph = true;  // made by the first audio sample
    audio.onMute(true);
    EXPECT_EQ(camera->getParamInt(kMuteParam, false), 1);
    EXPECT_EQ(tile.toolTip_, "Unmute");
    EXPECT_EQ(tile.closes, 1);
    EXPECT_FALSE(tile.graph);
    EXPECT_EQ(tile.updates, (std::vector<std::string>{"{\"mute\":0}", "{\"mute\":1}"}));

    // Unmuting makes no graph: the next audio sample does.
    audio.onMute(false);
    EXPECT_FALSE(tile.graph);
    EXPECT_EQ(tile.updates.back(), "{\"mute\":0}");

    // mute() mutes a camera whose audio is on, and shows the button on.
    tile.graph = true;
    audio.mute();
    EXPECT_TRUE(audio.isMuted());
    EXPECT_TRUE(tile.buttonOn);
    EXPECT_EQ(tile.updates.back(), "{\"mute\":1}");
    const size_t sent = tile.updates.size();
    audio.mute();
    EXPECT_EQ(tile.updates.size(), sent);
}

TEST_F(TileAudio, TheUpdateGoesOnlyToALiveStream) {
    struct Case {
        const char* what;
        bool live;
        bool stream;
    };
    for (const Case& c : {Case{"playback", false, true}, Case{"no stream Container", true, false}}) {
        SCOPED_TRACE(c.what);
        tile.live = c.live;
        tile.stream = c.stream ? stream.get() : nullptr;
        audio.sendAudioUpdateRequest();
        EXPECT_TRUE(tile.updates.empty());
    }
}

TEST_F(TileAudio, TheFlagIsReadWithInheritanceAndSentOnlyAsANumber) {
    camera->setParam(kMuteParam, "");
    QVLib::AutoContainer recorder = QVLib::Container::create();
    recorder->setParamInt(kMuteParam, 1);
    QVLib::AutoContainer child = QVLib::Container::create(recorder.get());
    tile.camera_ = child.get();
    EXPECT_EQ(audio.audioUpdateBody(), "{\"mute\":1}");
    child->setParam(kMuteParam, "0,\"x\":1");
    EXPECT_EQ(audio.audioUpdateBody(), "{\"mute\":0}");
}

class FakePlaybackTile : public ITilePlaybackHost {
  public:
    QVLib::Container* camera() const override { return camera_; }
    bool isStreamingClient() const override { return streaming; }
    void stopStream() override { calls.push_back("stop"); }
    int runningState() const override { return running; }
    void setRunningState(int state) override { running = state; }
    void clearCurrentSample() override { calls.push_back("clearSample"); }
    void clearView() override { calls.push_back("clearView"); }
    bool isLive() const override { return live; }
    void setLive(bool l) override { live = l; }
    void renewNvrDelegate() override { calls.push_back("forwarder"); }
    void startPlaybackVideo(int cameraId, double startTime, double duration, double speed) override {
        calls.push_back("play " + std::to_string(cameraId) + " " + std::to_string(startTime) + " " +
                        std::to_string(duration) + " " + std::to_string(speed));
    }
    void setPlaybackSpeed(float speed, int cameraId) override {
        calls.push_back("speed " + std::to_string(speed) + " " + std::to_string(cameraId));
    }
    void openTimePicker(std::function<void(double, int)> done) override { picker = std::move(done); }
    bool isTimelineVisible() const override { return timeline; }
    void setTimelineVisible(bool visible) override { timeline = visible; }
    void setShowTimelineButtonOn(bool on) override { timelineButton = on; }
    void redrawTimeline() override { calls.push_back("redraw"); }
    void setRecordButtonEnabled(bool enabled) override { recordEnabled = enabled; }
    void leavePtzModes() override { calls.push_back("leavePtz"); }
    Ui::QVSampleBuffer& sampleBuffer() override { return buffer; }
    void previewSample(const AutoVideoSample& sample) override { previewed.push_back(sample); }

    QVLib::Container* camera_ = nullptr;
    bool streaming = true;
    int running = 1;
    bool live = true;
    bool timeline = false;
    bool timelineButton = false;
    bool recordEnabled = true;
    std::function<void(double, int)> picker;
    Ui::QVSampleBuffer buffer;
    std::vector<AutoVideoSample> previewed;
    std::vector<std::string> calls;
};

class TilePlayback : public ::testing::Test {
  protected:
    TilePlayback() {
        camera->setParamInt(ParamName::Id, 7);
        tile.camera_ = camera.get();
    }
    QVLib::AutoContainer camera = QVLib::Container::create();
    FakePlaybackTile tile;
    QVTilePlayback playback{tile};
};

TEST_F(TilePlayback, PlaybackReplacesLiveVideoForARecorderClientOnly) {
    playback.playback(850000000.0, 600, 2.0);
    EXPECT_DOUBLE_EQ(playback.startTimeRef(), 850000000.0);
    EXPECT_EQ(tile.calls, (std::vector<std::string>{"stop", "clearSample", "clearView", "forwarder",
                                                    "play 7 850000000.000000 600.000000 2.000000"}));
    EXPECT_EQ(tile.running, 0);
    EXPECT_FALSE(tile.live);

    playback.setPlaybackSpeed(4.0f);
    EXPECT_EQ(tile.calls.back(), "speed 4.000000 7");

    // Another client: ignored.
    FakePlaybackTile other;
    other.camera_ = camera.get();
    other.streaming = false;
    QVTilePlayback ignored(other);
    ignored.playback(850000000.0, 600, 1.0);
    ignored.setPlaybackSpeed(2.0f);
    EXPECT_TRUE(other.calls.empty());
    EXPECT_TRUE(other.live);
}

TEST_F(TilePlayback, ASpeedChangeInLiveVideoIsRefused) {
    QVLib::Testing::ScopedLogCapture log;
    playback.setPlaybackSpeed(2.0f);
    EXPECT_TRUE(tile.calls.empty());
    EXPECT_TRUE(log.logged("expected playback mode"));
}

TEST_F(TilePlayback, TheTimePickersChoicePlaysAtNormalSpeed) {
    playback.onTime();  // the camera does not record
    EXPECT_FALSE(tile.picker);

    camera->setParamInt(ParamName::IsRecording, 1);
    playback.onTime();
    ASSERT_TRUE(tile.picker);
    tile.picker(850000000.0, 15);
    EXPECT_EQ(tile.calls.back(), "play 7 850000000.000000 900.000000 1.000000");
}

TEST_F(TilePlayback, TimelineModePausesAndScrubsTheBuffer) {
    playback.onShowTimeline();
    EXPECT_TRUE(playback.isInTimeline());
    EXPECT_EQ(tile.running, QVTilePlayback::kRunningPaused);
    EXPECT_FALSE(tile.recordEnabled);
    EXPECT_EQ(tile.calls, (std::vector<std::string>{"leavePtz", "redraw"}));

    // An empty buffer: nothing happens.
    tile.running = 1;
    playback.seekImpl(0.5f);
    EXPECT_EQ(tile.running, 1);
    EXPECT_TRUE(tile.previewed.empty());

    tile.buffer.setEnabled(true);
    tile.buffer.setMaxBytes(Ui::QVSampleBuffer::kTileMaxBytes);
    tile.buffer.setMaxDuration(Ui::QVSampleBuffer::kTileMaxSeconds);
    for (int i = 0; i <= 10; ++i) {
        AutoVideoSample s = VideoSample::create(nullptr, 50, VideoSample::kJpeg, nullptr, 8, 8);
        s->setTime(850000000.0 + i);
        tile.buffer.addSample(s);
    }
    struct Case {
        float position;
        double shownOffset;
    };
    // The first picture later than the position; the newest past the end.
    for (const Case& c : {Case{0.0f, 1}, Case{0.45f, 5}, Case{0.5f, 6}, Case{1.0f, 10}, Case{1.5f, 10}}) {
        SCOPED_TRACE(c.position);
        playback.simpleSeek(c.position);
        ASSERT_FALSE(tile.previewed.empty());
        EXPECT_DOUBLE_EQ(tile.previewed.back()->getTime(), 850000000.0 + c.shownOffset);
        EXPECT_EQ(tile.running, QVTilePlayback::kRunningPaused);
    }

    playback.onShowTimeline();
    EXPECT_FALSE(playback.isInTimeline());
    EXPECT_FALSE(tile.timelineButton);
    EXPECT_EQ(tile.running, 0);
    EXPECT_TRUE(tile.recordEnabled);
}

}  // namespace
