// The tools over a tile's picture: the tool bar along the bottom edge (its
// buttons and the playback bar's Live button), shown while the mouse is
// over the tile; the PTZ overlay above the bar, the replay timeline just
// above it, and the camera's presets at the top right.
//
// Threads: main thread only.
#pragma once

#include <QString>

#include <memory>

#include "ui/tiles/view/QVTileToolbar.h"

class QAbstractButton;
class QComboBox;
class QWidget;

namespace QVLib {
class Container;
}

namespace Ui {

class QVEmbeddedVisualTimeLineView;
class QVPtzImageView;

class TileToolsOverlay {
  public:
    static constexpr int kTimelineHeight = 48;

    // Makes the tools on `view`, which owns their widgets.
    explicit TileToolsOverlay(QWidget* view);
    ~TileToolsOverlay();

    QWidget* overlay() const { return overlay_; }
    QWidget* toolbar() const { return toolbar_; }
    QVTileToolbar& tools() const { return *tools_; }
    const QVTileToolbar::Buttons& buttons() const { return tools_->buttons(); }
    QComboBox* presets() const { return presets_; }
    QVPtzImageView* ptzView() const { return ptzView_; }
    QVEmbeddedVisualTimeLineView* timeline() const { return timeline_; }

    // The tool bar, over everything else, or hidden.
    void showBar();
    void hideBar();
    // The camera's presets in the list (hidden until the PTZ mode shows
    // it); none for `camera` null.
    void setPresets(const QVLib::Container* camera);
    // The PTZ button follows the camera's capabilities: off, and saying so,
    // for a bound camera without PTZ.
    void setPtzAvailable(bool hasPtz, bool bound);
    // The mute button's look: the speaker, or, with a reason, the sound
    // that cannot play and why.
    void setSoundUnavailable(const QString& reason);
    // Places the tools on a view `width` by `height`.
    void place(int width, int height);

  private:
    QWidget* overlay_;
    QWidget* toolbar_;
    QWidget* playbackBar_;
    std::unique_ptr<QVTileToolbar> tools_;
    QComboBox* presets_;
    QVPtzImageView* ptzView_;
    QVEmbeddedVisualTimeLineView* timeline_;
};

}  // namespace Ui
