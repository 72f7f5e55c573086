// The windows and services the document window's menus open, each a hook
// the program fills in. A hook left empty leaves its menu item disabled (or,
// where noted, the item does something plainer), so the window works with
// any subset of them.
//
// Threads: main thread only; every hook is called there.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QUrl>

#include "viewer/display/Layout.h"

class QWidget;

namespace Platform {
class ITimerService;
}

namespace QVLib {
class Container;
}

namespace Viewer {
class QVDisplay;
class QVIClient;
}  // namespace Viewer

namespace Ui {

struct DocumentLaunchers {
    using ClientPtr = std::shared_ptr<Viewer::QVIClient>;

    // The delays of the window's menus (the error report's, the daily
    // version check); Qt timers on the system clock when null.
    std::shared_ptr<Platform::ITimerService> timers;

    // --- Recorder settings ---
    // The page the recorder settings sheet shows first.
    enum class RecorderPage { Cameras, Maps };
    // Opens the recorder settings sheet of the client over `window` on
    // `page`; camera ids 0 for none. `ended` runs once the sheet is gone,
    // with true when the user asked for a reset of all settings there.
    // Without it the recorder settings items are disabled.
    std::function<void(QWidget* window, const ClientPtr& client, bool addCameraOnLaunch, int editCameraId,
                       int removeCameraId, RecorderPage page, std::function<void(bool resetRequested)> ended)>
        recorderSheet;

    // --- Layouts ---
    // The layout editor as a sheet; `ended` gets the layout to add, or none
    // when the user cancelled.
    std::function<void(QWidget* window, std::function<void(std::optional<QVLib::Layout>)> ended)>
        layoutEditor;
    // The layout list of the display as a sheet; `ended` runs when it closes.
    std::function<void(QWidget* window, const std::shared_ptr<Viewer::QVDisplay>& display,
                       std::function<void()> ended)>
        layoutList;

    // --- Maps ---
    // The map monitoring window of a map of the client's recorder.
    std::function<void(const ClientPtr& client, QVLib::Container* map)> mapMonitoring;

    // --- Tools and storage ---
    // Makes the storage window (a top-level window the document shows and,
    // on the next toggle, closes); null when it could not be made.
    std::function<QWidget*()> storageWindow;
    std::function<void()> mergeFiles;
    std::function<void()> importWizard;

    // --- Cloud and version ---
    // The pairing sheet of the local recorder's client.
    std::function<void(QWidget* window, const ClientPtr& localClient)> pairDevice;
    // One version check; the window calls it 300 s after it is made and
    // then once a day, with itself (the banner goes under its device tree).
    std::function<void(QWidget* window)> checkForNewerVersion;

    // --- Help and support ---
    // The maker's web site ("https://host"); the help items are disabled
    // without it.
    QString siteUrl;
    // Opens a page in the user's browser; the desktop's opener when empty.
    std::function<void(const QUrl& url)> openUrl;
    // Where an error report goes: read when the report is asked for, so a
    // changed setting counts at once. Empty (or no hook): reports are not
    // configured and nothing is sent.
    std::function<QUrl()> errorReportAddress;
    // Sends the report to the address; `done` gets an empty text on success,
    // else the reason. Runs only after the user agreed.
    std::function<void(const QUrl& address, std::function<void(const QString& error)> done)> sendErrorReport;

    // --- Reset ---
    // Stops the embedded recorder, deletes the application's own folders and
    // starts afresh. The window stops saving anything before it runs.
    std::function<void()> resetAll;
};

}  // namespace Ui
