#include "recorder/Recorder/Storage/Readers/RecordedMovieIndex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "QVLib/Util/Log.h"

namespace QVLib::Recorder::Storage {

namespace {

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

void RecordedMovieIndex::close() {
    fd_.reset();
    identity_ = {};
    entries_ = {};
    mediaType_ = MediaTypePtr();
    tableBytes_ = 0;
}

bool RecordedMovieIndex::read(uint64_t offset, uint8_t* out, std::size_t count) const {
    if (!fd_.isOpen()) return false;
    if (offset > identity_.size || count > identity_.size - offset) return false;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_.get(), out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ssize_t RecordedMovieIndex::readVector(uint64_t offset, const iovec* buffers, int count) const {
    if (!fd_.isOpen() || offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = fd_.isOpen() ? EINVAL : EBADF;
        return -1;
    }
    return ::preadv(fd_.get(), buffers, count, static_cast<off_t>(offset));
}

int32_t RecordedMovieIndex::openFile(const std::string& path) {
    close();
    if (File::openRegularFile(path, fd_) != 0) return kUnreadable;
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0 || info.st_size < 0) {
        close();
        return kUnreadable;
    }
    identity_.device = info.st_dev;
    identity_.inode = info.st_ino;
    identity_.size = static_cast<uint64_t>(info.st_size);
    return 0;
}

int32_t RecordedMovieIndex::reopen(const std::string& path, const FileIdentity& expected) {
    if (const int32_t rc = openFile(path); rc != 0) return rc;
    if (!(identity_ == expected)) {
        close();
        return kChanged;
    }
    return 0;
}

// Walks the top-level atoms by their headers (ISO/IEC 14496-12, 4.2: a size
// of 1 means a 64-bit size follows, 0 that the atom runs to the end).
int32_t RecordedMovieIndex::findMoov(uint64_t& offset, uint64_t& size) const {
    uint64_t pos = 0;
    for (int k = 0; k < kMaxTopLevelAtoms && identity_.size - pos >= 8; ++k) {
        uint8_t header[16];
        const std::size_t want = identity_.size - pos >= 16 ? 16 : 8;
        if (!read(pos, header, want)) return kUnreadable;
        uint64_t atomSize = be32(header);
        uint64_t headerSize = 8;
        if (atomSize == 1) {
            if (want < 16) return QuickTime::QtError::kMissingMoov;
            atomSize = (uint64_t{be32(header + 8)} << 32) | be32(header + 12);
            headerSize = 16;
        } else if (atomSize == 0) {
            atomSize = identity_.size - pos;
        }
        if (atomSize < headerSize || atomSize > identity_.size - pos) break;
        if (std::memcmp(header + 4, "moov", 4) == 0) {
            offset = pos;
            size = atomSize;
            return 0;
        }
        pos += atomSize;
    }
    return QuickTime::QtError::kMissingMoov;
}

int32_t RecordedMovieIndex::open(const std::string& path, QuickTime::LeadingSei leadingSei) {
    if (const int32_t rc = openFile(path); rc != 0) return rc;
    uint64_t moovOffset = 0;
    uint64_t moovSize = 0;
    if (const int32_t rc = findMoov(moovOffset, moovSize); rc != 0) {
        close();
        return rc;
    }
    if (moovSize > kMaxMoovBytes) {
        close();
        return kMoovTooLarge;
    }
    std::vector<uint8_t> moov(moovSize);
    if (!read(moovOffset, moov.data(), moov.size())) {
        close();
        return kUnreadable;
    }
    QuickTime::QtFileFormat format;
    const QuickTime::QtFileFormat::ByteReader bytes = [this](uint64_t at, uint8_t* out, std::size_t count) {
        return read(at, out, count);
    };
    const int32_t rc =
        format.readIndex(moov.data(), moov.size(), identity_.size, bytes, entries_, mediaType_, leadingSei);
    if (rc != 0) {
        close();
        return rc == QuickTime::QtError::kUnreadableSample ? kUnreadable : rc;
    }
    if (entries_.empty()) {
        close();
        return kEmpty;
    }
    tableBytes_ = moov.size() + entries_.capacity() * sizeof(QuickTime::QtSampleEntry);
    return 0;
}

}  // namespace QVLib::Recorder::Storage
