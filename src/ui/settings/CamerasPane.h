// The cameras page of the recorder settings: the recorder's cameras with a
// thumbnail, the space their recordings take, their schedules and motion
// setting, and the actions add, edit, remove and view status.
//
// The cameras and the schedules come from the recorder model's stores (the
// client's, so the pane and the device tree read one camera list; a client
// without a model gets one of the pane's own over `server`). Requests of the
// pane itself: autodetected cameras 169, system information 157, space used
// 111. The add-camera wizard opens
// from here; the edit-camera and status sheets open through the callbacks
// the pane is given, each with the camera's id and a completion that takes
// the sheet's return code (1 from the status sheet: remove the camera the
// sheet showed at its end).
//
// Delays (thumbnails 5 s after a list then every 10 s, a refresh 2 s after
// the lists were seen out of step) run on the timer service given, and the
// cells' ages on its clock.
//
// Threads: main thread only; replies arrive there.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"
#include "platform/core/Timers.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace Viewer {
class QVIClient;
}

namespace Viewer {
class Logger;
}

namespace Viewer::Recorder {
class RecorderModel;
struct CameraRecord;
struct StoreOutcome;
}  // namespace Viewer::Recorder

namespace Ui::Settings {

struct CameraSheets {
    using Ended = std::function<void(int returnCode)>;
    // Opens the edit-camera sheet over `window` for the camera.
    std::function<void(QWidget* window, int cameraId, Ended ended)> editCamera;
    // The status sheet's end: its return code and the Id of the camera it
    // showed then (its selector may have moved from the one it opened for).
    using StatusEnded = std::function<void(int returnCode, int shownCameraId)>;
    // Opens the status sheet; `adding` right after the camera was added.
    std::function<void(QWidget* window, int cameraId, bool adding, StatusEnded ended)> cameraStatus;
    // Opens a link of the add-camera wizard in the browser.
    std::function<void(const QUrl& url)> openUrl;
};

class QVRecCamerasListControl final : public QWidget {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kFirstThumbnailsDelay{5000};
    static constexpr std::chrono::milliseconds kThumbnailsPeriod{10000};
    static constexpr std::chrono::milliseconds kOutOfStepRefreshDelay{2000};
    static constexpr std::chrono::hours kUsedSpaceSpan{24};
    static constexpr const char* kListFailedTitle = "Could not connect to the Recorder";
    static constexpr const char* kRemoveFailedTitle = "Could not remove the camera";

    // `server` is the client's recorder (shared with the add-camera wizard).
    // Throws std::logic_error("zero server") without a server Container.
    QVRecCamerasListControl(Viewer::QVIClient* client, std::shared_ptr<Bridge::QVMIServer> server,
                            std::shared_ptr<Viewer::Logger> log, Platform::ITimerService& timers,
                            CameraSheets sheets, QWidget* parent = nullptr);
    ~QVRecCamerasListControl() override;

    // Reloads the cameras, the autodetected cameras, the system information
    // and the space used.
    void refresh();
    void removeCameraWithId(int id);
    void editCameraWithId(int id);
    void setIsAddCameraOnLaunch(bool on) { isAddCameraOnLaunch_ = on; }

    void onAdd();
    void onEdit();
    void onRemove();
    void onViewStatus();

    bool isAddEnabled() const { return isAddEnabled_; }
    QString statusMessage() const { return statusMessage_; }
    QTableWidget* table() const { return table_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* editButton() const { return editButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    QPushButton* statusButton() const { return statusButton_; }
    // The column of an identifier ("" thumbnail, "Name", "Total", ...).
    int column(const QString& identifier) const;

  private:
    void camerasListed(const Viewer::Recorder::StoreOutcome& outcome);
    void requestSystemInfo();
    void listUsedSpace();
    void reload();
    void delayedGetThumbnails();
    const Viewer::Recorder::CameraRecord* cameraWithId(int id) const;
    const Viewer::Recorder::CameraRecord* selectedCamera() const;
    // The client's camera of the record (its picture); none when the
    // client has not merged it yet.
    QVLib::Container* ownCamera(const Viewer::Recorder::CameraRecord& camera) const;
    // The schedule's name as its cells show it.
    QString scheduleName(int scheduleId) const;
    void removeCamera(int cameraId);
    void setStatusMessage(const QString& text);
    void updateButtons();

    Viewer::QVIClient* client_;
    std::shared_ptr<Bridge::QVMIServer> server_;
    // The pane's own model when the client has none; the model read.
    std::unique_ptr<Viewer::Recorder::RecorderModel> ownModel_;
    QPointer<Viewer::Recorder::RecorderModel> model_;
    std::shared_ptr<Viewer::Logger> log_;
    Platform::ITimerService& timers_;
    CameraSheets sheets_;
    QTableWidget* table_;
    QLabel* status_;
    QPushButton* addButton_;
    QPushButton* editButton_;
    QPushButton* removeButton_;
    QPushButton* statusButton_;

    bool isCamListLoaded_ = false;
    bool isSystemInfoLoaded_ = false;
    bool isAddEnabled_ = false;
    bool isAddCameraOnLaunch_ = false;
    bool sheetOpen_ = false;
    bool removing_ = false;
    QString statusMessage_;
    QVariant systemInfo_;
    QVariantList autodetectedCameras_;
    QVariantList autodetectedUnknown_;
    QVariant usedSpace_;
    int removeCameraId_ = 0;
    int editCameraId_ = 0;
    int viewCameraId_ = 0;

    std::unique_ptr<Bridge::RecorderJob> listAutodetectedCamerasRequest_;
    std::unique_ptr<Bridge::RecorderJob> getSystemInfoRequest_;
    std::unique_ptr<Bridge::RecorderJob> listUsedSpaceRequest_;
    Platform::DelayedCall thumbnails_;
    Platform::DelayedCall outOfStepRefresh_;
};

}  // namespace Ui::Settings
