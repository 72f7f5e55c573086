#include "ui/tiles/control/QVImageStreamControl.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QtDebug>

#include <algorithm>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/Time.h"
#include "bridge/streams/InputStream.h"
#include "platform/core/Notifications.h"
#include "ui/preferences/QVPreferencesSheet.h"
#include "viewer/context/ViewerContext.h"
#include "ui/tiles/QVSampleBuffer.h"
#include "ui/tiles/control/QVTileParts.h"
#include "ui/tiles/control/TileLabels.h"
#include "ui/tiles/control/TilePlaybackMark.h"
#include "ui/tiles/control/TileReplayPictures.h"
#include "ui/tiles/control/TileToolsOverlay.h"
#include "ui/tiles/media/QVTilePlayback.h"
#include "ui/tiles/view/QVImageStreamViewCallbacks.h"
#include "ui/tiles/view/QVTileToolbar.h"
#include "viewer/log/Logger.h"

namespace Ui {

namespace {

using QVLib::ParamName;

// The camera's mute flag (1 muted, 0 audio on); the parameter has no name.
constexpr ParamName kMuteParam = static_cast<ParamName>(71);

QString paramText(const QVLib::Container* container, ParamName id) {
    return QString::fromStdString(container->getParam(id, true));
}

}  // namespace

// The tile as an observer of its session's source.
class QVImageStreamControl::SessionLink final : public Viewer::ITileSessionObserver {
  public:
    explicit SessionLink(QVImageStreamControl& tile) : tile_(tile) {}
    void sessionSample(Viewer::TileSession&, QVLib::VideoSample* sample) override {
        tile_.processSample(sample);
    }
    void sessionRecordedEnded(Viewer::TileSession&, int error) override {
        tile_.nvrReachedEOSWithError(error);
    }

