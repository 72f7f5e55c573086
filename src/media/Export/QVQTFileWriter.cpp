#include "media/Export/QVQTFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "QVLib/Util/File.h"
#include "QVLib/Util/FilePieces.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/Time.h"
#include "media/QuickTime/QtFileFormat.h"

namespace QVLib {

namespace {

// Each picture's subtitle: its local date, time and zone. The text changes
// once a second, so the last one is kept for the pictures that share it.
class LocalTimeSubtitles final : public ISubtitleWriter {
  public:
    std::string getText(double sampleTime) override {
        const Time time(sampleTime);
        const uint64_t second = time.getTicks() / Time::kTicksPerSecond;
        if (!cached_ || second != second_) {
            text_ = time.toLocalString();
            second_ = second;
            cached_ = true;
        }
        return text_;
    }

  private:
    bool cached_ = false;
    uint64_t second_ = 0;
    std::string text_;
};

// The movie format as the writer uses it: local times under the pictures,
// the forced rate.
struct ExportFormat {
    explicit ExportFormat(int32_t forcedFps) {
        format.setSubtitleWriter(&subtitles);
        format.setForcedFps(forcedFps);
    }
    ExportFormat(const ExportFormat&) = delete;
    ExportFormat& operator=(const ExportFormat&) = delete;

    LocalTimeSubtitles subtitles;
    QuickTime::QtFileFormat format;
};

bool hasVideo(const std::vector<AutoVideoSample>& samples) {
    for (const auto& s : samples)
        if (s && !s.getIsAudio()) return true;
    return false;
}

enum class Buffering { kCache, kUnbuffered };

constexpr int kPartialNameLength = 8;

// A new file of our own beside path ("<path>.<random>.partial"), made with
// O_EXCL so that no file already there, whatever its name, is truncated,
// removed or renamed. The name goes back in `partial`. kUnbuffered asks for
// writes past the page cache where the file system allows them.
File::FileDescriptor createBeside(const std::string& path, Buffering buffering, std::string& partial) {
    static const std::string kNameCharacters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr int kAttempts = 16;
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    File::FileDescriptor fd;
    for (int attempt = 0; attempt < kAttempts && !fd.isOpen(); ++attempt) {
        partial = path + "." + randomString(kPartialNameLength, kNameCharacters) + ".partial";
        fd.reset(::open(partial.c_str(), kFlags, 0666));
        if (!fd.isOpen() && errno != EEXIST) break;
    }
    if (!fd.isOpen()) {
        partial.clear();
        return fd;
    }
    if (buffering == Buffering::kUnbuffered) {
        // Where the file system refuses it, the writes go through the cache.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_DIRECT);
    }
    return fd;
}

// Writes a movie through `fill` (given the open descriptor; false with errno
// set on failure) into a new file beside path that is renamed to path once
// complete. On any failure that file, and only it, is removed again: 0 or
// kWriteFailed (logged).
template <class Fill>
int32_t writeBeside(const std::string& path, Buffering buffering, Fill&& fill) {
    std::string partial;
    File::FileDescriptor fd = createBeside(path, buffering, partial);
    if (!fd.isOpen()) {
        logError(__FILE__, __LINE__, "writeToFile: open", path + " " + std::strerror(errno));
        return QVQTFileWriter::kWriteFailed;
    }
    bool ok = fill(fd.get());
    int savedErrno = errno;
    if (ok && ::close(fd.release()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && std::rename(partial.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        fd.reset();
        ::unlink(partial.c_str());
        logError(__FILE__, __LINE__, "writeToFile: write", path + " " + std::strerror(savedErrno));
        return QVQTFileWriter::kWriteFailed;
    }
    return 0;
}

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

// A file written front to back in large writes from a block-aligned
// buffer, past the page cache where the file system allows it. Both the
// spool of an export and the movie made from it go this way: the spool is
// read back once, the movie seldom soon, and copying them into the cache
// and evicting it again costs more than the rest of an export.
class AlignedFile {
  public:
    static constexpr size_t kAlignment = 4096;
    static constexpr size_t kBufferBytes = 2 * 1024 * 1024;

    // A file of its own in folder that has no name there: the system
    // removes it with its descriptor. False with errno set.
    bool openUnnamed(const std::string& folder) {
        constexpr int kFlags = O_TMPFILE | O_RDWR | O_CLOEXEC;
        owned_.reset(::open(folder.c_str(), kFlags | O_DIRECT, 0600));
        if (!owned_.isOpen() && errno == EINVAL) owned_.reset(::open(folder.c_str(), kFlags, 0600));
        if (!owned_.isOpen() && (errno == EOPNOTSUPP || errno == EISDIR)) {
            // A file system without unnamed files: a new name, removed at once.
            std::string name = folder + "/.export-spool-XXXXXX";
            owned_.reset(::mkostemp(name.data(), O_CLOEXEC));
            if (owned_.isOpen()) ::unlink(name.c_str());
        }
        fd_ = owned_.get();
        return owned_.isOpen();
    }
    // Writes to fd, open and empty, which stays the caller's.
    void attach(int fd) { fd_ = fd; }

    bool append(const uint8_t* data, size_t size) {
        if (!buffer_) {
            buffer_.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, kBufferBytes)));
            if (!buffer_) {
                errno = ENOMEM;
                return false;
            }
        }
        while (size > 0) {
            const size_t n = std::min(size, kBufferBytes - filled_);
            std::memcpy(buffer_.get() + filled_, data, n);
            filled_ += n;
            data += n;
            size -= n;
            if (filled_ == kBufferBytes) {
                if (!writeAt(buffer_.get(), kBufferBytes, offset_)) return false;
                offset_ += kBufferBytes;
                filled_ = 0;
            }
        }
        return true;
    }

