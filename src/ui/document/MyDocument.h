// The viewer's one main window: the cameras sidebar, the central view (the
// tab strip over the grid of tiles) and the events sidebar in a splitter, a
// toolbar with the live / recordings / settings control, and the menus.
// Everything it shows lives in the viewer model, which it saves through
// QVDocumentSettings; its own frame and sidebar widths go to the window keys.
//
// The cameras sidebar, the events sidebar and the tiles come from their own
// parts and are handed in; a plain placeholder stands in for a missing
// sidebar. Actions whose windows come later say so when chosen.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QSplitter>

#include "ui/document/DocumentRules.h"
#include "ui/devices/QVDeviceControl.h"
#include "ui/document/QVDocumentSettings.h"
#include "ui/events/QVEventsSideBarController.h"
#include "ui/tabs/QVTabsView.h"
#include "viewer/display/Display.h"

class QAction;
class QButtonGroup;
class QLabel;
class QMenu;
class QToolBar;

namespace Platform {
class Settings;
}

namespace QVLib {
class Container;
class IClock;
class QVQTFileWriter;
class VideoSample;
}  // namespace QVLib

namespace Viewer {
class QVManager;
class QVIClient;
struct ViewerContext;
}  // namespace Viewer

namespace Ui {

// The splitter of the window: it reports each resize to its owner after
// resizing itself.
class DocumentSplitter : public QSplitter {
  public:
    using QSplitter::QSplitter;
    std::function<void(const QList<int>& oldSizes)> onResized;

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

// What the device control allows for its selected Container.
struct SelectionRights {
    bool canEdit = false;
    bool canRemove = false;
    bool canSearch = false;
    bool canView = false;
};

struct DocumentParts {
    // The user defaults (borrowed; outlives the window).
    Platform::Settings* settings = nullptr;
    // The viewer manager; the window makes the display and hands it over.
    std::shared_ptr<Viewer::QVManager> manager;
    // What saveSettings stores (besides the tab strip).
    DocumentModel model;
    // The two sidebars' views (the window takes them); placeholders when null.
    QWidget* camerasSidebar = nullptr;
    QWidget* eventsSidebar = nullptr;
    // Makes the tiles of the grid; no tiles without it.
    Viewer::QVDisplay::TileFactory makeTile;
    // The cameras sidebar's control (the window owns it and shows its view
    // unless camerasSidebar is given); none when null.
    std::unique_ptr<QVDeviceControl> deviceControl;
    std::function<SelectionRights()> selectionRights;
    // Called once the window closed and saved: stops the service and the loop.
    std::function<void()> closed;

