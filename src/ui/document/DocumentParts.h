// What the program hands the main window: the user defaults, the viewer
// manager and model, the sidebars and the windows of other parts. The window
// passes each of its controllers the parts it needs.
//
// Threads: main thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/devices/QVDeviceControl.h"
#include "ui/document/DocumentLaunchers.h"
#include "ui/document/QVDocumentSettings.h"
#include "ui/events/QVEventsSideBarController.h"
#include "viewer/display/Display.h"

class QWidget;

namespace Platform {
class Settings;
}

namespace QVLib {
class Container;
class IClock;
}  // namespace QVLib

namespace Viewer {
class QVManager;
class QVIClient;
struct ViewerContext;
class Logger;
}  // namespace Viewer

namespace Ui {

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
    // The camera's recorded video, from 120 s before now for 120 s, for the
    // window (which keeps its snapshots and exported movies); the client
    // may be null.
    std::function<void(QWidget* window, const std::shared_ptr<Viewer::QVIClient>& client,
                       QVLib::Container* camera)>
        showCameraStorage;
    // --- end of device and server actions ---
    // --- Events sidebar (the window's playback controller is its launcher) ---
    // Makes the events sidebar's view for the window when eventsSidebar is
    // null; the launcher outlives the view.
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
    // The wall clock of saved entries and alert events: the program's; the
    // context's when null.
    std::shared_ptr<const QVLib::IClock> clock;
    // The log whose alerts the window shows and whose report the error mail
    // carries: the context's when null; none: the window shows no alerts.
    std::shared_ptr<Viewer::Logger> log;
    // --- Menus: the windows and services they open ---
    // The recorder settings sheet among them serves showRecorderSheet and
    // showCameraPreferences when those are not given.
    DocumentLaunchers launchers;
};

}  // namespace Ui