    // Everything appended to the file: the last block padded to the grid,
    // the file cut back to size. The buffer keeps that block, rewritten
    // whole once more bytes follow. False with errno set.
    bool flush() {
        if (filled_ == 0) return true;
        const size_t padded = (filled_ + kAlignment - 1) / kAlignment * kAlignment;
        std::memset(buffer_.get() + filled_, 0, padded - filled_);
        if (!writeAt(buffer_.get(), padded, offset_)) return false;
        while (::ftruncate(fd_, static_cast<off_t>(size())) != 0)
            if (errno != EINTR) return false;
        return true;
    }

    // Appends this file's bytes (flushed) to `to`, a buffer at a time read
    // at block-aligned offsets. False with errno set.
    bool copyTo(AlignedFile& to) const {
        std::unique_ptr<uint8_t, FreeDeleter> chunk(
            static_cast<uint8_t*>(std::aligned_alloc(kAlignment, kBufferBytes)));
        if (!chunk) {
            errno = ENOMEM;
            return false;
        }
        for (uint64_t at = 0; at < size();) {
            const ssize_t n = ::pread(fd_, chunk.get(), kBufferBytes, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) {
                errno = EIO;
                return false;
            }
            const auto got = std::min<uint64_t>(static_cast<uint64_t>(n), size() - at);
            if (!to.append(chunk.get(), static_cast<size_t>(got))) return false;
            at += got;
        }
        return true;
    }

    uint64_t size() const { return offset_ + filled_; }

  private:
    // Writes [data, data + size) at offset, resuming after short and
    // interrupted writes. A file system that takes no unbuffered write, or
    // a short one that left the rest off the block grid, gets the rest
    // through the cache.
    bool writeAt(const uint8_t* data, size_t size, uint64_t offset) {
        while (size > 0) {
            const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EINVAL) {
                const int flags = ::fcntl(fd_, F_GETFL);
                if (flags < 0 || (flags & O_DIRECT) == 0) return false;
                if (::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) return false;
                continue;
            }
            if (n < 0) return false;
            if (n == 0) {
                errno = EIO;
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
        }
        return true;
    }

    File::FileDescriptor owned_;
    int fd_ = -1;
    std::unique_ptr<uint8_t, FreeDeleter> buffer_;
    size_t filled_ = 0;
    uint64_t offset_ = 0;  // where the buffer's first byte goes: a whole number of buffers
};

}  // namespace

// The samples of a spooling writer: their descriptions, and their bytes in
// one file per track, in the order the movie lays them out.
struct QVQTFileWriter::Spool {
    AlignedFile video;
    AlignedFile audio;
    std::vector<QuickTime::QtSampleInfo> infos;
    QuickTime::QtTrackFormat format;
    bool audioFormatSet = false;
    // The movie's exact size so far; made with the first picture, which
    // decides the video track's format.
    std::optional<QuickTime::QtMovieSizer> sizer;
    LocalTimeSubtitles subtitles;
    bool failed = false;
};

QVQTFileWriter::QVQTFileWriter() : maxFileSize_(QuickTime::QtFileFormat::kMaxFileSize) {}
QVQTFileWriter::~QVQTFileWriter() = default;
QVQTFileWriter::QVQTFileWriter(QVQTFileWriter&&) noexcept = default;
QVQTFileWriter& QVQTFileWriter::operator=(QVQTFileWriter&&) noexcept = default;

