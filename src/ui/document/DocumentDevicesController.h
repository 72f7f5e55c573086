// The main window's devices: the cameras sidebar's control and the
// add-server sheet. It views, adds, edits and removes servers, cameras,
// snapshots and movies, with the confirmations; follows the manager's
// reports on clients; keeps the tiles' selection and the tree's in step;
// and opens the recorder's settings page for a camera.
//
// Threads: main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/devices/QVDeviceControl.h"
#include "viewer/display/Display.h"

namespace QVLib {
class Container;
class IHttpApi;
}  // namespace QVLib

namespace Viewer {
class Logger;
class QVManager;
class QVIClient;
class QVIImageStreamControl;
}  // namespace Viewer

namespace Ui {

class DocumentHost;
struct DocumentParts;
class DocumentSavedItemsController;
class DocumentTabsController;

class DocumentDevicesController : public QObject,
                                  public QVDeviceControlDelegate,
                                  public QVAddServerSheetControllerDelegate {
  public:
    // The recorder's default port, which a new recorder's sheet proposes.
    static constexpr int kRecorderPort = 47127;
    // Duration (s) a new camera starts with.
    static constexpr int kNewCameraDuration = 10;
    // The recorded video a camera's search shows: this many seconds up to now.
    static constexpr int kSearchSeconds = 120;

    // Takes the device control and the sheets' makers from the parts.
    DocumentDevicesController(DocumentHost& host, DocumentParts& parts, DocumentTabsController& tabs,
                              DocumentSavedItemsController& savedItems);
    ~DocumentDevicesController() override;

    // Becomes the device control's delegate and fills its tree.
    void start();

    // "<base> #n" with the smallest n from 1 that no direct child of root
    // has as its Name.
    static std::string numberedName(const QVLib::Container* root, const std::string& base);
    // The camera's page of the recorder's web settings.
    static std::string cameraSettingsUrl(const QVLib::Container* camera);

    // The cameras sidebar's control and the open add-server sheet, or null.
    QVDeviceControl* deviceControl() const { return deviceControl_.get(); }
    QVAddServerSheetController* addServerSheetController() const { return addServerSheetController_.get(); }
    // Holds a sheet opened elsewhere as the open add-server sheet.
    void setAddServerSheetController(std::unique_ptr<QVAddServerSheetController> sheet) {
        addServerSheetController_ = std::move(sheet);
    }
    // Rebuilds the device tree from the manager's root Container.
    void setManagerToDeviceControl();
    // Ends the add-server sheet, orders its window out and drops it.
    void closeAddServerSheet();
    // True only while a touched tile's camera is being selected in the tree.
    bool isChangingSelection() const { return isChangingSelection_; }

    // QVDeviceControlDelegate
    void deviceControlViewContainer(QVDeviceControl* control, QVLib::Container* container) override;
    void deviceControlDeleteContainer(QVDeviceControl* control, QVLib::Container* container) override;
    void deviceControlUpdateContainer(QVDeviceControl* control, QVLib::Container* edited) override;
    void deviceControlSelectedContainer(QVDeviceControl* control, QVLib::Container* container) override;
    void deviceControlAddDevice(QVDeviceControl* control, QVLib::IHttpApi* api, const std::string* name,
                                const std::string* address, int port, bool ignoreDiscoveredDevices) override;
    void deviceControlAddDiscoveredDevice(QVDeviceControl* control,
                                          const QVDiscoveredDevice& device) override;
    void deviceControlRequestThumbImage(QVDeviceControl* control, QVLib::Container* camera) override;
    void deviceControlRecordCamera(QVDeviceControl* control, QVLib::Container* camera) override;
    void deviceControlStopRecordingCamera(QVDeviceControl* control, QVLib::Container* camera) override;
    void deviceControlShowPreferences(QVDeviceControl* control, QVLib::Container* container) override;
    void deviceControlSearchCamera(QVDeviceControl* control, QVLib::Container* camera) override;
    void deviceControlSearchInCloudCamera(QVDeviceControl* control, QVLib::Container* camera) override;
    void deviceControlShowMainSettings(QVDeviceControl* control, QVLib::Container* camera) override;

    // QVAddServerSheetControllerDelegate
    void addServerSheetAddServer(QVAddServerSheetController* sheet) override;
    void addServerSheetAddOtherServer(QVAddServerSheetController* sheet) override;
    void addServerSheetCancel(QVAddServerSheetController* sheet) override;
    void addServerReportError(QVAddServerSheetController* sheet) override;

    // Makes a client of the viewer manager for the camera the sheet holds.
    std::shared_ptr<Viewer::QVIClient> addCamera(QVLib::Container* camera);
    // Deletes the saved files under the Container, then the Container: a
    // client's own Container removes the client.
    void removeContainer(QVLib::Container* container);

    // Menu actions.
    void onCameraView();
    void onCameraEdit();
    void onCameraRemove();
    void onCameraSearch();
    void onCameraExport();
    void onConnectToRecorder();
    void onImportCameras();
    void onAddCamera();

    // Sheets of later versions, through the parts.
    void showRecorderSheet(const std::shared_ptr<Viewer::QVIClient>& client, bool addCameraOnLaunch,
                           const std::string& editCameraId, const std::string& removeCameraId);
    void showCameraPreferencesSheetForCamera(QVLib::Container* camera, bool openRecordingPage);

    // The manager's reports.
    void clientUpdated(Viewer::QVIClient& client);
    void clientFailed(Viewer::QVIClient& client, const QString& errorMessage);
    void clientOnlineStateChanged(Viewer::QVIClient& client);
    // Selects the touched tile alone and its camera in the device tree.
    void imageControlTouched(Viewer::QVIImageStreamControl* tile);
    // Puts a camera chosen outside the tiles on the display.
    void cameraTouched(QVLib::Container* camera);
    void loadedThumbForCam();
    void loadedStorageInfo(QVLib::Container* info);

  private:
    // Makes the add-server sheet unless one exists.
    void ensureAddServerSheet(bool withDiscovery);
    void showAddServerSheet();
    // Asks with the message under a short window title (the action) and, on
    // the confirm button, removes `removed`.
    void confirmRemoval(const QString& title, const QString& message, const QString& informative,
                        const QString& confirm, QVLib::Container* removed);
    void setTileSelected(const Viewer::TilePtr& tile, bool selected);
    // Opens the settings of the recorder just added once it reports online.
    void openSettingsOnceConnected(Viewer::QVIClient& client);

    DocumentHost& host_;
    DocumentTabsController& tabs_;
    DocumentSavedItemsController& savedItems_;
    std::shared_ptr<Viewer::QVManager> manager_;
    std::shared_ptr<Viewer::Logger> log_;
    std::unique_ptr<QVDeviceControl> deviceControl_;
    std::function<std::vector<QVDiscoveredDevice>()> discoveredDevices_;
    std::function<std::unique_ptr<QVAddServerSheetController>(std::vector<QVDiscoveredDevice>)>
        makeAddServerSheet_;
    std::function<void(const std::shared_ptr<Viewer::QVIClient>&, bool, const std::string&,
                       const std::string&)>
        showRecorderSheet_;
    std::function<void(QVLib::Container*, bool)> showCameraPreferences_;
    std::function<void(QWidget*, const std::shared_ptr<Viewer::QVIClient>&, QVLib::Container*)>
        showCameraStorage_;
    std::function<void()> connectToLocalNvr_;
    std::unique_ptr<QVAddServerSheetController> addServerSheetController_;
    bool isChangingSelection_ = false;
    // The recorder added through the sheet whose settings open once it is
    // connected; compared only, never followed.
    const Viewer::QVIClient* settingsOnConnect_ = nullptr;
};

}  // namespace Ui
