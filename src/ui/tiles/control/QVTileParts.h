// The parts a tile is made with: pan-tilt-zoom, digital zoom and fisheye,
// recording and snapshots, audio, playback and the instant replay, each a
// component that reaches the tile through its host interface. This object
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

namespace QVLib {
class QVAudioRenderGraph;
}

namespace Ui::TileMedia {
class QVTileAudio;
class QVTilePlayback;
class QVTilePtzControl;
class QVTileRecorder;
}  // namespace Ui::TileMedia

namespace Ui {

class QVTileParts final : public QObject, public QVTilePtzParts, public QVTileMediaParts {
  public:
    // The tile must outlive this and have its view and controls.
    explicit QVTileParts(QVImageStreamControl& tile);
    ~QVTileParts() override;

    TileMedia::QVTilePtzControl& ptz() { return *ptz_; }
    TileMedia::QVTileRecorder& recorder() { return *recorder_; }
    TileMedia::QVTileAudio& audio() { return *audio_; }
    TileMedia::QVTilePlayback& playback() { return *playback_; }
    bool hasAudio() const { return audioGraph_ != nullptr; }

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

    // QVTileMediaParts.
    void startAudio(QVImageStreamControl& tile) override;
    void stopAudio(QVImageStreamControl& tile) override;
    void showMuteButton(QVImageStreamControl& tile) override;
    void sendAudioUpdateRequest(QVImageStreamControl& tile) override;
    bool hasAudioGraph(QVImageStreamControl& tile) override;
    bool createAudioGraph(QVImageStreamControl& tile) override;
    void playAudio(QVImageStreamControl& tile, QVLib::VideoSample* sample) override;
    void mute(QVImageStreamControl& tile) override;
    bool addToMovie(QVImageStreamControl& tile, const QVLib::AutoVideoSample& sample) override;
    void writeMovie(QVImageStreamControl& tile) override;
    void discardMovie(QVImageStreamControl& tile) override;
    void seek(QVImageStreamControl& tile, float pos) override;

  private:
    class Hosts;
    friend class Hosts;

    void connectButtons();
    // The codec of the bound camera's audio (its AudioCodec, G.711 without one).
    int32_t cameraAudioCodec() const;
    void closeAudioGraph();

    QVImageStreamControl& tile_;
    // The audio graph exists from the first audio sample until the audio
    // stops; it decodes `audioCodec_`.
    std::unique_ptr<QVLib::QVAudioRenderGraph> audioGraph_;
    int32_t audioCodec_ = 0;
    // The codec for which no graph could be made since the audio last
    // stopped: its samples are dropped without trying (and logging) again.
    std::optional<int32_t> refusedCodec_;
    std::unique_ptr<Hosts> hosts_;
    std::unique_ptr<TileMedia::QVTilePtzControl> ptz_;
    std::unique_ptr<TileMedia::QVTileRecorder> recorder_;
    std::unique_ptr<TileMedia::QVTileAudio> audio_;
    std::unique_ptr<TileMedia::QVTilePlayback> playback_;
};

}  // namespace Ui
