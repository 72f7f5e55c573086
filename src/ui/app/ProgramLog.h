// The viewer program's log: one sink for the whole process (the embedded
// recorder's lines included) that writes each line to stderr and the error
// log, as qvrecorder does, and keeps the newest for the error report; the
// report's settings (the error log it quotes, the support address and the
// support form); and the alert panel with its "Report error" mail.
//
// Threads: main thread, at start, before the recorder service starts.
#pragma once

#include <string>

namespace Viewer {
class AppInformation;
}

namespace Ui {

// Installs all of the above for a program whose error log is in
// `logFolder` and that knows itself as `app` (its support addresses, name
// and version).
void installProgramLog(const std::string& logFolder, const Viewer::AppInformation& app);

}  // namespace Ui
