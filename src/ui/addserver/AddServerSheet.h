// The sheet that connects the viewer to another recorder, or to a camera
// through its driver: either the recorders found on the network, to pick
// one, or the connection fields of one driver (name, address, port,
// protocol, user name, password and, for the generic stream drivers, a
// stream address). Add checks that every required parameter has a value and
// then hands the prepared Container to the owner, which makes the client.
//
// The fields edit a copy of the Container given to setContainer(), held by
// a settings table that the sheet keeps hidden; the owner reads the copy
// back from container().
//
// Threads: main thread only.
#pragma once

#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "QVLib/Container/Container.h"
#include "ui/devices/QVDeviceControl.h"

class QComboBox;
class QDialog;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTextEdit;

namespace QVLib {
class DriverRegistry;
}

namespace Ui {

class QVContainerSettingsControl;

// Fills `edited` from the dictionary form of a camera file's "Camera"
// entry: every parameter (keys are decimal parameter ids) but UUID and
// CurrentUUID, which stay the edited Container's own; IsRecording becomes 0.
// False, with nothing changed, when the entry holds no parameter.
bool applyCameraDictionary(const QVariantMap& camera, QVLib::Container& edited);
// The parameters of the camera a camera file holds, by their ids as text;
// none when the file cannot be read, is damaged or holds no camera (the
// reason is logged).
std::optional<QVariantMap> cameraFileParameters(const QString& path);

class AddServerSheet final : public QVAddServerSheetController {
  public:
    static constexpr const char* kAddTitle = "Add";
    static constexpr const char* kOtherTitle = "Other Recorder...";
    static constexpr const char* kImportTitle = "Import...";
    static constexpr const char* kReportTitle = "Report Error";
    static constexpr const char* kCancelTitle = "Cancel";
    static constexpr const char* kNoDevicesStatus = "No Cameras are found";
    static constexpr const char* kDevicesStatus = "Following Recorders are detected. Select one to continue.";

    // Reads a camera file's "Camera" entry in its dictionary form; none when
    // the file cannot be read or has no such entry. The sheet reads the
    // side bar's camera files (cameraFileParameters) unless given another.
    using CameraFileReader = std::function<std::optional<QVariantMap>(const QString& path)>;

    // Manual mode: the fields of the Container given to setContainer().
    // `drivers` lists the camera models offered for a device without a
    // driver; none when null.
    explicit AddServerSheet(const QVLib::DriverRegistry* drivers = nullptr);
    // Discovery mode: the devices to pick from (the help text when none).
    AddServerSheet(std::vector<QVDiscoveredDevice> devices, const QVLib::DriverRegistry* drivers);
    ~AddServerSheet() override;

    // QVAddServerSheetController
    void setDelegate(QVAddServerSheetControllerDelegate* delegate) override { delegate_ = delegate; }
    // The edited copy.
    QVLib::Container* container() const override;
    // A Container (which must have a driver) to edit: its own capability
    // list becomes the connection entries of its driver's, the table takes a
    // copy and unlocks. Null keeps the old copy.
    void setContainer(QVLib::Container* container) override;
    Viewer::QVIClient* client() const override { return client_; }
    void setClient(Viewer::QVIClient* client) override { client_ = client; }
    // Hides the connecting line, enables Add and unlocks the fields.
    void reset() override;
    void setError(const std::string& text) override;
    QWidget* window() override;

    // The buttons' actions.
    void onAdd();
    void onImport();
    // Prepares a Container for the selected discovered device with `api`
    // and leaves discovery mode.
    void addDiscoveredCamera(QVLib::IHttpApi* api);
    // Reads a camera file into the fields (what the import panel's OK does).
    void importCameraFile(const QString& path);
    void setCameraFileReader(CameraFileReader reader) { cameraFileReader_ = std::move(reader); }

    bool isDiscoveryMode() const { return discoveryList_ != nullptr || helpText_ != nullptr; }
    bool hasStreamUri() const { return hasStreamUri_; }
    bool isLocked() const;

    // The parts, for the window and for tests.
    QVContainerSettingsControl* infoControl() const { return infoControl_; }
    QLabel* statusLabel() const { return label_; }
    QLabel* cameraNameLabel() const { return cameraNameLabel_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* addressField() const { return address_; }
    QSpinBox* portField() const { return port_; }
    QComboBox* protocolField() const { return protocol_; }
    QLineEdit* userField() const { return user_; }
    QLineEdit* passwordField() const { return password_; }
    QLineEdit* streamUriField() const { return streamUri_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* connectingLabel() const { return connectingLabel_; }
    QProgressBar* connectingProgress() const { return connectingProgress_; }
    QListWidget* discoveredList() const { return discoveryList_; }
    QTextEdit* helpText() const { return helpText_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* otherButton() const { return addDifferent_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* reportButton() const { return report_; }
    QPushButton* cancelButton() const { return cancel_; }
    // Whether the field of a parameter (Address, Port, Protocol, StreamUri) is shown.
    bool hasFieldFor(QVLib::ParamName id) const;

  private:
    void build(bool discovery);
    // Shows the fields the edited Container's driver has, and hides the others.
    void removeControls();
    void removeControlsForParam(QVLib::ParamName id, bool remove);
    // Fills the fields from the edited copy.
    void showFields();
    void setFieldsEnabled(bool enabled);
    void setLocked(bool locked);
    // Writes a field's text into the edited copy.
    void write(QVLib::ParamName id, const std::string& value);
    void askForModel();
    void tellDelegate(void (QVAddServerSheetControllerDelegate::*message)(QVAddServerSheetController*));

    const QVLib::DriverRegistry* drivers_;
    std::vector<QVDiscoveredDevice> devices_;
    QVAddServerSheetControllerDelegate* delegate_ = nullptr;
    Viewer::QVIClient* client_ = nullptr;
    CameraFileReader cameraFileReader_;
    bool hasStreamUri_ = false;
    // True while the fields are filled from the copy.
    bool showing_ = false;
    // The device picked in discovery mode, for addDiscoveredCamera.
    std::optional<QVDiscoveredDevice> chosen_;

    QPointer<QDialog> dialog_;
    QVContainerSettingsControl* infoControl_ = nullptr;
    QFormLayout* form_ = nullptr;
    QLabel* label_ = nullptr;
    QLabel* cameraNameLabel_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* address_ = nullptr;
    QSpinBox* port_ = nullptr;
    QComboBox* protocol_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* streamUri_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* connectingLabel_ = nullptr;
    QProgressBar* connectingProgress_ = nullptr;
    QListWidget* discoveryList_ = nullptr;
    QTextEdit* helpText_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* addDifferent_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* report_ = nullptr;
    QPushButton* cancel_ = nullptr;
    // True while a button's delegate call runs; outlives this object.
    std::shared_ptr<bool> calling_ = std::make_shared<bool>(false);
};

}  // namespace Ui
