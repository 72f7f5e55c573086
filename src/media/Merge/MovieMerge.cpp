#include "media/Merge/MovieMerge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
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
// A longer spacing of a file's first two pictures is not taken as its frame
// spacing: the file is joined at the default one.
constexpr double kMaxFrameSeconds = 10.0;

constexpr const char* kIndexTooLarge = "has an index too large for the memory available";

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
std::string readIndexOrThrow(const File& file, MovieIndex& index, QuickTime::LeadingSei leadingSei) {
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
        index.entries, index.mediaType, leadingSei);
    if (rc == QuickTime::QtError::kOutOfMemory) return kIndexTooLarge;
    if (rc != 0) return "is damaged (error " + std::to_string(rc) + ")";
    if (index.entries.empty()) return "holds no samples";
    return {};
}

// readIndexOrThrow, with a failed allocation (the moov atom, or the entries
// of a large file on a small machine) told as a reason like the others.
std::string readIndex(const File& file, MovieIndex& index,
                      QuickTime::LeadingSei leadingSei = QuickTime::LeadingSei::kTrimmed) {
    try {
        return readIndexOrThrow(file, index, leadingSei);
    } catch (const std::bad_alloc&) {
        index = MovieIndex();
        return kIndexTooLarge;
    }
}

// The spacing of a movie's first two pictures, or kDefaultFrameSeconds when
// they show none.
double frameSpacing(const std::vector<QtSampleEntry>& entries) {
    const QtSampleEntry* first = nullptr;
    for (const QtSampleEntry& e : entries) {
        if (e.isAudio) continue;
        if (!first) {
            first = &e;
            continue;
        }
        const double spacing = e.time - first->time;
        return spacing > 0.0 && spacing <= kMaxFrameSeconds ? spacing : kDefaultFrameSeconds;
    }
    return kDefaultFrameSeconds;
}

std::string describe(const std::string& path, const std::string& why) {
    return "\"" + path + "\" " + why;
}

// Whether pictures of both types go into one video track and decode with
// its one description: the same codec and picture size, and for H.264 the
// same parameter sets (the track carries one pair, and the decoder reads
// every picture with them).
bool sameFormat(const MediaType& a, const MediaType& b) {
    if (a.getIsH264() != b.getIsH264() || a.getKind() != b.getKind()) return false;
    if (a.getIsH264()) {
        const H264MediaType* pa = a.getH264MediaType();
        const H264MediaType* pb = b.getH264MediaType();
        return pa && pb && *pa == *pb;
    }
    return a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight();
}

std::string formatName(const MediaType& type) {
    std::string codec = "JPEG";
    if (type.getIsH264()) codec = "H.264";
    if (!type.getIsH264() && !type.getIsJpeg()) codec = "video of kind " + std::to_string(type.getKind());
    return codec + " " + std::to_string(type.getWidth()) + "x" + std::to_string(type.getHeight());
}

