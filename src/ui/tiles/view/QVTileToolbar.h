// The tool buttons over a tile's picture: light glyphs and labels on the
// dark toolbar, so they read on any picture. A tile too narrow for the
// labels shows the glyphs alone; one too narrow even for those leaves out
// the buttons that matter least (replay, time, digital zoom, PTZ, full
// screen),
// so no two buttons ever overlap. Every button keeps its tool tip.
//
// Threads: main thread only.
#pragma once

#include <QIcon>
#include <QString>

#include <vector>

class QAbstractButton;
class QToolButton;
class QWidget;

namespace Ui {

// The glyphs of the tile's buttons, drawn light for the dark toolbar.
enum class TileGlyph { kFullScreen, kPtz, kZoom, kSnap, kReplay, kTime, kRecord, kLive };
QIcon tileGlyph(TileGlyph glyph);
// The speaker's three looks: playing (off), muted (on); and the look of a
// sound that cannot play (no output device).
QIcon tileSpeakerIcon();
QIcon tileSpeakerUnavailableIcon();

class QVTileToolbar {
  public:
    // The buttons in the order they stand on `toolbar` (made by the caller),
    // then the playback bar's `live` button.
    struct Buttons {
        QToolButton* fullScreen;
        QToolButton* ptz;
        QToolButton* zoom;
        QToolButton* snap;
        QToolButton* replay;
        // Recorded video from a chosen time; shown for a recording camera.
        QToolButton* time;
        QToolButton* record;
        QToolButton* mute;
        QToolButton* live;
    };

    static constexpr int kMargin = 6;

    // Makes the buttons on `toolbar` (laid out left to right) and the live
    // button on `playbackBar`.
    QVTileToolbar(QWidget* toolbar, QWidget* playbackBar);

    const Buttons& buttons() const { return buttons_; }
    // Lays the buttons out for a tile `width` wide; again whenever the time
    // button comes or goes.
    void fit(int width);
    bool showsLabels() const { return labels_; }
    // The buttons left out for want of room.
    const std::vector<QToolButton*>& leftOut() const { return leftOut_; }

  private:
    int neededWidth() const;

    QWidget* toolbar_;
    QWidget* playbackBar_;
    Buttons buttons_{};
    bool labels_ = true;
    std::vector<QToolButton*> leftOut_;
};

}  // namespace Ui
