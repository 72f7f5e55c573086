// Connects the logger to the desktop: its alerts without a delegate appear
// as an alert modal to the active window (application-modal without one),
// and its mail links open in the user's mail program.
#pragma once

namespace Viewer {
class Logger;
}

namespace Ui {

// Main thread, once the QApplication exists.
void installLoggerAlerts(Viewer::Logger& log);

}  // namespace Ui
