// The parts a tile is made with: pan-tilt-zoom, digital zoom and fisheye,
// recording and snapshots, audio, playback and the instant replay, each a
// component that reaches the tile through its host interface. Recording and
// the audio output are the tile's session's; these parts press its buttons
// and show what it reports. This object
// implements those hosts from the tile (its current sample, camera,
// client, view and owner), wires the tile's buttons to the components and
// answers the tile's calls at the points QVTilePtzParts and
// QVTileMediaParts name.
//
// Every QVImageStreamControl makes one for itself; setPtzParts and
// setMediaParts replace it.
//
// Threads: main thread only.
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>

#include "ui/tiles/control/QVImageStreamControl.h"

namespace Viewer {
struct SnapshotResult;
}

namespace Ui::TileMedia {
class QVTileAudio;
class QVTilePlayback;
class QVTilePtzControl;
}  // namespace Ui::TileMedia

namespace Ui {

class QVTileParts final : public QObject,
                          public QVTilePtzParts,
                          public QVTileMediaParts,
                          public Viewer::ITileSessionObserver {
  public:
    // The tile must outlive this and have its view and controls.
    explicit QVTileParts(QVImageStreamControl& tile);
    ~QVTileParts() override;

    TileMedia::QVTilePtzControl& ptz() { return *ptz_; }
    TileMedia::QVTileAudio& audio() { return *audio_; }
    TileMedia::QVTilePlayback& playback() { return *playback_; }
    bool hasAudio() const { return tile_.session().hasAudio(); }
    // The snapshot button: the picture on screen (a JPEG picture as it came,
    // a video picture as decoded for the view) is saved on a worker into the
    // pictures folder under the camera's name and the picture's time; the
    // tile then says where it went and the owner gets the JPEG picture.
    // Without a picture the button goes off until the next one.
    void onSaveImage();
    // Pictures saved since the tile was made.
    int savedPictures() const { return savedPictures_; }

    // QVTilePtzParts.
    void removeInPtzState(QVImageStreamControl& tile) override;
    void removeInDPtzState(QVImageStreamControl& tile) override;
    void removeInTimelineState(QVImageStreamControl& tile) override;
    void stopDZIO(QVImageStreamControl& tile) override;
    void hidePtzControls(QVImageStreamControl& tile) override;
    void showPtzControls(QVImageStreamControl& tile) override;
    void clearCamera(QVImageStreamControl& tile) override;
    void ptzStart(QVImageStreamControl& tile, int command) override;
    void ptzStop(QVImageStreamControl& tile, int command) override;
    void ptzSelectPreset(QVImageStreamControl& tile, int index) override;
    bool wheelZoom(QVImageStreamControl& tile, int steps) override;

    // QVTileMediaParts.
    void startAudio(QVImageStreamControl& tile) override;
    void stopAudio(QVImageStreamControl& tile) override;
    void showMuteButton(QVImageStreamControl& tile) override;
    void sendAudioUpdateRequest(QVImageStreamControl& tile) override;
    bool hasAudioGraph(QVImageStreamControl& tile) override;
    bool createAudioGraph(QVImageStreamControl& tile) override;
    void playAudio(QVImageStreamControl& tile, QVLib::VideoSample* sample) override;
    void mute(QVImageStreamControl& tile) override;
    void stopMovie(QVImageStreamControl& tile) override;
    void seek(QVImageStreamControl& tile, float pos) override;

    // Viewer::ITileSessionObserver.
    void sessionRecordingChanged(Viewer::TileSession& session, Viewer::ClipRecorder::State state) override;
    void sessionClipSaved(Viewer::TileSession& session, const Viewer::SavedClip& clip) override;
    void sessionClipFailed(Viewer::TileSession& session, const QString& message) override;

  private:
    class Hosts;
    friend class Hosts;

    void connectButtons();
    void snapshotSaved(QVLib::Container* camera, const Viewer::SnapshotResult& result);
    // The codec of the bound camera's audio (its AudioCodec, G.711 without one).
    int32_t cameraAudioCodec() const;
    // The record button and the view follow the session's recording.
    void showRecordingState(Viewer::ClipRecorder::State state);

    // The audio output exists from the first audio sample until the audio
    // stops; a codec for which none could be made is not tried (nor logged)
    // again until the audio stops.
    QVImageStreamControl& tile_;
    std::unique_ptr<Hosts> hosts_;
    std::unique_ptr<TileMedia::QVTilePtzControl> ptz_;
    std::unique_ptr<TileMedia::QVTileAudio> audio_;
    std::unique_ptr<TileMedia::QVTilePlayback> playback_;
    int savedPictures_ = 0;
    // Why the camera's sound could not play, told again while it is refused.
    QString audioFailure_;
    // Saved pictures report back only while this exists.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Ui
