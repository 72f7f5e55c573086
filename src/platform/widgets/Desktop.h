// The desktop's own handling of local files: opening a file or a folder with
// the application the user chose for its type.
//
// Threads: main thread only.
#pragma once

#include <QString>

namespace Platform {

// Opens the file or folder at `path` with the desktop's default application
// (a folder in the file manager). False when the path does not exist or the
// desktop could not hand it on; a failure is logged.
bool openWithDefaultApplication(const QString& path);

}  // namespace Platform
