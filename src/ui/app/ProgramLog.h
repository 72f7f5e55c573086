// The viewer program's log: a sink that writes each line to stderr and the
// error log, as qvrecorder does, and keeps the newest for the error report;
// the report's settings (the error log it quotes, the support address and the
// support form); and the alert panel with its "Report error" mail. The
// program then makes the sink the one of the whole process (the embedded
// recorder's lines included).
//
// Threads: main thread, at start, before the recorder service starts.
#pragma once

#include <string>

namespace Viewer {
class AppInformation;
class Logger;
}  // namespace Viewer

namespace Ui {

// Sets all of the above up on `log` for a program whose error log is in
// `logFolder` and that knows itself as `app` (its support addresses, name
// and version).
void installProgramLog(Viewer::Logger& log, const std::string& logFolder, const Viewer::AppInformation& app);

}  // namespace Ui