  private:
    QVImageStreamControl& tile_;
};

QVImageStreamControl::QVImageStreamControl(IQVImageControlCallback* owner, Viewer::ViewerContext& context,
                                           TileServices services, QWidget* parent)
    : owner_(owner),
      context_(context),
      services_(std::move(services)),
      timers_(*services_.timers),
      startCall_(timers_),
      spinnerCall_(timers_),
      offlineCall_(timers_),
      postSetOutletsCall_(timers_) {
    if (!services_.clock)
        services_.clock = std::shared_ptr<const QVLib::IClock>(services_.timers, &timers_.clock());
    if (!services_.session.clock) services_.session.clock = services_.clock;
    // The session's clips go to the context's movies folder, written on the
    // context's workers, and its audio plays on the context's output unless
    // the tile was given others.
    if (services_.session.clips.moviesFolder.empty())
        services_.session.clips.moviesFolder = context_.folders.movies.toStdString();
    if (!services_.session.audioSinks) services_.session.audioSinks = context_.audioSinks;
    if (!services_.session.clips.background) services_.session.clips.background = context_.background;
    session_ = std::make_shared<Viewer::TileSession>(services_.session);
    sessionLink_ = std::make_unique<SessionLink>(*this);
    session_->addObserver(sessionLink_.get());
    QVSampleBuffer& buffer = session_->replayBuffer();
    // The replay strip shows the last minutes of the tile's stream, so the
    // buffer keeps them (within the tile's limits) from the first picture.
    buffer.setEnabled(true);
    buffer.setMaxBytes(QVSampleBuffer::kTileMaxBytes);
    buffer.setMaxDuration(QVSampleBuffer::kTileMaxSeconds);
    viewCallbacks_ = std::make_unique<QVImageStreamViewCallbacks>(QVImageStreamViewCallbacks::Calls{
        [this](int clickCount, QPointF position) { viewMouseDown(clickCount, position); },
        [this] { return isFullScreen(); },
        [this](const QString& cam) { viewDroppedCamera(cam); },
    });
    setView(new QVImageStreamView(viewCallbacks_.get(), timers_, services_.clock, context_, parent));
    replayPictures_ = std::make_unique<TileReplayPictures>(context_.background, [this] {
        if (view_) timeLineView()->update();
    });
    timeLineView()->setPictureSource(
        [this](const QVLib::AutoVideoSample& sample) { return replayPictures_->picture(sample); });
    ownParts_ = std::make_unique<QVTileParts>(*this);
    ptz_ = ownParts_.get();
    media_ = ownParts_.get();
}

QVImageStreamControl::~QVImageStreamControl() {
    ptz_ = nullptr;
    media_ = nullptr;
    ownParts_.reset();
    session_->removeObserver(sessionLink_.get());
    QObject::disconnect(showCameraNameChangeObserver_);
    QObject::disconnect(showCameraTimeStampChangeObserver_);
    if (view_) {
        view_->removeEventFilter(this);
        ptzView()->removeEventFilter(this);
        view_->setDelegate(nullptr);
        ptzView()->setDelegate(nullptr);
        delete view_.data();
    }
}

void QVImageStreamControl::setView(QVImageStreamView* view) {
    view_ = view;
    view_->setObjectName("imageStreamView");

    // The tile's controls over the picture, bottom to top.
    labels_ = std::make_unique<TileLabels>(view_.data());
    message_ = std::make_unique<TileMessageArea>(view_.data(), timers_);
    tools_ = std::make_unique<TileToolsOverlay>(view_.data());
    playbackMark_ = std::make_unique<TilePlaybackMark>(view_.data(), tools_->buttons().live);
    // The mark and the spinner lie between the message and the tools, as
    // they always have.
    playbackMark_->label()->stackUnder(tools_->presets());
    labels_->spinner()->stackUnder(tools_->presets());

    connect(buttonFullScreen(), &QAbstractButton::clicked, this, [this] { onFullScreen(); });
    connect(buttonGotoEnd(), &QAbstractButton::clicked, this, [this] { onGotoEnd(); });

    // Set-up of the view and its outlets.
    menu_ = std::make_unique<QVImageViewPopupMenu>(this, /*allowSearch=*/false);
    // The tile's context menu offers "Clear".
    view_->setPopupMenu(menu_->menu());
    view_->registerDragAndDropTargets();
    postSetOutletsCall_.start(kPostSetOutletsDelay, [this] { postSetOutlets(); });
    applyNameAndTimeVisibility();
    // The PTZ direction, zoom and preset buttons of a tile are driven through
    // the PTZ overlay view; the tile makes no buttons of its own for them.
    ptzView()->setDelegate(this);
    auto& centre = context_.notifications;
    showCameraNameChangeObserver_ =
        centre.observe(QString::fromLatin1(QVPreferencesSheet::kShowCameraNameNotification), this,
                       [this] { applyNameAndTimeVisibility(); });
    showCameraTimeStampChangeObserver_ =
        centre.observe(QString::fromLatin1(QVPreferencesSheet::kShowTimeStampNotification), this,
                       [this] { applyNameAndTimeVisibility(); });
    view_->installEventFilter(this);
    // The PTZ overlay lies over the picture in its modes: its wheel turns zoom too.
    ptzView()->installEventFilter(this);
}

void QVImageStreamControl::applyNameAndTimeVisibility() {
    labels_->applySwitches(context_.display.cameraName, context_.display.timestamp);
}

void QVImageStreamControl::postSetOutlets() {
    timeLineView()->setSamples(sampleBuffer());
    timeLineView()->setDelegate(this);
    if (camera_ && camera_->getParamInt(ParamName::NeedAudio, true) != 0) {
        muteButton()->show();
        if (media_ != nullptr) media_->showMuteButton(*this);
    }
    // The record button stays: a clip recorded from a tile goes to the movies folder.
}

bool QVImageStreamControl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel && (watched == ptzView() || watched == view_.data())) {
        const int steps =
            static_cast<QWheelEvent*>(event)->angleDelta().y() / QWheelEvent::DefaultDeltasPerStep;
        if (steps != 0 && ptz_ != nullptr && ptz_->wheelZoom(*this, steps)) return true;
    }
    if (watched == view_.data()) {
        switch (event->type()) {
            case QEvent::Enter:
                if (tracking_) mouseEntered();
                break;
            case QEvent::Leave:
                if (tracking_) mouseExited(view_->rect().contains(view_->mapFromGlobal(QCursor::pos())));
                break;
            case QEvent::Resize: {
                const int w = view_->width();
                const int h = view_->height();
                labels_->place(w, h);
                playbackMark_->place();
                message_->place();
                tools_->place(w, h);
                break;
            }
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Binding.

void QVImageStreamControl::setClient(const std::shared_ptr<Viewer::QVIClient>& client,
                                     QVLib::Container* camera) {
    if (camera == nullptr) {
        qCritical("this method needs valid camera");
        return;
    }
    client_ = client;
    if (camera == camera_.get()) {
        updateTimeButton();
        return;
    }
    if (camera_) clearCamera();
    currentSample_.release();
    clearReplay();
    // A newly bound camera starts muted.
    if (!camera->hasParam(kMuteParam, true)) camera->setParamInt(kMuteParam, 1);

    camera_ = QVLib::AutoContainer(camera);
    // The tile's own stream: inherits every parameter of the camera but its Id.
    cameraId_ = QVLib::Container::create(camera);
    cameraId_->clearParams();
    cameraId_->setParam(ParamName::Id, QVLib::randomString(kStreamIdLength, kStreamIdAlphabet));

    if (camera_->getParamInt(ParamName::NeedAudio, true) != 0) {
        muteButton()->show();
        if (media_ != nullptr) media_->showMuteButton(*this);
    }
    buttonSaveImage()->setEnabled(false);
    buttonRecord()->setEnabled(false);
    stop();
    tools_->hideBar();

    view_->setCameraName(paramText(camera, ParamName::Name));
    view_->setSerializedCam(paramText(camera, ParamName::CurrentUUID));
    view_->setIsEmpty(false);
    view_->setIsRecording(false);
    labels_->setCameraName(view_->cameraName());
    showSampleTimestamp(nullptr);

    tools_->setPresets(camera_.get());
    buttonShowTimeline()->setEnabled(false);
    timeLineView()->hide();
    setTracking();

    leaveToolStates();
    updatePtzButton();
    updateTimeButton();
}

void QVImageStreamControl::updateTimeButton() {
    const bool records = camera_ && camera_->getParamInt(ParamName::IsRecording, true) != 0 &&
                         dynamic_cast<Viewer::IQVStreamingClient*>(client_.get()) != nullptr;
    if (buttonTime()->isHidden() != records) return;
    buttonTime()->setVisible(records);
    tools().fit(view_->width());
}

void QVImageStreamControl::updatePtzButton() {
    const bool hasPtz = camera_ && camera_->getParamInt(ParamName::PtzCapabilities, true) != 0;
    tools_->setPtzAvailable(hasPtz, static_cast<bool>(camera_));
}

void QVImageStreamControl::leaveToolStates() {
    if (ptz_ == nullptr) return;
    ptz_->removeInPtzState(*this);
    ptz_->removeInDPtzState(*this);
    ptz_->removeInTimelineState(*this);
    ptz_->stopDZIO(*this);
}

void QVImageStreamControl::clearCamera() {
    if (!camera_) return;
    labels_->setOffline(false);
    // An empty tile plays nothing.
    playbackMark_->showState(false, runningState_ == kPaused, 0);
    muteButton()->hide();
    buttonSaveImage()->setEnabled(false);
    buttonRecord()->setEnabled(false);
    stop();
    camera_.reset();
    updateTimeButton();
    clearReplay();
    session_->source().dropDirect();
    tools_->hideBar();
    view_->setCameraName(QString());
    view_->setIsEmpty(true);
    view_->setIsRecording(false);
    view_->setSerializedCam(QString());
    view_->clear();
    labels_->setCameraName(QString());
    showSampleTimestamp(nullptr);
    tools_->setPresets(nullptr);
    buttonShowTimeline()->setEnabled(false);
    timeLineView()->hide();
    clearTracking();
    leaveToolStates();
    if (ptz_ != nullptr) ptz_->clearCamera(*this);
}

void QVImageStreamControl::reset() {
    stop();
    clearCamera();
    tools_->hideBar();
    setOneRect({0, 0, 1, 1});
    view_->reset();
    removeViewFromSuperview();
}

// Start and stop.

void QVImageStreamControl::start() {
    if (runningState_ == kRunning && inputStream()) return;
    // A recording being played keeps playing: the grid starts every tile it
    // lays out, and only stop() or a new camera ends the playback.
    if (!isLive_ && nvrDelegate()) return;
    runningState_ = kRunning;
    startCall_.start(kStartDelay, [this] { delayedStart(); });
}

void QVImageStreamControl::stop() {
    startCall_.cancel();
    offlineCall_.cancel();
    if (media_ != nullptr) media_->stopAudio(*this);
    buttonRecord()->setChecked(false);
    buttonRecord()->setToolTip(tr("Record Movie"));
    // A clip being recorded is kept, as the Record button's second press keeps it.
    if (media_ != nullptr) media_->stopMovie(*this);
    auto* streaming = camera_ ? dynamic_cast<Viewer::IQVStreamingClient*>(client_.get()) : nullptr;
    session_->source().stop(streaming, camera_ ? camera_->getParamInt(ParamName::Id, false) : 0, isLive_);
    removeSpinner();
    runningState_ = kStopped;
}

void QVImageStreamControl::delayedStart() {
    stop();
    runningState_ = kRunning;
    if (!camera_) return;
    const QString name = paramText(camera_.get(), ParamName::Name);

    if (auto* streaming = dynamic_cast<Viewer::IQVStreamingClient*>(client_.get())) {
        setLive(true);
        if (session_->source().startClientLive(*streaming, camera_->getParamInt(ParamName::Id, false)))
            return;
        // The client does not serve live video: read the camera directly.
    }

    QVLib::IHttpApi* api = camera_->getApi();
    if (api == nullptr) {
        Viewer::Logger::logError(__FILE__, __LINE__, "missing api", name);
        return;
    }
    // Ask for the picture size the tile shows (the zoomed part of it).
    const QRectF scaled = view_ ? view_->scaledImageRect() : QRectF();
    camera_->setParamInt(ParamName::Width, static_cast<int>(scaled.width() * oneRect_.width));
    camera_->setParamInt(ParamName::Height, static_cast<int>(scaled.height() * oneRect_.height));
    camera_->chooseNearestResolution();
    if (api->hasQualityLevels() && camera_->getParam(ParamName::Quality, true).empty())
        camera_->setParam(ParamName::Quality, api->getQualityValue(context_.settings.getStreamQuality()));

    setLive(true);
    session_->source().startDirect(services_.openStream ? services_.openStream(cameraId_) : nullptr);
    if (camera_->getParamInt(kMuteParam, true) == 0 &&
        camera_->getParamInt(ParamName::NeedAudio, true) != 0 &&
        camera_->hasParam(ParamName::AudioCodec, true) && media_ != nullptr)
        media_->startAudio(*this);
    spinnerCall_.start(kSpinnerDelay, [this] { addSpinner(); });
    didReceiveVideo_ = true;
    offlineTimer();
}

// Samples.

double QVImageStreamControl::now() const {
    return QVLib::Time::toCFAbsoluteTime(services_.clock->now().getTicks());
}

void QVImageStreamControl::processSample(QVLib::VideoSample* sample) {
    if (isLive_ && !didReceiveVideo_ && labels_->isOfflineShown()) labels_->setOffline(false);
    didReceiveVideo_ = true;

    if (sample != nullptr && sample->getType() == QVLib::VideoSample::kAudio && camera_) {
        if (muteButton()->isHidden()) {
            muteButton()->show();
            if (media_ != nullptr) media_->showMuteButton(*this);
        }
        if (camera_->getParamInt(kMuteParam, true) != 0) {
            if (media_ != nullptr) media_->sendAudioUpdateRequest(*this);
            return;
        }
        // Without media parts no audio can play.
        if (media_ == nullptr) return;
        if (!media_->hasAudioGraph(*this)) {
            // A camera that did not say it has audio gets the capability and
            // the default codec before the graph is made for its codec.
            if (!camera_->getCapabilities().hasCapability(ParamName::NeedAudio)) {
                QVLib::Capability needAudio;
                needAudio.type = QVLib::Capability::Bool;
                needAudio.intDefault = 1;
                camera_->getCapabilities().setCapability(ParamName::NeedAudio, needAudio);
                if (!camera_->hasParam(ParamName::NeedAudio, true))
                    camera_->setParamInt(ParamName::NeedAudio, 1);
                camera_->setParamInt(ParamName::AudioCodec, 0);
            }
            // Only a tile that really plays its audio has the owner silence
            // the others.
            if (media_->createAudioGraph(*this) && owner_ != nullptr) owner_->imageControlStartedAudio(this);
        }
        media_->playAudio(*this, sample);
        return;
    }

    if (camera_ && !currentSample_ && owner_ != nullptr)
        owner_->imageControlFirstImageForCamera(this, camera_.get());
    removeSpinner();
    if (sample == nullptr) {
        if (isLive_)
            spinnerCall_.start(kSpinnerDelay, [this] { addSpinner(); });
        else
            stop();
        return;
    }
    const QVLib::AutoVideoSample picture(sample);
    if (isLive_ && camera_) camera_->setSample(picture);
    currentSample_ = picture;
    // Any picture can be saved: video pictures as the view decoded them.
    if (!buttonSaveImage()->isEnabled()) buttonSaveImage()->setEnabled(true);
    if (!buttonShowTimeline()->isEnabled()) buttonShowTimeline()->setEnabled(true);
    // A paused tile keeps the picture it shows.
    if (runningState_ != kRunning) return;
    displaySample(picture);
    if (!buttonRecord()->isEnabled()) buttonRecord()->setEnabled(true);
}

void QVImageStreamControl::displaySample(const QVLib::AutoVideoSample& sample) {
    view_->setSample(sample);
    showSampleTimestamp(sample.get());
    if (!isLive_ && sample) playbackMark_->setTime(sample->getTime());
}

void QVImageStreamControl::showSampleTimestamp(const QVLib::VideoSample* sample) {
    labels_->showTime(sample);
}

void QVImageStreamControl::nvrReachedEOSWithError(int error) {
    if (owner_ != nullptr) owner_->imageControlReachedEOSWithError(this, error);
}

void QVImageStreamControl::urlLoaderComplete(int loaderKey) {
    if (camera_ && loaderKey == kRestartLoaderKey) start();
}

// Connection state.

void QVImageStreamControl::offlineTimer() {
    if (isLive_ && camera_ && client_) {
        labels_->setOffline(!didReceiveVideo_);
        didReceiveVideo_ = false;
        offlineCall_.start(kOfflineCheckPeriod, [this] { offlineTimer(); });
    } else {
        labels_->setOffline(false);
    }
}

void QVImageStreamControl::addSpinner() {
    spinnerCall_.cancel();
    labels_->showSpinner();
}

void QVImageStreamControl::removeSpinner() {
    spinnerCall_.cancel();
    labels_->hideSpinner();
}

bool QVImageStreamControl::isSpinnerShown() const {
    return labels_->isSpinnerShown();
}

bool QVImageStreamControl::isOfflineShown() const {
    return labels_->isOfflineShown();
}

void QVImageStreamControl::setRunningState(int state) {
    runningState_ = state;
    playbackMark_->enableLive(state == kPaused, !isLive_);
}

double QVImageStreamControl::currentTime() const {
    return currentSample_ ? currentSample_->getTime() : startTimeRef_;
}

// Tracking and tool controls.

void QVImageStreamControl::setTracking() {
    clearTracking();
    if (view_->isHidden()) return;
    tracking_ = true;
}

void QVImageStreamControl::clearTracking() {
    tracking_ = false;
}

void QVImageStreamControl::mouseEntered() {
    if (!camera_) return;
    // The camera's capabilities and recording may have come or changed since
    // it was bound.
    updatePtzButton();
    updateTimeButton();
    if (isFullScreen()) {
        if (buttonDPtz()->isChecked() && ptz_ != nullptr) ptz_->showPtzControls(*this);
    } else {
        buttonPtz()->setChecked(false);
        buttonDPtz()->setChecked(false);
        if (ptz_ != nullptr) ptz_->hidePtzControls(*this);
        popupPresets()->hide();
    }
    tools_->showBar();
    timeLineView()->update();
}

void QVImageStreamControl::mouseExited(bool inside) {
    if (!inside) tools_->hideBar();
}

bool QVImageStreamControl::isFullScreen() {
    return owner_ != nullptr && owner_->imageControlIsFullscreen(this);
}

// Actions and view callbacks.

void QVImageStreamControl::onFullScreen() {
    const bool wasFullScreen = isFullScreen();
    if (owner_ != nullptr) owner_->imageControlMakeFullScreen(this, !wasFullScreen);
    if (!wasFullScreen) return;
    // Leaving full screen ends PTZ and the digital zoom.
    if (ptz_ != nullptr) {
        ptz_->stopDZIO(*this);
        ptz_->removeInPtzState(*this);
        ptz_->hidePtzControls(*this);
    }
    buttonDPtz()->setChecked(false);
    popupPresets()->hide();
}

void QVImageStreamControl::onClose() {
    clearCamera();
    if (isFullScreen()) onFullScreen();
}

void QVImageStreamControl::viewMouseDown(int clickCount, QPointF position) {
    if (clickCount < 2) {
        if (owner_ != nullptr)
            owner_->imageControlTouched(this, 1,
                                        Viewer::GridPoint{position.x(), view_->height() - position.y()});
    } else if (!buttonPtz()->isChecked() && !buttonDPtz()->isChecked()) {
        onFullScreen();
    }
}

void QVImageStreamControl::viewDroppedCamera(const QString& serializedCam) {
    if (owner_ != nullptr) owner_->imageControlOnDroppedCamera(this, serializedCam.toStdString());
}

bool QVImageStreamControl::imageViewPopupGetSample(QVImageViewPopupMenu&, QVLib::AutoVideoSample* sample,
                                                   QVLib::Container** camera) {
    if (!camera_ || !currentSample_) return false;
    if (sample != nullptr) *sample = currentSample_;
    if (camera != nullptr) *camera = camera_.get();
    return true;
}

void QVImageStreamControl::onPtzStart(QVPtzImageView&, int command) {
    if (ptz_ != nullptr) ptz_->ptzStart(*this, command);
}

void QVImageStreamControl::onPtzStop(QVPtzImageView&, int command) {
    if (ptz_ != nullptr) ptz_->ptzStop(*this, command);
}

void QVImageStreamControl::onPtzSelectPreset(QVPtzImageView&, int index) {
    if (ptz_ != nullptr) ptz_->ptzSelectPreset(*this, index);
}

void QVImageStreamControl::simpleSeek(QObject*, float pos) {
    if (media_ != nullptr) media_->seek(*this, pos);
}

// Frame and presentation.

QRectF QVImageStreamControl::toTopLeft(const Viewer::GridRect& rect, double height) {
    return QRectF(rect.x, height - (rect.y + rect.height), rect.width, rect.height);
}

Viewer::GridRect QVImageStreamControl::toBottomLeft(const QRectF& rect, double height) {
    return {rect.x(), height - (rect.y() + rect.height()), rect.width(), rect.height()};
}

Viewer::GridRect QVImageStreamControl::viewFrame() const {
    const QWidget* superview = view_->parentWidget();
    return toBottomLeft(QRectF(view_->geometry()), superview != nullptr ? superview->height() : 0);
}

void QVImageStreamControl::setViewFrame(const Viewer::GridRect& frame) {
    const QWidget* superview = view_->parentWidget();
    view_->setGeometry(toTopLeft(frame, superview != nullptr ? superview->height() : 0).toRect());
}

bool QVImageStreamControl::isViewHidden() const {
    return view_->isHidden();
}

void QVImageStreamControl::hide(bool hidden) {
    view_->setHidden(hidden);
    clearTracking();
    if (!hidden) setTracking();
}

void QVImageStreamControl::removeViewFromSuperview() {
    if (view_->parentWidget() != nullptr) view_->setParent(nullptr);
}

Viewer::GridPoint QVImageStreamControl::convertPointToSuperview(Viewer::GridPoint point) const {
    const Viewer::GridRect frame = viewFrame();
    return {frame.x + point.x, frame.y + point.y};
}

void QVImageStreamControl::setIndex(int index) {
    view_->setIndex(index);
}

void QVImageStreamControl::moveTo(const Viewer::GridRect& rect, bool /*isLandscape*/) {
    setViewFrame(rect);
    view_->requestDraw();
    rectHome_ = rect;
    buttonFullScreen()->setChecked(isFullScreen());
    setTracking();
}

void QVImageStreamControl::setOneRect(const Viewer::GridRect& rect) {
    oneRect_ = rect;
    view_->setOneRect(QRectF(rect.x, rect.y, rect.width, rect.height));
}

void QVImageStreamControl::clearReplay() {
    session_->replayBuffer().clear();
    replayPictures_->clear();
    replayTime_ = 0;
    timeLineView()->update();
}

void QVImageStreamControl::setLive(bool live) {
    // The replay holds one stream's pictures in order: live and recorded
    // video do not mix there.
    if (live != isLive_) clearReplay();
    isLive_ = live;
    view_->setIsLive(live);
    showPlaybackState();
}

void QVImageStreamControl::showPlaybackState() {
    if (!playbackMark_) return;
    // A picture of the replay is marked as recorded video, with its time.
    if (isReplaying()) {
        playbackMark_->showState(true, runningState_ == kPaused, replayTime_);
        return;
    }
    // Until its first picture, the time the recording starts from.
    const double from = ownParts() != nullptr ? ownParts()->playback().startTimeRef() : startTimeRef_;
    playbackMark_->showState(!isLive_, runningState_ == kPaused,
                             currentSample_ ? currentSample_->getTime() : from);
}

bool QVImageStreamControl::isReplaying() const {
    return replayTime_ != 0 && runningState_ == kPaused && timeLineView()->isVisibleTo(view_);
}

void QVImageStreamControl::showReplayedSample(const QVLib::AutoVideoSample& sample) {
    if (!sample) return;
    displaySample(sample);
    // A picture without a time still counts as replayed.
    replayTime_ = sample->getTime() > 0 ? sample->getTime() : -1;
    showPlaybackState();
}

void QVImageStreamControl::replayEnded() {
    replayTime_ = 0;
    showPlaybackState();
}

bool QVImageStreamControl::isPlaybackMarkShown() const {
    return playbackMark_ && playbackMark_->isShown();
}

QLabel* QVImageStreamControl::playbackMark() const {
    return playbackMark_ ? playbackMark_->label() : nullptr;
}

void QVImageStreamControl::onGotoEnd() {
    // Live ends the replay: its strip goes and the tile shows its stream again.
    if (ptz_ != nullptr && timeLineView()->isVisibleTo(view_)) {
        ptz_->removeInTimelineState(*this);
        buttonRecord()->setEnabled(true);
    }
    if (isLive_) {
        setRunningState(kRunning);
        replayEnded();
        if (currentSample_) displaySample(currentSample_);
        return;
    }
    // Back to live: the next start chooses the live source again.
    stop();
    setLive(true);
    start();
}

void QVImageStreamControl::renewNvrDelegate() {
    session_->source().renewForwarder();
}

void QVImageStreamControl::mute() {
    if (!camera_) return;
    if (media_ != nullptr) {
        media_->mute(*this);
    } else {
        camera_->setParamInt(kMuteParam, 1);
    }
}

bool QVImageStreamControl::isAlarmed() const {
    return view_->isAlarmed();
}

void QVImageStreamControl::setIsAlarmed(bool on) {
    view_->setIsAlarmed(on);
}

bool QVImageStreamControl::isSelected() const {
    return view_->isSelected();
}

void QVImageStreamControl::setIsSelected(bool on) {
    view_->setIsSelected(on);
}

void QVImageStreamControl::setIsScaleFill(bool on) {
    view_->setIsScaleFill(on);
}

void QVImageStreamControl::showMessage(const QString& message, MessageKind kind) {
    message_->show(message, kind);
}

bool QVImageStreamControl::isMessageShown() const {
    return message_->isShown();
}

void QVImageStreamControl::setAudioUnavailable(const QString& reason) {
    if (reason == audioUnavailable_) return;
    const bool wasUnavailable = !audioUnavailable_.isEmpty();
    audioUnavailable_ = reason;
    tools_->setSoundUnavailable(reason);
    if (!reason.isEmpty() && !wasUnavailable) showMessage(reason, MessageKind::kNotice);
}

void QVImageStreamControl::showAnalytics(bool show) {
    view_->showAnalytics(show);
}

void QVImageStreamControl::setAnalyticsOverlayImage(const QImage& image) {
    view_->setAnalyticsOverlayImage(image);
}

// The controls of the tile's view.

QLabel* QVImageStreamControl::camNameControl() const {
    return labels_->cameraName();
}
QLabel* QVImageStreamControl::timeStampControl() const {
    return labels_->timeStamp();
}
QLabel* QVImageStreamControl::offlineView() const {
    return labels_->offline();
}
QProgressBar* QVImageStreamControl::connectingIndicator() const {
    return labels_->spinner();
}
QWidget* QVImageStreamControl::overlayView() const {
    return tools_->overlay();
}
QWidget* QVImageStreamControl::toolbar() const {
    return tools_->toolbar();
}
QAbstractButton* QVImageStreamControl::buttonPtz() const {
    return tools_->buttons().ptz;
}
QAbstractButton* QVImageStreamControl::buttonDPtz() const {
    return tools_->buttons().zoom;
}
QAbstractButton* QVImageStreamControl::buttonFullScreen() const {
    return tools_->buttons().fullScreen;
}
QAbstractButton* QVImageStreamControl::buttonSaveImage() const {
    return tools_->buttons().snap;
}
QAbstractButton* QVImageStreamControl::buttonShowTimeline() const {
    return tools_->buttons().replay;
}
QAbstractButton* QVImageStreamControl::buttonRecord() const {
    return tools_->buttons().record;
}
QAbstractButton* QVImageStreamControl::buttonTime() const {
    return tools_->buttons().time;
}
QAbstractButton* QVImageStreamControl::muteButton() const {
    return tools_->buttons().mute;
}
QAbstractButton* QVImageStreamControl::buttonGotoEnd() const {
    return tools_->buttons().live;
}
QComboBox* QVImageStreamControl::popupPresets() const {
    return tools_->presets();
}
QVPtzImageView* QVImageStreamControl::ptzView() const {
    return tools_->ptzView();
}
QVEmbeddedVisualTimeLineView* QVImageStreamControl::timeLineView() const {
    return tools_->timeline();
}
QVTileToolbar& QVImageStreamControl::tools() const {
    return tools_->tools();
}

}  // namespace Ui
