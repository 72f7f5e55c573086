// The window in which the user creates, edits and deletes the export action
// of a camera and watches it work: the base file, daily files and/or
// monthly volumes, the time-lapse options, the progress of the running
// download and the action's history. A pop-up switches to any other camera
// that has an action. The recorded-video window opens it for its camera
// (openActionExportSheet).
//
// Threads: main thread only; the action's progress and history are polled
// every kPollDelay while the window is open.
#pragma once

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "platform/core/Timers.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace Viewer {
class IQVStreamingClient;
class QVExportActionManager;
}  // namespace Viewer

namespace Ui::Export {
class QVExportTimelapseControl;
}

namespace Ui::ExportActions {

struct ActionSheetServices {
    // Required: the export actions of the program, and the delays' service.
    Viewer::QVExportActionManager* manager = nullptr;
    std::shared_ptr<Platform::ITimerService> timers;
    // Opens a file or folder; none: the desktop's default application.
    std::function<bool(const QString& path)> open;
};

class QVActionExportSheet : public QWidget {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kPollDelay{100};
    static constexpr const char* kChooseKindText =
        "Please select if you want to save exported video as Daily or Monthly Volumes or both.";

    QVActionExportSheet(QVLib::Container* camera, std::shared_ptr<Viewer::IQVStreamingClient> client,
                        ActionSheetServices services, QWidget* parent = nullptr);
    ~QVActionExportSheet() override;

    // Buttons.
    void onChangeFolder();
    void onSave();
    void onDelete();
    void onCancel();
    void onPlay();
    void onShowFolder();

    // The pop-up's selection, an index into cameras(); one that names no
    // camera changes nothing but the stored index.
    void setSelectedCameraIndex(int index);
    int selectedCameraIndex() const { return selectedCameraIndex_; }

    // What the window shows.
    QString cameraName() const { return cameraName_; }
    QString filename() const { return filename_; }
    bool isDaily() const;
    bool isMonthly() const;
    void setIsDaily(bool on);
    void setIsMonthly(bool on);
    bool canDelete() const { return canDelete_; }
    int currentProgress() const { return currentProgress_; }
    QString history() const;
    QStringList cameras() const;
    bool isDirty() const { return isWindowModified(); }
    bool isClosed() const { return isClosed_; }
    QVLib::Container* camera() const { return camera_.get(); }
    Export::QVExportTimelapseControl* timelapseControl() const { return timelapse_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void setUI();
    void setDirty(bool on) { setWindowModified(on); }
    void setFilename(const QString& name);
    void refreshCameras();
    void scheduleTimer();
    void onTimer();
    void closeWindow();

    ActionSheetServices services_;
    QVLib::AutoContainer camera_;
    std::shared_ptr<Viewer::IQVStreamingClient> client_;
    QString cameraName_;
    QString filename_;
    bool canDelete_ = false;
    int currentProgress_ = 0;
    int selectedCameraIndex_ = -1;
    bool isClosed_ = false;
    QString historyText_;
    // The pop-up's entries: the index of each name's action.
    std::vector<int> cameraActions_;
    Platform::DelayedCall timer_;

    QComboBox* cameraPopup_;
    QLineEdit* filenameField_;
    QCheckBox* dailyCheckbox_;
    QCheckBox* monthlyCheckbox_;
    Export::QVExportTimelapseControl* timelapse_;
    QProgressBar* progress_;
    QTextEdit* historyView_;
    QPushButton* deleteButton_;
};

// Opens the window for the camera and its client, brought to the front; it
// deletes itself when closed.
QVActionExportSheet* openActionExportSheet(QVLib::Container* camera,
                                           std::shared_ptr<Viewer::IQVStreamingClient> client,
                                           ActionSheetServices services);

}  // namespace Ui::ExportActions
