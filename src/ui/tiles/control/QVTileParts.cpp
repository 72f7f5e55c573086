#include "ui/tiles/control/QVTileParts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTime>
#include <QImage>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/LogLevel.h"
#include "media/Graphs/QVAudioRenderOutputStream.h"
#include "QVLib/Util/Time.h"
#include "ui/imageview/QVVideoView.h"
#include "ui/tiles/QVSampleBuffer.h"
#include "ui/tiles/control/TileSnapshot.h"
#include "ui/tiles/media/QVTileAudio.h"
#include "ui/tiles/media/QVTilePlayback.h"
#include "ui/tiles/media/QVTilePtzControl.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/log/Logger.h"
#include "viewer/session/Snapshots.h"

namespace Ui {

namespace {

TileMedia::OneRect toOneRect(const Viewer::GridRect& r) {
    return {r.x, r.y, r.width, r.height};
}

QString cameraName(const QVLib::Container* camera) {
    return camera ? QString::fromStdString(camera->getParam(QVLib::ParamName::Name, true)) : QString();
}

// Seconds between 1970-01-01 and 2001-01-01, the base of sample times.
constexpr double kReferenceEpochUnixSeconds = 978307200.0;
}  // namespace

// The four components' view of the tile.
class QVTileParts::Hosts final : public TileMedia::ITilePtzHost,
                                 public TileMedia::ITileAudioHost,
                                 public TileMedia::ITilePlaybackHost {
  public:
    explicit Hosts(QVTileParts& parts) : parts_(parts), tile_(parts.tile_) {}

    QVLib::Container* camera() const override { return tile_.camera(); }

    // ITilePtzHost.
    TileMedia::OneRect oneRect() const override { return toOneRect(tile_.oneRect()); }
    void setOneRect(const TileMedia::OneRect& r) override { tile_.setOneRect({r.x, r.y, r.width, r.height}); }
    TileMedia::TileFishEyeParams fishEyeParams() const override {
        const auto p = tile_.view()->fishEyeParams();
        return {p.scale, p.angleInDegrees, p.centerOffset};
    }
    void setFishEyeParams(const TileMedia::TileFishEyeParams& p) override {
        tile_.view()->setFishEyeParams(p.scale, p.angleInDegrees, p.centerOffset);
    }
    void redisplayAndRestart() override {
        if (const QVLib::AutoVideoSample sample = tile_.currentSample()) tile_.displaySample(sample);
        tile_.start();
    }
    bool isInTimeline() const override { return isTimelineVisible(); }
    void removeInTimelineState() override { parts_.playback_->removeInTimelineState(); }
    void setPtzButtonOn(bool on) override { tile_.buttonPtz()->setChecked(on); }
    void setDPtzButtonOn(bool on) override { tile_.buttonDPtz()->setChecked(on); }
    // The direction and zoom buttons live on the PTZ overlay view.
    void setCommandButtons(int /*activeCode*/) override {}
    void hidePtzControls() override { hidePresetsPopup(); }
    void hidePresetsPopup() override { tile_.popupPresets()->hide(); }
    void showAlert(const QString& message) override {
        tile_.context().log->alertError(__FILE__, __LINE__, camera(), cameraName(camera()), message,
                                        QString(), QString());
    }
    // The overlay carries the direction, zoom and preset controls; the
    // tile's own presets pop-up stays hidden.
    void ptzViewSetCaps(int caps, const std::vector<QVLib::Container*>& presets) override {
        tile_.popupPresets()->hide();
        QVPtzImageView* overlay = tile_.ptzView();
        overlay->setCaps(caps, presets);
        overlay->raise();
    }
    void ptzViewClearCamera() override {
        tile_.popupPresets()->hide();
        tile_.ptzView()->clearCamera();
    }
    void makeFullScreen() override {
        if (owner()) owner()->imageControlMakeFullScreen(&tile_, true);
    }
    void startPTZ(int code, QVLib::Container* cam) override {
        if (owner()) owner()->imageControlStartPTZ(&tile_, code, cam);
    }
    void stopPTZ(QVLib::Container* cam, int flags) override {
        if (owner()) owner()->imageControlStopPTZ(&tile_, cam, flags);
    }
    void selectPtzPreset(QVLib::Container* preset, QVLib::Container* cam) override {
        if (owner()) owner()->imageControlSelectPtzPreset(&tile_, preset, cam);
    }

    // ITileAudioHost.
    bool hasAudioGraph() const override { return tile_.session().hasAudio(); }
    void closeAudioGraph() override { tile_.session().closeAudio(); }
    void showMuteButton(bool on, const QString& toolTip) override {
        tile_.muteButton()->show();
        tile_.muteButton()->setChecked(on);
        tile_.muteButton()->setToolTip(toolTip);
    }
    void setMuteButtonToolTip(const QString& toolTip) override { tile_.muteButton()->setToolTip(toolTip); }
    bool isLive() const override { return tile_.isLive(); }
    const QVLib::Container* streamContainer() const override { return tile_.cameraId(); }
    void sendLiveStreamUpdate(const QVLib::Container* stream, const std::string& body) override {
        const auto& send = tile_.services().sendLiveStreamUpdate;
        if (send && tile_.client()) send(tile_.client(), stream, body);
    }

    // ITilePlaybackHost.
    bool isStreamingClient() const override { return streaming() != nullptr; }
    void stopStream() override { tile_.stop(); }
    int runningState() const override { return tile_.runningState(); }
    void setRunningState(int state) override { tile_.setRunningState(state); }
    void clearCurrentSample() override { tile_.clearCurrentSample(); }
    void clearView() override { tile_.view()->clear(); }
    void setLive(bool live) override { tile_.setLive(live); }
    void renewNvrDelegate() override { tile_.renewNvrDelegate(); }
    void startPlaybackVideo(int cameraId, double startTime, double durationInSeconds, double speed) override {
        Viewer::IQVStreamingClient* client = streaming();
        if (client == nullptr || !tile_.nvrDelegate()) return;
        const auto span = Bridge::RecordedSpan::ofReferenceSeconds(startTime, durationInSeconds);
        if (tile_.session().source().startClientPlayback(*client, cameraId, span, speed) != 0)
            QVLib::logError(QVLib::LogTag::Tiles, __FILE__, __LINE__, "playback refused", cameraId);
    }
    void setPlaybackSpeed(float speed, int cameraId) override {
        Viewer::IQVStreamingClient* client = streaming();
        if (client != nullptr) tile_.session().source().setPlaybackSpeed(*client, speed, cameraId);
    }
    // The time picker belongs to the window that shows the tile; a bare tile has none.
    void openTimePicker(std::function<void(double, int)> done) override {
        const auto& open = tile_.services().openTimePicker;
        if (!open || !tile_.view()) {
            Viewer::Logger::logError(__FILE__, __LINE__, "no time picker for this tile",
                                     cameraName(camera()));
            return;
        }
        open(tile_.view()->window(), std::move(done));
    }
    bool isTimelineVisible() const override { return tile_.timeLineView()->isVisibleTo(tile_.view()); }
    void setTimelineVisible(bool visible) override {
        tile_.timeLineView()->setVisible(visible);
        if (!visible) tile_.replayEnded();
    }
    void setShowTimelineButtonOn(bool on) override { tile_.buttonShowTimeline()->setChecked(on); }
    void redrawTimeline() override { tile_.timeLineView()->update(); }
    void setRecordButtonEnabled(bool enabled) override { tile_.buttonRecord()->setEnabled(enabled); }
    void leavePtzModes() override { parts_.ptz_->leaveAllModes(); }
    QVSampleBuffer& sampleBuffer() override { return *tile_.sampleBuffer(); }
    void previewSample(const QVLib::AutoVideoSample& sample) override { tile_.showReplayedSample(sample); }

    IQVImageControlCallback* owner() const { return tile_.owner(); }

  private:
    Viewer::IQVStreamingClient* streaming() const {
        return dynamic_cast<Viewer::IQVStreamingClient*>(tile_.client().get());
    }

    QVTileParts& parts_;
    QVImageStreamControl& tile_;
};

QVTileParts::QVTileParts(QVImageStreamControl& tile)
    : tile_(tile),
      hosts_(std::make_unique<Hosts>(*this)),
      ptz_(std::make_unique<TileMedia::QVTilePtzControl>(*hosts_, *tile.services().timers)),
      audio_(std::make_unique<TileMedia::QVTileAudio>(*hosts_)),
      playback_(std::make_unique<TileMedia::QVTilePlayback>(*hosts_)) {
    connectButtons();
    tile_.session().addObserver(this);
}

QVTileParts::~QVTileParts() {
    alive_.reset();
    tile_.session().removeObserver(this);
}

void QVTileParts::connectButtons() {
    connect(tile_.buttonPtz(), &QAbstractButton::clicked, this, [this](bool on) { ptz_->onPtz(on); });
    connect(tile_.buttonDPtz(), &QAbstractButton::clicked, this, [this](bool on) { ptz_->onDPtz(on); });
    connect(tile_.buttonRecord(), &QAbstractButton::clicked, this, [this] {
        // The clip stays the camera's even when the tile has another by the
        // time it is written.
        tile_.session().record(this, cameraName(tile_.camera()).toStdString(),
                               QVLib::AutoContainer(tile_.camera()));
        // A press while the space is checked changes nothing.
        showRecordingState(tile_.session().recordingState());
    });
    connect(tile_.buttonSaveImage(), &QAbstractButton::clicked, this, [this] { onSaveImage(); });
    connect(tile_.muteButton(), &QAbstractButton::clicked, this, [this](bool on) {
        // A muted camera is not expected to sound: the button shows it muted.
        if (on) tile_.setAudioUnavailable(QString());
        audio_->onMute(on);
    });
    connect(tile_.buttonShowTimeline(), &QAbstractButton::clicked, this,
            [this] { playback_->onShowTimeline(); });
    connect(tile_.buttonTime(), &QAbstractButton::clicked, this, [this] { playback_->onTime(); });
    connect(tile_.popupPresets(), &QComboBox::activated, this,
            [this](int index) { ptz_->onPtzPreset(index); });
}

void QVTileParts::removeInPtzState(QVImageStreamControl&) {
    ptz_->removeInPtzState();
}
void QVTileParts::removeInDPtzState(QVImageStreamControl&) {
    ptz_->removeInDPtzState();
}
// Only a tile in the timeline leaves it: binding or clearing a tile must not
// set an idle tile running.
void QVTileParts::removeInTimelineState(QVImageStreamControl&) {
    if (playback_->isInTimeline()) playback_->removeInTimelineState();
}
void QVTileParts::stopDZIO(QVImageStreamControl&) {
    ptz_->stopDZIO();
}
void QVTileParts::hidePtzControls(QVImageStreamControl&) {
    hosts_->hidePtzControls();
}
// The controls are on the PTZ overlay, which stays shown while its mode lasts.
void QVTileParts::showPtzControls(QVImageStreamControl&) {}
void QVTileParts::clearCamera(QVImageStreamControl&) {
    ptz_->leaveAllModes();
    hosts_->ptzViewClearCamera();
}
void QVTileParts::ptzStart(QVImageStreamControl&, int command) {
    ptz_->onPtzStart(command);
}
void QVTileParts::ptzStop(QVImageStreamControl&, int command) {
    ptz_->onPtzStop(command);
}
void QVTileParts::ptzSelectPreset(QVImageStreamControl&, int index) {
    ptz_->onPtzSelectPreset(index);
}
bool QVTileParts::wheelZoom(QVImageStreamControl&, int steps) {
    return ptz_->wheelZoom(steps);
}

void QVTileParts::startAudio(QVImageStreamControl&) {
    audio_->startAudio();
}
void QVTileParts::stopAudio(QVImageStreamControl&) {
    // A stopped stream tries a refused codec again when it runs once more
    // (an output device may have come).
    tile_.session().forgetRefusedAudio();
    audio_->stopAudio();
    tile_.setAudioUnavailable(QString());
}
void QVTileParts::showMuteButton(QVImageStreamControl&) {
    audio_->showMuteButton();
}
void QVTileParts::sendAudioUpdateRequest(QVImageStreamControl&) {
    audio_->sendAudioUpdateRequest();
}
bool QVTileParts::hasAudioGraph(QVImageStreamControl&) {
    return tile_.session().hasAudio();
}
void QVTileParts::mute(QVImageStreamControl&) {
    audio_->mute();
}

int32_t QVTileParts::cameraAudioCodec() const {
    const QVLib::Container* camera = tile_.camera();
    if (camera == nullptr || !camera->hasParam(QVLib::ParamName::AudioCodec, true))
        return QVLib::QVAudioRenderGraph::kCodecG711;
    return camera->getParamInt(QVLib::ParamName::AudioCodec, true);
}

bool QVTileParts::createAudioGraph(QVImageStreamControl&) {
    Viewer::TileSession& session = tile_.session();
    session.closeAudio();
    const int32_t codec = cameraAudioCodec();
    if (session.isAudioRefused(codec)) {
        tile_.setAudioUnavailable(audioFailure_);
        return false;
    }
    if (!session.openAudio(codec)) {
        Viewer::Logger::logError(__FILE__, __LINE__, "audio not played",
                                 QStringLiteral("%1, codec %2").arg(cameraName(tile_.camera())).arg(codec));
        audioFailure_ =
            session.audioFailure() == Viewer::TileSession::AudioFailure::kNoOutput
                ? QVImageStreamControl::tr("No sound: no audio output device could be opened.")
                : QVImageStreamControl::tr("No sound: the camera's audio format cannot be played.");
        tile_.setAudioUnavailable(audioFailure_);
        return false;
    }
    tile_.setAudioUnavailable(QString());
    return true;
}

void QVTileParts::playAudio(QVImageStreamControl& tile, QVLib::VideoSample* sample) {
    if (sample == nullptr) return;
    Viewer::TileSession& session = tile_.session();
    // The camera's codec changed under a running output: decode with the new one.
    if (session.hasAudio() && cameraAudioCodec() != session.audioCodec()) createAudioGraph(tile);
    session.playAudio(QVLib::AutoVideoSample(sample));
}

void QVTileParts::stopMovie(QVImageStreamControl&) {
    tile_.session().stopClip();
    showRecordingState(tile_.session().recordingState());
}

void QVTileParts::onSaveImage() {
    QVLib::Container* camera = tile_.camera();
    const QVLib::AutoVideoSample sample = tile_.currentSample();
    if (camera == nullptr || !sample) {
        tile_.buttonSaveImage()->setEnabled(false);
        return;
    }
    // The newest picture as the session holds it; the view's picture stands
    // in for a run that cannot be decoded.
    std::vector<QVLib::AutoVideoSample> run = tile_.session().pictureRun();
    const QVVideoView* video = tile_.view()->videoView();
    QImage shown = video != nullptr ? video->shownPicture() : QImage();
    if (run.empty() && shown.isNull()) {
        tile_.showMessage(QVImageStreamControl::tr("There is no picture to save yet."),
                          QVImageStreamControl::MessageKind::kNotice);
        return;
    }
    std::function<QByteArray()> encode = snapshotEncoder(std::move(run), std::move(shown));
    const double time = sample->getTime() > 0 ? sample->getTime() : tile_.nowReferenceSeconds();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>((time + kReferenceEpochUnixSeconds) * 1000.0), Qt::LocalTime);
    const QString folder = tile_.context().folders.pictures;
    Viewer::saveSnapshot(*tile_.context().background, alive_, std::move(encode), folder,
                         Viewer::snapshotFileName(cameraName(camera), local),
                         [this, bound = QVLib::AutoContainer(camera)](const Viewer::SnapshotResult& result) {
                             snapshotSaved(bound.get(), result);
                         });
}

