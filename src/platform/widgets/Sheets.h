// Sheets and alerts: dialogs modal to one window (the other windows stay
// usable), answered through a callback so nothing waits in a nested event
// loop. Tests find the open dialog with openSheetOf() and answer it.
#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class QDialog;
class QMessageBox;
class QWidget;

namespace Platform {

// Shows `dialog` modal to its parent window and calls `done` with its
// result code once, when it closes. The dialog deletes itself on close.
void openSheet(QDialog* dialog, std::function<void(int result)> done);

// An alert with a title, a message and buttons (the first is the default),
// modal to `window` (application-modal when null). `done` receives the index
// of the chosen button, or -1 when the alert was closed otherwise.
QMessageBox* showAlert(QWidget* window, const QString& title, const QString& message,
                       const QStringList& buttons, std::function<void(int chosen)> done);

// The sheet or alert now open on `window` (any window when null), or null.
QDialog* openSheetOf(QWidget* window);

}  // namespace Platform
