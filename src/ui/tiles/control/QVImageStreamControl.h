// The controller of one camera tile: binds the tile to a client and a
// camera, starts the camera's stream a moment after it is asked to, chooses
// where the pictures come from (the recorder client, else the camera's own
// device API through a universal video source), and hands each sample on:
// pictures to the tile view and to the tile's session (its replay buffer
// and clip recorder), audio to the audio component, which plays it through
// the session. It shows the connection state (spinner, "offline"
// label, camera name, time stamp), hides and shows its tool controls as the
// mouse enters and leaves, and reports to its owner through
// IQVImageControlCallback.
//
// Pan-tilt-zoom, digital zoom and fisheye (QVTilePtzParts) and recording,
// snapshots, audio and playback (QVTileMediaParts) are separate components
// that the tile calls at the points named there (TileServices.h). What it
// shows over the picture are components too: its labels (TileLabels), its
// message (TileMessageArea), the recorded-video mark (TilePlaybackMark) and
// its tools (TileToolsOverlay); the tile only tells them what happened.
//
// Geometry given by the grid has its origin at the bottom left; it is
// flipped to the toolkit's top-left origin here, where the frame is set.
//
// Threads: main thread only; every delayed step runs on the timer service.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/tiles/QVSampleBuffer.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "media/Graphs/AudioSink.h"
#include "platform/core/Timers.h"
#include "ui/imageview/QVPtzImageView.h"
#include "ui/tiles/QVEmbeddedVisualTimeLineView.h"
#include "ui/tiles/control/TileMessageArea.h"
#include "ui/tiles/control/TileServices.h"
#include "ui/tiles/view/QVImageStreamView.h"
#include "ui/tiles/view/QVImageViewPopupMenu.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/display/BaseGrid.h"
#include "viewer/display/ImageControlCallback.h"
#include "viewer/session/TileSession.h"

class QAbstractButton;
class QComboBox;
class QEvent;
class QLabel;
class QProgressBar;

namespace Viewer {
struct ViewerContext;
}

