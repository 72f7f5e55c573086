// What the program hands the document window: the application's settings,
// manager and model, the tiles of the grid and the two sidebars. Tests build
// their windows with the same parts.
//
// Threads: main thread only.
#pragma once

#include <functional>

#include "ui/document/MyDocument.h"

namespace Viewer {
class Logger;
}

namespace Ui {

class QVMacViewerApp;

// The viewer setting that holds the address error reports are posted to;
// empty (the default): reports are not sent anywhere.
inline constexpr const char* kErrorReportAddressKey = "ErrorReportAddress";

// The menus' windows and services from the application: the recorder
// settings sheet, the help pages, the error report and the reset. The hooks
// of windows made elsewhere are left empty here; the program adds them.
DocumentLaunchers makeDocumentLaunchers(QVMacViewerApp& app);

// The recorder settings sheet of the client over `window` on `page`, with the
// camera sheets on the program's tiles; `ended` gets whether a reset was
// asked for.
void openRecorderSheet(QVMacViewerApp& app, QWidget* window, const std::shared_ptr<Viewer::QVIClient>& client,
                       bool addCameraOnLaunch, int editCameraId, int removeCameraId,
                       DocumentLaunchers::RecorderPage page, std::function<void(bool resetRequested)> ended);

// Posts the error report of `log` (its recent lines, redacted) to `address`;
// `done` gets an empty text on success, else the reason.
void sendErrorReport(const Viewer::Logger& log, const QUrl& address,
                     std::function<void(const QString& error)> done);

// The window's parts from the application, which must outlive the window;
// `closed` runs once the window closed and saved.
DocumentParts makeDocumentParts(QVMacViewerApp& app, std::function<void()> closed);

// Keeps the window's status line on the state of the embedded recorder.
void showRecorderStatus(QVMacViewerApp& app, MyDocument& window);

// Adds "About" to the window's Help menu (a menu of its own when the window
// has none): the About window, with the embedded recorder's address.
void addAboutItem(QVMacViewerApp& app, MyDocument& window);

}  // namespace Ui
