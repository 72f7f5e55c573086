// Deleting the application's own folders for a reset of all settings. The
// folders to delete come from the program (its data and settings folders),
// never from what a recorder, a camera or a file says; even so each one is
// checked against the folders the application owns, so a wrong path
// deletes nothing else.
//
// Threads: any (file system calls only).
#pragma once

#include <string>
#include <vector>

namespace Ui::ResetFolders {

struct Outcome {
    std::vector<std::string> removed;
    // Not one of the own folders nor under one, or an unsafe own folder.
    std::vector<std::string> refused;
    // Could not be deleted (the reason after ": ").
    std::vector<std::string> failed;
};

// Whether `folder` may be an own folder: an absolute path of at least two
// levels that is neither the file system's root nor the user's home.
bool isSafeOwnFolder(const std::string& folder);

// Whether `target` is one of `ownFolders` or lies under one (paths compared
// after resolving "." and ".." and the symbolic links that exist). Unsafe
// own folders count for nothing.
bool isOwnPath(const std::vector<std::string>& ownFolders, const std::string& target);

// Deletes each target that isOwnPath allows, with everything in it; a
// symbolic link is removed itself, never what it points to. A target that
// does not exist counts as removed.
Outcome removeOwnFolders(const std::vector<std::string>& ownFolders, const std::vector<std::string>& targets);

}  // namespace Ui::ResetFolders
