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

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "media/Export/QVQTFileWriter.h"
#include "media/Export/SpoolingMovieWriter.h"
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

// The merged movie as it is made: its pictures go to the one spooling
// movie writer as each source is read, and what the time of the next
// source without absolute times follows.
struct MergeMovie {
    SpoolingMovieWriter writer;
    std::optional<double> lastTime;
};

// Reads the source's pictures into the movie: "" or why it failed.
// `format` is the movie's picture format, which the source shares. A
// picture the byte limit or the format's 2^31 bytes refuses is dropped, as
// the movie writer drops it; the pictures read before a failure stay.
std::string addSource(MergeMovie& movie, const MergeSource& source, const MediaTypePtr& format,
                      int64_t& videoSamples) {
    File file(source.filename);
    if (!file.isOpen()) return "cannot be opened: " + std::string(std::strerror(errno));
    MovieIndex index;
    if (std::string why = readIndex(file, index); !why.empty()) return why;
    // Checked again: the file may have been replaced since the formats were
    // compared.
    if (index.mediaType && format && !sameFormat(*index.mediaType, *format))
        return "changed its picture format during the merge";
    // Pictures of a file without absolute times follow the pictures before,
    // keeping their own spacing, the first one frame after the last picture
    // before: a picture that shares its predecessor's frame slot would make
    // players drop or reorder it.
    const double base = movie.lastTime ? *movie.lastTime + frameSpacing(index.entries) : 0.0;

    std::vector<uint8_t> bytes;
    for (const QtSampleEntry& entry : index.entries) {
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
            QtFileFormat::createSample(local, index.mediaType, bytes.data(), bytes.size());
        if (!sample) continue;
        const double time = entry.ticks != 0 ? Time(entry.ticks).getCFAbsoluteTime() : base + entry.time;
        sample->setTime(time);
        if (movie.writer.add(sample) != 0) continue;
        movie.lastTime = time;
        ++videoSamples;
    }
    return {};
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

    // Nothing is written before every format was compared; the spool has
    // no name, so a merge cut short leaves nothing of it behind.
    MergeMovie movie;
    SpoolingMovieWriter::Options writerOptions;
    writerOptions.forcedFps = options.forcedFps;
    writerOptions.limitBytes = options.limitBytes;
    if (movie.writer.begin(folderOf(target), writerOptions) != 0) {
        result.writeResult = QVQTFileWriter::kWriteFailed;
        return;
    }
    for (size_t i = 0; i < taken; ++i) {
        const MergeSource& source = sources[i];
        std::string why = unreadable[i];
        if (why.empty()) why = addSource(movie, source, format, result.videoSamples);
        if (!why.empty()) {
            result.failures.push_back(describe(source.filename, why));
            logError(__FILE__, __LINE__, "MovieMerge::merge", result.failures.back());
        }
        result.sourcesTaken = i + 1;
        if (progress) progress(i + 1, sources.size());
    }
    if (movie.writer.numSamples() == 0) {
        logError(__FILE__, __LINE__, "MovieMerge::merge: no pictures", target);
        result.writeResult = QVQTFileWriter::kNoSamples;
        return;
    }
    const int32_t written = movie.writer.finish(target, SpoolingMovieWriter::Naming::kReplace, nullptr);
    // A failed sync or rename is a failed write, as the callers know it.
    result.writeResult = written > 0 ? QVQTFileWriter::kWriteFailed : written;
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
