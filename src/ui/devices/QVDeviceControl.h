// The cameras sidebar as the document window sees it: a device tree of the
// viewer's servers, cameras, snapshots and movies with an add menu, and the
// sheet that adds a recorder or a camera. The document is the delegate of
// both. The full sidebar and sheet come later; until then the document works
// with whatever implementation it is given (or none).
//
// Threads: main thread only.
#pragma once

#include <string>

class QMenu;
class QWidget;

namespace QVLib {
class Container;
class IHttpApi;
}  // namespace QVLib

namespace Viewer {
class QVIClient;
}

namespace Ui {

class QVDeviceControl;
class QVAddServerSheetController;

// A device announced on the local network (name, address and port as found).
struct QVDiscoveredDevice {
    std::string name;
    std::string address;
    int port = 0;
    QVLib::IHttpApi* api = nullptr;
};

// What the device tree and its add menu ask of their owner.
class QVDeviceControlDelegate {
  public:
    virtual ~QVDeviceControlDelegate() = default;
    virtual void deviceControlViewContainer(QVDeviceControl* control, QVLib::Container* container) = 0;
    virtual void deviceControlDeleteContainer(QVDeviceControl* control, QVLib::Container* container) = 0;
    virtual void deviceControlUpdateContainer(QVDeviceControl* control, QVLib::Container* edited) = 0;
    virtual void deviceControlSelectedContainer(QVDeviceControl* control, QVLib::Container* container) = 0;
    // No driver: the control's own add button. Port 0: the driver's default.
    virtual void deviceControlAddDevice(QVDeviceControl* control, QVLib::IHttpApi* api,
                                        const std::string* name, const std::string* address, int port,
                                        bool ignoreDiscoveredDevices) = 0;
    virtual void deviceControlAddDiscoveredDevice(QVDeviceControl* control,
                                                  const QVDiscoveredDevice& device) = 0;
    virtual void deviceControlRequestThumbImage(QVDeviceControl* control, QVLib::Container* camera) = 0;
    virtual void deviceControlRecordCamera(QVDeviceControl* control, QVLib::Container* camera) = 0;
    virtual void deviceControlStopRecordingCamera(QVDeviceControl* control, QVLib::Container* camera) = 0;
    virtual void deviceControlShowPreferences(QVDeviceControl* control, QVLib::Container* container) = 0;
    virtual void deviceControlSearchCamera(QVDeviceControl* control, QVLib::Container* camera) = 0;
    virtual void deviceControlSearchInCloudCamera(QVDeviceControl* control, QVLib::Container* camera) = 0;
    virtual void deviceControlShowMainSettings(QVDeviceControl* control, QVLib::Container* camera) = 0;
};

// The cameras sidebar.
class QVDeviceControl {
  public:
    virtual ~QVDeviceControl() = default;
    virtual void setDelegate(QVDeviceControlDelegate* delegate) = 0;
    // The sidebar's view (owned by the control until a parent takes it).
    virtual QWidget* view() = 0;
    // The add menu's menu, or null.
    virtual QMenu* addMenu() = 0;
    // Which discovered services (by announced name) are already added.
    virtual void addKnownService(const std::string& bonjourName) = 0;
    virtual void removeKnownService(const std::string& bonjourName) = 0;
    // Reveals and selects a Container in the tree.
    virtual void showItem(QVLib::Container* container) = 0;
    virtual void selectContainer(QVLib::Container* container) = 0;
    // Refreshes one Container's row.
    virtual void updateContainer(QVLib::Container* container) = 0;
    // Lists the children of root (the viewer's tree is rebuilt from it).
    virtual void setRootContainer(QVLib::Container* root) = 0;
    virtual QVLib::Container* selectedContainer() const = 0;
    virtual bool canEditContainer(QVLib::Container* container) const = 0;
    virtual bool canRemoveContainer(QVLib::Container* container) const = 0;
    virtual bool canSearchContainer(QVLib::Container* container) const = 0;
    virtual bool canViewContainer(QVLib::Container* container) const = 0;
    // Calls deviceControlSearchCamera for the selected recording camera.
    virtual void onSearchDevice() = 0;
    // Whether a Container can be written to a camera file, and the export of
    // the selected one (asks where to save it).
    virtual bool canExportContainer(QVLib::Container* /*container*/) const { return false; }
    virtual void onMenuExport() {}
};

// What the add-server sheet's buttons ask of its owner.
class QVAddServerSheetControllerDelegate {
  public:
    virtual ~QVAddServerSheetControllerDelegate() = default;
    virtual void addServerSheetAddServer(QVAddServerSheetController* sheet) = 0;
    virtual void addServerSheetAddOtherServer(QVAddServerSheetController* sheet) = 0;
    virtual void addServerSheetCancel(QVAddServerSheetController* sheet) = 0;
    virtual void addServerReportError(QVAddServerSheetController* sheet) = 0;
};

// The sheet that adds a recorder or a camera.
class QVAddServerSheetController {
  public:
    virtual ~QVAddServerSheetController() = default;
    virtual void setDelegate(QVAddServerSheetControllerDelegate* delegate) = 0;
    // The Container being edited (not owned by the sheet); null clears it.
    virtual QVLib::Container* container() const = 0;
    virtual void setContainer(QVLib::Container* container) = 0;
    virtual Viewer::QVIClient* client() const = 0;
    virtual void setClient(Viewer::QVIClient* client) = 0;
    // Back to the editable state.
    virtual void reset() = 0;
    virtual void setError(const std::string& text) = 0;
    virtual QWidget* window() = 0;
};

}  // namespace Ui
