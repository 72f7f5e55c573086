// The labels over a tile's picture: the camera's name on a dark band across
// the top, the shown picture's time above the tool bar, "offline" in the
// middle while a live camera sends nothing, and the spinner while a stream
// connects. The letters are white, on the band or with a shadow, so they
// read on any picture.
//
// Threads: main thread only.
#pragma once

#include <QString>

class QLabel;
class QProgressBar;
class QWidget;

namespace QVLib {
class VideoSample;
}

namespace Ui {

class TileLabels {
  public:
    static constexpr int kMargin = 6;
    static constexpr int kLabelHeight = 18;
    static constexpr int kToolbarHeight = 30;
    static constexpr int kNameBandHeight = kLabelHeight + kMargin;

    // Makes the labels on `view`, which owns them.
    explicit TileLabels(QWidget* view);

    QLabel* cameraName() const { return cameraName_; }
    QLabel* timeStamp() const { return timeStamp_; }
    QLabel* offline() const { return offline_; }
    QProgressBar* spinner() const { return spinner_; }

    void setCameraName(const QString& name);
    // The picture's time, or nothing without a picture.
    void showTime(const QVLib::VideoSample* sample);
    // The display switches: whether the name and the time show (the name
    // only for a tile that has one).
    void applySwitches(bool cameraName, bool timeStamp);

    void setOffline(bool offline);
    bool isOfflineShown() const;
    // The spinner, centred on the view.
    void showSpinner();
    void hideSpinner();
    bool isSpinnerShown() const;

    // Places the labels on a view `width` by `height`.
    void place(int width, int height);

  private:
    void showName();

    QWidget* view_;
    bool nameSwitch_ = false;
    QLabel* cameraName_;
    QLabel* timeStamp_;
    QLabel* offline_;
    QProgressBar* spinner_;
};

}  // namespace Ui
