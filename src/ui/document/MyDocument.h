// The viewer's one main window: the cameras sidebar, the central view (the
// tab strip over the grid of tiles) and the events sidebar in a splitter, a
// toolbar with the live / recordings / settings control, and the menus.
// Everything it shows lives in the viewer model, which it saves through
// QVDocumentSettings; its own frame and sidebar widths go to the window keys.
//
// The window is made of small controllers, each asking the window through
// DocumentHost: the devices (the cameras sidebar and the add-server sheet),
// the playback (the events sidebar's launcher and the logger's alerts), the
// tabs and screens (the central view and the display), and the saved items
// (the pictures and movies under a camera). The window holds them, wires
// them to one another and to the viewer manager, and keeps the panes, the
// toolbar, the menus and the window keys itself.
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

#include "ui/document/DocumentDevicesController.h"
#include "ui/document/DocumentHost.h"
#include "ui/document/DocumentMenusController.h"
#include "ui/document/DocumentParts.h"
#include "ui/document/DocumentPlaybackController.h"
#include "ui/document/DocumentRules.h"
#include "ui/document/DocumentSavedItemsController.h"
#include "ui/document/DocumentTabsController.h"
#include "ui/document/QVDocumentSettings.h"

class QAction;
class QButtonGroup;
class QLabel;
class QMenu;
class QToolBar;

namespace QVLib {
class Container;
class VideoSample;
}  // namespace QVLib

namespace Viewer {
struct SavedClip;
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

class MyDocument : public QMainWindow, public DocumentHost {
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

    // The controllers.
    DocumentDevicesController& devices() const { return *devices_; }
    DocumentPlaybackController& playback() const { return *playback_; }
    DocumentTabsController& tabs() const { return *tabs_; }
    DocumentSavedItemsController& savedItems() const { return *savedItems_; }
    DocumentMenusController& menus() const { return *menus_; }

    // Persistence.
    void saveSettings() override;
    // Applies the window keys (frame, sidebars). Done once, shortly after
    // the window is made; a caller that applies them at once (a test)
    // makes that later pass a no-op, so it cannot undo what came after.
    void loadMacSettings();
    void saveMacSettings();

    // Sidebars: the splitter's four arrangements.
    void onToggleCamerasSidebar();
    void onToggleEventsSidebar() override;
    void hideCamerasSidebar();
    void showCamerasSidebar();
    void hideEventsSidebar();
    void showEventsSidebar() override;
    bool isCamerasSidebarShown() const { return camerasShown_; }
    bool isEventsSidebarShown() const override { return eventsShown_; }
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

    QVTabsView* tabsView() const { return tabs_->tabsView(); }
    std::shared_ptr<Viewer::QVDisplay> display() const { return tabs_->display(); }
    DocumentSplitter* splitter() const { return splitter_; }
    QWidget* centralView() const { return tabs_->centralView(); }
    QWidget* camerasView() const { return camerasView_; }
    QWidget* eventsView() const { return eventsView_; }
    QWidget* gridView() const { return tabs_->gridView(); }
    QAction* menuToggleCameras() const { return menuToggleCameras_; }
    QAction* menuToggleEvents() const { return menuToggleEvents_; }
    QMenu* layoutMenu() const { return layoutMenu_; }
    QMenu* mapsMenu() const { return mapsMenu_; }
    QAction* menuStorageInfo() const { return menuStorageInfo_; }
    QAction* tbItemAdd() const { return tbItemAdd_; }
    QAction* tbItemLayout() const { return tbItemLayout_; }
    QToolBar* toolbar() const { return toolbar_; }
    // The action of a validated entry; null when the window has none.
    QAction* actionFor(DocumentRules::Action action) const;
    const QString& saveImagePath() const { return saveImagePath_; }
    // The events sidebar when the window made it, else null.
    QVEventsSideBarController* eventsSideBarController() const;

    // The recorder's state in the status bar ("Connected to ..."): a
    // permanent part of it, so a menu's or a tool tip's passing message does
    // not wipe it.
    void setRecorderStatus(const QString& text);
    QString recorderStatus() const;
    QLabel* recorderStatusLabel() const { return recorderStatus_; }