    // --- Device and server actions ---
    // The folders the viewer saves pictures and movies in. Viewing or
    // removing a saved item opens or deletes its file only inside them: the
    // path parameters come from the settings file or, for a recorder's
    // cameras, from the recorder. The picture writer's folder when empty.
    QStringList savedFileFolders;
    // The devices found on the network so far; none when empty.
    std::function<std::vector<QVDiscoveredDevice>()> discoveredDevices;
    // Makes the add-server sheet, with the discovered devices to list (none:
    // a plain sheet); the widget sheet of the cameras sidebar when empty.
    std::function<std::unique_ptr<QVAddServerSheetController>(std::vector<QVDiscoveredDevice>)>
        makeAddServerSheet;
    // The windows of later versions; each says it comes later when empty.
    // Ids are empty for none.
    std::function<void(const std::shared_ptr<Viewer::QVIClient>& client, bool addCameraOnLaunch,
                       const std::string& editCameraId, const std::string& removeCameraId)>
        showRecorderSheet;
    std::function<void(QVLib::Container* camera, bool openRecordingPage)> showCameraPreferences;
    // The camera's recorded video, from 120 s before now for 120 s; the
    // client may be null.
    std::function<void(const std::shared_ptr<Viewer::QVIClient>& client, QVLib::Container* camera)>
        showCameraStorage;
    // --- end of device and server actions ---
    // --- Events sidebar (the window is its playback launcher) ---
    // Makes the events sidebar's view for the window when eventsSidebar is
    // null; the window is the launcher and outlives the view.
    std::function<QWidget*(QVPlaybackLauncherProtocol& launcher)> makeEventsSidebar;
    // --- end of the events sidebar ---
    // --- Manager callbacks, saved images and movies ---
    // Connects the application to its own recorder again with a fresh local
    // access token (after the recorder refused the old one).
    std::function<void()> connectToLocalNvr;
    // The application's movies and pictures folders, each ending in a
    // separator.
    QString moviesPath;
    QString picturesPath;
    // The viewer's context (preferences, tile display switches and their
    // notifications); outlives the window. None: no Tile Display sheet.
    Viewer::ViewerContext* context = nullptr;
    // Opens a file or folder with the desktop's default application; the
    // platform's opener when empty.
    std::function<void(const QString& path)> openPath;
    // The wall clock of saved entries and alert events; the system's when null.
    std::shared_ptr<const QVLib::IClock> clock;
};

class MyDocument : public QMainWindow,
                   public Viewer::QVBaseGridDelegate,
                   public QVDeviceControlDelegate,
                   public QVAddServerSheetControllerDelegate,
                   public QVTabsViewDelegate,
                   public QVPlaybackLauncherProtocol,
                   private DocumentTabs,
                   private DocumentScreens {
  public:
    // Delays of the window's own start.
    static constexpr int kWindowSettingsDelayMs = 20;
    static constexpr int kApplyFrameDelayMs = 10;
    // The window keys.
    static constexpr const char* kWindowFrameKey = "WindowFrame";
    static constexpr const char* kCamerasWidthKey = "CamerasSideBarWidth";
    static constexpr const char* kEventsWidthKey = "EventsSideBarWidth";
    static constexpr const char* kSaveImagePathKey = "SaveImagePath";
    // What an action whose window comes later says.
    static constexpr const char* kLaterText = "This function comes in a later version.";

    explicit MyDocument(DocumentParts parts, QWidget* parent = nullptr);
    ~MyDocument() override;

    // Persistence.
    void saveSettings();
    void loadMacSettings();
    void saveMacSettings();

    // Sidebars (Part of the splitter's four arrangements).
    void onToggleCamerasSidebar();
    void onToggleEventsSidebar();
    void hideCamerasSidebar();
    void showCamerasSidebar();
    void hideEventsSidebar();
    void showEventsSidebar();
    bool isCamerasSidebarShown() const { return camerasShown_; }
    bool isEventsSidebarShown() const { return eventsShown_; }
    bool forceHideEvents() const { return forceHideEvents_; }
    // The splitter's shown panes, left to right.
    std::vector<DocumentRules::Pane> subviews() const;

    // Modes and toolbar.
    void modeSegClicked(int tag);
    DocumentRules::Mode mode() const { return mode_; }
    DocumentRules::ToolbarItems toolbarItems() const;

    // Enables the document's menu and toolbar actions by the validation table.
    void validateActions();
    DocumentRules::ValidationState validationState() const;

    QVTabsView* tabsView() const { return tabsView_; }
    std::shared_ptr<Viewer::QVDisplay> display() const { return display_; }
    DocumentSplitter* splitter() const { return splitter_; }
    QWidget* centralView() const { return centralView_; }
    QWidget* camerasView() const { return camerasView_; }
    QWidget* eventsView() const { return eventsView_; }
    QWidget* gridView() const { return gridView_; }
    QAction* menuToggleCameras() const { return menuToggleCameras_; }
    QAction* menuToggleEvents() const { return menuToggleEvents_; }
    QAction* tbItemAdd() const { return tbItemAdd_; }
    QAction* tbItemLayout() const { return tbItemLayout_; }
    QToolBar* toolbar() const { return toolbar_; }
    // The action of a validated entry; null when the window has none.
    QAction* actionFor(DocumentRules::Action action) const;
    const QString& saveImagePath() const { return saveImagePath_; }

    // The cameras sidebar's control and the open add-server sheet, or null.
    QVDeviceControl* deviceControl() const { return parts_.deviceControl.get(); }
    QVAddServerSheetController* addServerSheetController() const { return addServerSheetController_.get(); }
    // Rebuilds the device tree from the manager's root Container.
    void setManagerToDeviceControl();
    // Ends the add-server sheet, orders its window out and drops it.
    void closeAddServerSheet();
    // True only while a touched tile's camera is being selected in the tree.
    bool isChangingSelection() const { return isChangingSelection_; }

    // --- Device and server actions (MyDocumentDevices.cpp) ---
    // The recorder's default port, which a new recorder's sheet proposes.
    static constexpr int kRecorderPort = 47127;
    // Duration (s) a new camera starts with.
    static constexpr int kNewCameraDuration = 10;
    // The recorded video a camera's search shows: this many seconds up to now.
    static constexpr int kSearchSeconds = 120;
    // "<base> #n" with the smallest n from 1 that no direct child of root
    // has as its Name.
    static std::string numberedName(const QVLib::Container* root, const std::string& base);
    // The camera's page of the recorder's web settings.
    static std::string cameraSettingsUrl(const QVLib::Container* camera);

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
    // Deletes a file (never a folder); errors are ignored.
    static void removeFile(const std::string& path);
    // The folders whose saved pictures and movies the window opens and
    // deletes: the parts' folders, or the picture writer's folder.
    QStringList savedFileFolders() const;

    // Menu actions.
    void onCameraView();
    void onCameraEdit();
    void onCameraRemove();
    void onCameraSearch();
    void onConnectToRecorder();
    void onImportCameras();
    void onAddCamera();

    // Sheets of later versions, through DocumentParts.
    void showRecorderSheet(const std::shared_ptr<Viewer::QVIClient>& client, bool addCameraOnLaunch,
                           const std::string& editCameraId, const std::string& removeCameraId);
    void showCameraPreferencesSheetForCamera(QVLib::Container* camera, bool openRecordingPage);

    // The web settings page: whether it shows, and the address it shows.
    bool isShowingNgSettings() const { return isShowingNgSettings_; }
    const QString& webViewUrl() const { return webViewUrl_; }
    QWidget* webView() const;
    // --- end of device and server actions ---

    // QVBaseGridDelegate
    bool isLandscape() override;
    void appendImageControl(const Viewer::TilePtr& tile) override;
    Viewer::GridRect clientArea() override;

    // QVTabsViewDelegate: the tab actions come with the document's menus.
    void tabsViewOnTabSelected(QVTabsView& strip, int index) override;
    void tabsViewOnTabClosed(QVTabsView& strip, int index) override;

    // --- Playback launcher (MyDocumentPlayback.cpp) ---
    // Puts the camera on the selected tile, else on the display's first
    // empty tile or a new one, and plays its recording there at speed 1.
    void playbackLaunchCamera(const QString& cameraUuid, Source source, double startTime,
                              double durationInSeconds) override;
    // A direct child of the manager's root with that UUID, else the first
    // child of a direct child with it; null when none.
    QVLib::Container* deviceFinderFindByUUID(const QString& uuid) override;
    std::shared_ptr<Viewer::QVIClient> clientForCamera(QVLib::Container* camera) override;
    void closeEventsSidebar() override;
    // The events sidebar when the window made it, else null.
    QVEventsSideBarController* eventsSideBarController() const;
    // --- end of the playback launcher ---

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // DocumentTabs
    Viewer::QVPersistentDict& dict() override { return *tabsView_; }
    int itemCount() const override { return static_cast<int>(tabsView_->items().size()); }
    void setActiveCell(int index) override { tabsView_->setActiveCellIndex(index); }
    // DocumentScreens
    void loadDisplay(const QVariantMap& display) override;
    int screenIndex() const override;
    void setScreenIndex(int index) override;

    void buildPanes();
    void buildToolbar();
    void buildMenus();
    QAction* addValidated(QMenu* menu, const QString& title, DocumentRules::Action action,
                          std::function<void()> run);
    void later(const QString& what);
    void arrange();
    void onSplitterResized(const QList<int>& oldSizes);
    void setToolbarItem(QAction* item, bool shown);
    void onModeLive();
    void onModeRec();
    void onModeSettings();
    void applyMode(DocumentRules::Mode wanted);

    DocumentParts parts_;
    std::shared_ptr<Viewer::QVDisplay> display_;
    DocumentSplitter* splitter_ = nullptr;
    QWidget* camerasView_ = nullptr;
    QWidget* centralView_ = nullptr;
    QWidget* eventsView_ = nullptr;
    QWidget* gridView_ = nullptr;
    QVTabsView* tabsView_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QButtonGroup* modeControl_ = nullptr;
    QAction* tbItemAdd_ = nullptr;
    QAction* tbItemLayout_ = nullptr;
    QMenu* layoutMenu_ = nullptr;
    QMenu* mapsMenu_ = nullptr;
    QAction* menuToggleCameras_ = nullptr;
    QAction* menuToggleEvents_ = nullptr;
    QAction* menuStorageInfo_ = nullptr;
    std::vector<std::pair<DocumentRules::Action, QAction*>> validated_;
    DocumentRules::Mode mode_ = DocumentRules::Mode::Live;
    QString saveImagePath_;
    // The cameras sidebar's width, kept while it is hidden too.
    int camerasWidth_ = DocumentRules::kDefaultCamerasWidth;
    int hiddenEventsWidth_ = static_cast<int>(DocumentRules::kEventsSidebarWidth);
    bool camerasShown_ = true;
    bool eventsShown_ = true;
    bool forceHideEvents_ = false;
    bool closed_ = false;
    std::unique_ptr<QVAddServerSheetController> addServerSheetController_;
    bool isChangingSelection_ = false;

    // --- Device and server actions ---
    void initDeviceControl();
    // Makes the add-server sheet unless one exists.
    void ensureAddServerSheet(bool withDiscovery);
    void showAddServerSheet();
    // Asks with the message and, on the confirm button, removes `removed`.
    void confirmRemoval(const QString& message, const QString& informative, const QString& confirm,
                        QVLib::Container* removed);
    void loadWebView(const QString& url);
    void setTileSelected(const Viewer::TilePtr& tile, bool selected);
    bool isShowingNgSettings_ = false;
    QString webViewUrl_;
    QLabel* webView_ = nullptr;
    // --- end of device and server actions ---
    // --- Manager callbacks, grid delegate, logger alerts, saved images and
    // movies (MyDocumentManager.cpp) ---
  public:
    // JPEG qualities of a saved picture: the encoder's for raw pixels, the
    // picture path's for everything else.
    static constexpr double kEncoderJpegQuality = 0.8;
    static constexpr double kPictureJpegQuality = 0.9;

    // The manager's callbacks (the document subscribes at construction).
    void clientUpdated(Viewer::QVIClient& client);
    void clientFailed(Viewer::QVIClient& client, const QString& errorMessage);
    void clientOnlineStateChanged(Viewer::QVIClient& client);
    // Selects the touched tile alone and its camera in the device tree.
    void imageControlTouched(Viewer::QVIImageStreamControl* tile);
    // Puts a camera chosen outside the tiles on the display.
    void cameraTouched(QVLib::Container* camera);
    void loadedThumbForCam();
    void loadedStorageInfo(QVLib::Container* info);
    // The logger's alert as an event of type 105 in the events sidebar.
    bool loggerAlert(QVLib::Container* container, const QString& title, const QString& message);
    // Stores the picture as a snapshot entry under the camera and opens it.
    void saveImage(QVLib::VideoSample* sample, QVLib::Container* camera);
    // Writes the movie into the movies folder as a movie entry under the camera.
    void saveMovie(const std::shared_ptr<QVLib::QVQTFileWriter>& writer, QVLib::Container* camera);
    // Holds a sheet opened elsewhere as the open add-server sheet.
    void setAddServerSheetController(std::unique_ptr<QVAddServerSheetController> sheet) {
        addServerSheetController_ = std::move(sheet);
    }
    // An entry's name: the time (seconds since 2001-01-01) in the user's
    // locale, short date and long time.
    static QString entryName(double referenceSeconds);

  private:
    class ManagerLink;
    void subscribeToManager();
    void unsubscribeFromManager();
    double nowReferenceSeconds() const;
    void openPath(const QString& path);
    std::shared_ptr<ManagerLink> managerLink_;
};

// Allows one document for the life of the process: every further request
// is refused (null) while the first exists.
class MyDocumentController {
  public:
    using Factory = std::function<MyDocument*()>;
    // The document the factory makes, or null (the factory is not called)
    // while one exists.
    MyDocument* openUntitledDocument(const Factory& make);
    bool hasDocument() const { return !document_.isNull(); }
    MyDocument* document() const { return document_.data(); }

  private:
    QPointer<MyDocument> document_;
};

}  // namespace Ui
