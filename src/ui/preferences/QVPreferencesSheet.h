// The tile display preferences: three switches shared by every tile of the
// viewer (scale the picture to fill the tile, show the camera's name, show
// the picture's time stamp), kept in the viewer's context. A change takes
// effect at once: it is posted on the context's notification centre, which
// the tiles observe; the document settings save the switches. Main thread
// only.
#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;

namespace Platform {
class NotificationCenter;
}

namespace Viewer {
struct TileDisplaySwitches;
}

namespace Ui {

class QVPreferencesSheet : public QDialog {
  public:
    static constexpr const char* kFillModeNotification = "kQV_StreamViewFillModeNotification";
    static constexpr const char* kShowCameraNameNotification = "kQV_StreamViewShowCameraNameNotification";
    static constexpr const char* kShowTimeStampNotification = "kQV_StreamViewShowTimeStampNotification";

    // The sheet on `parent`'s window, showing the switches as they are and
    // posting each change on `notifications`; both outlive the sheet.
    QVPreferencesSheet(Viewer::TileDisplaySwitches& switches, Platform::NotificationCenter& notifications,
                       QWidget* parent = nullptr);

    bool fillsTile() const;
    bool showsCameraName() const;
    bool showsTimestamp() const;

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
    void post(const char* name);

    Viewer::TileDisplaySwitches& switches_;
    Platform::NotificationCenter& notifications_;
    QButtonGroup* matrixFill_ = nullptr;
    QCheckBox* buttonName_ = nullptr;
    QCheckBox* buttonTime_ = nullptr;
};

}  // namespace Ui