    // The cameras sidebar's control, or null.
    QVDeviceControl* deviceControl() const { return devices_->deviceControl(); }
    // Rebuilds the device tree from the manager's root Container.
    void setManagerToDeviceControl() { devices_->setManagerToDeviceControl(); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // DocumentHost
    QWidget* hostWidget() override { return this; }
    void later(const QString& what) override;

    void buildPanes();
    void buildToolbar();
    void buildMenus();
    QAction* addValidated(QMenu* menu, const QString& title, DocumentRules::Action action,
                          std::function<void()> run);
    // Keeps the item disabled while `available` says no.
    QAction* gate(QAction* item, std::function<bool()> available);
    void arrange();
    void onSplitterResized(const QList<int>& oldSizes);
    void setToolbarItem(QAction* item, bool shown);
    void onModeLive();
    void onModeRec();
    void onModeSettings();
    void applyMode(DocumentRules::Mode wanted);

    DocumentParts parts_;
    // Destroyed in the reverse order: the devices first, the saved items last.
    std::unique_ptr<DocumentSavedItemsController> savedItems_;
    std::unique_ptr<DocumentPlaybackController> playback_;
    std::unique_ptr<DocumentTabsController> tabs_;
    std::unique_ptr<DocumentDevicesController> devices_;
    std::unique_ptr<DocumentMenusController> menus_;
    DocumentSplitter* splitter_ = nullptr;
    QWidget* camerasView_ = nullptr;
    QWidget* eventsView_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QLabel* recorderStatus_ = nullptr;
    QButtonGroup* modeControl_ = nullptr;
    QAction* tbItemAdd_ = nullptr;
    QAction* tbItemLayout_ = nullptr;
    QMenu* layoutMenu_ = nullptr;
    QMenu* mapsMenu_ = nullptr;
    QAction* menuToggleCameras_ = nullptr;
    QAction* menuToggleEvents_ = nullptr;
    QAction* menuStorageInfo_ = nullptr;
    std::vector<std::pair<DocumentRules::Action, QAction*>> validated_;
    std::vector<std::pair<QAction*, std::function<bool()>>> gates_;
    DocumentRules::Mode mode_ = DocumentRules::Mode::Live;
    QString saveImagePath_;
    // The cameras sidebar's width, kept while it is hidden too.
    int camerasWidth_ = DocumentRules::kDefaultCamerasWidth;
    int hiddenEventsWidth_ = static_cast<int>(DocumentRules::kEventsSidebarWidth);
    bool camerasShown_ = true;
    bool eventsShown_ = true;
    bool windowSettingsLoaded_ = false;
    bool forceHideEvents_ = false;
    bool closed_ = false;

    // --- The manager's and the logger's subscriber, saved images and
    // movies (MyDocumentManager.cpp) ---
  public:
    // JPEG qualities of a saved picture: the encoder's for raw pixels, the
    // picture path's for everything else.
    static constexpr double kEncoderJpegQuality = 0.8;
    static constexpr double kPictureJpegQuality = 0.9;

    // Stores the picture as a snapshot entry under the camera and opens it.
    // `savedPath`: the file the picture was written to already (a tile's
    // snapshot), which the entry names; empty: the picture is written here.
    void saveImage(QVLib::VideoSample* sample, QVLib::Container* camera, const std::string& savedPath = {});
    // Enters a movie the camera's tile wrote into the movies folder as a
    // movie entry under the camera, and offers to play it.
    void saveMovie(const Viewer::SavedClip& clip, QVLib::Container* camera);
    // An entry's name: the time (seconds since 2001-01-01) in the user's
    // locale, short date and long time.
    static QString entryName(double referenceSeconds) {
        return DocumentSavedItemsController::entryName(referenceSeconds);
    }

  private:
    class ManagerLink;
    void subscribeToManager();
    void unsubscribeFromManager();
    double nowReferenceSeconds() const override;
    void openPath(const QString& path) { savedItems_->openPath(path); }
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
