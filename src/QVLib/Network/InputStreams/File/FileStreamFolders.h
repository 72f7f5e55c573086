#pragma once

// The folders from which a file camera may replay files. A file camera's path
// comes from its settings, which reach the recorder over its API; without this
// check such a camera could read any file the service can read and hand its
// bytes out as pictures. By default only the recorder's media folder is
// allowed; the composition root may set another list.
//
// Threads: any; the list is guarded by a lock.

#include <string>
#include <vector>

#include "QVLib/Util/File.h"

namespace QVLib::Network::InputStreams {

class FileStreamFolders {
  public:
    // The folder the recorder keeps its media in: "$XDG_DATA_HOME" (or
    // "$HOME/.local/share" when it is unset or not absolute), then the
    // application's folder, then "qv_storage". Empty when neither variable
    // gives an absolute folder.
    static std::string defaultMediaFolder();

    // Replaces the allowed folders; an empty list allows nothing.
    static void setAllowedFolders(std::vector<std::string> folders);
    // The allowed folders: those set, else the default media folder.
    static std::vector<std::string> getAllowedFolders();

    // Resolves `path` (made absolute, "." and ".." removed, symbolic links
    // followed as far as they exist) and checks that it lies inside one of
    // the allowed folders (resolved the same way). True with the resolved
    // path in `resolved`; false, with a log line naming the path, otherwise.
    // A check of the name only: what is later opened under it may differ.
    static bool resolveAllowed(const std::string& path, std::string& resolved);

    enum class OpenResult {
        Opened,      // `file` is open on a regular file inside an allowed folder
        Refused,     // outside the allowed folders (logged)
        Unreadable,  // missing, not a regular file, or cannot be opened
    };
    // Opens `path` for reading and decides on the opened file: its own
    // location (as the system reports it for the descriptor) must lie inside
    // an allowed folder, so a link or folder swapped after the name was
    // checked cannot lead out. The open never waits, and only regular files
    // are accepted (QVLib::File::openRegularFile).
    static OpenResult openAllowed(const std::string& path, QVLib::File::FileDescriptor& file);
};

}  // namespace QVLib::Network::InputStreams
