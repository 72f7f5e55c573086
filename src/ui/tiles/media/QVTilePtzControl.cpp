#include "ui/tiles/media/QVTilePtzControl.h"

#include <cstdlib>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"

namespace Ui::TileMedia {

namespace {

constexpr const char* kMustBeInPtz = "must be in PTZ mode";

}  // namespace

QVTilePtzControl::QVTilePtzControl(ITilePtzHost& host, Platform::ITimerService& timers)
    : host_(host), timers_(timers), step_(timers) {}

double QVTilePtzControl::now() const {
    return timers_.clock().now().getCFAbsoluteTime();
}

double QVTilePtzControl::takeElapsed() {
    const double t = now();
    const double elapsed = t - dzStartTime_;
    dzStartTime_ = t;
    return elapsed;
}

int QVTilePtzControl::cameraInt(int param) const {
    const QVLib::Container* camera = host_.camera();
    return camera ? camera->getParamInt(static_cast<QVLib::ParamName>(param), true) : 0;
}

void QVTilePtzControl::onPtz(bool on) {
    const int caps = cameraInt(static_cast<int>(QVLib::ParamName::PtzCapabilities));
    if (caps == 0) {
        inPtz_ = false;
        host_.setPtzButtonOn(false);
        host_.showAlert(QString::fromUtf8(kNoPtzMessage));
        return;
    }
    if (host_.isInTimeline()) host_.removeInTimelineState();
    if (on) {
        // One mode at a time: the digital zoom goes first.
        if (inDPtz_) removeInDPtzState();
        inPtz_ = true;
        host_.makeFullScreen();
        QVLib::Container* camera = host_.camera();
        host_.ptzViewSetCaps(caps, camera->getChildren());
    } else {
        removeInPtzState();
    }
}

void QVTilePtzControl::onDPtz(bool on) {
    if (host_.isInTimeline()) host_.removeInTimelineState();
    if (inPtz_) removeInPtzState();
    host_.hidePresetsPopup();
    if (on) {
        inDPtz_ = true;
        host_.makeFullScreen();
        host_.ptzViewSetCaps(kDigitalZoomCaps, {});
    } else {
        removeInDPtzState();
    }
}

void QVTilePtzControl::removeInPtzState() {
    inPtz_ = false;
    host_.setPtzButtonOn(false);
    host_.hidePtzControls();
    host_.ptzViewClearCamera();
}

void QVTilePtzControl::removeInDPtzState() {
    inDPtz_ = false;
    host_.setDPtzButtonOn(false);
    host_.hidePtzControls();
    host_.ptzViewClearCamera();
}

void QVTilePtzControl::leaveAllModes() {
    if (dzState_ != kPtzNone || step_.pending()) stopDZIO();
    if (inPtz_) removeInPtzState();
    if (inDPtz_) removeInDPtzState();
}

void QVTilePtzControl::onPtzLeft() {
    QVLib::logDebug(QVLib::LogTag::Tiles, __FILE__, __LINE__, "c:onPtzLeft", "");
    onPtzCommand(kPtzLeft);
}

void QVTilePtzControl::onPtzCommand(int code) {
    if (code == dzState_) {
        // The same command again ends the move.
        stopDZIO();
        return;
    }
    if (!inDPtz_ && !inPtz_) {
        QVLib::logWarning(QVLib::LogTag::Tiles, __FILE__, __LINE__, kMustBeInPtz, code);
        return;
    }
    host_.setCommandButtons(code);
    dzState_ = code;
    if (inDPtz_) {
        dzStartTime_ = now();
        postPeriodicDisplayCurrSample();
        return;
    }
    QVLib::Container* camera = host_.camera();
    host_.startPTZ(code, camera);
    const int caps = cameraInt(static_cast<int>(QVLib::ParamName::PtzCapabilities));
    if (isSingleStepCommand(caps, code)) {
        host_.setCommandButtons(kPtzNone);
        dzState_ = kPtzNone;
    }
}

void QVTilePtzControl::onPtzStart(int code) {
    if (inDPtz_) {
        dzStartTime_ = now();
        dzState_ = code;
        postPeriodicDisplayCurrSample();
        return;
    }
    if (!inPtz_) {
        QVLib::logWarning(QVLib::LogTag::Tiles, __FILE__, __LINE__, kMustBeInPtz, code);
        return;
    }
    host_.startPTZ(code, host_.camera());
}

void QVTilePtzControl::onPtzStop(int code) {
    if (inDPtz_) {
        dzState_ = kPtzNone;
        return;
    }
    host_.stopPTZ(host_.camera(), ptzStopFlags(code));
}

void QVTilePtzControl::onPtzSelectPreset(int index) {
    QVLib::Container* camera = host_.camera();
    if (!camera || index < 0 || index >= camera->getChildCount()) {
        QVLib::logWarning(QVLib::LogTag::Tiles, __FILE__, __LINE__,
                          "preset index outside the camera's presets", index);
        return;
    }
    host_.selectPtzPreset(camera->getChildren()[static_cast<size_t>(index)], camera);
}

void QVTilePtzControl::onPtzPreset(int selectedIndex) {
    const int index = selectedIndex - 1;
    QVLib::Container* camera = host_.camera();
    if (camera && index >= 0 && index < camera->getChildCount())
        host_.selectPtzPreset(camera->getChildren()[static_cast<size_t>(index)], camera);
}

bool QVTilePtzControl::wheelZoom(int steps) {
    if (!inDPtz_ || steps == 0) return false;
    const int code = steps > 0 ? kPtzZoomIn : kPtzZoomOut;
    const double seconds = kWheelStepSeconds * std::abs(steps);
    if (cameraInt(static_cast<int>(QVLib::ParamName::FishEye)) != 0) {
        host_.setOneRect(kFullRect);
        host_.setFishEyeParams(fishEyeStep(host_.fishEyeParams(), code, seconds).params);
    } else {
        host_.setOneRect(digitalZoomStep(host_.oneRect(), code, seconds).rect);
    }
    host_.redisplayAndRestart();
    return true;
}

void QVTilePtzControl::stopDZIO() {
    step_.cancel();
    host_.setCommandButtons(kPtzNone);
    if (inPtz_) {
        QVLib::Container* camera = host_.camera();
        host_.stopPTZ(camera, 0);
        host_.stopPTZ(camera, 1);
    }
    dzState_ = kPtzNone;
}

void QVTilePtzControl::postPeriodicDisplayCurrSample() {
    step_.start(kStepInterval, [this] { periodicDisplayCurrentSample(); });
}

void QVTilePtzControl::periodicDisplayCurrentSample() {
    if (!inDPtz_) return;
    if (cameraInt(static_cast<int>(QVLib::ParamName::FishEye)) != 0) {
        periodicUpdateFishEye();
        return;
    }
    if (dzState_ != kPtzNone) {
        const ZoomStep step = digitalZoomStep(host_.oneRect(), dzState_, takeElapsed());
        if (step.stop) stopDZIO();
        host_.setOneRect(step.rect);
        if (dzState_ != kPtzNone) postPeriodicDisplayCurrSample();
    }
    host_.redisplayAndRestart();
}

void QVTilePtzControl::periodicUpdateFishEye() {
    // The dewarped view is never magnified again on top.
    host_.setOneRect(kFullRect);
    if (dzState_ != kPtzNone) {
        const FishEyeStep step = fishEyeStep(host_.fishEyeParams(), dzState_, takeElapsed());
        if (step.stop) stopDZIO();
        host_.setFishEyeParams(step.params);
        if (dzState_ != kPtzNone) postPeriodicDisplayCurrSample();
    }
    host_.redisplayAndRestart();
}

}  // namespace Ui::TileMedia
