#include "recorder/MovieFiles/FileSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "QVLib/Util/OpenFileLimit.h"

namespace QVLib::Recorder {

bool syncDescriptor(int fd) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        return errno == EINVAL;
    }
    return true;
}

bool syncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = QVLib::Util::openDrawingOnReserve(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = syncDescriptor(fd);
    ::close(fd);
    return synced;
}

}  // namespace QVLib::Recorder
