// The sheet that adds a user to a recorder or edits one: name, password
// (entered twice), role, and the cameras the user may see. Requests: add
// 149, update 152; the user goes with its allowed-camera entries as
// children.
//
// Passwords: the fields start empty and are never filled from the user
// Container; when editing, a password is sent only after the user chose to
// change it and typed one that passed the checks.
//
// Ends with 0 after a save the recorder took, -1 after Cancel.
//
// Threads: main thread only; replies arrive there.
#pragma once

#include <memory>

#include <QDialog>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTableWidgetItem;

namespace Viewer {
class Logger;
}

namespace Ui::Settings {

class QVRecEditUserSheet final : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* kAddFailedTitle = "Could not add the user.";
    static constexpr const char* kUpdateFailedTitle = "Could not update the user.";

    // `user` is edited in place for the camera entries and the role, and
    // copied when sent; a new, empty one when adding. Throws
    // std::logic_error("null in QVRecEditUserSheet") without a server
    // Container with a device API or without a user.
    QVRecEditUserSheet(std::shared_ptr<Bridge::QVMIServer> server, std::shared_ptr<Viewer::Logger> log,
                       QVLib::Container* user, bool isAdding, QWidget* parent = nullptr);
    ~QVRecEditUserSheet() override;

    void onSave();
    void onCancel();

    bool isAdding() const { return isAdding_; }
    bool canSave() const { return canSave_; }
    bool needChangePassword() const { return needChangePassword_; }
    QString comment() const { return comment_; }
    int selectedRole() const;
    void setSelectedRole(int role);
    int isSelectedCameras() const;
    void setIsSelectedCameras(int value);

    QLineEdit* nameField() const { return nameControl_; }
    QLineEdit* passwordField() const { return passwordControl_; }
    QLineEdit* repeatField() const { return passwordControl2_; }
    QCheckBox* changePasswordBox() const { return changePassword_; }
    QComboBox* roleBox() const { return roleControl_; }
    QRadioButton* allCamerasButton() const { return allCameras_; }
    QRadioButton* selectedCamerasButton() const { return selectedCameras_; }
    QTableWidget* camerasTable() const { return camerasTable_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLabel* commentLabel() const { return commentLabel_; }

  private:
    QVLib::Container* camerasGroup() const;
    void validate();
    void reloadCameras();
    void cameraItemChanged(QTableWidgetItem* item);
    void updateCameraChoice();
    void failed(const char* title, const std::string& error);

    std::shared_ptr<Bridge::QVMIServer> server_;
    std::shared_ptr<Viewer::Logger> log_;
    QVLib::AutoContainer user_;
    bool isAdding_;
    bool canSave_ = false;
    bool needChangePassword_ = false;
    bool reloading_ = false;
    QString comment_;
    QLineEdit* nameControl_;
    QCheckBox* changePassword_;
    QLineEdit* passwordControl_;
    QLineEdit* passwordControl2_;
    QComboBox* roleControl_;
    QRadioButton* allCameras_;
    QRadioButton* selectedCameras_;
    QTableWidget* camerasTable_;
    QLabel* commentLabel_;
    QPushButton* saveButton_;
    QPushButton* cancelButton_;
    std::unique_ptr<Bridge::RecorderJob> saveRequest_;
};

}  // namespace Ui::Settings
