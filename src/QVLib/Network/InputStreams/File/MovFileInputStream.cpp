#include "QVLib/Network/InputStreams/File/MovFileInputStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace QVLib::Network::InputStreams {

namespace {

// The most top-level atoms looked at for the moov.
constexpr int kMaxTopLevelAtoms = 64;

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Reads exactly count bytes at offset; false at the end of the file or on
// an error.
bool readAt(const QVLib::File::FileDescriptor& file, uint64_t offset, uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(file.get(), out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

MovFileInputStream::MovFileInputStream(IInputStreamDelegatePtr delegate, QVLib::Container* camera,
                                       FileStreamDelays delays)
    : BaseFileInputStream(std::move(delegate), camera, delays) {}

// Walks the top-level atoms by their headers (ISO/IEC 14496-12, 4.2: a size
// of 1 means a 64-bit size follows, 0 that the atom runs to the end).
int MovFileInputStream::findMoov(const QVLib::File::FileDescriptor& file, uint64_t fileSize, uint64_t& offset,
                                 uint64_t& size) const {
    uint64_t pos = 0;
    for (int k = 0; k < kMaxTopLevelAtoms && fileSize - pos >= 8; ++k) {
        uint8_t header[16];
        const size_t want = fileSize - pos >= 16 ? 16 : 8;
        if (!readAt(file, pos, header, want)) return -2;
        uint64_t atomSize = be32(header);
        uint64_t headerSize = 8;
        if (atomSize == 1) {
            if (want < 16) return -1;
            atomSize = (uint64_t{be32(header + 8)} << 32) | be32(header + 12);
            headerSize = 16;
        } else if (atomSize == 0) {
            atomSize = fileSize - pos;
        }
        if (atomSize < headerSize || atomSize > fileSize - pos) return -1;
        if (std::memcmp(header + 4, "moov", 4) == 0) {
            offset = pos;
            size = atomSize;
            return 0;
        }
        pos += atomSize;
    }
    return -1;
}

int MovFileInputStream::readOpenedFile(QVLib::File::FileDescriptor& file) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || info.st_size < 0) return -2;
    const auto fileSize = static_cast<uint64_t>(info.st_size);
    uint64_t moovOffset = 0;
    uint64_t moovSize = 0;
    if (const int rc = findMoov(file, fileSize, moovOffset, moovSize); rc != 0) return rc;
    if (moovSize > kMaxMoovBytes) return -1;
    std::vector<uint8_t> moov(static_cast<size_t>(moovSize));
    if (!readAt(file, moovOffset, moov.data(), moov.size())) return -2;
    const std::shared_ptr<IMovieFileReader> reader = getMovieFileReader();
    if (!reader) return -1;
    // The reader appends to the list it is given: read into a new one.
    std::vector<MovieSampleEntry> entries;
    MediaTypePtr mediaType;
    const IMovieFileReader::ByteReader bytes = [&file, fileSize](uint64_t at, uint8_t* out, size_t count) {
        return at <= fileSize && count <= fileSize - at && readAt(file, at, out, count);
    };
    if (const int rc = reader->readIndex(moov.data(), moov.size(), fileSize, bytes, entries, mediaType);
        rc != 0)
        return rc;
    file_ = std::move(file);
    fileSize_ = fileSize;
    index_ = std::move(entries);
    mediaType_ = mediaType;
    return 0;
}

void MovFileInputStream::forgetFile() {
    file_.reset();
    fileSize_ = 0;
    index_.clear();
    mediaType_.reset();
}

void MovFileInputStream::fileLoaded(LoadResult) {
    // The first request starts from the first entry.
    cursor_ = index_.size();
}

void MovFileInputStream::requestNextSample() {
    const IInputStreamDelegatePtr delegate = delegate_.lock();
    if (!delegate || !isRunning()) return;

    if (index_.empty()) {
        delegate->inputStreamAccessDenied(shared_from_this(), kUnreadableStatus);
        return;
    }
    // The movie plays in an endless loop.
    if (cursor_ >= index_.size()) cursor_ = 0;
    MovieSampleEntry entry = index_[cursor_++];
    // Only this sample's bytes are read. Entries whose bytes lie outside the
    // file (or that cannot be read) give no sample.
    AutoVideoSample sample;
    const std::shared_ptr<IMovieFileReader> reader = getMovieFileReader();
    const auto offset = static_cast<uint64_t>(entry.offset);
    const auto size = static_cast<uint64_t>(entry.size);
    if (reader && entry.offset >= 0 && entry.size > 0 && size <= kMaxSampleBytes && offset <= fileSize_ &&
        size <= fileSize_ - offset) {
        sampleBytes_.resize(static_cast<size_t>(size));
        if (readAt(file_, offset, sampleBytes_.data(), sampleBytes_.size())) {
            entry.offset = 0;
            sample = reader->createSample(entry, mediaType_, sampleBytes_.data(), sampleBytes_.size());
        }
    }
    if (!sample) {
        delegate->inputStreamDisconnected(shared_from_this());
        return;
    }
    deliverSample(delegate, sample);
}

}  // namespace QVLib::Network::InputStreams
