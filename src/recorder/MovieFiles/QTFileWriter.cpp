#include "recorder/MovieFiles/QTFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <new>

#include "QVLib/Util/Log.h"
#include "media/QuickTime/QtFileFormat.h"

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

// Writes the pieces in order, IOV_MAX of them a call at most, resuming after
// a short write. False on the first failure.
bool writePieces(int fd, std::vector<iovec>& pieces) {
    size_t next = 0;
    while (next < pieces.size()) {
        const int count = static_cast<int>(std::min<size_t>(pieces.size() - next, IOV_MAX));
        const ssize_t n = ::writev(fd, &pieces[next], count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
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

bool syncDescriptor(int fd) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // A file system that cannot sync (some pseudo file systems) keeps
        // nothing back either.
        return errno == EINVAL;
    }
    return true;
}

bool syncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = syncDescriptor(fd);
    ::close(fd);
    return synced;
}

void addPiece(std::vector<iovec>& pieces, const uint8_t* data, size_t size) {
    if (size > 0) pieces.push_back({const_cast<uint8_t*>(data), size});
}

}  // namespace

int32_t QTFileWriter::write(const std::string& path) const {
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
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -20;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool written = writePieces(fd, pieces);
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
