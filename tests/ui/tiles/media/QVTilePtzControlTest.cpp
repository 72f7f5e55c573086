#include "ui/tiles/media/QVTilePtzControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "platform/core/Timers.h"
#include "support/LogCapture.h"

namespace {

using namespace Ui::TileMedia;
using namespace std::chrono_literals;
using QVLib::ParamName;

// The tile as the control sees it: the calls it receives, in order.
class FakeTile : public ITilePtzHost {
  public:
    QVLib::Container* camera() const override { return camera_; }
    OneRect oneRect() const override { return rect; }
    void setOneRect(const OneRect& r) override { rect = r; }
    TileFishEyeParams fishEyeParams() const override { return fishEye; }
    void setFishEyeParams(const TileFishEyeParams& p) override { fishEye = p; }
    void redisplayAndRestart() override { ++redisplays; }
    bool isInTimeline() const override { return timeline; }
    void removeInTimelineState() override {
        timeline = false;
        calls.push_back("leaveTimeline");
    }
    void setPtzButtonOn(bool on) override { calls.push_back(on ? "ptzButton on" : "ptzButton off"); }
    void setDPtzButtonOn(bool on) override { calls.push_back(on ? "dptzButton on" : "dptzButton off"); }
    void setCommandButtons(int activeCode) override { activeButton = activeCode; }
    void hidePtzControls() override { calls.push_back("hideControls"); }
    void hidePresetsPopup() override { calls.push_back("hidePresets"); }
    void showAlert(const QString& message) override { calls.push_back("alert " + message.toStdString()); }
    void ptzViewSetCaps(int caps, const std::vector<QVLib::Container*>& presets) override {
        calls.push_back("setCaps " + std::to_string(caps) + " " + std::to_string(presets.size()));
    }
    void ptzViewClearCamera() override { calls.push_back("clearCamera"); }
    void makeFullScreen() override { calls.push_back("fullScreen"); }
    void startPTZ(int code, QVLib::Container* cam) override {
        calls.push_back("start " + std::to_string(code) + (cam == camera_ ? "" : " other camera"));
    }
    void stopPTZ(QVLib::Container* cam, int flags) override {
        calls.push_back("stop " + std::to_string(flags) + (cam == camera_ ? "" : " other camera"));
    }
    void selectPtzPreset(QVLib::Container* preset, QVLib::Container*) override {
        calls.push_back("preset " + preset->getParam(ParamName::Name, false));
    }

    QVLib::Container* camera_ = nullptr;
    OneRect rect = kFullRect;
    TileFishEyeParams fishEye{1.0f, 0.0f, 0.0f};
    bool timeline = false;
    int activeButton = kPtzNone;
    int redisplays = 0;
    std::vector<std::string> calls;
};

class TilePtzControl : public ::testing::Test {
  protected:
    TilePtzControl() {
        tile.camera_ = camera.get();
        for (const char* name : {"Door", "Gate", "Yard"})
            camera->createChild()->setParam(ParamName::Name, name);
    }
    void setCaps(int caps) { camera->setParamInt(ParamName::PtzCapabilities, caps); }
    // Runs the 0.05 s steps until the move ends (or `limit` steps ran).
    int runSteps(int limit = 10000) {
        int steps = 0;
        while (timers.pendingCount() > 0 && steps < limit) {
            timers.advance(QVTilePtzControl::kStepInterval);
            ++steps;
        }
        return steps;
    }

