// The syncs a movie file needs before it is catalogued: its bytes, then the
// folder entry that names it.
#pragma once

#include <string>

namespace QVLib::Recorder {

// fsync, tried again after EINTR. A file system that cannot sync (some
// pseudo file systems, EINVAL) keeps nothing back either: true.
bool syncDescriptor(int fd);
// Syncs the folder that holds `path`.
bool syncFolderOf(const std::string& path);

}  // namespace QVLib::Recorder
