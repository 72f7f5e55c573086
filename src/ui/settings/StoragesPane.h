// The storages page of the recorder settings: a table of the recorder's
// storage locations (address, size, free space, a fill gauge) with a check
// box per storage that starts or stops recording to it. Requests: list 137,
// update 138.
//
// The list is kept as the recorder Container's named child "Storages".
// Stopping recording to a storage deletes what was recorded there, so the
// page asks first; Cancel sends nothing.
//
// Threads: main thread only; replies arrive there.
#pragma once

#include <memory>

#include <QWidget>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"

class QTableWidget;
class QTableWidgetItem;

namespace Viewer {
class Logger;
}

namespace Ui::Settings {

class QVRecStoragesControl final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kListFailedTitle = "Could not connect to the Recorder";
    static constexpr const char* kUpdateFailedTitle = "Could not update the storage";
    static constexpr const char* kStopQuestion = "Are you sure you want to stop recording video to \"%1\"?";
    static constexpr const char* kStopWarning = "All recorded to this disk video will be deleted!";

    // Throws std::logic_error("nil in QVRecStoragesControl") without a
    // server Container. Idle until refresh().
    explicit QVRecStoragesControl(std::shared_ptr<Bridge::QVMIServer> server,
                                  std::shared_ptr<Viewer::Logger> log, QWidget* parent = nullptr);
    ~QVRecStoragesControl() override;

    // Lists the storages again, replacing any list request in flight.
    void refresh();
    // The new check box state of a row, as a click on it gives it.
    void setRecording(int row, bool on);

    // The recorder is the application's own (parameter 112 "local").
    bool canAddFolder() const { return canAddFolder_; }
    // The recorder Container's "Storages" child (made when missing).
    QVLib::Container* storagesGroup() const;
    QTableWidget* table() const { return table_; }
    // The table column of a column identifier (1 .. 5).
    static int columnOf(int identifier) { return identifier - 1; }

  private:
    void reload();
    void itemChanged(QTableWidgetItem* item);
    void sendUpdate(QVLib::Container* storage, bool on);

    std::shared_ptr<Bridge::QVMIServer> server_;
    std::shared_ptr<Viewer::Logger> log_;
    bool canAddFolder_ = false;
    bool reloading_ = false;
    QTableWidget* table_;
    std::unique_ptr<Bridge::RecorderJob> listRequest_;
    std::unique_ptr<Bridge::RecorderJob> updateStorageRequest_;
};

}  // namespace Ui::Settings
