#include "ui/tiles/control/QVImageStreamControl.h"

#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QEvent>
#include <QWheelEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLocale>
#include <QLabel>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QToolButton>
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
#include "ui/tiles/media/QVTilePlayback.h"
#include "ui/tiles/view/QVImageStreamViewCallbacks.h"
#include "ui/tiles/view/QVTileToolbar.h"
#include "ui/tiles/view/QVToolbarViews.h"
#include "viewer/log/Logger.h"

namespace Ui {

namespace {

using QVLib::ParamName;

// The camera's mute flag (1 muted, 0 audio on); the parameter has no name.
constexpr ParamName kMuteParam = static_cast<ParamName>(71);
constexpr int kToolbarHeight = 30;
constexpr int kTimelineHeight = 48;
constexpr int kLabelHeight = 18;
// Seconds from 1970-01-01 to 2001-01-01, the picture times' origin.
constexpr qint64 kReferenceEpochSeconds = 978307200;
constexpr int kMargin = 6;

QString paramText(const QVLib::Container* container, ParamName id) {
    return QString::fromStdString(container->getParam(id, true));
}

void giveShadow(QLabel* label) {
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setOffset(1, 1);
    shadow->setColor(Qt::black);
    shadow->setBlurRadius(0);
    label->setGraphicsEffect(shadow);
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
      reconnectCall_(timers_),
      postSetOutletsCall_(timers_),
      messageCall_(timers_) {
    if (!services_.clock)
        services_.clock = std::shared_ptr<const QVLib::IClock>(services_.timers, &timers_.clock());
    if (!services_.session.clock) services_.session.clock = services_.clock;
    // The session's clips go to the context's movies folder and its audio
    // plays on the context's output unless the tile was given others.
    if (services_.session.clips.moviesFolder.empty())
        services_.session.clips.moviesFolder = context_.folders.movies.toStdString();
    if (!services_.session.audioSinks) services_.session.audioSinks = context_.audioSinks;
    session_ = std::make_shared<Viewer::TileSession>(services_.session);
    sessionLink_ = std::make_unique<SessionLink>(*this);
    session_->addObserver(sessionLink_.get());
    QVSampleBuffer& buffer = session_->replayBuffer();
    buffer.setEnabled(false);
    buffer.setMaxBytes(QVSampleBuffer::kTileMaxBytes);
    buffer.setMaxDuration(QVSampleBuffer::kTileMaxSeconds);
    viewCallbacks_ = std::make_unique<QVImageStreamViewCallbacks>(QVImageStreamViewCallbacks::Calls{
        [this](int clickCount, QPointF position) { viewMouseDown(clickCount, position); },
        [this] { return isFullScreen(); },
        [this](const QString& cam) { viewDroppedCamera(cam); },
    });
    setView(new QVImageStreamView(viewCallbacks_.get(), timers_, services_.clock, context_, parent));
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
        ptzView_->removeEventFilter(this);
        view_->setDelegate(nullptr);
        ptzView_->setDelegate(nullptr);
        delete view_.data();
    }
}

void QVImageStreamControl::setView(QVImageStreamView* view) {
    view_ = view;
    view_->setObjectName("imageStreamView");

    // The tile's controls over the picture.
    camNameControl_ = new QLabel(view_);
    timeStampControl_ = new QLabel(view_);
    timeStampControl_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* label : {camNameControl_, timeStampControl_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
    }
    offlineView_ = new QLabel(tr("offline"), view_);
    offlineView_->setObjectName("offline");
    offlineView_->setAlignment(Qt::AlignCenter);
    offlineView_->setStyleSheet("QLabel { color: white; background: rgba(0, 0, 0, 160); padding: 4px; }");
    offlineView_->hide();
    messageView_ = new QLabel(view_);
    messageView_->setObjectName("message");
    messageView_->setAlignment(Qt::AlignCenter);
    messageView_->setWordWrap(true);
    messageView_->hide();
    playbackMark_ = new QLabel(view_);
    playbackMark_->setObjectName("playbackMark");
    playbackMark_->setStyleSheet(
        "QLabel { color: white; background: rgba(160, 0, 0, 210); padding: 1px 4px; font-weight: bold; }");
    playbackMark_->hide();
    connectingIndicator_ = new QProgressBar(view_);
    connectingIndicator_->setRange(0, 0);
    connectingIndicator_->setTextVisible(false);
    connectingIndicator_->setFixedSize(64, 12);
    connectingIndicator_->hide();
    popupPresets_ = new QComboBox(view_);
    popupPresets_->hide();
    // Over the picture, above the labels; it shows itself for PTZ and digital zoom.
    ptzView_ = new QVPtzImageView(view_);
    ptzView_->setObjectName("ptzView");
    timeLineView_ = new QVEmbeddedVisualTimeLineView(view_);
    timeLineView_->hide();

    overlayView_ = new QWidget(view_);
    overlayView_->setObjectName("overlayView");
    auto* overlayLayout = new QHBoxLayout(overlayView_);
    overlayLayout->setContentsMargins(0, 0, 0, 0);
    toolbar_ = new QVImageViewToolbarView(overlayView_);
    imgToolbarView_ = new QVImgToolbarView(overlayView_);
    tools_ = std::make_unique<QVTileToolbar>(toolbar_, imgToolbarView_);
    const QVTileToolbar::Buttons& b = tools_->buttons();
    buttonFullScreen_ = b.fullScreen;
    buttonPtz_ = b.ptz;
    buttonDPtz_ = b.zoom;
    buttonSaveImage_ = b.snap;
    buttonShowTimeline_ = b.replay;
    buttonRecord_ = b.record;
    muteButton_ = b.mute;
    buttonGotoEnd_ = b.live;
    muteButton_->hide();
    buttonGotoEnd_->setEnabled(false);
    overlayLayout->addWidget(toolbar_, 1);
    overlayLayout->addWidget(imgToolbarView_);
    overlayView_->hide();

    connect(buttonFullScreen_, &QAbstractButton::clicked, this, [this] { onFullScreen(); });
    connect(buttonGotoEnd_, &QAbstractButton::clicked, this, [this] { onGotoEnd(); });

    // Set-up of the view and its outlets.
    menu_ = std::make_unique<QVImageViewPopupMenu>(this, /*allowSearch=*/false);
    // The tile's context menu offers "Clear".
    view_->setPopupMenu(menu_->menu());
    view_->registerDragAndDropTargets();
    postSetOutletsCall_.start(kPostSetOutletsDelay, [this] { postSetOutlets(); });
    giveShadow(camNameControl_);
    giveShadow(timeStampControl_);
    applyNameAndTimeVisibility();
    ptzView_->setDelegate(this);
    // The PTZ direction, zoom and preset buttons of a tile are driven through
    // the PTZ overlay view; the tile makes no buttons of its own for them.
    popupPresets_->hide();
    auto& centre = context_.notifications;
    showCameraNameChangeObserver_ =
        centre.observe(QString::fromLatin1(QVPreferencesSheet::kShowCameraNameNotification), this,
                       [this] { applyNameAndTimeVisibility(); });
    showCameraTimeStampChangeObserver_ =
        centre.observe(QString::fromLatin1(QVPreferencesSheet::kShowTimeStampNotification), this,
                       [this] { applyNameAndTimeVisibility(); });
    view_->installEventFilter(this);
    // The PTZ overlay lies over the picture in its modes: its wheel turns zoom too.
    ptzView_->installEventFilter(this);
}

void QVImageStreamControl::applyNameAndTimeVisibility() {
    camNameControl_->setVisible(context_.display.cameraName);
    timeStampControl_->setVisible(context_.display.timestamp);
}

void QVImageStreamControl::postSetOutlets() {
    timeLineView_->setSamples(sampleBuffer());
    timeLineView_->setDelegate(this);
    if (camera_ && camera_->getParamInt(ParamName::NeedAudio, true) != 0) {
        muteButton_->show();
        if (media_ != nullptr) media_->showMuteButton(*this);
    }
    // The record button stays: a clip recorded from a tile goes to the movies folder.
}

bool QVImageStreamControl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel && (watched == ptzView_ || watched == view_.data())) {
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
                camNameControl_->setGeometry(kMargin, kMargin, w - 2 * kMargin, kLabelHeight);
                timeStampControl_->setGeometry(kMargin, h - kToolbarHeight - kLabelHeight - kMargin,
                                               w - 2 * kMargin, kLabelHeight);
                placePlaybackMark();
                offlineView_->adjustSize();
                offlineView_->move((w - offlineView_->width()) / 2, (h - offlineView_->height()) / 2);
                placeMessage();
                popupPresets_->move(w - popupPresets_->width() - kMargin, kMargin);
                // The tool bar stays reachable below the PTZ buttons.
                ptzView_->setGeometry(0, 0, w, std::max(0, h - kToolbarHeight));
                timeLineView_->setGeometry(0, h - kToolbarHeight - kTimelineHeight, w, kTimelineHeight);
                overlayView_->setGeometry(0, h - kToolbarHeight, w, kToolbarHeight);
                tools_->fit(w);
                if (!connectingIndicator_->isHidden()) addSpinner();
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
    if (camera == camera_.get()) return;
    if (camera_) clearCamera();
    currentSample_.release();
    // A newly bound camera starts muted.
    if (!camera->hasParam(kMuteParam, true)) camera->setParamInt(kMuteParam, 1);

    camera_ = QVLib::AutoContainer(camera);
    // The tile's own stream: inherits every parameter of the camera but its Id.
    cameraId_ = QVLib::Container::create(camera);
    cameraId_->clearParams();
    cameraId_->setParam(ParamName::Id, QVLib::randomString(kStreamIdLength, kStreamIdAlphabet));

    if (camera_->getParamInt(ParamName::NeedAudio, true) != 0) {
        muteButton_->show();
        if (media_ != nullptr) media_->showMuteButton(*this);
    }
    buttonSaveImage_->setEnabled(false);
    buttonRecord_->setEnabled(false);
    stop();
    overlayView_->hide();

    view_->setCameraName(paramText(camera, ParamName::Name));
    view_->setSerializedCam(paramText(camera, ParamName::CurrentUUID));
    view_->setIsEmpty(false);
    view_->setIsRecording(false);
    camNameControl_->setText(view_->cameraName());
    showSampleTimestamp(nullptr);

    popupPresets_->clear();
    popupPresets_->hide();
    buttonShowTimeline_->setEnabled(false);
    timeLineView_->hide();
    setTracking();

    if (camera_->getChildCount() > 0) {
        popupPresets_->addItem(tr("Presets"));
        if (auto* model = qobject_cast<QStandardItemModel*>(popupPresets_->model()))
            model->item(0)->setEnabled(false);
        for (const QVLib::Container* preset : camera_->getChildren())
            popupPresets_->addItem(QString::fromStdString(preset->getParam(ParamName::Name, false)));
    }

    leaveToolStates();
    updatePtzButton();
}

void QVImageStreamControl::updatePtzButton() {
    const bool hasPtz = camera_ && camera_->getParamInt(ParamName::PtzCapabilities, true) != 0;
    buttonPtz_->setEnabled(hasPtz);
    buttonPtz_->setToolTip(hasPtz || !camera_ ? tr("Pan, Tilt and Zoom") : tr("This camera has no PTZ"));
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
    offlineView_->hide();
    // An empty tile plays nothing.
    playbackMark_->hide();
    buttonGotoEnd_->setEnabled(runningState_ == kPaused);
    muteButton_->hide();
    buttonSaveImage_->setEnabled(false);
    buttonRecord_->setEnabled(false);
    stop();
    camera_.reset();
    session_->source().dropDirect();
    overlayView_->hide();
    view_->setCameraName(QString());
    view_->setIsEmpty(true);
    view_->setIsRecording(false);
    view_->setSerializedCam(QString());
    view_->clear();
    camNameControl_->setText(QString());
    showSampleTimestamp(nullptr);
    popupPresets_->clear();
    popupPresets_->hide();
    buttonShowTimeline_->setEnabled(false);
    timeLineView_->hide();
    clearTracking();
    leaveToolStates();
    if (ptz_ != nullptr) ptz_->clearCamera(*this);
}

void QVImageStreamControl::reset() {
    stop();
    clearCamera();
    overlayView_->hide();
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
    buttonRecord_->setChecked(false);
    buttonRecord_->setToolTip(tr("Record Movie"));
    if (media_ != nullptr) media_->discardMovie(*this);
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
        qInfo().noquote() << "sclient" << name;
        setLive(true);
        if (session_->source().startClientLive(*streaming, camera_->getParamInt(ParamName::Id, false)))
            return;
        // The client does not serve live video: read the camera directly.
    }