    std::shared_ptr<QVLib::ManualClock> clock =
        std::make_shared<QVLib::ManualClock>(QVLib::Time::fromCFAbsoluteTime(850000000.0));
    Platform::ManualTimerService timers{clock};
    QVLib::AutoContainer camera = QVLib::Container::create();
    FakeTile tile;
    QVTilePtzControl control{tile, timers};
};

TEST_F(TilePtzControl, PtzOnACameraWithoutCapabilitiesAlertsAndStaysOff) {
    control.onPtz(true);
    EXPECT_FALSE(control.isInPtz());
    EXPECT_EQ(tile.calls,
              (std::vector<std::string>{"ptzButton off", "alert The camera does not have PTZ capabilities"}));
}

TEST_F(TilePtzControl, ModesExcludeEachOtherAndTheTimeline) {
    setCaps(1 | 4 | 64);
    tile.timeline = true;
    control.onPtz(true);
    EXPECT_TRUE(control.isInPtz());
    EXPECT_EQ(tile.calls, (std::vector<std::string>{"leaveTimeline", "fullScreen", "setCaps 69 3"}));

    tile.calls.clear();
    control.onDPtz(true);
    EXPECT_FALSE(control.isInPtz());
    EXPECT_TRUE(control.isInDPtz());
    EXPECT_EQ(tile.calls, (std::vector<std::string>{"ptzButton off", "hideControls", "clearCamera",
                                                    "hidePresets", "fullScreen", "setCaps 7 0"}));

    tile.calls.clear();
    control.leaveAllModes();
    EXPECT_FALSE(control.isInDPtz());
    EXPECT_EQ(tile.calls, (std::vector<std::string>{"dptzButton off", "hideControls", "clearCamera"}));
}

TEST_F(TilePtzControl, HoldingZoomInMagnifiesTenfoldInAbout23SecondsThenStops) {
    control.onDPtz(true);
    control.onPtzZoomIn();
    EXPECT_EQ(control.dzState(), kPtzZoomIn);
    EXPECT_EQ(tile.activeButton, kPtzZoomIn);
    const int steps = runSteps();
    // 1.005 per step: ln 10 / ln 1.005 = 461.7 steps of 0.05 s.
    EXPECT_GE(steps, 455);
    EXPECT_LE(steps, 470);
    EXPECT_EQ(tile.rect, kMaxZoomRect);
    EXPECT_EQ(control.dzState(), kPtzNone);
    EXPECT_EQ(tile.activeButton, kPtzNone);
    EXPECT_EQ(tile.redisplays, steps);
}

TEST_F(TilePtzControl, PanningRightAtTwiceTheSizeStopsAtTheEdge) {
    control.onDPtz(true);
    tile.rect = {0, 0, 2, 2};
    control.onPtzRight();
    const int steps = runSteps();
    // 0.005 per step across a travel of 1.
    EXPECT_NEAR(steps, 200, 2);
    EXPECT_DOUBLE_EQ(tile.rect.x, -1.0);
    EXPECT_DOUBLE_EQ(tile.rect.width, 2.0);
    EXPECT_EQ(control.dzState(), kPtzNone);
}

TEST_F(TilePtzControl, TheSameCommandAgainOrAStopFromTheOverlayEndsTheMove) {
    control.onDPtz(true);
    tile.rect = {-1.5, -1.5, 4, 4};
    control.onPtzLeft();
    timers.advance(200ms);
    const OneRect held = tile.rect;
    EXPECT_GT(held.x, -1.5);
    control.onPtzLeft();
    EXPECT_EQ(control.dzState(), kPtzNone);
    EXPECT_EQ(timers.pendingCount(), 0u);
    timers.advance(1s);
    EXPECT_EQ(tile.rect, held);

    // The overlay's press and release.
    tile.rect = {-1, -1, 4, 4};
    control.onPtzStart(kPtzDown);
    timers.advance(100ms);
    control.onPtzStop(kPtzDown);
    EXPECT_EQ(control.dzState(), kPtzNone);
    const double moved = tile.rect.y;
    EXPECT_GT(moved, -1.0);
    runSteps();
    EXPECT_EQ(tile.rect.y, moved);
}

TEST_F(TilePtzControl, RealPtzAsksTheOwnerAndRelativeCamerasStepOnce) {
    setCaps(8 | 1 | 4);
    control.onPtz(true);
    tile.calls.clear();

    control.onPtzUp();  // relative move: one step
    EXPECT_EQ(control.dzState(), kPtzNone);
    EXPECT_EQ(tile.activeButton, kPtzNone);
    control.onPtzZoomIn();  // continuous zoom: runs until stopped
    EXPECT_EQ(control.dzState(), kPtzZoomIn);
    control.onPtzZoomIn();
    EXPECT_EQ(control.dzState(), kPtzNone);
    EXPECT_EQ(timers.pendingCount(), 0u);
    EXPECT_EQ(tile.calls, (std::vector<std::string>{"start 200", "start 208", "stop 0", "stop 1"}));

    tile.calls.clear();
    control.onPtzStart(kPtzLeft);
    control.onPtzStop(kPtzLeft);
    control.onPtzStart(kPtzZoomOut);
    control.onPtzStop(kPtzZoomOut);
    EXPECT_EQ(tile.calls, (std::vector<std::string>{"start 202", "stop 0", "start 209", "stop 1"}));
}

TEST_F(TilePtzControl, CommandsOutsideBothModesAreRefusedAndLogged) {
    QVLib::Testing::ScopedLogCapture log;
    control.onPtzCommand(kPtzUp);
    control.onPtzStart(kPtzUp);
    EXPECT_TRUE(log.logged("must be in PTZ mode"));
    EXPECT_TRUE(tile.calls.empty());
    EXPECT_EQ(control.dzState(), kPtzNone);
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(TilePtzControl, PresetsComeFromTheCamerasChildren) {
    control.onPtzSelectPreset(1);
    control.onPtzPreset(3);  // the pop-up's first entry is its title
    control.onPtzPreset(0);
    control.onPtzPreset(4);
    control.onPtzSelectPreset(3);
    EXPECT_EQ(tile.calls, (std::vector<std::string>{"preset Gate", "preset Yard"}));
}

TEST_F(TilePtzControl, OnAFishEyeCameraCommandsMoveTheDewarpedView) {
    camera->setParamInt(ParamName::FishEye, 1);
    control.onDPtz(true);
    tile.rect = {-1, -1, 2, 2};
    control.onPtzZoomIn();
    runSteps();
    EXPECT_EQ(tile.rect, kFullRect);
    EXPECT_FLOAT_EQ(tile.fishEye.scale, kMinFishEyeScale);
    EXPECT_EQ(control.dzState(), kPtzNone);

    control.onPtzRight();
    timers.advance(1s);
    EXPECT_NEAR(tile.fishEye.angleInDegrees, 9.0f, 0.5f);
    EXPECT_EQ(control.dzState(), kPtzRight);
}

}  // namespace
