#include "recorder/Recorder/Storage/Readers/RecordedMovie.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "QVLib/Util/File.h"

namespace QVLib::Recorder::Storage {

// ENOENT for the file itself, with its folder present and a folder.
bool isVerifiablyAbsent(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 || errno != ENOENT) return false;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) return false;
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void RecordedMovie::clear() {
    bytes.clear();
    bytes.shrink_to_fit();
    entries.clear();
    mediaType = MediaTypePtr();
}

int32_t RecordedMovie::load(const std::string& path) {
    clear();
    File::FileDescriptor fd;
    if (File::openRegularFile(path, fd) != 0) return isVerifiablyAbsent(path) ? kMissing : kUnreadable;
    if (File::readFile(fd, path, bytes) != 0) {
        clear();
        return kUnreadable;
    }
    QuickTime::QtFileFormat format;
    const int32_t rc = format.readFile(bytes.data(), bytes.size(), entries, mediaType);
    if (rc != 0) {
        clear();
        return rc;
    }
    if (entries.empty()) {
        clear();
        return kEmpty;
    }
    return 0;
}

}  // namespace QVLib::Recorder::Storage
