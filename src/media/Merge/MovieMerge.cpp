#include "media/Merge/MovieMerge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "media/Export/QVQTFileWriter.h"
#include "media/QuickTime/QtFileFormat.h"

namespace QVLib {

namespace {

using QuickTime::QtFileFormat;
using QuickTime::QtSampleEntry;

// The frame spacing assumed after a file without absolute times, when its
// own samples do not show one.
constexpr double kDefaultFrameSeconds = 0.04;

class File {
  public:
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // The file's length; -1 when it cannot be measured.
    int64_t length() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        return st.st_size;
    }
    bool readAt(uint64_t offset, uint8_t* out, size_t count) const {
        while (count > 0) {
            const ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            offset += static_cast<uint64_t>(got);
            count -= static_cast<size_t>(got);
        }
        return true;
    }

  private:
    int fd_;
};

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// A movie's sample table, read from its moov atom alone.
struct MovieIndex {
    std::vector<QtSampleEntry> entries;
    MediaTypePtr mediaType;
    uint64_t length = 0;
};

// Reads the index of an open movie: "" on success, else why not.
std::string readIndex(const File& file, MovieIndex& index) {
    const int64_t length = file.length();
    if (length < 0) return "cannot be read";
    if (length == 0) return "is empty";
    index.length = static_cast<uint64_t>(length);

    // Walk the top-level atoms (ISO/IEC 14496-12, 4.2) to the moov atom.
    uint64_t offset = 0;
    std::vector<uint8_t> moov;
    while (offset + 8 <= index.length) {
        uint8_t head[16];
        if (!file.readAt(offset, head, 8)) return "cannot be read";
        uint64_t size = be32(head);
        uint64_t headSize = 8;
        if (size == 1) {
            if (offset + 16 > index.length || !file.readAt(offset + 8, head + 8, 8)) return "is damaged";
            size = (uint64_t{be32(head + 8)} << 32) | be32(head + 12);
            headSize = 16;
        } else if (size == 0) {
            size = index.length - offset;
        }
        if (size < headSize || size > index.length - offset) return "is damaged";
        if (std::memcmp(head + 4, "moov", 4) == 0) {
            if (size > MovieMerge::kMaxIndexBytes) return "is damaged (index too large)";
            moov.resize(size);
            if (!file.readAt(offset, moov.data(), moov.size())) return "cannot be read";
            break;
        }
        offset += size;
    }
    if (moov.empty()) return "is not a movie";

    QtFileFormat format;
    const int32_t rc = format.readIndex(
        moov.data(), moov.size(), index.length,
        [&file](uint64_t at, uint8_t* out, size_t count) { return file.readAt(at, out, count); },
        index.entries, index.mediaType);
    if (rc != 0) return "is damaged (error " + std::to_string(rc) + ")";
    if (index.entries.empty()) return "holds no samples";
    return {};
}

std::string describe(const std::string& path, const std::string& why) {
    return "\"" + path + "\" " + why;
}

// Each picture's subtitle, as the viewer's movie writer gives it: its local
// date, time and zone, made once a second.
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

// Where a picture of the merged movie lies in its source.
struct PictureAt {
    uint32_t source = 0;
    int32_t offset = 0;
    int32_t size = 0;
};

// The merged movie's pictures, described, before any byte is written: what
// the movie's tables need, and where each picture's bytes are.
struct MergePlan {
    std::vector<QuickTime::QtSampleInfo> infos;
    std::vector<PictureAt> pictures;
    QuickTime::QtTrackFormat format;
    std::optional<QuickTime::QtMovieSizer> sizer;
    LocalTimeSubtitles subtitles;
    int64_t totalBytes = 0;
    int64_t limitBytes = 0;
    bool full = false;
};

// Describes the source's pictures into the plan: "" or why it failed. A
// picture the byte limit or the format's 2^31 bytes refuses is dropped, as
// the movie writer drops it; the pictures read before a failure stay.
std::string planSource(MergePlan& plan, const MergeSource& source, uint32_t index, int64_t& videoSamples) {
    File file(source.filename);
    if (!file.isOpen()) return "cannot be opened: " + std::string(std::strerror(errno));
    MovieIndex movie;
    if (std::string why = readIndex(file, movie); !why.empty()) return why;
    // Pictures of a file without absolute times follow the pictures before,
    // keeping their own spacing.
    const double base = plan.infos.empty() ? 0.0 : plan.infos.back().time + kDefaultFrameSeconds;

    std::vector<uint8_t> bytes;
    for (const QtSampleEntry& entry : movie.entries) {
        if (entry.isAudio) continue;
        if (entry.offset < 0 || entry.size < 0) return "is damaged";
        bytes.resize(static_cast<size_t>(entry.size));
        if (!file.readAt(static_cast<uint64_t>(entry.offset), bytes.data(), bytes.size()))
            return "cannot be read";
        QtSampleEntry local = entry;
        local.offset = 0;
        const AutoVideoSample sample =
            QtFileFormat::createSample(local, movie.mediaType, bytes.data(), bytes.size());
        if (!sample) continue;
        const auto size = static_cast<int64_t>(sample->getSize());
        if (plan.limitBytes != 0 && plan.totalBytes + size > plan.limitBytes) continue;
        QuickTime::QtSampleInfo info;
        info.time = entry.ticks != 0 ? Time(entry.ticks).getCFAbsoluteTime() : base + entry.time;
        info.size = static_cast<uint64_t>(size);
        info.isKeyFrame = sample->getIsKeyFrame();
        if (!plan.sizer) {
            plan.format.videoType = sample->getMediaType();
            plan.format.videoWidth = sample->getWidth();
            plan.format.videoHeight = sample->getHeight();
            plan.sizer.emplace(plan.format, true);
        }
        std::optional<QuickTime::QtMovieSizer> next = plan.sizer;
        next->add(info, plan.subtitles.getText(info.time).size());
        if (next->fileSize() > QtFileFormat::kMaxFileSize) {
            if (!plan.full)
                logError(__FILE__, __LINE__, "merge: the movie is as large as it can be", source.filename);
            plan.full = true;
            continue;
        }
        plan.sizer = next;
        plan.infos.push_back(info);
        plan.pictures.push_back({index, entry.offset, static_cast<int32_t>(size)});
        plan.totalBytes += size;
        ++videoSamples;
    }
    return {};
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// Writes the planned movie to a new file of our own beside `target` (made
// with O_EXCL, so nothing already there is touched), renamed to it once
// complete: 0, or a QVQTFileWriter code. `failed` names a source that could
// no longer be read.
int32_t writePlan(const MergePlan& plan, const std::vector<MergeSource>& sources, const std::string& target,
                  int32_t forcedFps, std::string& failed) {
    QtFileFormat format;
    LocalTimeSubtitles subtitles;
    format.setSubtitleWriter(&subtitles);
    format.setForcedFps(forcedFps);
    QuickTime::IndexedMovieLayout layout;
    try {
        if (format.layoutIndex(plan.infos, plan.format, layout) != 0 || layout.fileSize < 1)
            return QVQTFileWriter::kNoMovie;
    } catch (const std::bad_alloc&) {
        return QVQTFileWriter::kOutOfMemory;
    }

    std::string partial;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        partial = target + "." + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()) +
                  ".partial";
        fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        logError(__FILE__, __LINE__, "merge: open", target + " " + std::strerror(errno));
        return QVQTFileWriter::kWriteFailed;
    }

