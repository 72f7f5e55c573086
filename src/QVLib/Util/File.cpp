#include "QVLib/Util/File.h"
#include "QVLib/Util/FilePieces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <cerrno>
#include <cstdio>
#include <new>
#include <limits>
#include <utility>

#include "QVLib/Util/Log.h"

namespace QVLib::File {

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int openRegularFile(const std::string& path, FileDescriptor& out) {
    // Checking the name first spares opening what is plainly no file (opening
    // some devices has effects of its own); the descriptor is checked again
    // below, since the name may lead elsewhere by then.
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    // O_NONBLOCK: should a FIFO or a terminal take the file's place, the open
    // returns at once instead of waiting for a writer or a carrier. It has no
    // effect on the reads of a regular file.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.isOpen()) return -1;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    out = std::move(fd);
    return 0;
}

int readFile(const FileDescriptor& file, const std::string& label, std::vector<std::uint8_t>& out,
             std::uint64_t offset, std::uint64_t count) {
    SlowOperationTimer timer(__FILE__, __LINE__, label.c_str());

    struct stat info {};
    if (!file.isOpen()) return -1;
    if (::fstat(file.get(), &info) != 0) return -2;
    if (!S_ISREG(info.st_mode)) return -1;
    if (info.st_size < 0) return -2;
    const auto size = static_cast<std::uint64_t>(info.st_size);

    if (offset >= size) return -3;
    const std::uint64_t length = count == 0 ? size - offset : count;
    if (length > size - offset) return -4;  // offset + count would end beyond the file
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -4;
    if (length > kMaxReadBytes) return -1;

    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pread(file.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && done == 0 && errno == EINVAL) {
            out.clear();
            return -5;
        }
        if (n <= 0) {
            // An error, or the file became shorter since its size was taken.
            out.clear();
            return -6;
        }
        done += static_cast<std::size_t>(n);
    }
    out = std::move(bytes);
    return 0;
}

int readFile(const std::string& path, std::vector<std::uint8_t>& out, std::uint64_t offset,
             std::uint64_t count) {
    FileDescriptor file;
    if (openRegularFile(path, file) != 0) return -1;
    return readFile(file, path, out, offset, count);
}

int32_t writeFile(const std::string& path, const uint8_t* first, const uint8_t* end, const char* mode) {
    SlowOperationTimer timer(__FILE__, __LINE__, path.c_str());
    if (first == nullptr || end == nullptr || end <= first) return -10;
    // "e": close-on-exec, like every descriptor of the process.
    std::FILE* file = std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
    if (file == nullptr) return -20;
    const auto size = static_cast<size_t>(end - first);
    const size_t written = std::fwrite(first, 1, size, file);
    // Buffered bytes reach the disk at fclose: a full disk shows up there.
    const bool closed = std::fclose(file) == 0;
    if (written != size || !closed) return -30;
    return 0;
}

bool writePieces(int fd, std::vector<iovec>& pieces) {
    size_t next = 0;
    while (next < pieces.size()) {
        const int count = static_cast<int>(std::min<size_t>(pieces.size() - next, IOV_MAX));
        const ssize_t n = ::writev(fd, &pieces[next], count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        auto left = static_cast<size_t>(n);
        while (left > 0) {
            iovec& piece = pieces[next];
            if (left < piece.iov_len) {
                piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + left;
                piece.iov_len -= left;
                break;
            }
            left -= piece.iov_len;
            ++next;
        }
    }
    return true;
}

}  // namespace QVLib::File
