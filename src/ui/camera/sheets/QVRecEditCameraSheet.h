// The edit-camera sheet: a camera's parameters in a table described by the
// recorder, its password behind a placeholder, Save, Cancel and the motion
// sheet. It ends with 0 once it is done (saved, cancelled or failed); the
// cameras list then refreshes.
//
// Opening: QVRecEditCameraSheet::open(client, cameraId, services, window)
// makes the sheet over `window` for the camera with that Id in the
// recorder's camera list (loaded by the cameras page) and shows it with
// Platform::openSheet.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>

#include <QDialog>

#include "ui/camera/EditCamera.h"
#include "ui/camera/sheets/CameraSheetServices.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace Ui::AddCamera {
class ParametersView;
}

namespace Ui::Camera {

class QVRecMotionSheet;

class QVRecEditCameraSheet final : public QDialog {
    Q_OBJECT
  public:
    QVRecEditCameraSheet(std::shared_ptr<Viewer::QVIClient> client, QVLib::AutoContainer camera,
                         CameraSheetServices services, QWidget* parent);
    ~QVRecEditCameraSheet() override;

    // Opens the sheet over `window` for the camera `cameraId` of the
    // recorder's camera list; `done` runs when it ends. Null when the list is
    // not loaded or lacks the camera.
    static QVRecEditCameraSheet* open(const std::shared_ptr<Viewer::QVIClient>& client, int cameraId,
                                      CameraSheetServices services, QWidget* window,
                                      std::function<void(int)> done = {});

    EditCamera& logic() { return *logic_; }
    Ui::AddCamera::ParametersView* parameters() const { return parameters_; }
    QLabel* titleLabel() const { return title_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* motionButton() const { return motion_; }
    // The motion sheet while it is open.
    QVRecMotionSheet* motionSheet() const { return motionSheet_; }

    void reject() override;

  private:
    void refresh();
    void onSetupMotion();

    std::shared_ptr<Viewer::QVIClient> client_;
    CameraSheetServices services_;
    std::unique_ptr<EditCamera> logic_;
    QLabel* title_ = nullptr;
    Ui::AddCamera::ParametersView* parameters_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QPushButton* motion_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
    QVRecMotionSheet* motionSheet_ = nullptr;
};

}  // namespace Ui::Camera
