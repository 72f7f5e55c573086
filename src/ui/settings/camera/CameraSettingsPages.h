// The settings pages a settings display view shows for a recorder object,
// chosen by the kind of object: the one page is the camera settings page
// (kind 5, Cameras). It edits one camera of a recorder: its live status
// pane, its parameter table as the recorder describes it (the motion rows
// left out) and its motion page, drawn over the status pane's live video.
// Save sends the camera (request 136) and its motion areas (171).
//
// The display view drives each page through QVUSettingsBaseControl only.
//
// Threads: main thread only; replies arrive there.
#pragma once

#include <map>
#include <memory>

#include <QString>
#include <QWidget>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/requests/RecorderJob.h"
#include "ui/addcamera/AddCameraWizard.h"
#include "ui/camera/sheets/CameraSheetServices.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace Ui::AddCamera {
class ParametersView;
}

namespace Ui::Camera {
class QVRecCameraStatusControl;
class QVUMacCameraMotionSettingsControl;
}  // namespace Ui::Camera

namespace Viewer {
class QVIClient;
}

namespace Ui::Settings {

// A page as the display view sees it.
class QVUSettingsBaseControl {
  public:
    virtual ~QVUSettingsBaseControl() = default;
    // Gives the page a client and the Container to show; 0 on success.
    virtual int setContainer(const std::shared_ptr<Viewer::QVIClient>& client,
                             QVLib::Container* container) = 0;
    // Puts the page's view into `parent`, filling it; 0.
    virtual int attachToView(QWidget* parent) = 0;
    // Takes the page's view out; 0.
    virtual int detachFromView() = 0;
};

class QVUMacCameraSettingsControl;

// The camera page's side that the display view drives; it owns the page.
class QVUMacCameraSettingsControlCpp final : public QVUSettingsBaseControl {
  public:
    explicit QVUMacCameraSettingsControlCpp(Camera::CameraSheetServices services);
    ~QVUMacCameraSettingsControlCpp() override;

    // -10 and nothing more for a null Container; else the page's title is
    // the Container's name and " Status", and the page shows the camera.
    int setContainer(const std::shared_ptr<Viewer::QVIClient>& client, QVLib::Container* container) override;
    int attachToView(QWidget* parent) override;
    int detachFromView() override;

    const std::shared_ptr<Viewer::QVIClient>& client() const { return client_; }
    QVLib::Container* container() const { return container_.get(); }
    QVUMacCameraSettingsControl* control() const { return control_.get(); }

  private:
    std::shared_ptr<Viewer::QVIClient> client_;
    QVLib::AutoContainer container_;
    std::unique_ptr<QVUMacCameraSettingsControl> control_;
};

// The camera settings page.
class QVUMacCameraSettingsControl final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kLoadingStatus = "Loading camera capabilities...";
    static constexpr const char* kSavingStatus = "Saving camera configuration...";
    static constexpr const char* kSavedStatus = "Camera configuration is saved";
    static constexpr const char* kTypeFailedTitle = "Server reported an error";

    QVUMacCameraSettingsControl(QVUMacCameraSettingsControlCpp& owner, Camera::CameraSheetServices services);
    ~QVUMacCameraSettingsControl() override;

    // Shows the camera afresh and asks for its capabilities (also Cancel).
    void showStatus();
    // Drops the requests and the status pane's camera.
    void clearStatus();
    void onSave();
    void onCancel() { showStatus(); }

    // The camera being edited: in the recorder's camera list (the Cameras
    // child of the shown Container's parent), the one with the shown
    // Container's Id; null when there is none.
    QVLib::Container* camera() const;

    const QString& pageTitle() const { return pageTitle_; }
    void setPageTitle(const QString& title);
    bool canSave() const { return canSave_; }
    bool isSpinning() const { return isSpinning_; }
    const QString& status() const { return status_; }
    AddCamera::ContainerSettings& table() { return table_; }
    Camera::QVRecCameraStatusControl* statusControl() const { return statusControl_; }
    AddCamera::ParametersView* parametersView() const { return infoView_; }
    Camera::QVUMacCameraMotionSettingsControl* motionSettingsControl() const {
        return motionSettingsControl_;
    }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* statusLabel() const { return statusLabel_; }

  private:
    std::shared_ptr<Bridge::QVMIServer> server() const;
    void capabilitiesAnswered(const Bridge::RecorderReply& reply);
    // The table shows a copy of the camera with the password placeholder
    // and without the motion rows.
    void showCameraInTable(QVLib::Container* camera);
    void setState(bool canSave, bool spinning, const QString& status);

    QVUMacCameraSettingsControlCpp& owner_;
    Camera::CameraSheetServices services_;
    AddCamera::ContainerSettings table_;
    QLabel* title_ = nullptr;
    QWidget* statusViewPlaceholder_ = nullptr;
    QWidget* settingsViewPlaceholder_ = nullptr;
    QWidget* motionSettingsViewPlaceholder_ = nullptr;
    Camera::QVRecCameraStatusControl* statusControl_ = nullptr;
    AddCamera::ParametersView* infoView_ = nullptr;
    Camera::QVUMacCameraMotionSettingsControl* motionSettingsControl_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::unique_ptr<Bridge::RecorderJob> capsRequest_;
    std::unique_ptr<Bridge::RecorderJob> updateCameraRequest_;
    std::unique_ptr<Bridge::RecorderJob> polygonsRequest_;
    QString pageTitle_;
    bool canSave_ = false;
    bool isSpinning_ = false;
    QString status_;
};

// The view that shows one settings page for a recorder object.
class QVUMacSettingsDisplayView final : public QWidget {
    Q_OBJECT
  public:
    // The pages are made with the view: the camera page under kind 5.
    explicit QVUMacSettingsDisplayView(Camera::CameraSheetServices services, QWidget* parent = nullptr);
    ~QVUMacSettingsDisplayView() override;

    // Stores both; a Container shows the camera page (looked up under kind
    // 5 whatever the Container's kind), a null one takes the shown page out.
    int setContainer(const std::shared_ptr<Viewer::QVIClient>& client, QVLib::Container* container);
    QVLib::Container* container() const { return container_.get(); }
    const std::shared_ptr<Viewer::QVIClient>& client() const { return client_; }
    QVUSettingsBaseControl* currentControl() const { return currentControl_; }
    QVUSettingsBaseControl* page(QVLib::ContainerType kind) const;

  private:
    std::shared_ptr<Viewer::QVIClient> client_;
    QVLib::AutoContainer container_;
    QVUSettingsBaseControl* currentControl_ = nullptr;
    std::map<QVLib::ContainerType, std::unique_ptr<QVUSettingsBaseControl>> templates_;
};

}  // namespace Ui::Settings