    // The pictures go out in large writes; a source stays open while its
    // pictures are copied.
    constexpr size_t kChunkBytes = 4 * 1024 * 1024;
    std::vector<uint8_t> chunk;
    chunk.reserve(kChunkBytes);
    bool ok = writeAll(fd, layout.head.data(), layout.head.size());
    std::unique_ptr<File> source;
    uint32_t open = UINT32_MAX;
    for (size_t i = 0; ok && i < plan.pictures.size(); ++i) {
        const PictureAt& at = plan.pictures[i];
        if (at.source != open) {
            source = std::make_unique<File>(sources[at.source].filename);
            open = at.source;
        }
        const size_t size = static_cast<size_t>(at.size);
        if (chunk.size() + size > kChunkBytes && !chunk.empty()) {
            ok = writeAll(fd, chunk.data(), chunk.size());
            chunk.clear();
        }
        const size_t from = chunk.size();
        chunk.resize(from + size);
        if (!source->isOpen() ||
            !source->readAt(static_cast<uint64_t>(at.offset), chunk.data() + from, size)) {
            failed = sources[at.source].filename;
            ok = false;
        }
    }
    ok = ok && writeAll(fd, chunk.data(), chunk.size()) &&
         writeAll(fd, layout.tail.data(), layout.tail.size());
    const int savedErrno = errno;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(partial.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(partial.c_str());
        logError(__FILE__, __LINE__, "merge: write", target + " " + std::strerror(savedErrno));
        return QVQTFileWriter::kWriteFailed;
    }
    return 0;
}

}  // namespace

MergeSourceRead MovieMerge::readSource(const std::string& path) {
    MergeSourceRead out;
    File file(path);
    if (!file.isOpen()) {
        out.error = describe(path, "cannot be opened: " + std::string(std::strerror(errno)));
    } else {
        MovieIndex index;
        if (std::string why = readIndex(file, index); !why.empty()) {
            out.error = describe(path, why);
        } else {
            out.source =
                MergeSource{path, index.entries.front().ticks, index.entries.back().ticks, index.length};
        }
    }
    if (!out.error.empty()) logError(__FILE__, __LINE__, "MovieMerge::readSource", out.error);
    return out;
}

void MovieMerge::sortSources(std::vector<MergeSource>& sources) {
    std::stable_sort(sources.begin(), sources.end(),
                     [](const MergeSource& a, const MergeSource& b) { return a.startTime < b.startTime; });
}

MovieMerge::Result MovieMerge::merge(const std::vector<MergeSource>& sources, const std::string& target,
                                     const Options& options, const Progress& progress) {
    Result result;
    MergePlan plan;
    plan.limitBytes = options.limitBytes;
    int64_t total = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        const MergeSource& source = sources[i];
        if (options.limitBytes != 0 &&
            static_cast<int64_t>(source.bytesInFile) + total > options.limitBytes) {
            result.limitReached = true;
            break;
        }
        if (std::string why = planSource(plan, source, static_cast<uint32_t>(i), result.videoSamples);
            !why.empty()) {
            result.failures.push_back(describe(source.filename, why));
            logError(__FILE__, __LINE__, "MovieMerge::merge", result.failures.back());
        }
        total += static_cast<int64_t>(source.bytesInFile);
        result.sourcesTaken = i + 1;
        if (progress) progress(i + 1, sources.size());
    }
    if (plan.infos.empty()) {
        logError(__FILE__, __LINE__, "MovieMerge::merge: no pictures", target);
        result.writeResult = QVQTFileWriter::kNoSamples;
        return result;
    }
    std::string failed;
    result.writeResult = writePlan(plan, sources, target, options.forcedFps, failed);
    if (!failed.empty()) result.failures.push_back(describe(failed, "could no longer be read"));
    return result;
}

}  // namespace QVLib