    qInfo().noquote() << "nsclient" << name;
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
    if (isLive_ && !didReceiveVideo_ && !offlineView_->isHidden()) offlineView_->hide();
    didReceiveVideo_ = true;

    if (sample != nullptr && sample->getType() == QVLib::VideoSample::kAudio && camera_) {
        if (muteButton_->isHidden()) {
            muteButton_->show();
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
    if (!buttonSaveImage_->isEnabled()) buttonSaveImage_->setEnabled(true);
    if (!buttonShowTimeline_->isEnabled()) buttonShowTimeline_->setEnabled(true);
    // A paused tile keeps the picture it shows.
    if (runningState_ != kRunning) return;
    displaySample(picture);
    if (!buttonRecord_->isEnabled()) buttonRecord_->setEnabled(true);
}

void QVImageStreamControl::displaySample(const QVLib::AutoVideoSample& sample) {
    view_->setSample(sample);
    showSampleTimestamp(sample.get());
    if (!isLive_ && sample) updatePlaybackMark(sample->getTime());
}

void QVImageStreamControl::showSampleTimestamp(const QVLib::VideoSample* sample) {
    timeStampControl_->setText(sample != nullptr ? QVImageStreamView::formatSampleTime(sample->getTime())
                                                 : QString());
}

void QVImageStreamControl::videoStreamError(int errorCode, const QString& errorMessage) {
    stop();
    if (!camera_) return;
    Viewer::Logger::alertError(__FILE__, __LINE__, camera_.get(), paramText(camera_.get(), ParamName::Name),
                               QString("Connection error %1, %2").arg(errorCode).arg(errorMessage), QString(),
                               QString());
}

void QVImageStreamControl::videoStreamEOS() {
    qInfo("EOS");
    if (isSampleBufferUsed_ && currentSample_) currentSample_.release();
    if (!isLive_) return;
    // A live stream that ends reconnects.
    stop();
    reconnectCall_.start(kReconnectDelay, [this] { start(); });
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
        offlineView_->setVisible(!didReceiveVideo_);
        if (!offlineView_->isHidden()) offlineView_->raise();
        didReceiveVideo_ = false;
        offlineCall_.start(kOfflineCheckPeriod, [this] { offlineTimer(); });
    } else {
        offlineView_->hide();
    }
}

void QVImageStreamControl::addSpinner() {
    spinnerCall_.cancel();
    const QSize size = connectingIndicator_->size();
    connectingIndicator_->move(view_->width() / 2 - size.width() / 2,
                               view_->height() / 2 - size.height() / 2);
    if (!connectingIndicator_->isHidden()) return;
    connectingIndicator_->show();
    connectingIndicator_->raise();
}

void QVImageStreamControl::removeSpinner() {
    spinnerCall_.cancel();
    if (!connectingIndicator_->isHidden()) connectingIndicator_->hide();
}

bool QVImageStreamControl::isSpinnerShown() const {
    return !connectingIndicator_->isHidden();
}

bool QVImageStreamControl::isOfflineShown() const {
    return !offlineView_->isHidden();
}

void QVImageStreamControl::setRunningState(int state) {
    runningState_ = state;
    buttonGotoEnd_->setEnabled(state == kPaused || !isLive_);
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
    // The camera's capabilities may have come or changed since it was bound.
    updatePtzButton();
    if (isFullScreen()) {
        if (buttonDPtz_->isChecked() && ptz_ != nullptr) ptz_->showPtzControls(*this);
    } else {
        buttonPtz_->setChecked(false);
        buttonDPtz_->setChecked(false);
        if (ptz_ != nullptr) ptz_->hidePtzControls(*this);
        popupPresets_->hide();
    }
    overlayView_->show();
    overlayView_->raise();
    timeLineView_->update();
}

void QVImageStreamControl::mouseExited(bool inside) {
    if (!inside) overlayView_->hide();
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
    buttonDPtz_->setChecked(false);
    popupPresets_->hide();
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
    } else if (!buttonPtz_->isChecked() && !buttonDPtz_->isChecked()) {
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
    buttonFullScreen_->setChecked(isFullScreen());
    setTracking();
}

void QVImageStreamControl::setOneRect(const Viewer::GridRect& rect) {
    oneRect_ = rect;
    view_->setOneRect(QRectF(rect.x, rect.y, rect.width, rect.height));
}

void QVImageStreamControl::setLive(bool live) {
    isLive_ = live;
    view_->setIsLive(live);
    showPlaybackState();
}

void QVImageStreamControl::showPlaybackState() {
    if (playbackMark_ == nullptr) return;
    const bool recording = !isLive_;
    if (recording) {
        // Until its first picture, the time the recording starts from.
        const double from = ownParts() != nullptr ? ownParts()->playback().startTimeRef() : startTimeRef_;
        updatePlaybackMark(currentSample_ ? currentSample_->getTime() : from);
        playbackMark_->show();
        playbackMark_->raise();
    } else {
        playbackMark_->hide();
    }
    buttonGotoEnd_->setEnabled(runningState_ == kPaused || recording);
    buttonGotoEnd_->setToolTip(recording ? tr("Back to Live Video") : tr("Go to the Newest Picture"));
}

void QVImageStreamControl::updatePlaybackMark(double referenceSeconds) {
    if (playbackMark_ == nullptr) return;
    QString text = tr("Recording");
    if (referenceSeconds > 0) {
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>((referenceSeconds + static_cast<double>(kReferenceEpochSeconds)) * 1000.0));
        text += QLatin1Char('\n') + QLocale().toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                QVImageStreamView::formatSampleTime(referenceSeconds);
    }
    playbackMark_->setText(text);
    placePlaybackMark();
}

