#pragma once

// The folders from which a file camera may replay files. A file camera's path
// comes from its settings, which reach the recorder over its API; without this
// check such a camera could read any file the service can read and hand its
// bytes out as pictures. Each runtime's stream factory holds the list its
// file streams check against: the recorder's own media folder, unless the
// composition root gives another.
//
// Threads: any; a list never changes once made (the factory replaces it
// whole).

#include <filesystem>
#include <string>
#include <utility>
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

    // The default media folder alone (nothing when there is none).
    FileStreamFolders();
    // Exactly these folders; an empty list allows nothing.
    explicit FileStreamFolders(std::vector<std::string> folders) : folders_(std::move(folders)) {}

    const std::vector<std::string>& getAllowedFolders() const { return folders_; }

    // Resolves `path` (made absolute, "." and ".." removed, symbolic links
    // followed as far as they exist) and checks that it lies inside one of
    // the allowed folders (resolved the same way). True with the resolved
    // path in `resolved`; false, with a log line naming the path, otherwise.
    // A check of the name only: what is later opened under it may differ.
    bool resolveAllowed(const std::string& path, std::string& resolved) const;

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
    OpenResult openAllowed(const std::string& path, QVLib::File::FileDescriptor& file) const;

  private:
    bool isInsideAllowed(const std::filesystem::path& file) const;

    std::vector<std::string> folders_;
};

}  // namespace QVLib::Network::InputStreams