int32_t QVQTFileWriter::spoolTo(const std::string& folder) {
    if (spool_ || !samples_.empty()) {
        logError(__FILE__, __LINE__, "spoolTo: the writer already holds samples", folder);
        return -1;
    }
    auto spool = std::make_unique<Spool>();
    if (!spool->video.openUnnamed(folder) || !spool->audio.openUnnamed(folder)) {
        logError(__FILE__, __LINE__, "spoolTo: no file in the folder", folder + " " + std::strerror(errno));
        return -1;
    }
    spool_ = std::move(spool);
    return 0;
}

void QVQTFileWriter::setMaxFileSize(int64_t bytes) {
    maxFileSize_ = std::clamp<int64_t>(bytes, 0, QuickTime::QtFileFormat::kMaxFileSize);
}

int32_t QVQTFileWriter::numSamples() const {
    return static_cast<int32_t>(spool_ ? spool_->infos.size() : samples_.size());
}

int32_t QVQTFileWriter::addSample(const AutoVideoSample& sample) {
    if (!sample) return -1;
    const auto size = static_cast<int64_t>(sample->getSize());
    if (limitInBytes_ != 0 && totalLen_ + size > limitInBytes_) {
        full_ = true;
        return -1;
    }
    if (!spool_) {
        samples_.push_back(sample);
        totalLen_ += size;
        return 0;
    }

    Spool& s = *spool_;
    if (s.failed) return -1;
    QuickTime::QtSampleInfo info;
    info.time = sample->getTime();
    info.size = static_cast<uint64_t>(size);
    info.isAudio = sample->getType() == VideoSample::kAudio;
    info.isKeyFrame = sample->getIsKeyFrame();
    if (!info.isAudio && !s.sizer) {
        s.format.videoType = sample->getMediaType();
        s.format.videoWidth = sample->getWidth();
        s.format.videoHeight = sample->getHeight();
        s.sizer.emplace(s.format, true);
        for (const auto& earlier : s.infos) s.sizer->add(earlier, 0);
    }
    if (info.isAudio && !s.audioFormatSet) {
        s.format.audioWidth = sample->getWidth();
        s.format.audioHeight = sample->getHeight();
        s.audioFormatSet = true;
    }
    // The movie must stay below the 2^31 bytes its offsets can address,
    // header and subtitle texts included: the sample that would pass that
    // is refused like one past the limit.
    std::optional<QuickTime::QtMovieSizer> next = s.sizer;
    if (next) next->add(info, info.isAudio ? 0 : s.subtitles.getText(info.time).size());
    const int64_t fileSize = next ? next->fileSize() : totalLen_ + size;
    if (fileSize > maxFileSize_) {
        if (!full_)
            logError(__FILE__, __LINE__, "addSample: the movie is as large as it can be", numSamples());
        full_ = true;
        return -1;
    }
    AlignedFile& file = info.isAudio ? s.audio : s.video;
    if (!file.append(sample->getData(), static_cast<size_t>(size))) {
        // The bytes of samples already taken may be lost with this write:
        // the movie can no longer be written.
        logError(__FILE__, __LINE__, "addSample: spool write", std::strerror(errno));
        s.failed = true;
        return -1;
    }
    s.infos.push_back(info);
    s.sizer = next;
    totalLen_ += size;
    return 0;
}

double QVQTFileWriter::startTimeSinceReferenceTime() const {
    if (spool_) {
        assert(!spool_->infos.empty() && "must have samples");
        return spool_->infos.empty() ? 0.0 : spool_->infos.front().time;
    }
    assert(!samples_.empty() && "must have samples");
    return samples_.empty() ? 0.0 : samples_.front()->getTime();
}

double QVQTFileWriter::duration() const {
    if (spool_) return spool_->infos.empty() ? 0.0 : spool_->infos.back().time - spool_->infos.front().time;
    if (samples_.empty()) return 0.0;
    return samples_.back()->getTime() - samples_.front()->getTime();
}

