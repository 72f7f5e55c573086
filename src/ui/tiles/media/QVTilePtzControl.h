// A tile's three ways of looking around, driven by the same movement
// commands: real PTZ (asked of the tile's owner), digital zoom inside the
// picture (the view's zoom rectangle) and, on a fisheye camera, moving the
// dewarped view. The tile owns one and calls it from its actions and from
// the PTZ overlay; what it needs of the tile comes through ITilePtzHost.
//
// Threads: main thread only; the 0.05 s steps run on the timer service.
#pragma once

#include <QString>

#include <chrono>
#include <vector>

#include "platform/core/Timers.h"
#include "ui/tiles/media/TileZoomRules.h"

namespace QVLib {
class Container;
}

namespace Ui::TileMedia {

class ITilePtzHost {
  public:
    virtual ~ITilePtzHost() = default;
    // The bound camera; null when none.
    virtual QVLib::Container* camera() const = 0;
    // The tile view's zoom rectangle and fisheye parameters.
    virtual OneRect oneRect() const = 0;
    virtual void setOneRect(const OneRect& rect) = 0;
    virtual TileFishEyeParams fishEyeParams() const = 0;
    virtual void setFishEyeParams(const TileFishEyeParams& params) = 0;
    // Shows the current sample again and starts the stream anew, so that the
    // next source choice asks for a picture size for the new magnification.
    virtual void redisplayAndRestart() = 0;
    virtual bool isInTimeline() const = 0;
    virtual void removeInTimelineState() = 0;
    // The PTZ and digital-zoom buttons, whose on state is the mode.
    virtual void setPtzButtonOn(bool on) = 0;
    virtual void setDPtzButtonOn(bool on) = 0;
    // Turns every direction and zoom button off except `activeCode`'s
    // (kPtzNone: all off).
    virtual void setCommandButtons(int activeCode) = 0;
    // Hides the direction and zoom controls and the presets pop-up.
    virtual void hidePtzControls() = 0;
    virtual void hidePresetsPopup() = 0;
    // A sheet alert on the tile's window.
    virtual void showAlert(const QString& message) = 0;
    // The PTZ overlay view.
    virtual void ptzViewSetCaps(int caps, const std::vector<QVLib::Container*>& presets) = 0;
    virtual void ptzViewClearCamera() = 0;
    // The owner's callbacks.
    virtual void makeFullScreen() = 0;
    virtual void startPTZ(int code, QVLib::Container* camera) = 0;
    virtual void stopPTZ(QVLib::Container* camera, int flags) = 0;
    virtual void selectPtzPreset(QVLib::Container* preset, QVLib::Container* camera) = 0;
};

class QVTilePtzControl {
  public:
    static constexpr std::chrono::milliseconds kStepInterval{50};
    static constexpr const char* kNoPtzMessage = "The camera does not have PTZ capabilities";
    // One notch of the mouse wheel zooms as a held zoom button does for this long.
    static constexpr double kWheelStepSeconds = 2.0;

    // Both are borrowed and must outlive the control.
    QVTilePtzControl(ITilePtzHost& host, Platform::ITimerService& timers);
    QVTilePtzControl(const QVTilePtzControl&) = delete;
    QVTilePtzControl& operator=(const QVTilePtzControl&) = delete;

    bool isInPtz() const { return inPtz_; }
    bool isInDPtz() const { return inDPtz_; }
    int dzState() const { return dzState_; }

    // The buttons' actions, called after the button toggled itself to `on`.
    void onPtz(bool on);
    void onDPtz(bool on);
    void removeInPtzState();
    void removeInDPtzState();
    // Bound to another camera, cleared or out of full screen: both modes go.
    void leaveAllModes();

    void onPtzCommand(int code);
    void onPtzStart(int code);
    void onPtzStop(int code);
    // Asks the owner for the camera's preset at `index` (of its children).
    void onPtzSelectPreset(int index);
    // From the presets pop-up: its first entry is the title.
    void onPtzPreset(int selectedIndex);

    void onPtzUp() { onPtzCommand(kPtzUp); }
    void onPtzDown() { onPtzCommand(kPtzDown); }
    void onPtzLeft();
    void onPtzRight() { onPtzCommand(kPtzRight); }
    void onPtzUpLeft() { onPtzCommand(kPtzUpLeft); }
    void onPtzUpRight() { onPtzCommand(kPtzUpRight); }
    void onPtzDownLeft() { onPtzCommand(kPtzDownLeft); }
    void onPtzDownRight() { onPtzCommand(kPtzDownRight); }
    void onPtzZoomIn() { onPtzCommand(kPtzZoomIn); }
    void onPtzZoomOut() { onPtzCommand(kPtzZoomOut); }

    // The mouse wheel turned `steps` notches (positive: zoom in). Zooms in
    // digital-zoom mode only; true when it did.
    bool wheelZoom(int steps);

    void stopDZIO();
    void postPeriodicDisplayCurrSample();
    void periodicDisplayCurrentSample();
    void periodicUpdateFishEye();

  private:
    double now() const;
    // Seconds since the last step; the step time moves to now.
    double takeElapsed();
    int cameraInt(int param) const;

    ITilePtzHost& host_;
    Platform::ITimerService& timers_;
    Platform::DelayedCall step_;
    bool inPtz_ = false;
    bool inDPtz_ = false;
    int dzState_ = kPtzNone;
    double dzStartTime_ = 0;
};

}  // namespace Ui::TileMedia
