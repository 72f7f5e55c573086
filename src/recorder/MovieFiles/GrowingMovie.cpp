#include "recorder/MovieFiles/GrowingMovie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/OpenFileLimit.h"
#include "recorder/MovieFiles/FileSync.h"

namespace QVLib::Recorder {

namespace {

// Unbuffered writes go in whole blocks from block-aligned memory; 4096 suits
// disks of 512- and 4096-byte sectors alike.
constexpr size_t kBlock = 4096;

// Index records: payload length (32 bits, little-endian), type, payload, and
// the CRC-32 of type and payload. A record cut short by a crash or damaged
// fails its check, and reading stops there.
constexpr uint8_t kFormatRecord = 'F';
constexpr uint8_t kPictureRecord = 'V';
constexpr uint8_t kSoundRecord = 'S';
constexpr uint32_t kMaxRecordBytes = 64u << 20;

// CRC-32 (ISO 3309, the polynomial of zlib and PNG).
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putF64(std::vector<uint8_t>& out, double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    putU64(out, bits);
}
void putBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    putU32(out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

uint32_t getU32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t getU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Appends a record of the given type; body writes its payload.
template <class Body>
void putRecord(std::vector<uint8_t>& out, uint8_t type, Body&& body) {
    const size_t start = out.size();
    putU32(out, 0);
    out.push_back(type);
    body();
    const size_t payload = out.size() - start - 5;
    for (int i = 0; i < 4; ++i) out[start + i] = static_cast<uint8_t>(payload >> (8 * i));
    putU32(out, crc32(out.data() + start + 4, payload + 1));
}

bool writeAllAt(int fd, const uint8_t* data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool appendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool syncData(int fd) {
    while (::fdatasync(fd) != 0) {
        if (errno == EINTR) continue;
        // A file system that cannot sync (some pseudo file systems) keeps
        // nothing back either.
        return errno == EINVAL;
    }
    return true;
}

bool clearDirect(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0;
}

// The ftyp and mdat header (with the in-band parameter sets) that lead the
// pictures; empty when the format cannot be written.
std::vector<uint8_t> headOf(const QuickTime::QtSampleInfo& picture, const QuickTime::QtTrackFormat& format) {
    QuickTime::IndexedMovieLayout layout;
    const QuickTime::QtSampleInfo one[1] = {picture};
    if (QuickTime::QtFileFormat().layoutIndex(one, format, layout, QuickTime::MoovPlacement::kLast) != 0)
        return {};
    return layout.head;
}

// The sound after the pictures, then the tables; then the head again with
// the mdat's final size. Buffered writes: a few hundred kilobytes at most.
bool writeEnding(int fd, uint64_t picturesEnd, const std::vector<uint8_t>& sound,
                 const QuickTime::IndexedMovieLayout& layout) {
    return writeAllAt(fd, sound.data(), sound.size(), picturesEnd) &&
           writeAllAt(fd, layout.tail.data(), layout.tail.size(), picturesEnd + sound.size()) &&
           ::ftruncate(fd, static_cast<off_t>(layout.fileSize)) == 0 &&
           writeAllAt(fd, layout.head.data(), layout.head.size(), 0);
}

// Syncs the completed file, names it and syncs its folder.
bool nameMovie(int fd, const std::string& unfinished, const std::string& path) {
    return syncDescriptor(fd) && ::rename(unfinished.c_str(), path.c_str()) == 0 && syncFolderOf(path);
}

}  // namespace

GrowingMovie::GrowingMovie(std::string path, QTFileWriter::WriteMode mode)
    : path_(std::move(path)), mode_(mode) {}

GrowingMovie::~GrowingMovie() {
    closeFiles();
}

void GrowingMovie::closeFiles() {
    if (dataFd_ >= 0) ::close(dataFd_);
    if (indexFd_ >= 0) ::close(indexFd_);
    dataFd_ = indexFd_ = -1;
    std::free(staging_);
    staging_ = nullptr;
    reader_.reset();
    unpublished_.clear();
}

void GrowingMovie::publishWritten() {
    if (!written_ || unpublished_.empty()) return;
    std::vector<std::pair<AutoVideoSample, SamplePlace>> places;
    places.reserve(unpublished_.size());
    for (auto& [sample, offset] : unpublished_) {
        const uint64_t size = sample->getSize();
        places.emplace_back(std::move(sample), SamplePlace{reader_, offset, size});
    }
    unpublished_.clear();
    written_->publish(std::move(places));
}

int32_t GrowingMovie::open() {
    const std::string data = path_ + QTFileWriter::kUnfinishedSuffix;
    const std::string index = data + kIndexSuffix;
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    // A file system without unbuffered writes refuses the flag at open.
    if (mode_ == QTFileWriter::WriteMode::kDirect)
        dataFd_ = QVLib::Util::openDrawingOnReserve(data.c_str(), kFlags | O_DIRECT, 0666);
    unbuffered_ = dataFd_ >= 0;
    if (dataFd_ < 0) dataFd_ = QVLib::Util::openDrawingOnReserve(data.c_str(), kFlags, 0666);
    if (dataFd_ < 0) return -20;
    indexFd_ = QVLib::Util::openDrawingOnReserve(index.c_str(), kFlags | O_APPEND, 0666);
    staging_ = static_cast<uint8_t*>(std::aligned_alloc(kBlock, kStagingBytes));
    if (indexFd_ < 0 || !staging_) {
        closeFiles();
        ::unlink(data.c_str());
        ::unlink(index.c_str());
        return -20;
    }
    // Without a reader the pictures simply stay in their owners' memory.
    if (written_) reader_ = MovieDataFile::open(data, path_);
    return 0;
}

int32_t GrowingMovie::fail(int32_t rc) {
    // Places of a failed movie are not trusted: those pictures stay in memory.
    unpublished_.clear();
    if (failed_ == 0) {
        logError(__FILE__, __LINE__, "movie write failed " + path_, rc);
        failed_ = rc;
    }
    return rc;
}

bool GrowingMovie::keepSynced() {
    if (dataFd_ < 0 || syncedSamples_ == 0) return false;
    samples_.resize(syncedSamples_);
    sound_.resize(syncedSoundBytes_);
    const bool picture = std::any_of(samples_.begin(), samples_.end(),
                                     [](const QuickTime::QtSampleInfo& s) { return !s.isAudio; });
    if (!picture) return false;
    // What was staged after the last sync is dropped; the file is cut back
    // to the synced pictures when the ending is written.
    stagingOffset_ = syncedPicturesEnd_;
    filled_ = 0;
    unpublished_.clear();
    return true;
}

bool GrowingMovie::writeStaged(bool partial) {
    if (filled_ == 0) return true;
    // The last block is padded with zeros; it is written again as it fills,
    // and the file is cut to its length at the end.
    const size_t padded = (filled_ + kBlock - 1) / kBlock * kBlock;
    std::memset(staging_ + filled_, 0, padded - filled_);
    const ssize_t n = ::pwrite(dataFd_, staging_, padded, static_cast<off_t>(stagingOffset_));
    if (n != static_cast<ssize_t>(padded)) {
        // A file system that refuses unbuffered writes, or a short write that
        // leaves the offset off the block grid: the rest goes through the cache.
        if (!unbuffered_ || !clearDirect(dataFd_)) return false;
        unbuffered_ = false;
        if (!writeAllAt(dataFd_, staging_, padded, stagingOffset_)) return false;
    }
    if (!partial || filled_ == kStagingBytes) {
        stagingOffset_ += padded;
        filled_ = 0;
        return true;
    }
    // Keep the partial last block in front of the buffer.
    const size_t whole = filled_ / kBlock * kBlock;
    std::memmove(staging_, staging_ + whole, filled_ - whole);
    stagingOffset_ += whole;
    filled_ -= whole;
    return true;
}

bool GrowingMovie::stage(const uint8_t* data, size_t size) {
    while (size > 0) {
        const size_t n = std::min(size, kStagingBytes - filled_);
        std::memcpy(staging_ + filled_, data, n);
        filled_ += n;
        data += n;
        size -= n;
        if (filled_ == kStagingBytes && !writeStaged(false)) return false;
    }
    return true;
}

int32_t GrowingMovie::append(const AutoVideoSample& sample) {
    if (failed_ != 0) return failed_;
    if (!sample) return 0;
    if (dataFd_ < 0) {
        if (const int32_t rc = open(); rc != 0) return fail(rc);
    }
    QuickTime::QtSampleInfo info;
    info.time = sample->getTime();
    info.size = sample->getSize();
    info.isAudio = sample->getType() == VideoSample::kAudio;
    info.isKeyFrame = sample->getIsKeyFrame();
    const auto* bytes = static_cast<const uint8_t*>(sample->getData());
    try {
        if (info.isAudio) {
            if (!haveAudio_) {
                haveAudio_ = true;
                format_.audioWidth = sample->getWidth();
                format_.audioHeight = sample->getHeight();
            }
            sound_.insert(sound_.end(), bytes, bytes + info.size);
            putRecord(pendingIndex_, kSoundRecord, [&] {
                putF64(pendingIndex_, info.time);
                pendingIndex_.insert(pendingIndex_.end(), bytes, bytes + info.size);
            });
        } else {
            if (!haveVideo_) {
                haveVideo_ = true;
                format_.videoType = sample->getMediaType();
                format_.videoWidth = sample->getWidth();
                format_.videoHeight = sample->getHeight();
                const std::vector<uint8_t> head = headOf(info, format_);
                if (head.empty()) return fail(-30);
                headSize_ = static_cast<int64_t>(head.size());
                if (!stage(head.data(), head.size())) return fail(-30);
                const H264MediaType* ps = format_.videoType && format_.videoType->getIsH264()
                                              ? format_.videoType->getH264MediaType()
                                              : nullptr;
                putRecord(pendingIndex_, kFormatRecord, [&] {
                    pendingIndex_.push_back(ps ? 1 : 0);
                    putU32(pendingIndex_, static_cast<uint32_t>(format_.videoWidth));
                    putU32(pendingIndex_, static_cast<uint32_t>(format_.videoHeight));
                    putBytes(pendingIndex_, ps ? ps->sprop1 : std::vector<uint8_t>{});
                    putBytes(pendingIndex_, ps ? ps->sprop2 : std::vector<uint8_t>{});
                });
            }
            const uint64_t offset = stagingOffset_ + filled_;
            if (!stage(bytes, info.size)) return fail(-30);
            if (reader_) unpublished_.emplace_back(sample, offset);
            putRecord(pendingIndex_, kPictureRecord, [&] {
                putF64(pendingIndex_, info.time);
                putU64(pendingIndex_, info.size);
                pendingIndex_.push_back(info.isKeyFrame ? 1 : 0);
            });
        }
        samples_.push_back(info);
    } catch (const std::bad_alloc&) {
        return fail(-30);
    }
    unwritten_ = true;
    unsynced_ = true;
    return 0;
}

int32_t GrowingMovie::writeOut() {
    if (failed_ != 0) return failed_;
    if (!unwritten_ || dataFd_ < 0) return 0;
    // The pictures first: an index record never describes bytes that the
    // data file does not hold when the process ends.
    if (!writeStaged(true)) return fail(-30);
    if (!appendAll(indexFd_, pendingIndex_.data(), pendingIndex_.size())) return fail(-30);
    pendingIndex_.clear();
    publishWritten();
    unwritten_ = false;
    return 0;
}

int32_t GrowingMovie::sync() {
    if (failed_ != 0) return failed_;
    if (!unsynced_ || dataFd_ < 0) return 0;
    if (const int32_t rc = writeOut(); rc != 0) return rc;
    if (!syncData(dataFd_)) return fail(-30);
    syncedSamples_ = samples_.size();
    syncedPicturesEnd_ = stagingOffset_ + filled_;
    syncedSoundBytes_ = sound_.size();
    if (!syncData(indexFd_)) return fail(-30);
    // Both names are on the disk before the first second counts as kept.
    if (!folderSynced_) {
        if (!syncFolderOf(path_)) return fail(-30);
        folderSynced_ = true;
    }
    unsynced_ = false;
    return 0;
}

void GrowingMovie::close() {
    sync();
    closeFiles();
}

void GrowingMovie::abandon() {
    const bool opened = dataFd_ >= 0;
    closeFiles();
    if (!opened) return;
    const std::string data = path_ + QTFileWriter::kUnfinishedSuffix;
    ::unlink(data.c_str());
    ::unlink((data + kIndexSuffix).c_str());
}

int32_t GrowingMovie::finish(QTFileInfo& info) {
    if (dataFd_ < 0 && failed_ == 0) return -1;
    if (failed_ != 0) {
        // A disk that filled up while the movie grew: what reached it before
        // is still a movie (the next file's name makes room for it).
        if (failed_ != -30 || !keepSynced()) {
            abandon();
            return failed_ == -20 ? -20 : -30;
        }
        cutShort_ = true;
        keptPictures_ = 0;
        lastKeptTime_ = 0;
        for (const auto& s : samples_) {
            if (!s.isAudio) ++keptPictures_;
            lastKeptTime_ = std::max(lastKeptTime_, s.time);
        }
        logError(__FILE__, __LINE__, "movie cut short at its last sync " + path_,
                 std::to_string(samples_.size()) + " samples kept");
    }
    if (!haveVideo_) {
        abandon();
        return -1;
    }
    QuickTime::QtFileFormat format;
    QuickTime::IndexedMovieLayout layout;
    if (const int32_t rc = format.layoutIndex(samples_, format_, layout, QuickTime::MoovPlacement::kLast);
        rc != 0 || static_cast<int64_t>(layout.head.size()) != headSize_) {
        logError(__FILE__, __LINE__, "movie layout " + path_, rc);
        abandon();
        return rc == QuickTime::QtError::kNoVideo ? -1 : -30;
    }
    SlowOperationTimer timer(__FILE__, __LINE__, path_.c_str());
    const uint64_t picturesEnd = stagingOffset_ + filled_;
    const std::string unfinished = path_ + QTFileWriter::kUnfinishedSuffix;
    // The staged pictures and their index records first: ended before the
    // rename (the sync may take a while), the process leaves an index that
    // covers the whole movie. A movie cut short has nothing staged.
    const bool staged = cutShort_ || writeOut() == 0;
    const bool written =
        staged && clearDirect(dataFd_) && ::ftruncate(dataFd_, static_cast<off_t>(picturesEnd)) == 0 &&
        writeEnding(dataFd_, picturesEnd, sound_, layout) && nameMovie(dataFd_, unfinished, path_);
    closeFiles();
    if (!written) {
        fail(-30);
        ::unlink(unfinished.c_str());
        ::unlink((unfinished + kIndexSuffix).c_str());
        return -30;
    }
    ::unlink((unfinished + kIndexSuffix).c_str());
    // The media data begins after the ftyp (the first atom) and the mdat header.
    const auto ftypSize =
        static_cast<int32_t>((uint32_t{layout.head[0]} << 24) | (uint32_t{layout.head[1]} << 16) |
                             (uint32_t{layout.head[2]} << 8) | layout.head[3]);
    info.dataOffset = ftypSize + 8;
    for (const auto& s : samples_) {
        if (!s.isAudio) {
            info.firstSampleSize = static_cast<int32_t>(s.size);
            break;
        }
    }
    info.fileSize = static_cast<int32_t>(layout.fileSize);
    return 0;
}

// ------------------------------------------------------------ recovery

namespace {

struct Recovered {
    std::vector<QuickTime::QtSampleInfo> samples;
    QuickTime::QtTrackFormat format;
    std::vector<uint8_t> sound;
    bool formatSeen = false;
};

// Reads the index records up to the first one that is cut short or damaged.
void readIndex(const std::vector<uint8_t>& bytes, Recovered& out) {
    size_t pos = 0;
    while (bytes.size() - pos >= 9) {
        const uint32_t length = getU32(bytes.data() + pos);
        if (length > kMaxRecordBytes || bytes.size() - pos - 9 < length) return;
        const uint8_t* record = bytes.data() + pos + 4;  // type, then payload
        if (crc32(record, length + 1) != getU32(record + 1 + length)) return;
        const uint8_t type = record[0];
        const uint8_t* p = record + 1;
        pos += 9 + length;
        if (type == kFormatRecord && length >= 17 && !out.formatSeen) {
            const bool h264 = p[0] != 0;
            const auto width = static_cast<int32_t>(getU32(p + 1));
            const auto height = static_cast<int32_t>(getU32(p + 5));
            const uint32_t spsLength = getU32(p + 9);
            if (spsLength > length - 17) return;
            const uint32_t ppsLength = getU32(p + 13 + spsLength);
            if (ppsLength != length - 17 - spsLength) return;
            out.format.videoWidth = width;
            out.format.videoHeight = height;
            if (h264) {
                H264MediaType ps;
                ps.sprop1.assign(p + 13, p + 13 + spsLength);
                ps.sprop2.assign(p + 17 + spsLength, p + 17 + spsLength + ppsLength);
                out.format.videoType = MediaType::createH264(ps);
                if (!out.format.videoType) return;
            }
            out.formatSeen = true;
        } else if (type == kPictureRecord && length == 17 && out.formatSeen) {
            QuickTime::QtSampleInfo s;
            const uint64_t bits = getU64(p);
            std::memcpy(&s.time, &bits, sizeof bits);
            s.size = getU64(p + 8);
            s.isKeyFrame = p[16] != 0;
            out.samples.push_back(s);
        } else if (type == kSoundRecord && length >= 8) {
            QuickTime::QtSampleInfo s;
            const uint64_t bits = getU64(p);
            std::memcpy(&s.time, &bits, sizeof bits);
            s.size = length - 8;
            s.isAudio = true;
            out.sound.insert(out.sound.end(), p + 8, p + length);
            out.samples.push_back(s);
        } else {
            return;
        }
    }
}

bool readWhole(const std::string& path, std::vector<uint8_t>& out) {
    const int fd = QVLib::Util::openDrawingOnReserve(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) <= (1ull << 31);
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        out.resize(done);
    }
    ::close(fd);
    return ok;
}

}  // namespace

int32_t completeUnfinishedMovie(const std::string& unfinished) {
    const std::string suffix = QTFileWriter::kUnfinishedSuffix;
    if (unfinished.size() <= suffix.size() ||
        unfinished.compare(unfinished.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string path = unfinished.substr(0, unfinished.size() - suffix.size());
    const std::string index = unfinished + GrowingMovie::kIndexSuffix;
    const auto removeBoth = [&] {
        ::unlink(unfinished.c_str());
        ::unlink(index.c_str());
        return -1;
    };

    Recovered r;
    std::vector<uint8_t> indexBytes;
    if (readWhole(index, indexBytes)) readIndex(indexBytes, r);
    indexBytes = {};
    struct stat st {};
    if (::stat(unfinished.c_str(), &st) != 0) {
        // A companion whose movie was finished or removed.
        ::unlink(index.c_str());
        return -1;
    }
    if (st.st_size == 0) {
        logError(__FILE__, __LINE__, "empty unfinished movie removed", unfinished);
        return removeBoth();
    }
    if (!r.formatSeen) {
        logError(__FILE__, __LINE__, "unfinished movie without a usable index, removed", unfinished);
        return removeBoth();
    }
    const std::vector<uint8_t> head = headOf(QuickTime::QtSampleInfo{}, r.format);
    if (head.empty()) return removeBoth();
    // The pictures the data file holds in full; the sound comes from the
    // index. What follows the last whole picture is left out.
    const auto fileLength = static_cast<uint64_t>(st.st_size);
    uint64_t end = head.size();
    std::vector<QuickTime::QtSampleInfo> kept;
    kept.reserve(r.samples.size());
    std::vector<uint8_t> sound;
    size_t soundAt = 0;
    bool full = false;
    for (const auto& s : r.samples) {
        if (s.isAudio) {
            if (!full) {
                kept.push_back(s);
                sound.insert(sound.end(), r.sound.begin() + static_cast<std::ptrdiff_t>(soundAt),
                             r.sound.begin() + static_cast<std::ptrdiff_t>(soundAt + s.size));
            }
            soundAt += s.size;
            continue;
        }
        if (full || s.size > fileLength || end > fileLength - s.size) {
            full = true;
            continue;
        }
        end += s.size;
        kept.push_back(s);
    }
    QuickTime::IndexedMovieLayout layout;
    if (QuickTime::QtFileFormat().layoutIndex(kept, r.format, layout, QuickTime::MoovPlacement::kLast) != 0 ||
        layout.head.size() != head.size()) {
        logError(__FILE__, __LINE__, "unfinished movie without a picture, removed", unfinished);
        return removeBoth();
    }
    const int fd = QVLib::Util::openDrawingOnReserve(unfinished.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -30;
    const bool done = ::ftruncate(fd, static_cast<off_t>(end)) == 0 && writeEnding(fd, end, sound, layout) &&
                      nameMovie(fd, unfinished, path);
    ::close(fd);
    if (!done) {
        logError(__FILE__, __LINE__, "unfinished movie not completed", unfinished);
        return -30;
    }
    ::unlink(index.c_str());
    logError(__FILE__, __LINE__, "completed unfinished movie", path);
    return 0;
}

}  // namespace QVLib::Recorder