void QVTileParts::snapshotSaved(QVLib::Container* camera, const Viewer::SnapshotResult& result) {
    if (!result.error.isEmpty()) {
        tile_.showMessage(result.error);
        return;
    }
    tile_.showMessage(QVImageStreamControl::tr("Picture saved as %1").arg(result.path),
                      QVImageStreamControl::MessageKind::kNotice);
    ++savedPictures_;
    // The owner files the picture under its camera, unless the tile shows
    // another camera by now.
    if (camera != tile_.camera() || hosts_->owner() == nullptr) return;
    const QVLib::AutoVideoSample jpeg = QVLib::VideoSample::createJpegFromBuffer(
        reinterpret_cast<const uint8_t*>(result.jpeg.constData()), static_cast<uint64_t>(result.jpeg.size()));
    if (jpeg) hosts_->owner()->imageControlSavedImage(&tile_, jpeg.get(), result.path.toStdString());
}

void QVTileParts::showRecordingState(Viewer::ClipRecorder::State state) {
    const bool on = state != Viewer::ClipRecorder::State::kIdle;
    tile_.buttonRecord()->setChecked(on);
    tile_.buttonRecord()->setToolTip(on ? QVImageStreamControl::tr("Stop Recording Movie")
                                        : QVImageStreamControl::tr("Record Movie"));
    tile_.view()->setIsRecording(state == Viewer::ClipRecorder::State::kRecording);
}

void QVTileParts::sessionRecordingChanged(Viewer::TileSession&, Viewer::ClipRecorder::State state) {
    showRecordingState(state);
}

void QVTileParts::sessionClipSaved(Viewer::TileSession&, const Viewer::SavedClip& clip) {
    if (hosts_->owner()) hosts_->owner()->imageControlSaveMovie(&tile_, clip);
}

void QVTileParts::sessionClipFailed(Viewer::TileSession&, const QString& message) {
    tile_.showMessage(message);
}
void QVTileParts::seek(QVImageStreamControl&, float pos) {
    playback_->seekImpl(pos);
}

}  // namespace Ui
