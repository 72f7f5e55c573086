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

void setUp(QuickTime::QtFileFormat& format, ISubtitleWriter& subtitles, int32_t forcedFps) {
    format.setSubtitleWriter(&subtitles);
    format.setForcedFps(forcedFps);
}

bool hasVideo(const std::vector<AutoVideoSample>& samples) {
    for (const auto& s : samples)
        if (s && !s.getIsAudio()) return true;
    return false;
}

// Writes a movie through `fill` (given the open descriptor; false with errno
// set on failure) into a file beside path that is renamed to path once
// complete. On any failure that file is removed again: 0 or kWriteFailed
// (logged).
template <class Fill>
int32_t writeBeside(const std::string& path, Fill&& fill) {
    const std::string partial = path + ".partial";
    File::FileDescriptor fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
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

bool writeBytes(int fd, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return true;
    std::vector<iovec> piece{{const_cast<uint8_t*>(bytes.data()), bytes.size()}};
    return File::writePieces(fd, piece);
}

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

// One track's bytes in an unnamed file, gathered in a block-aligned buffer
// and written a buffer at a time: whole pages at page-aligned offsets, a few
// hundred writes for an hour of video.
class SpoolFile {
  public:
    static constexpr size_t kAlignment = 4096;
    static constexpr size_t kBufferBytes = 2 * 1024 * 1024;

    // The file lives in folder but has no name there: the system removes it
    // with its last descriptor. False with errno set.
    bool open(const std::string& folder) {
        fd_.reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd_.isOpen()) return true;
        if (errno != EOPNOTSUPP && errno != EISDIR) return false;
        // A file system without unnamed files: a new name, removed at once.
        std::string name = folder + "/.export-spool-XXXXXX";
        fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
        if (!fd_.isOpen()) return false;
        ::unlink(name.c_str());
        return true;
    }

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
            if (filled_ == kBufferBytes && !flush()) return false;
        }
        return true;
    }

    // The gathered bytes to the file. False with errno set.
    bool flush() {
        if (filled_ == 0) return true;
        std::vector<iovec> piece{{buffer_.get(), filled_}};
        if (!File::writePieces(fd_.get(), piece)) return false;
        written_ += filled_;
        filled_ = 0;
        return true;
    }

    int fd() const { return fd_.get(); }
    // Everything appended, in the file once flushed.
    uint64_t size() const { return written_ + filled_; }

  private:
    File::FileDescriptor fd_;
    std::unique_ptr<uint8_t, FreeDeleter> buffer_;
    size_t filled_ = 0;
    uint64_t written_ = 0;
};

}  // namespace

// The samples of a spooling writer: their descriptions, and their bytes in
// one file per track, in the order the movie lays them out.
struct QVQTFileWriter::Spool {
    SpoolFile video;
    SpoolFile audio;
    std::vector<QuickTime::QtSampleInfo> infos;
    QuickTime::QtTrackFormat format;
    bool audioFormatSet = false;
    // The movie's exact size so far; made with the first picture, which
    // decides the video track's format.
    std::optional<QuickTime::QtMovieSizer> sizer;
    LocalTimeSubtitles subtitles;
    bool failed = false;
    bool fullLogged = false;
};

QVQTFileWriter::QVQTFileWriter() = default;
QVQTFileWriter::~QVQTFileWriter() = default;
QVQTFileWriter::QVQTFileWriter(QVQTFileWriter&&) noexcept = default;
QVQTFileWriter& QVQTFileWriter::operator=(QVQTFileWriter&&) noexcept = default;

int32_t QVQTFileWriter::spoolTo(const std::string& folder) {
    if (spool_ || !samples_.empty()) {
        logError(__FILE__, __LINE__, "spoolTo: the writer already holds samples", folder);
        return -1;
    }
    auto spool = std::make_unique<Spool>();
    if (!spool->video.open(folder) || !spool->audio.open(folder)) {
        logError(__FILE__, __LINE__, "spoolTo: no file in the folder", folder + " " + std::strerror(errno));
        return -1;
    }
    spool_ = std::move(spool);
    return 0;
}

int32_t QVQTFileWriter::numSamples() const {
    return static_cast<int32_t>(spool_ ? spool_->infos.size() : samples_.size());
}

int32_t QVQTFileWriter::addSample(const AutoVideoSample& sample) {
    if (!sample) return -1;
    const auto size = static_cast<int64_t>(sample->getSize());
    if (limitInBytes_ != 0 && totalLen_ + size > limitInBytes_) return -1;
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
    if (fileSize > QuickTime::QtFileFormat::kMaxFileSize) {
        if (!s.fullLogged)
            logError(__FILE__, __LINE__, "addSample: the movie is as large as it can be", numSamples());
        s.fullLogged = true;
        return -1;
    }
    SpoolFile& file = info.isAudio ? s.audio : s.video;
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
    LocalTimeSubtitles subtitles;
    QuickTime::QtFileFormat format;
    setUp(format, subtitles, forcedFps_);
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
    if (spool_) return writeSpooled(path);
    const auto result = [&](int32_t code) {
        if (after == AfterWrite::kFreeSampleData)
            for (auto& s : samples_) s->freeData();
        return code;
    };
    if (samples_.empty()) {
        logError(__FILE__, __LINE__, "writeToFile: no samples", path + " 0");
        return kNoSamples;
    }
    LocalTimeSubtitles subtitles;
    QuickTime::QtFileFormat format;
    setUp(format, subtitles, forcedFps_);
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
    return result(writeBeside(path, [&](int fd) { return File::writePieces(fd, pieces); }));
}

// The movie of a spooling writer: the header laid out from the samples'
// descriptions, then the spooled bytes copied in (inside the kernel on one
// file system), then the subtitle texts.
int32_t QVQTFileWriter::writeSpooled(const std::string& path) {
    Spool& s = *spool_;
    if (s.infos.empty()) {
        logError(__FILE__, __LINE__, "writeToFile: no samples", path + " 0");
        return kNoSamples;
    }
    if (s.failed) {
        logError(__FILE__, __LINE__, "writeToFile: the spool lost samples", path);
        return kWriteFailed;
    }
    LocalTimeSubtitles subtitles;
    QuickTime::QtFileFormat format;
    setUp(format, subtitles, forcedFps_);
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
    return writeBeside(path, [&](int fd) {
        return writeBytes(fd, layout.head) && File::copyRange(s.video.fd(), 0, s.video.size(), fd) &&
               File::copyRange(s.audio.fd(), 0, s.audio.size(), fd) && writeBytes(fd, layout.tail);
    });
}

}  // namespace QVLib
