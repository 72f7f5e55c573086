// What the program hands the document window: the application's settings,
// manager and model, the tiles of the grid and the two sidebars. Tests build
// their windows with the same parts.
//
// Threads: main thread only.
#pragma once

#include <functional>

#include "ui/document/MyDocument.h"

namespace Ui {

class QVMacViewerApp;

// The window's parts from the application, which must outlive the window;
// `closed` runs once the window closed and saved.
DocumentParts makeDocumentParts(QVMacViewerApp& app, std::function<void()> closed);

// Keeps the window's status line on the state of the embedded recorder.
void showRecorderStatus(QVMacViewerApp& app, MyDocument& window);

// Adds "About" to the window's Help menu (a menu of its own when the window
// has none): the About window, with the embedded recorder's address.
void addAboutItem(QVMacViewerApp& app, MyDocument& window);

}  // namespace Ui
