#include "QVLib/Util/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace QVLib {

LogFile::LogFile(std::string path, std::uint64_t maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {}

LogFile::~LogFile() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

bool LogFile::openLocked() {
    if (fd_ >= 0) return true;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    struct stat st {};
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

void LogFile::closeLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

void LogFile::rotateLocked() {
    closeLocked();
    const std::string rotated = path_ + kRotatedSuffix;
    // A failed rename (the file was removed meanwhile) leaves nothing to
    // keep; the new file starts empty either way.
    if (std::rename(path_.c_str(), rotated.c_str()) != 0) ::unlink(path_.c_str());
}

void LogFile::write(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    std::lock_guard lock(mutex_);
    if (!openLocked()) return;
    // A file that already holds something is rotated before this line would
    // take it past the bound; a single line longer than the bound is written
    // whole into a file of its own.
    if (size_ > 0 && size_ + text.size() > maxBytes_) {
        rotateLocked();
        if (!openLocked()) return;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A full disk or a removed volume: try a fresh file next time.
            closeLocked();
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += done;
}

void LogFile::reopen() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

}  // namespace QVLib
