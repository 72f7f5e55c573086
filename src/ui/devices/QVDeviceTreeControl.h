// The cameras sidebar of the document window: the device tree of the
// viewer's servers, their cameras and the cameras' saved pictures and
// movies, a toolbar (edit, add menu, remove, search recordings) and buttons
// to view, open in a browser and open a camera's main settings. It decides
// what the selection allows, builds the tree's context menu, exports a
// camera as a camera file, and hands every action to its owner.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "QVLib/Container/Container.h"
#include "ui/devices/DeviceRules.h"
#include "ui/devices/QVAddServerMenu.h"
#include "ui/devices/QVDeviceControl.h"
#include "ui/devices/QVDeviceTree.h"

class QMenu;
class QToolButton;
class QTreeView;

namespace QVLib {
class DriverRegistry;
}

namespace Ui {

// A context menu that remembers the Container it was opened for.
class QVMenuWithContainer;

class QVDeviceTreeControl final : public QVDeviceControl {
  public:
    // The tree's header.
    static constexpr const char* kTitle = "Cameras";
    static constexpr const char* kAddCameraTitle = QVAddServerMenu::kAddCameraTitle;
    static constexpr const char* kCameraMimeType = QVDeviceTreeModel::kCameraMimeType;
    // The recorder's web interface below its address.
    static constexpr const char* kWebInterfacePath = "/qv/";

    // With the driver registry the add menu offers "Add Camera" only when a
    // recorder driver is listed, and starts discovery of `discovery`
    // (QVDiscoveredDevices::overBonjour when none is given). Without a registry
    // the item is offered and nothing is discovered.
    explicit QVDeviceTreeControl(const QVLib::DriverRegistry* drivers = nullptr,
                                 std::shared_ptr<QVDiscoveredDevices> discovery = {});
    ~QVDeviceTreeControl() override;

    void setDelegate(QVDeviceControlDelegate* delegate) override { delegate_ = delegate; }
    QWidget* view() override;
    QMenu* addMenu() override;
    void addKnownService(const std::string& bonjourName) override;
    void removeKnownService(const std::string& bonjourName) override;
    bool isKnownService(const std::string& bonjourName) const;
    std::vector<QVWsDevicePtr> discoveredDevices() const { return addMenu_->discoveredDevices(); }
    void showItem(QVLib::Container* container) override;
    void selectContainer(QVLib::Container* container) override;
    void updateContainer(QVLib::Container* container) override;
    void setRootContainer(QVLib::Container* root) override;
    QVLib::Container* rootContainer() const { return tree_.container(); }
    QVLib::Container* selectedContainer() const override;
    bool isTopLevelContainer(const QVLib::Container* container) const;
    bool canEditContainer(QVLib::Container* container) const override;
    bool canRemoveContainer(QVLib::Container* container) const override;
    bool canSearchContainer(QVLib::Container* container) const override;
    bool canViewContainer(QVLib::Container* container) const override;
    // A device reached directly (a server entry that is not a recorder): its
    // Container holds its settings. A recorder's camera is only a summary of
    // what the recorder holds, so it has nothing to write.
    bool canExportContainer(QVLib::Container* container) const override;
    void onSearchDevice() override;

    // Only the tree: no toolbar and no context menu, for a window that uses
    // the tree to pick cameras from (the map editor) and acts on nothing.
    void setTreeOnly();
    bool isTreeOnly() const { return treeOnly_; }

    // The tree and the controls, for the window and for tests.
    QVDeviceTree& deviceTree() { return tree_; }
    QTreeView* tree() const { return tree_.outline(); }
    QToolButton* editButton() const { return edit_; }
    QToolButton* addButton() const { return add_; }
    QToolButton* removeButton() const { return remove_; }
    QToolButton* searchButton() const { return search_; }
    QToolButton* viewButton() const { return viewButton_; }
    QToolButton* viewInBrowserButton() const { return browser_; }
    QToolButton* mainSettingsButton() const { return mainSettings_; }
    // The row of this very Container (the pointer is only compared, so it
    // may be one that went away), or invalid.
    QModelIndex indexFor(const QVLib::Container* container) const;
    // The row of a live Container: itself, else the row of its CurrentUUID.
    QModelIndex rowOf(const QVLib::Container* container) const;
    QVLib::Container* containerOf(const QModelIndex& index) const;

    // Actions (the buttons', the menus', and for a menu of the window).
    void onEdit();
    void onRemove();
    void onView();
    void onViewInBrowser();
    void onMainSettings();
    void onAdd();
    // Asks where to save the selected camera and writes its camera file.
    void onMenuExport() override;
    // Writes the camera's parameters (no passwords) to `path` off the GUI
    // thread; `done` gets the outcome on the main thread. A failure is also
    // shown in an alert.
    void exportCamera(QVLib::Container* camera, const QString& path,
                      std::function<void(bool ok, const QString& error)> done = {});
    // The context menu for a Container (null: no row).
    QMenu* menuForItem(QVLib::Container* container);
    // Where the browser button leads for a server: "<Protocol>://<Address>:
    // <Port>/qv/", or an empty URL when these do not make an http(s) URL.
    static QUrl webInterfaceUrl(const QVLib::Container* server);
    // Opens URLs (the desktop's browser unless replaced, as tests do).
    void setUrlOpener(std::function<void(const QUrl&)> opener) { openUrl_ = std::move(opener); }

    // Open (double click): view what can be viewed, else edit what can be
    // edited. Delete: remove what can be removed.
    void openItem(QVLib::Container* container);
    void deleteItem(QVLib::Container* container);

    // Asks the user, in an alert modal to the sidebar's window and answered
    // later, whether to trust the certificate a server entry offers; on
    // "Trust" pins it (CertificatePin) and has the delegate connect again.
    // Done by itself the first time an entry offers a certificate.
    void askToTrustCertificate(QVLib::Container* server);
    static constexpr const char* kTrustTitle = "Trust";

  private:
    // The tree's and the add menu's reports (their delegates).
    void treeItemSelected(QVLib::Container* container);
    void treeRequestsThumbImage(QVLib::Container* container);
    void addMenuSelected(QVLib::IHttpApi* api, const std::string* name, const std::string* address, int port);

    void offerCertificate(QVLib::Container* container);
    void editContainer(QVLib::Container* container);
    // Search: the first Container from c up that records itself.
    void searchFrom(QVLib::Container* c);
    void updateButtons(QVLib::Container* selected);

    QVDeviceControlDelegate* delegate_ = nullptr;
    QVDeviceTree tree_;
    std::unique_ptr<QVAddServerMenu> addMenu_;
    // Deleted with the control unless a parent took it.
    QPointer<QWidget> view_;
    QToolButton* edit_ = nullptr;
    QToolButton* add_ = nullptr;
    QToolButton* remove_ = nullptr;
    QToolButton* search_ = nullptr;
    QToolButton* viewButton_ = nullptr;
    QToolButton* browser_ = nullptr;
    QToolButton* mainSettings_ = nullptr;
    std::function<void(const QUrl&)> openUrl_;
    // The fingerprints already asked about, by entry (CurrentUUID), and
    // whether an alert is open.
    std::set<std::pair<std::string, std::string>> askedCertificates_;
    bool asking_ = false;
    bool treeOnly_ = false;
};

}  // namespace Ui
