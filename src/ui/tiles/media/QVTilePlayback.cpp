#include "ui/tiles/media/QVTilePlayback.h"

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "ui/tiles/QVSampleBuffer.h"

namespace Ui::TileMedia {

int QVTilePlayback::cameraId() const {
    const QVLib::Container* camera = host_.camera();
    return camera ? camera->getParamInt(QVLib::ParamName::Id, false) : 0;
}

void QVTilePlayback::playback(double startTime, double durationInSeconds, double speed) {
    startTimeRef_ = startTime;
    if (!host_.isStreamingClient()) return;
    host_.stopStream();
    host_.setRunningState(kRunningStopped);
    host_.clearCurrentSample();
    if (!host_.camera()) return;
    host_.clearView();
    host_.setLive(false);
    host_.renewNvrDelegate();
    host_.startPlaybackVideo(cameraId(), startTime, durationInSeconds, speed);
}

void QVTilePlayback::setPlaybackSpeed(float speed) {
    if (!host_.isStreamingClient()) return;
    if (host_.isLive()) {
        QVLib::logWarning(QVLib::LogTag::Tiles, __FILE__, __LINE__, "expected playback mode", cameraId());
        return;
    }
    host_.setPlaybackSpeed(speed, cameraId());
}

void QVTilePlayback::onTime() {
    const QVLib::Container* camera = host_.camera();
    if (!camera || camera->getParamInt(QVLib::ParamName::IsRecording, true) == 0) return;
    host_.openTimePicker([this](double date, int durationInMinutes) {
        playback(date, static_cast<double>(durationInMinutes) * 60.0, 1.0);
    });
}

void QVTilePlayback::removeInTimelineState() {
    host_.setTimelineVisible(false);
    host_.setShowTimelineButtonOn(false);
    host_.setRunningState(kRunningStopped);
}

void QVTilePlayback::onShowTimeline() {
    if (host_.isTimelineVisible()) {
        removeInTimelineState();
        host_.setRecordButtonEnabled(true);
        return;
    }
    host_.setTimelineVisible(true);
    host_.setRunningState(kRunningPaused);
    host_.leavePtzModes();
    host_.redrawTimeline();
    host_.setRecordButtonEnabled(false);
}

void QVTilePlayback::seekImpl(float position) {
    QVSampleBuffer& buffer = host_.sampleBuffer();
    if (buffer.count() == 0) return;
    host_.setRunningState(kRunningPaused);
    buffer.seek(static_cast<double>(position) * buffer.span());
    QVLib::AutoVideoSample sample = buffer.sampleAtCursor();
    if (!sample) sample = buffer.newest();
    host_.previewSample(sample);
}

}  // namespace Ui::TileMedia
