#include "recorder/MovieFiles/QTFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "QVLib/Util/File.h"
#include "QVLib/Util/FilePieces.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/OpenFileLimit.h"
#include "media/QuickTime/QtFileFormat.h"
#include "recorder/MovieFiles/FileSync.h"

namespace QVLib::Recorder {

int32_t QTFileWriter::addSample(const AutoVideoSample& sample) {
    assert(sample && "sample");
    if (!sample) return -1;
    const auto size = static_cast<int64_t>(sample->getSize());
    if (byteLimit_ != 0 && totalBytes_ + size > byteLimit_) return -1;
    samples_.push_back(sample);
    totalBytes_ += size;
    return 0;
}

Time QTFileWriter::getStartTime() const {
    assert(!samples_.empty() && "!samples_.empty()");
    if (samples_.empty()) return Time();
    return Time::fromCFAbsoluteTime(samples_.front()->getTime());
}

uint64_t QTFileWriter::getDuration() const {
    if (samples_.empty()) return 0;
    const uint64_t first = Time::fromCFAbsoluteTime(samples_.front()->getTime()).getTicks();
    const uint64_t last = Time::fromCFAbsoluteTime(samples_.back()->getTime()).getTicks();
    return last > first ? last - first : 0;
}

int32_t QTFileWriter::getFileInfo(QTFileInfo& info) const {
    if (samples_.empty()) return -1;
    QuickTime::QtFileFormat format;
    const int32_t header = format.getHeaderSize(samples_);
    const int64_t fileSize = format.getFileSize(samples_);
    if (header <= 0 || fileSize <= 0) return -1;
    info.dataOffset = header + 8;
    info.firstSampleSize = static_cast<int32_t>(samples_.front()->getSize());
    info.fileSize = static_cast<int32_t>(fileSize);
    return 0;
}

namespace {

void addPiece(std::vector<iovec>& pieces, const uint8_t* data, size_t size) {
    if (size > 0) pieces.push_back({const_cast<uint8_t*>(data), size});
}

// Unbuffered writes go in whole blocks from block-aligned memory; 4096
// suits disks of 512- and 4096-byte sectors alike.
constexpr size_t kDirectAlignment = 4096;
constexpr size_t kStagingBytes = 2 * 1024 * 1024;

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

// One staging buffer per writing thread, made on its first movie and kept.
uint8_t* stagingBuffer() {
    thread_local std::unique_ptr<uint8_t, FreeDeleter> buffer(
        static_cast<uint8_t*>(std::aligned_alloc(kDirectAlignment, kStagingBytes)));
    return buffer.get();
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

enum class DirectResult { kWritten, kUnsupported, kFailed };

// Writes the pieces to a descriptor opened with O_DIRECT: gathered into the
// staging buffer and written a buffer at a time, the last block padded with
// zeros and cut off again. A movie is written once and read back seldom and
// much later, so it skips the page cache: copying a minute of every camera
// into the cache and evicting it again was most of the system's time spent
// on recording. kUnsupported when the file system refuses the first write
// (nothing is written then).
DirectResult writePiecesDirect(int fd, const std::vector<iovec>& pieces) {
    uint8_t* const staging = stagingBuffer();
    if (!staging) return DirectResult::kUnsupported;
    size_t filled = 0;
    uint64_t total = 0;
    bool first = true;
    const auto flush = [&](size_t bytes) {
        const ssize_t n = ::write(fd, staging, bytes);
        if (n < 0 && errno == EINVAL && first) return DirectResult::kUnsupported;
        first = false;
        if (n == static_cast<ssize_t>(bytes)) return DirectResult::kWritten;
        // A short or interrupted write leaves the file offset off the block
        // grid; the rest goes through the cache.
        if (n < 0 && errno != EINTR) return DirectResult::kFailed;
        const size_t done = n > 0 ? static_cast<size_t>(n) : 0;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0) return DirectResult::kFailed;
        return writeAll(fd, staging + done, bytes - done) ? DirectResult::kWritten : DirectResult::kFailed;
    };
    for (const iovec& piece : pieces) {
        const auto* from = static_cast<const uint8_t*>(piece.iov_base);
        size_t left = piece.iov_len;
        while (left > 0) {
            const size_t n = std::min(left, kStagingBytes - filled);
            std::memcpy(staging + filled, from, n);
            filled += n;
            from += n;
            left -= n;
            if (filled == kStagingBytes) {
                if (const DirectResult r = flush(filled); r != DirectResult::kWritten) return r;
                total += filled;
                filled = 0;
            }
        }
    }
    if (filled > 0) {
        const size_t padded = (filled + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment;
        std::memset(staging + filled, 0, padded - filled);
        if (const DirectResult r = flush(padded); r != DirectResult::kWritten) return r;
        total += filled;
        if (padded != filled) {
            while (::ftruncate(fd, static_cast<off_t>(total)) != 0) {
                if (errno != EINTR) return DirectResult::kFailed;
            }
        }
    }
    return DirectResult::kWritten;
}

}  // namespace

int32_t QTFileWriter::write(const std::string& path, WriteMode mode) const {
    QuickTime::QtFileFormat format;
    QuickTime::MovieLayout layout;
    std::vector<iovec> pieces;
    try {
        const int32_t rc = format.layoutMovie(samples_, layout);
        if (rc == QuickTime::QtError::kNoVideo) return -1;
        if (rc != 0) {
            logError(__FILE__, __LINE__, "layoutMovie", rc);
            return -1;
        }
        pieces.reserve(layout.samples.size() + 2);
    } catch (const std::bad_alloc&) {
        logError(__FILE__, __LINE__, "no memory for movie", path);
        return -1;
    }
    addPiece(pieces, layout.head.data(), layout.head.size());
    for (const auto& s : layout.samples) addPiece(pieces, s.data(), s.size());
    addPiece(pieces, layout.tail.data(), layout.tail.size());

    SlowOperationTimer timer(__FILE__, __LINE__, path.c_str());
    // A device or pipe named by the path takes the bytes itself: there is no
    // file to rename over it.
    struct stat existing {};
    const bool direct = ::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode);
    const std::string target = direct ? path : path + kUnfinishedSuffix;
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    int fd = -1;
    // A file system without unbuffered writes refuses the flag at open.
    if (mode == WriteMode::kDirect && !direct)
        fd = QVLib::Util::openDrawingOnReserve(target.c_str(), kFlags | O_DIRECT, 0666);
    const bool unbuffered = fd >= 0;
    if (fd < 0) fd = QVLib::Util::openDrawingOnReserve(target.c_str(), kFlags, 0666);
    if (fd < 0) return -20;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool written = false;
    if (unbuffered) {
        const DirectResult result = writePiecesDirect(fd, pieces);
        written = result == DirectResult::kWritten;
        if (result == DirectResult::kUnsupported) {
            // Or only at the first write: then the file is written again,
            // through the cache.
            const int flags = ::fcntl(fd, F_GETFL);
            written = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0 && ::ftruncate(fd, 0) == 0 &&
                      ::lseek(fd, 0, SEEK_SET) == 0 && File::writePieces(fd, pieces);
        }
    } else {
        written = File::writePieces(fd, pieces);
    }
    // The movie is on the disk before anyone catalogues it: the data first,
    // then the folder entry that names it. A full disk or a network share may
    // report the failure only at sync or close.
    const bool synced = written && syncDescriptor(fd);
    const bool closed = ::close(fd) == 0;
    const bool named = direct || (written && synced && closed && ::rename(target.c_str(), path.c_str()) == 0);
    if (written && synced && closed && named && syncFolderOf(path)) return 0;
    // No half-written movie stays behind to be taken for a recording (a
    // device or pipe named by the path is left alone).
    if (regular) ::unlink(named ? path.c_str() : target.c_str());
    return -30;
}

size_t QTFileWriter::getVideoSampleCount() const {
    size_t count = 0;
    for (const auto& s : samples_)
        if (!s.getIsAudio()) ++count;
    return count;
}

int32_t QTFileWriter::getWidth() const {
    return samples_.empty() ? 0 : samples_.front()->getWidth();
}

int32_t QTFileWriter::getHeight() const {
    return samples_.empty() ? 0 : samples_.front()->getHeight();
}

bool QTFileWriter::isH264() const {
    return !samples_.empty() && samples_.front().getIsH264();
}

}  // namespace QVLib::Recorder
