// What a tile shows while it plays recorded video: the mark "Recording"
// with the shown picture's date and time below the camera's name, and the
// Live button, which takes a tile playing recorded video back to live video
// and lets a paused tile run again.
//
// Threads: main thread only.
#pragma once

class QAbstractButton;
class QLabel;
class QWidget;

namespace Ui {

class TilePlaybackMark {
  public:
    // Makes the mark on `view`, which owns it; `live` is the tile's Live
    // button (borrowed, on the same view).
    TilePlaybackMark(QWidget* view, QAbstractButton* live);

    QLabel* label() const { return label_; }
    bool isShown() const;

    // The mark and the Live button for a tile that plays recorded video
    // (`recording`) or live video, `paused` or not; `referenceSeconds` is
    // the shown picture's time (seconds since 2001-01-01, none when 0).
    void showState(bool recording, bool paused, double referenceSeconds);
    // A new picture of the recording.
    void setTime(double referenceSeconds);
    // Whether the Live button has anything to do.
    void enableLive(bool paused, bool recording);
    // Keeps the mark within the view after its size changed.
    void place();

  private:
    QWidget* view_;
    QAbstractButton* live_;
    QLabel* label_;
};

}  // namespace Ui