// Why a source of `type` cannot join a movie of `first`'s format.
std::string formatDiffers(const MediaType& type, const MediaType& first, const std::string& firstPath) {
    const std::string name = formatName(type);
    const std::string firstName = formatName(first);
    std::string why = "is " + name;
    if (name == firstName) {
        why += " coded with other settings than \"" + firstPath + "\"";
    } else {
        why += ", unlike \"" + firstPath + "\" (" + firstName + ")";
    }
    return why + ": a merged movie holds pictures of one format only";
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

// Describes the source's pictures into the plan: "" or why it failed.
// `format` is the movie's picture format, which the source shares. A
// picture the byte limit or the format's 2^31 bytes refuses is dropped, as
// the movie writer drops it; the pictures read before a failure stay.
std::string planSource(MergePlan& plan, const MergeSource& source, uint32_t index, const MediaTypePtr& format,
                       int64_t& videoSamples) {
    File file(source.filename);
    if (!file.isOpen()) return "cannot be opened: " + std::string(std::strerror(errno));
    MovieIndex movie;
    if (std::string why = readIndex(file, movie); !why.empty()) return why;
    // Checked again: the file may have been replaced since the formats were
    // compared.
    if (movie.mediaType && format && !sameFormat(*movie.mediaType, *format))
        return "changed its picture format during the merge";
    // Pictures of a file without absolute times follow the pictures before,
    // keeping their own spacing, the first one frame after the last picture
    // before: a picture that shares its predecessor's frame slot would make
    // players drop or reorder it.
    const double base = plan.infos.empty() ? 0.0 : plan.infos.back().time + frameSpacing(movie.entries);

    std::vector<uint8_t> bytes;
    for (const QtSampleEntry& entry : movie.entries) {
        if (entry.isAudio) continue;
        if (entry.offset < 0 || entry.size < 0) return "is damaged";
        if (static_cast<uint64_t>(entry.size) > MovieMerge::kMaxPictureBytes)
            return "is damaged (a picture of " + std::to_string(entry.size) + " bytes)";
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
    bool ok = false;
    bool outOfMemory = false;
    try {
        std::vector<uint8_t> chunk;
        chunk.reserve(kChunkBytes);
        ok = writeAll(fd, layout.head.data(), layout.head.size());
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
    } catch (const std::bad_alloc&) {
        ok = false;
        outOfMemory = true;
    }
    const int savedErrno = errno;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(partial.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(partial.c_str());
        logError(__FILE__, __LINE__, "merge: write",
                 target + " " + (outOfMemory ? "out of memory" : std::strerror(savedErrno)));
        return outOfMemory ? QVQTFileWriter::kOutOfMemory : QVQTFileWriter::kWriteFailed;
    }
    return 0;
}

// Merges the sources that the byte limit lets in: the formats of all are
// compared first, then their pictures are planned and written.
void mergeSources(MovieMerge::Result& result, const std::vector<MergeSource>& sources,
                  const std::string& target, const MovieMerge::Options& options,
                  const MovieMerge::Progress& progress) {
    // The sources the byte limit lets in.
    size_t taken = 0;
    int64_t total = 0;
    for (; taken < sources.size(); ++taken) {
        const auto bytes = static_cast<int64_t>(sources[taken].bytesInFile);
        if (options.limitBytes != 0 && bytes + total > options.limitBytes) {
            result.limitReached = true;
            break;
        }
        total += bytes;
    }

    // Every source's format, from its index, before any picture is read.
    std::vector<std::string> unreadable(taken);
    MediaTypePtr format;
    size_t formatSource = 0;
    bool refused = false;
    std::vector<std::string> notes;
    for (size_t i = 0; i < taken; ++i) {
        const std::string& path = sources[i].filename;
        MediaTypePtr type;
        File file(path);
        if (!file.isOpen()) {
            unreadable[i] = "cannot be opened: " + std::string(std::strerror(errno));
        } else {
            // Only the format is wanted here: the pictures' leading bytes
            // are looked into when they are planned.
            MovieIndex index;
            unreadable[i] = readIndex(file, index, QuickTime::LeadingSei::kLeftToCaller);
            type = index.mediaType;
        }
        if (!unreadable[i].empty()) {
            notes.push_back(describe(path, unreadable[i]));
        } else if (type && !format) {
            format = type;
            formatSource = i;
        } else if (type && !sameFormat(*type, *format)) {
            notes.push_back(describe(path, formatDiffers(*type, *format, sources[formatSource].filename)));
            refused = true;
        }
    }
    if (refused) {
        result.failures = std::move(notes);
        result.writeResult = MovieMerge::kDifferentFormats;
        for (const std::string& note : result.failures)
            logError(__FILE__, __LINE__, "MovieMerge::merge", note);
        return;
    }

    MergePlan plan;
    plan.limitBytes = options.limitBytes;
    for (size_t i = 0; i < taken; ++i) {
        const MergeSource& source = sources[i];
        std::string why = unreadable[i];
        if (why.empty())
            why = planSource(plan, source, static_cast<uint32_t>(i), format, result.videoSamples);
        if (!why.empty()) {
            result.failures.push_back(describe(source.filename, why));
            logError(__FILE__, __LINE__, "MovieMerge::merge", result.failures.back());
        }
        result.sourcesTaken = i + 1;
        if (progress) progress(i + 1, sources.size());
    }
    if (plan.infos.empty()) {
        logError(__FILE__, __LINE__, "MovieMerge::merge: no pictures", target);
        result.writeResult = QVQTFileWriter::kNoSamples;
        return;
    }
    std::string failed;
    result.writeResult = writePlan(plan, sources, target, options.forcedFps, failed);
    if (!failed.empty()) result.failures.push_back(describe(failed, "could no longer be read"));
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
    try {
        mergeSources(result, sources, target, options, progress);
    } catch (const std::bad_alloc&) {
        // Nothing has been written: the target is made only once the plan
        // is complete, and its writing catches its own failures.
        result.writeResult = QVQTFileWriter::kOutOfMemory;
        result.failures.push_back("The merge needs more memory than is available.");
        logError(__FILE__, __LINE__, "MovieMerge::merge: out of memory", target);
    }
    return result;
}

}  // namespace QVLib