int32_t QVQTFileWriter::getFileInfo(QVQTFileInfo* info) const {
    if (info == nullptr) return -1;
    if (spool_) {
        const Spool& s = *spool_;
        if (!s.sizer) return -1;
        const int64_t header = s.sizer->headerSize();
        const int64_t fileSize = s.sizer->fileSize();
        if (header <= 0 || header > INT32_MAX - 8 || fileSize <= 0) return -1;
        info->dataOffset = static_cast<int32_t>(header + 8);
        info->firstSampleSize = static_cast<int32_t>(s.infos.front().size);
        info->fileSize = fileSize;
        info->firstSampleTime = s.infos.front().time;
        info->lastSampleTime = s.infos.back().time;
        return 0;
    }
    if (!hasVideo(samples_)) return -1;
    ExportFormat exportFormat(forcedFps_);
    QuickTime::QtFileFormat& format = exportFormat.format;
    const int32_t header = format.getHeaderSize(samples_);
    const int64_t fileSize = format.getFileSize(samples_);
    if (header <= 0 || fileSize <= 0) return -1;
    info->dataOffset = header + 8;
    info->firstSampleSize = static_cast<int32_t>(samples_.front()->getSize());
    info->fileSize = fileSize;
    info->firstSampleTime = samples_.front()->getTime();
    info->lastSampleTime = samples_.back()->getTime();
    return 0;
}

int32_t QVQTFileWriter::writeToFile(const std::string& path, AfterWrite after) {
    if (numSamples() == 0) {
        logError(__FILE__, __LINE__, "writeToFile: no samples", path + " 0");
        return kNoSamples;
    }
    if (spool_) return writeSpooled(path);
    const auto result = [&](int32_t code) {
        if (after == AfterWrite::kFreeSampleData)
            for (auto& s : samples_) s->freeData();
        return code;
    };
    ExportFormat exportFormat(forcedFps_);
    QuickTime::QtFileFormat& format = exportFormat.format;
    QuickTime::MovieLayout layout;
    try {
        const int32_t rc = format.layoutMovie(samples_, layout);
        if (rc != 0 || layout.size() < 1) {
            logError(__FILE__, __LINE__, "writeToFile: no movie", path + " " + std::to_string(layout.size()));
            return result(kNoMovie);
        }
    } catch (const std::bad_alloc&) {
        logError(__FILE__, __LINE__, "writeToFile: out of memory", path);
        return result(kOutOfMemory);
    }
    // The format keeps the file below 2^31 bytes; with the limit switched
    // off, samples past that are left out of the movie.
    const size_t written = layout.samples.size();
    if (written < samples_.size())
        logError(__FILE__, __LINE__, "writeToFile: samples past the largest movie left out",
                 path + " " + std::to_string(samples_.size() - written));

    std::vector<iovec> pieces;
    pieces.reserve(layout.samples.size() + 2);
    const auto add = [&](const uint8_t* data, size_t size) {
        if (size > 0) pieces.push_back({const_cast<uint8_t*>(data), size});
    };
    add(layout.head.data(), layout.head.size());
    for (const auto& s : layout.samples) add(s.data(), s.size());
    add(layout.tail.data(), layout.tail.size());
    return result(
        writeBeside(path, Buffering::kCache, [&](int fd) { return File::writePieces(fd, pieces); }));
}

// The movie of a spooling writer: the header laid out from the samples'
// descriptions, then the spooled pictures and sound, then the subtitle
// texts.
int32_t QVQTFileWriter::writeSpooled(const std::string& path) {
    Spool& s = *spool_;
    if (s.failed) {
        logError(__FILE__, __LINE__, "writeToFile: the spool lost samples", path);
        return kWriteFailed;
    }
    ExportFormat exportFormat(forcedFps_);
    QuickTime::QtFileFormat& format = exportFormat.format;
    QuickTime::IndexedMovieLayout layout;
    try {
        const int32_t rc = format.layoutIndex(s.infos, s.format, layout);
        if (rc != 0 || layout.fileSize < 1) {
            logError(__FILE__, __LINE__, "writeToFile: no movie", path + " " + std::to_string(rc));
            return kNoMovie;
        }
    } catch (const std::bad_alloc&) {
        logError(__FILE__, __LINE__, "writeToFile: out of memory", path);
        return kOutOfMemory;
    }
    if (!s.video.flush() || !s.audio.flush()) {
        s.failed = true;
        logError(__FILE__, __LINE__, "writeToFile: spool write", path + " " + std::strerror(errno));
        return kWriteFailed;
    }
    return writeBeside(path, Buffering::kUnbuffered, [&](int fd) {
        AlignedFile movie;
        movie.attach(fd);
        return movie.append(layout.head.data(), layout.head.size()) && s.video.copyTo(movie) &&
               s.audio.copyTo(movie) && movie.append(layout.tail.data(), layout.tail.size()) && movie.flush();
    });
}

}  // namespace QVLib
