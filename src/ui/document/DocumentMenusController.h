// The document window's menus and what they open: the layout menu (the
// display's layouts, the layout editor and list), the maps menu (the maps of
// every recorder, the map monitoring window), the recorder settings sheet
// and what follows it, the storage window toggle, the help pages, the error
// report, pairing, the daily version check and the reset.
//
// The windows themselves come through DocumentLaunchers; an item whose hook
// is missing is disabled.
//
// Threads: main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Timers.h"
#include "ui/document/DocumentLaunchers.h"

class QAction;
class QMenu;
class QWidget;

namespace QVLib {
class Container;
}

namespace Viewer {
class QVManager;
}

namespace Ui {

class DocumentHost;
class DocumentTabsController;

class DocumentMenusController : public QObject {
  public:
    using ClientPtr = std::shared_ptr<Viewer::QVIClient>;

    // Layout menu tags beside the layouts' indexes.
    static constexpr int kAddLayoutTag = 999;
    static constexpr int kRemoveLayoutTag = 998;
    static constexpr const char* kAddLayoutTitle = "Add ...";
    static constexpr const char* kRemoveLayoutTitle = "Remove ...";
    static constexpr const char* kAddMapTitle = "Add";
    static constexpr const char* kShowStorageInfo = "Show Storage Info";
    static constexpr const char* kHideStorageInfo = "Hide Storage Info";
    // The maker's pages under the site address.
    static constexpr const char* kKnowledgeBasePath = "/store/index.php/kb";
    static constexpr const char* kImportArticlePath = "/store/index.php/kb/article?id=30";
    // The clients log their configuration first; the report follows.
    static constexpr std::chrono::milliseconds kErrorReportDelay{2000};
    static constexpr std::chrono::seconds kFirstVersionCheckDelay{300};
    static constexpr std::chrono::seconds kVersionCheckPeriod{86400};
    // What the error report asks and says.
    static constexpr const char* kReportTitle = "Report Error";
    static constexpr const char* kReportNotConfigured =
        "Error reports are not set up: no address to send them to is configured.";
    static constexpr const char* kReportQuestion =
        "Send an error report to %1? It holds the recent log of this computer (passwords removed).";
    static constexpr const char* kReportSent = "The error report was sent.";
    static constexpr const char* kReportFailed = "The error report could not be sent: %1";

    DocumentMenusController(DocumentHost& host, DocumentLaunchers launchers,
                            std::shared_ptr<Viewer::QVManager> manager, DocumentTabsController& tabs,
                            std::function<void()> rebuildDeviceTree);
    ~DocumentMenusController() override;

    const DocumentLaunchers& launchers() const { return launchers_; }

    // --- Layouts ---
    void setLayoutMenu(QMenu* menu);
    // The display's layouts (data: the index; the current one checked), a
    // separator, "Add ..." (999) and "Remove ..." (998).
    void buildLayoutMenu();
    void layoutSelected(int tag);

    // --- Maps ---
    void setMapsMenu(QMenu* menu);
    // Every map of every client in the manager's order, a separator when
    // there was one, and "Add" (the maps page of the first client's recorder
    // settings).
    void buildMapsMenu();
    void mapMenuSelected(QAction* item);
    // The map of a maps menu item as its client now lists it; null for any
    // other item, or when the map or its client went.
    QVLib::Container* mapOfItem(const QAction* item) const;

    // --- Recorder settings ---
    // Opens the sheet; when it ends, the device tree is rebuilt, the
    // recorder's client logs in again, tiles of cameras no client knows
    // any more stop and are cleared, the maps menu is rebuilt and the model
    // saved.
    void showRecorderSheet(const ClientPtr& client, bool addCameraOnLaunch, int editCameraId,
                           int removeCameraId,
                           DocumentLaunchers::RecorderPage page = DocumentLaunchers::RecorderPage::Cameras);
    // Recorder settings for a Container of the tree: the first client's when
    // it has no driver, nothing for a driver other than the recorder's,
    // else its recorder's with the camera to edit.
    void showCameraPreferencesSheetForCamera(QVLib::Container* container, bool openRecordingPage);
    // The first client's recorder settings.
    void onPreferences();
    bool canShowRecorderSheet() const;

    // --- Storage window ---
    void setStorageInfoItem(QAction* item);
    void onStorageInfo();
    QWidget* storageWindow() const { return storageWindow_; }

    // --- Help, support, cloud ---
    void onHelpHelp();
    void onImportFromRecorder3();
    void onImportCameras(const std::function<void()>& otherwise);
    void onPairDevice();
    // Asks first; sends only to the configured address.
    void onEmailComments();
    // The local recorder's client, or null.
    ClientPtr localClient() const;

    // --- Reset ---
    void resetAll();
    // Set by resetAll for the rest of the process: nothing is saved any more.
    bool isResetting() const { return resetting_; }

    // --- Version check ---
    void checkForNewerVersion();
    bool isVersionCheckPending() const { return versionCheck_->pending(); }

  private:
    void openUrl(const QString& path);
    void afterRecorderSheet(const ClientPtr& client);
    void sendErrorReport(const QUrl& address);

    DocumentHost& host_;
    DocumentLaunchers launchers_;
    std::shared_ptr<Viewer::QVManager> manager_;
    DocumentTabsController& tabs_;
    std::function<void()> rebuildDeviceTree_;
    std::shared_ptr<Platform::ITimerService> timers_;
    std::unique_ptr<Platform::DelayedCall> versionCheck_;
    std::unique_ptr<Platform::DelayedCall> errorReport_;
    QPointer<QMenu> layoutMenu_;
    QPointer<QMenu> mapsMenu_;
    QPointer<QAction> storageInfoItem_;
    QPointer<QWidget> storageWindow_;
    // A maps menu item's map: its client and its Id there. A client's maps
    // are replaced whenever it refreshes them, so no Container is kept.
    struct MapEntry {
        QAction* item = nullptr;
        std::weak_ptr<Viewer::QVIClient> client;
        std::string mapId;
    };
    std::vector<MapEntry> mapMenus_;
    bool resetting_ = false;
};

}  // namespace Ui
