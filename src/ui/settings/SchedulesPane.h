// The schedules page of the recorder settings: a table of the recorder's
// weekly schedules with Add, Edit and Remove (QVRecSchedulesListControl),
// and the sheet in which one schedule is named and painted
// (QVRecEditScheduleSheet). Both read and change the schedules through the
// recorder model's schedule store, which the rest of the viewer reads too.
//
// Threads: main thread only; replies arrive there.
#pragma once

#include <memory>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "viewer/recorder/RecorderModel.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace Viewer {
class Logger;
}

namespace Ui::Settings {

class QVScheduleControl;

// Ends accepted after a save the recorder took, rejected after Cancel.
class QVRecEditScheduleSheet final : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* kAddFailedTitle = "Could not add the schedule.";
    static constexpr const char* kUpdateFailedTitle = "Could not update the schedule.";

    // Saves through the store; a built-in schedule opens read-only.
    QVRecEditScheduleSheet(Viewer::Recorder::ScheduleStore& store, std::shared_ptr<Viewer::Logger> log,
                           Viewer::Recorder::ScheduleRecord schedule, bool isAdding, QWidget* parent);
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
    void failed(const char* title, const QString& error);

    QPointer<Viewer::Recorder::ScheduleStore> store_;
    std::shared_ptr<Viewer::Logger> log_;
    Viewer::Recorder::ScheduleRecord schedule_;
    bool isAdding_;
    // A save was sent and its outcome is awaited.
    bool saving_ = false;
    bool isReadOnly_ = false;
    QVScheduleControl* scheduleControl_;
    QLineEdit* nameControl_;
    QLabel* status_;
    QPushButton* saveButton_;
    QPushButton* cancelButton_;
};

class QVRecSchedulesListControl final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kListFailedTitle = "Could not connect to the Recorder";
    static constexpr const char* kRemoveFailedTitle = "Could not remove the schedule";
    static constexpr const char* kStaleRow = "ERROR - PLEASE RELOAD THE TAB";
    static constexpr const char* kNewScheduleName = "Schedule #1";

    // Reads the model's schedule store (the client's); without a model, one
    // of the pane's own over `server`. Throws std::logic_error("zero
    // server") without a server Container.
    QVRecSchedulesListControl(std::shared_ptr<Bridge::QVMIServer> server, std::shared_ptr<Viewer::Logger> log,
                              QWidget* parent = nullptr, Viewer::Recorder::RecorderModel* model = nullptr);
    ~QVRecSchedulesListControl() override;

    // Lists the schedules again (the settings sheet calls it when the page
    // comes on show; the page after every sheet and removal).
    void refresh();
    void onAdd();
    void onEdit();
    void onRemove();

    const Viewer::Recorder::ScheduleStore& store() const { return *store_; }
    QTableWidget* table() const { return table_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* editButton() const { return editButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    // The sheet now open; null when none.
    QVRecEditScheduleSheet* openSheet() const { return sheet_; }

  private:
    void reload();
    void enableEditRemoveButtons();
    const Viewer::Recorder::ScheduleRecord* selectedSchedule(bool logMissing) const;
    void openScheduleSheet(const Viewer::Recorder::ScheduleRecord& schedule, bool adding);
    void removeSchedule(int scheduleId);

    std::unique_ptr<Viewer::Recorder::RecorderModel> ownModel_;
    QPointer<Viewer::Recorder::ScheduleStore> store_;
    std::shared_ptr<Viewer::Logger> log_;
    QTableWidget* table_;
    QPushButton* addButton_;
    QPushButton* editButton_;
    QPushButton* removeButton_;
    QVRecEditScheduleSheet* sheet_ = nullptr;
};

}  // namespace Ui::Settings