namespace Ui {

class QVImageStreamControl;

class QVTileParts;
class QVTileToolbar;
class TileLabels;
class TilePlaybackMark;
class TileReplayPictures;
class TileToolsOverlay;

class QVImageStreamViewCallbacks;

class QVImageStreamControl final : public QObject,
                                   public Viewer::QVIImageStreamControl,
                                   public QVImageViewPopupMenuDelegate,
                                   public QVPtzImageViewDelegate,
                                   public QVSimpleSeeking {
  public:
    static constexpr std::chrono::milliseconds kStartDelay{400};
    static constexpr std::chrono::milliseconds kSpinnerDelay{5000};
    static constexpr std::chrono::milliseconds kOfflineCheckPeriod{4000};
    static constexpr std::chrono::milliseconds kPostSetOutletsDelay{100};
    static constexpr std::chrono::milliseconds kMessageDuration = TileMessageArea::kDuration;
    static constexpr int kStreamIdLength = 10;
    static constexpr const char* kStreamIdAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
    // The loader key after which a bound tile restarts.
    static constexpr int kRestartLoaderKey = 15;

    enum RunningState { kRunning = 0, kStopped = 2, kPaused = 3 };

    // The owner is borrowed and outlives the tile; services.timers is required.
    // The viewer's context (preferences, display switches, notifications,
    // folders, audio output) outlives the tile.
    QVImageStreamControl(IQVImageControlCallback* owner, Viewer::ViewerContext& context,
                         TileServices services, QWidget* parent = nullptr);
    ~QVImageStreamControl() override;

    // A tile starts with its own parts (QVTileParts) attached; these replace them.
    void setPtzParts(QVTilePtzParts* parts) { ptz_ = parts; }
    void setMediaParts(QVTileMediaParts* parts) { media_ = parts; }
    QVTileParts* ownParts() const { return ownParts_.get(); }
    IQVImageControlCallback* owner() const { return owner_; }
    const TileServices& services() const { return services_; }
    Viewer::ViewerContext& context() const { return context_; }

    // Viewer::QVIImageStreamControl.
    QVLib::Container* camera() const override { return camera_.get(); }
    // Binds the tile (the camera must not be null); does not start it.
    void setClient(const std::shared_ptr<Viewer::QVIClient>& client, QVLib::Container* camera) override;
    void start() override;
    void stop() override;
    void clearCamera() override;
    void reset() override;
    Viewer::GridRect viewFrame() const override;
    void setViewFrame(const Viewer::GridRect& frame) override;
    bool isViewHidden() const override;
    void hide(bool hidden) override;
    void removeViewFromSuperview() override;
    Viewer::GridPoint convertPointToSuperview(Viewer::GridPoint point) const override;
    void setIndex(int index) override;
    void moveTo(const Viewer::GridRect& rect, bool isLandscape) override;
    Viewer::GridRect rectHome() const override { return rectHome_; }
    void setRectHome(const Viewer::GridRect& rect) override { rectHome_ = rect; }
    bool isLandscape() const override { return false; }
    Viewer::GridRect oneRect() const override { return oneRect_; }
    void setOneRect(const Viewer::GridRect& rect) override;
    bool isSnapshotMode() const override { return isSnapshotMode_; }
    void setIsSnapshotMode(bool on) override { isSnapshotMode_ = on; }
    void setIsDropTarget(bool on) override { isDropTarget_ = on; }
    void mute() override;
    bool isLive() const override { return isLive_; }
    bool isAlarmed() const override;
    void setIsAlarmed(bool on) override;
    void setIsMultitouchZoomAllowed(bool on) override { isMultitouchZoomAllowed_ = on; }
    void setIsSampleBufferUsed(bool on) override { isSampleBufferUsed_ = on; }
    void setIsScaleFill(bool on) override;

    // Flags the grid and the display keep here.
    bool isDropTarget() const { return isDropTarget_; }
    bool isMultitouchZoomAllowed() const { return isMultitouchZoomAllowed_; }
    bool isSampleBufferUsed() const { return isSampleBufferUsed_; }
    bool isInDisplay() const { return isInDisplay_; }
    void setIsInDisplay(bool on) { isInDisplay_ = on; }
    bool isSelected() const;
    void setIsSelected(bool on) override;

    // The tile's view, owned by the tile until a superview takes it.
    QVImageStreamView* view() const { return view_; }
    std::shared_ptr<Viewer::QVIClient> client() const { return client_; }
    // The tile's own stream Container: a child-less Container whose parent is
    // the camera and whose only parameter is a random Id.
    QVLib::Container* cameraId() const { return cameraId_.get(); }
    QVLib::AutoVideoSample currentSample() const { return currentSample_; }
    // The session the tile shows: its replay buffer, clips and audio.
    Viewer::TileSession& session() const { return *session_; }
    QVSampleBuffer* sampleBuffer() const { return &session_->replayBuffer(); }
    const InputStreamPtr& inputStream() const { return session_->source().inputStream(); }
    const std::shared_ptr<QVDONvrLiveVideoDelegateImpl>& nvrDelegate() const {
        return session_->source().forwarder();
    }
    int runningState() const { return runningState_; }
    bool isRunning() const { return runningState_ == kRunning; }
    void setRunningState(int state);
    // The tile's and its view's live flag (off while recorded video plays).
    void setLive(bool live);
    // Whether recorded video plays in place of live video.
    bool isPlayingRecording() const {
        return !isLive_ && session_ && session_->source().forwarder() != nullptr;
    }
    void clearCurrentSample() { currentSample_.release(); }
    // Empties the replay buffer and its strip.
    void clearReplay();
    // Shows a picture of the replay buffer, marked with its time as recorded
    // video; replayEnded takes the mark away once the replay is left.
    void showReplayedSample(const QVLib::AutoVideoSample& sample);
    void replayEnded();
    // Whether the tile shows a picture of its replay.
    bool isReplaying() const;
    // A new forwarder of the tile to its client, replacing the previous one.
    void renewNvrDelegate();
    // The time of the newest picture, or the playback start without one.
    double currentTime() const;
    // The clock's now, in seconds since 2001-01-01.
    double nowReferenceSeconds() const { return now(); }

    // The camera's sound cannot play (`reason`, for the user) or, with an
    // empty reason, nothing stands in its way. The mute button shows it.
    void setAudioUnavailable(const QString& reason);
    bool isAudioUnavailable() const { return !audioUnavailable_.isEmpty(); }
    // The PTZ button follows the camera's capabilities: off, and saying so,
    // for a camera without PTZ.
    void updatePtzButton();
    // The time button follows the camera's recording and the client.
    void updateTimeButton();
    double startTimeRef() const { return startTimeRef_; }
    void setStartTimeRef(double time) { startTimeRef_ = time; }

    // What the session's source delivered (the recorder client's video or
    // the camera's own stream), after the session took it in.
    void processSample(QVLib::VideoSample* sample);
    void nvrReachedEOSWithError(int error);
    // A URL loader finished; key 15 restarts a bound tile.
    void urlLoaderComplete(int loaderKey);

    void displaySample(const QVLib::AutoVideoSample& sample);
    void showSampleTimestamp(const QVLib::VideoSample* sample);
    void showAnalytics(bool show);
    // A message for the user over the picture, shown for kMessageDuration:
    // an error (a clip or picture that could not be saved) or a notice
    // (where a picture went).
    using MessageKind = TileMessageArea::Kind;
    void showMessage(const QString& message, MessageKind kind = MessageKind::kError);
    MessageKind messageKind() const { return message_->kind(); }
    bool isMessageShown() const;
    void setAnalyticsOverlayImage(const QImage& image);

    // Connection state.
    void offlineTimer();
    void addSpinner();
    void removeSpinner();
    bool isSpinnerShown() const;
    bool isOfflineShown() const;
    // The mark over a tile that plays recorded video: "Recording", the
    // shown picture's date and time. Null before the view is set.
    QLabel* playbackMark() const;
    bool isPlaybackMarkShown() const;

    // Tool controls follow the mouse.
    void setTracking();
    void clearTracking();
    bool isTracking() const { return tracking_; }
    void mouseEntered();
    // `inside`: whether the mouse is still within the view's bounds.
    void mouseExited(bool inside);

    // Actions.
    void onFullScreen();
    void onClose();
    // "Live": a paused tile runs again; a tile playing recorded video goes
    // back to live video.
    void onGotoEnd();

    // What the view tells of the mouse (through its callbacks).
    void viewMouseDown(int clickCount, QPointF position);
    bool viewIsFullScreen() { return isFullScreen(); }
    void viewDroppedCamera(const QString& serializedCam);
    // QVImageViewPopupMenuDelegate.
    bool imageViewPopupGetSample(QVImageViewPopupMenu& popup, QVLib::AutoVideoSample* sample,
                                 QVLib::Container** camera) override;
    void imageViewPopupClear(QVImageViewPopupMenu&) override { clearCamera(); }
    void imageViewPopupSearch(QVImageViewPopupMenu&) override { clearCamera(); }
    // QVPtzImageViewDelegate: the overlay's presses go to the PTZ parts.
    void onPtzStart(QVPtzImageView& view, int command) override;
    void onPtzStop(QVPtzImageView& view, int command) override;
    void onPtzSelectPreset(QVPtzImageView& view, int index) override;
    // QVSimpleSeeking.
    void simpleSeek(QObject* sender, float pos) override;

    QVImageViewPopupMenu* menu() const { return menu_.get(); }

    // The controls of the tile's view, for its owner and its parts.
    QLabel* camNameControl() const;
    QLabel* timeStampControl() const;
    QLabel* offlineView() const;
    QLabel* messageView() const { return message_->label(); }
    QProgressBar* connectingIndicator() const;
    QWidget* overlayView() const;
    QWidget* toolbar() const;
    QAbstractButton* buttonPtz() const;
    QAbstractButton* buttonDPtz() const;
    QAbstractButton* buttonFullScreen() const;
    QAbstractButton* buttonSaveImage() const;
    QAbstractButton* buttonShowTimeline() const;
    QAbstractButton* buttonRecord() const;
    QAbstractButton* muteButton() const;
    QAbstractButton* buttonGotoEnd() const;
    // Opens the recorded-time picker; shown for a camera that records, on a
    // client that plays recordings.
    QAbstractButton* buttonTime() const;
    QComboBox* popupPresets() const;
    // The PTZ and digital-zoom buttons over the picture; hidden outside those modes.
    QVPtzImageView* ptzView() const;
    QVEmbeddedVisualTimeLineView* timeLineView() const;
    QVTileToolbar& tools() const;

    // Grid rectangles (bottom-left origin) and the toolkit's (top-left) in a
    // superview `height` tall.
    static QRectF toTopLeft(const Viewer::GridRect& rect, double height);
    static Viewer::GridRect toBottomLeft(const QRectF& rect, double height);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class SessionLink;

    void setView(QVImageStreamView* view);
    void postSetOutlets();
    void delayedStart();
    bool isFullScreen();
    void leaveToolStates();
    // The recorded-video mark and the Live button follow the live flag.
    void showPlaybackState();
    void applyNameAndTimeVisibility();
    double now() const;

    IQVImageControlCallback* owner_;
    Viewer::ViewerContext& context_;
    TileServices services_;
    Platform::ITimerService& timers_;
    QVTilePtzParts* ptz_ = nullptr;
    QVTileMediaParts* media_ = nullptr;

    Viewer::GridRect oneRect_{0, 0, 1, 1};
    std::unique_ptr<QVImageViewPopupMenu> menu_;
    QVLib::AutoVideoSample currentSample_;
    bool isMultitouchZoomAllowed_ = false;
    bool isSampleBufferUsed_ = false;
    bool isSnapshotMode_ = false;
    bool isDropTarget_ = false;
    bool isLive_ = false;
    bool isInDisplay_ = false;
    std::shared_ptr<Viewer::QVIClient> client_;
    QVLib::AutoContainer camera_;
    QVLib::AutoContainer cameraId_;
    Viewer::GridRect rectHome_;
    double startTimeRef_ = 0;
    std::shared_ptr<Viewer::TileSession> session_;
    std::unique_ptr<SessionLink> sessionLink_;
    // The view's delegate; the view calls no method of the tile by name.
    std::unique_ptr<QVImageStreamViewCallbacks> viewCallbacks_;
    bool tracking_ = false;
    int runningState_ = kStopped;
    bool didReceiveVideo_ = false;
    QString audioUnavailable_;

    Platform::DelayedCall startCall_;
    Platform::DelayedCall spinnerCall_;
    Platform::DelayedCall offlineCall_;
    Platform::DelayedCall postSetOutletsCall_;

    // The view and its controls. The view is owned here while it has no
    // parent widget; once a superview takes it, the widget tree owns it.
    QPointer<QVImageStreamView> view_;
    std::unique_ptr<TileLabels> labels_;
    std::unique_ptr<TileMessageArea> message_;
    std::unique_ptr<TileToolsOverlay> tools_;
    std::unique_ptr<TilePlaybackMark> playbackMark_;
    std::unique_ptr<TileReplayPictures> replayPictures_;
    // The time of the replayed picture shown (-1 for one without a time); 0
    // when none is shown.
    double replayTime_ = 0;
    QMetaObject::Connection showCameraNameChangeObserver_;
    QMetaObject::Connection showCameraTimeStampChangeObserver_;
    // Last: made once the view and its controls exist, gone first.
    std::unique_ptr<QVTileParts> ownParts_;
};

}  // namespace Ui