void QVImageStreamControl::placePlaybackMark() {
    if (playbackMark_ == nullptr || !view_) return;
    // Within the tile: a line too long for a narrow tile wraps.
    const int room = std::max(0, view_->width() - 2 * kMargin);
    playbackMark_->setWordWrap(false);
    playbackMark_->setMinimumWidth(0);
    playbackMark_->setMaximumWidth(QWIDGETSIZE_MAX);
    playbackMark_->adjustSize();
    if (playbackMark_->width() > room) {
        playbackMark_->setWordWrap(true);
        playbackMark_->setFixedWidth(room);
        playbackMark_->adjustSize();
    }
    // Below the camera's name, at the left.
    playbackMark_->move(kMargin, kMargin + kLabelHeight + 2);
}

bool QVImageStreamControl::isPlaybackMarkShown() const {
    return playbackMark_ != nullptr && !playbackMark_->isHidden();
}

void QVImageStreamControl::onGotoEnd() {
    if (isLive_) {
        setRunningState(kRunning);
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

void QVImageStreamControl::placeMessage() {
    const int w = view_->width();
    messageView_->setFixedWidth(std::max(0, w - 4 * kMargin));
    messageView_->adjustSize();
    messageView_->move((w - messageView_->width()) / 2, (view_->height() - messageView_->height()) / 2);
}

void QVImageStreamControl::showMessage(const QString& message, MessageKind kind) {
    messageKind_ = kind;
    messageView_->setStyleSheet(
        kind == MessageKind::kError
            ? "QLabel { color: white; background: rgba(128, 0, 0, 200); padding: 6px; }"
            : "QLabel { color: white; background: rgba(20, 20, 20, 210); padding: 6px; }");
    messageView_->setText(message);
    placeMessage();
    messageView_->show();
    messageView_->raise();
    messageCall_.start(kMessageDuration, [this] { messageView_->hide(); });
}

bool QVImageStreamControl::isMessageShown() const {
    return !messageView_->isHidden();
}

void QVImageStreamControl::setAudioUnavailable(const QString& reason) {
    if (reason == audioUnavailable_) return;
    const bool wasUnavailable = !audioUnavailable_.isEmpty();
    audioUnavailable_ = reason;
    if (reason.isEmpty()) {
        muteButton_->setIcon(tileSpeakerIcon());
        muteButton_->setToolTip(muteButton_->isChecked() ? tr("Unmute") : tr("Mute"));
        return;
    }
    muteButton_->setIcon(tileSpeakerUnavailableIcon());
    muteButton_->setToolTip(reason);
    if (!wasUnavailable) showMessage(reason, MessageKind::kNotice);
}

void QVImageStreamControl::showAnalytics(bool show) {
    view_->showAnalytics(show);
}

void QVImageStreamControl::setAnalyticsOverlayImage(const QImage& image) {
    view_->setAnalyticsOverlayImage(image);
}

}  // namespace Ui
