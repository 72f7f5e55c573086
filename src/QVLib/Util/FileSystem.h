// Mounted volumes that can hold recordings, and folder creation before a
// database, an event picture or a movie file is written.
//
// Both run on the calling thread (the recorder service thread or a writer
// thread) and share nothing.
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace QVLib::Util::FileSystem {

// Where listVolumes looks. The defaults describe this machine.
struct VolumeSources {
    // The kernel's table of mounts (fstab format, octal escapes in paths).
    std::string mountsFile = "/proc/self/mounts";
    // Folders under which removable and extra disks are mounted. A mount
    // point that is one of these folders or lies below one is a volume.
    std::vector<std::string> roots;
};

// /media, /run/media/<the effective user's name> and /mnt.
VolumeSources defaultVolumeSources();

// The mount points under the volume roots that are folders (symbolic links
// followed) and whose file system is not a kernel pseudo file system (proc,
// sysfs, autofs, ...), as full paths, in the order of the mounts table; a mount point
// mounted more than once is listed once. Never throws: an unreadable mounts
// table is logged and gives the volumes found so far.
std::vector<std::string> listVolumes();
std::vector<std::string> listVolumes(const VolumeSources& sources);

// Makes sure `path` is a folder: nothing happens when it already is one;
// otherwise it is created with all missing parents. Returns the system's
// error (value 0: success). A failure is logged as "<error text>_<path>" with
// the error value as comment. Never throws.
std::error_code createDirectories(const std::string& path);

}  // namespace QVLib::Util::FileSystem
