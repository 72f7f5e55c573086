// The tile display preferences: three switches shared by every tile of the
// process (scale the picture to fill the tile, show the camera's name, show
// the picture's time stamp). A change takes effect at once: it is posted on
// the default notification centre, which the tiles observe; the tiles save
// the switches with the document settings. Main thread only.
#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;

namespace Ui {

class QVPreferencesSheet : public QDialog {
  public:
    static constexpr const char* kFillModeNotification = "kQV_StreamViewFillModeNotification";
    static constexpr const char* kShowCameraNameNotification = "kQV_StreamViewShowCameraNameNotification";
    static constexpr const char* kShowTimeStampNotification = "kQV_StreamViewShowTimeStampNotification";

    // The process-wide switches: all off until saved settings set them.
    static bool fillsTile();
    static bool showsCameraName();
    static bool showsTimestamp();
    // Saved settings set the switches without a notification: nothing shows
    // yet when they are read.
    static void restoreSwitches(bool fill, bool cameraName, bool timestamp);

    // The sheet on `parent`'s window, showing the switches as they are.
    explicit QVPreferencesSheet(QWidget* parent = nullptr);

    // Selects the radio button whose id is the scale-to-fill switch (0 or 1).
    void showState();
    // The radio group's action: on for any id but 0; posts, then shows.
    void onFill(int tag);
    // Store and post, also when the value is unchanged.
    void setShowCameraName(bool show);
    void setShowTimestamp(bool show);
    bool showCameraName() const { return showsCameraName(); }
    bool showTimestamp() const { return showsTimestamp(); }
    // Ends the sheet; every change was applied when it was made.
    void onClose();

    QButtonGroup* matrixFill() const { return matrixFill_; }
    QCheckBox* buttonName() const { return buttonName_; }
    QCheckBox* buttonTime() const { return buttonTime_; }

  private:
    QButtonGroup* matrixFill_ = nullptr;
    QCheckBox* buttonName_ = nullptr;
    QCheckBox* buttonTime_ = nullptr;
};

}  // namespace Ui
