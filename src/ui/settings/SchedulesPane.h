// The schedules page of the recorder settings: a table of the recorder's
// weekly schedules with Add, Edit and Remove (QVRecSchedulesListControl),
// and the sheet in which one schedule is named and painted
// (QVRecEditScheduleSheet). Requests: list 140, add 139, update 142,
// remove 141.
//
// The list keeps the received schedules as the recorder Container's named
// child "Schedules", so the rest of the viewer reads the same list.
//
// Threads: main thread only; replies arrive there.
#pragma once

#include <memory>

#include <QDialog>
#include <QWidget>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace Viewer {
class Logger;
}

namespace Ui::Settings {

class QVScheduleControl;

// Ends with 0 after a save the recorder took, -1 after Cancel.
class QVRecEditScheduleSheet final : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* kAddFailedTitle = "Could not add the schedule.";
    static constexpr const char* kUpdateFailedTitle = "Could not update the schedule.";

    // `schedule` is copied when saved; a built-in schedule (Optional 0)
    // opens read-only.
    QVRecEditScheduleSheet(std::shared_ptr<Bridge::QVMIServer> server, std::shared_ptr<Viewer::Logger> log,
                           QVLib::Container* schedule, bool isAdding, QWidget* parent);
    ~QVRecEditScheduleSheet() override;

    void onSave();
    void onCancel();

    QVScheduleControl* scheduleControl() const { return scheduleControl_; }
    QLineEdit* nameField() const { return nameControl_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    // The last failure, as shown in the sheet; empty when none.
    QLabel* statusLabel() const { return status_; }
    bool isReadOnly() const { return isReadOnly_; }

  private:
    void failed(const char* title, const std::string& error);

    std::shared_ptr<Bridge::QVMIServer> server_;
    std::shared_ptr<Viewer::Logger> log_;
    QVLib::AutoContainer schedule_;
    bool isAdding_;
    bool isReadOnly_ = false;
    QVScheduleControl* scheduleControl_;
    QLineEdit* nameControl_;
    QLabel* status_;
    QPushButton* saveButton_;
    QPushButton* cancelButton_;
    std::unique_ptr<Bridge::RecorderJob> saveRequest_;
};

class QVRecSchedulesListControl final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kListFailedTitle = "Could not connect to the Recorder";
    static constexpr const char* kRemoveFailedTitle = "Could not remove the schedule";
    static constexpr const char* kStaleRow = "ERROR - PLEASE RELOAD THE TAB";
    static constexpr const char* kNewScheduleName = "Schedule #1";

    // Throws std::logic_error("zero server") without a server Container.
    explicit QVRecSchedulesListControl(std::shared_ptr<Bridge::QVMIServer> server,
                                       std::shared_ptr<Viewer::Logger> log, QWidget* parent = nullptr);
    ~QVRecSchedulesListControl() override;

    // Lists the schedules again (the settings sheet calls it when the page
    // comes on show; the page after every sheet and removal).
    void refresh();
    void onAdd();
    void onEdit();
    void onRemove();

    // The recorder Container's "Schedules" child (made when missing).
    QVLib::Container* schedulesGroup() const;
    QTableWidget* table() const { return table_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* editButton() const { return editButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    // The sheet now open; null when none.
    QVRecEditScheduleSheet* openSheet() const { return sheet_; }

  private:
    void reload();
    void enableEditRemoveButtons();
    QVLib::Container* selectedSchedule(bool logMissing);
    void openScheduleSheet(QVLib::Container* schedule, bool adding);
    void removeSchedule(QVLib::Container* schedule);

    std::shared_ptr<Bridge::QVMIServer> server_;
    std::shared_ptr<Viewer::Logger> log_;
    QTableWidget* table_;
    QPushButton* addButton_;
    QPushButton* editButton_;
    QPushButton* removeButton_;
    QVRecEditScheduleSheet* sheet_ = nullptr;
    std::unique_ptr<Bridge::RecorderJob> listRequest_;
    std::unique_ptr<Bridge::RecorderJob> removeRequest_;
};

}  // namespace Ui::Settings
