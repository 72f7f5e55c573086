// The sheet that adds a recorder or a camera: the connection fields of the
// Container being added, the devices found on the network (when made with
// them), an error line and the four buttons.
//
// The sheet edits the Container it is given: the fields are written into it
// when Add is pressed, and the fields stay locked until reset().
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <vector>

#include <QPointer>

#include "QVLib/Container/Container.h"
#include "ui/devices/QVDeviceControl.h"

class QComboBox;
class QDialog;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace Ui {

class QVAddServerSheet final : public QVAddServerSheetController {
  public:
    static constexpr const char* kAddTitle = "Add";
    static constexpr const char* kOtherTitle = "Other Server...";
    static constexpr const char* kReportTitle = "Report Error";
    static constexpr const char* kCancelTitle = "Cancel";

    // A plain sheet.
    QVAddServerSheet();
    // A sheet that lists the discovered devices; choosing one fills the fields.
    explicit QVAddServerSheet(std::vector<QVDiscoveredDevice> discovered);
    ~QVAddServerSheet() override;

    void setDelegate(QVAddServerSheetControllerDelegate* delegate) override { delegate_ = delegate; }
    QVLib::Container* container() const override { return container_.get(); }
    void setContainer(QVLib::Container* container) override;
    Viewer::QVIClient* client() const override { return client_; }
    void setClient(Viewer::QVIClient* client) override { client_ = client; }
    void reset() override;
    void setError(const std::string& text) override;
    QWidget* window() override;

    // The parts, for the window and for tests.
    QLineEdit* nameField() const { return name_; }
    QLineEdit* addressField() const { return address_; }
    QSpinBox* portField() const { return port_; }
    // HTTPS or plain HTTP (the Protocol parameter); shown for a Container
    // that has one.
    QComboBox* protocolField() const { return protocol_; }
    QLineEdit* userField() const { return user_; }
    QLineEdit* passwordField() const { return password_; }
    QLabel* errorLabel() const { return error_; }
    QListWidget* discoveredList() const { return discoveredList_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* otherButton() const { return other_; }
    QPushButton* reportButton() const { return report_; }
    QPushButton* cancelButton() const { return cancel_; }
    bool isLocked() const { return locked_; }

  private:
    void build();
    void setLocked(bool locked);
    // Writes the fields into the Container.
    void applyFields();
    void chooseDiscovered(int row);
    // Calls the delegate from a button: the call may end the sheet, so
    // nothing of this object is used after it.
    void tellDelegate(void (QVAddServerSheetControllerDelegate::*message)(QVAddServerSheetController*));

    QVAddServerSheetControllerDelegate* delegate_ = nullptr;
    QVLib::AutoContainer container_;
    Viewer::QVIClient* client_ = nullptr;
    std::vector<QVDiscoveredDevice> discovered_;
    QPointer<QDialog> dialog_;
    QLineEdit* name_ = nullptr;
    QLineEdit* address_ = nullptr;
    QSpinBox* port_ = nullptr;
    QComboBox* protocol_ = nullptr;
    QFormLayout* form_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* error_ = nullptr;
    QListWidget* discoveredList_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* other_ = nullptr;
    QPushButton* report_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool locked_ = false;
    // True while a button's delegate call runs; outlives this object.
    std::shared_ptr<bool> calling_ = std::make_shared<bool>(false);
};

}  // namespace Ui
