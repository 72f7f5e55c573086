// The edit-camera sheet without widgets: the camera's parameter table (its
// rows described by the recorder, the motion rows left out), the password
// hidden behind a placeholder, and the requests it sends: the camera's
// parameter descriptions (132), the camera update (136) and, after the
// motion sheet, the motion areas (171).
//
// Threads: main thread only; replies arrive there.
#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/requests/RecorderJob.h"
#include "ui/addcamera/AddCameraWizard.h"
#include "ui/camera/MotionAreas.h"
#include "ui/camera/MotionSettings.h"

namespace Viewer {
class Logger;
}

namespace Ui::Camera {

using ContainerSettings = Ui::AddCamera::ContainerSettings;

class EditCamera {
  public:
    // Stands in the copy's Password row; 18 letters and digits nobody types
    // as a password. The sheet shows it as an empty field (the table's kept
    // password mark), so typing starts a new password. The password is sent
    // only when the row no longer holds it.
    static constexpr const char* kPasswordPlaceholder = "Qx7Pw3Lm9Zk2Rt5Vb8";
    static constexpr const char* kTypeFailedTitle = "Server reported an error";
    static constexpr const char* kUpdateFailedTitle = "Could not update the camera";

    struct Hooks {
        // The sheet ends (once).
        std::function<void()> closeSheet;
        // isWorking or the table's lock changed.
        std::function<void()> changed;
        // Where a failure is shown (the viewer context's log); none: it is
        // only logged.
        std::shared_ptr<Viewer::Logger> log;
    };

    // `camera` is a camera Container of the recorder's camera list, below
    // the server's Container.
    EditCamera(std::shared_ptr<Bridge::QVMIServer> server, QVLib::AutoContainer camera, Hooks hooks);
    ~EditCamera();
    EditCamera(const EditCamera&) = delete;
    EditCamera& operator=(const EditCamera&) = delete;

    // The window is up: the table gets the camera, the descriptions are asked for.
    void windowDidLoad();
    // Sends the edited camera (136).
    void onSave();
    void onCancel() { closeSheet(); }
    // The motion sheet ended with Save: its settings go into the table's
    // copy and the camera, the camera is saved and the areas are sent (171).
    void applyMotion(const MotionSettings& motion, const Polygons& polygons);

    bool isWorking() const { return isWorking_; }
    bool isClosed() const { return closed_; }
    QString title() const;
    QVLib::Container* camera() const { return camera_.get(); }
    ContainerSettings& table() { return table_; }
    const std::shared_ptr<Bridge::QVMIServer>& server() const { return server_; }

  private:
    void showCamera();
    void sendUpdate();
    void updateAnswered(const Bridge::RecorderReply& reply);
    void closeSheet();
    void notify() const {
        if (hooks_.changed) hooks_.changed();
    }

    std::shared_ptr<Bridge::QVMIServer> server_;
    QVLib::AutoContainer camera_;
    Hooks hooks_;
    ContainerSettings table_;
    bool isWorking_ = false;
    bool closed_ = false;
    std::unique_ptr<Bridge::RecorderJob> instanceTypeRequest_;
    std::unique_ptr<Bridge::RecorderJob> updateRequest_;
    std::unique_ptr<Bridge::RecorderJob> polygonsRequest_;
};

}  // namespace Ui::Camera
