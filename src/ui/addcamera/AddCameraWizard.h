// The add-camera wizard without widgets: its states, the camera it builds
// page by page, and the three requests it sends (the type list 130, one
// type's settings 131, the add 133). The sheet (ui/addcamera/sheets) shows
// the page this object names and forwards the buttons.
//
// The wizard goes forward only: its sheet offers no Back button, since one
// that changes nothing would mislead.
//
// Threads: main thread only; replies and the delayed first edit arrive there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QVariant>

#include "QVLib/Container/Container.h"
#include "bridge/requests/RecorderJob.h"
#include "platform/core/Timers.h"
#include "ui/addcamera/WizardPages.h"

namespace Bridge {
class QVMIServer;
}

namespace Viewer {
class Logger;
}

namespace Ui::AddCamera {

// The parameters page's data: a copy of a camera, edited by the page's
// table, locked while nothing may change.
class ContainerSettings {
  public:
    // Takes a fresh copy of the camera's parameters, capabilities and driver.
    void setContainer(const QVLib::Container* camera);
    QVLib::Container* container() const { return copy_.get(); }
    void setIsLocked(bool locked);
    bool isLocked() const { return locked_; }

    // The page's view: commit the field being edited, start editing a row.
    std::function<void()> stopEditing;
    std::function<void(int capabilityIndex)> editFieldAtIndex;
    std::function<void()> changed;

  private:
    QVLib::AutoContainer copy_;
    bool locked_ = true;
};

enum class WizardPage { Detected, Credentials, Types, Parameters };

// Where the wizard is: the page on show, or the request it waits for.
enum class WizardState {
    Detected,     // the detected cameras are shown; Next is hidden
    Credentials,  // the credentials page
    Types,        // the type page
    LoadingType,  // waiting for the chosen type's settings
    Parameters,   // the parameters page
    Adding,       // waiting for the add
    Failed,       // a request failed; the wizard is closing
};

class AddCameraWizard {
  public:
    static constexpr std::chrono::milliseconds kFirstEditDelay{500};
    static constexpr const char* kGenericType = " ONVIF.IpCamera";
    static constexpr const char* kRecorderFailedTitle = "Could not connect to the Recorder";
    static constexpr const char* kAddFailedTitle = "Could not connect to the server";

    // Where the wizard reports what the sheet does with it.
    struct Hooks {
        // The required-field alert: its title and text, then the wizard
        // edits the row.
        std::function<void(const QString& title, const QString& text)> requiredAlert;
        // The wizard ends with the new camera's id, or 0.
        std::function<void(int code)> closeSheet;
        // The page, the buttons or a page's focus changed.
        std::function<void()> changed;
        // The credentials page takes the focus.
        std::function<void()> focusCredentials;
        // Where a failure is shown (the viewer context's log); none: it is
        // only logged.
        std::shared_ptr<Viewer::Logger> log;
    };

    AddCameraWizard(std::shared_ptr<Bridge::QVMIServer> server, QVariantList detectedCameras,
                    QVariantList detectedUnknown, Platform::ITimerService& timers, Hooks hooks);
    // Closes whatever is outstanding; nothing more is reported.
    ~AddCameraWizard();
    AddCameraWizard(const AddCameraWizard&) = delete;
    AddCameraWizard& operator=(const AddCameraWizard&) = delete;

    // Shows the first page and asks for the type list (the window is up).
    void windowDidLoad();
    void onNext();
    // Back changes nothing: the wizard goes forward only.
    void onPrev() {}
    void onCancel() { closeSheet(0); }

    WizardState state() const { return state_; }
    WizardPage page() const { return page_; }
    bool isNextVisible() const { return nextVisible_; }
    bool isNextEnabled() const { return nextEnabled_; }
    bool isClosed() const { return closed_; }

    QVLib::Container* newCamera() const { return newCamera_.get(); }
    const std::shared_ptr<Bridge::QVMIServer>& server() const { return server_; }
    QVRecAddAutodetectedCamera* autodetectControl() const { return autodetect_.get(); }
    QVRecEnterCameraPassword& usernameControl() { return credentials_; }
    QVRecSelectCamTypeControl& selectCamTypeControl() { return types_; }
    ContainerSettings& infoControl() { return parameters_; }

  private:
    void onDetectedChoice(const std::optional<QVariantMap>& camera, std::uint64_t addressIndex);
    void chooseType();
    void loadDeviceType(const QString& typeId);
    void addCamera();
    void closeSheet(int code);
    bool hasDetectedPage() const { return autodetect_ && !autodetect_->cameraNames().isEmpty(); }
    void showCredentials();
    void fail(const char* title, const QString& message);
    void closeRequests();
    void notify() const {
        if (hooks_.changed) hooks_.changed();
    }

    std::shared_ptr<Bridge::QVMIServer> server_;
    Hooks hooks_;
    QVLib::AutoContainer newCamera_;
    QVRecSelectCamTypeControl types_;
    QVRecEnterCameraPassword credentials_;
    std::unique_ptr<QVRecAddAutodetectedCamera> autodetect_;
    ContainerSettings parameters_;
    Platform::DelayedCall firstEdit_;

    WizardState state_ = WizardState::Detected;
    WizardPage page_ = WizardPage::Credentials;
    bool nextVisible_ = true;
    bool nextEnabled_ = false;
    bool closed_ = false;
    std::optional<QVariantMap> cameraDictionary_;
    std::uint64_t addressIndex_ = 0;

    std::unique_ptr<Bridge::RecorderJob> listCamTypesRequest_;
    std::unique_ptr<Bridge::RecorderJob> getCameraTypeRequest_;
    std::unique_ptr<Bridge::RecorderJob> addCameraRequest_;
};

}  // namespace Ui::AddCamera
