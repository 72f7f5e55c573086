#include "ui/tiles/media/QVTileAudio.h"

#include "QVLib/Container/Container.h"

namespace Ui::TileMedia {

namespace {

QString toolTipFor(bool muted) {
    return QString::fromUtf8(muted ? QVTileAudio::kUnmuteToolTip : QVTileAudio::kMuteToolTip);
}

}  // namespace

bool QVTileAudio::isMuted() const {
    const QVLib::Container* camera = host_.camera();
    return camera && camera->getParamInt(kMuteParam, true) != 0;
}

void QVTileAudio::onMute(bool on) {
    QVLib::Container* camera = host_.camera();
    if (camera) camera->setParamInt(kMuteParam, on ? 1 : 0);
    const bool muted = isMuted();
    host_.setMuteButtonToolTip(toolTipFor(muted));
    if (muted) {
        stopAudio();
    } else {
        startAudio();
    }
}

void QVTileAudio::mute() {
    if (!host_.camera() || isMuted()) return;
    host_.showMuteButton(true, toolTipFor(true));
    onMute(true);
}

void QVTileAudio::showMuteButton() {
    const bool muted = isMuted();
    host_.showMuteButton(muted, toolTipFor(muted));
}

void QVTileAudio::startAudio() {
    // The graph itself comes with the first audio sample.
    if (!host_.hasAudioGraph()) sendAudioUpdateRequest();
}

void QVTileAudio::stopAudio() {
    if (!host_.hasAudioGraph()) return;
    host_.closeAudioGraph();
    sendAudioUpdateRequest();
}

std::string QVTileAudio::audioUpdateBody() const {
    const QVLib::Container* camera = host_.camera();
    const std::string flag = camera ? camera->getParam(kMuteParam, true) : std::string();
    // Only a number may stand in the JSON text.
    if (flag == "0" || flag == "1") return "{\"mute\":" + flag + "}";
    return isMuted() ? "{\"mute\":1}" : "{\"mute\":0}";
}

void QVTileAudio::sendAudioUpdateRequest() {
    const QVLib::Container* stream = host_.streamContainer();
    if (!host_.isLive() || !stream) return;
    host_.sendLiveStreamUpdate(stream, audioUpdateBody());
}

}  // namespace Ui::TileMedia
