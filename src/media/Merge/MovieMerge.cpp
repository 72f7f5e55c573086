#include "media/Merge/MovieMerge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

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

// Appends the source's pictures to the writer: "" or why it failed. The
// pictures read before a failure stay in the writer.
std::string appendSource(QVQTFileWriter& writer, const MergeSource& source, int64_t& videoSamples) {
    File file(source.filename);
    if (!file.isOpen()) return "cannot be opened: " + std::string(std::strerror(errno));
    MovieIndex index;
    if (std::string why = readIndex(file, index); !why.empty()) return why;

    // Pictures of a file without absolute times follow the pictures before,
    // keeping their own spacing.
    double base = 0;
    if (writer.numSamples() > 0)
        base = writer.startTimeSinceReferenceTime() + writer.duration() + kDefaultFrameSeconds;

    std::vector<uint8_t> bytes;
    for (const QtSampleEntry& entry : index.entries) {
        if (entry.isAudio) continue;
        if (entry.offset < 0 || entry.size < 0) return "is damaged";
        bytes.resize(static_cast<size_t>(entry.size));
        if (!file.readAt(static_cast<uint64_t>(entry.offset), bytes.data(), bytes.size()))
            return "cannot be read";
        QtSampleEntry local = entry;
        local.offset = 0;
        AutoVideoSample sample =
            QtFileFormat::createSample(local, index.mediaType, bytes.data(), bytes.size());
        if (!sample) continue;
        sample->setTime(entry.ticks != 0 ? Time(entry.ticks).getCFAbsoluteTime() : base + entry.time);
        // A picture the writer's byte limit refuses is dropped.
        if (writer.addSample(sample) == 0) ++videoSamples;
    }
    return {};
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
    QVQTFileWriter writer;
    writer.setLimitInBytes(options.limitBytes);
    if (options.forcedFps != 0) writer.setForcedFps(options.forcedFps);
    // Spooled beside the target; where that fails the pictures stay in
    // memory and the write reports what is wrong with the folder.
    std::filesystem::path folder = std::filesystem::path(target).parent_path();
    if (folder.empty()) folder = ".";
    writer.spoolTo(folder.string());

    int64_t total = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        const MergeSource& source = sources[i];
        if (options.limitBytes != 0 &&
            static_cast<int64_t>(source.bytesInFile) + total > options.limitBytes) {
            result.limitReached = true;
            break;
        }
        if (std::string why = appendSource(writer, source, result.videoSamples); !why.empty()) {
            result.failures.push_back(describe(source.filename, why));
            logError(__FILE__, __LINE__, "MovieMerge::merge", result.failures.back());
        }
        total += static_cast<int64_t>(source.bytesInFile);
        result.sourcesTaken = i + 1;
        if (progress) progress(i + 1, sources.size());
    }
    result.writeResult = writer.writeToFile(target, QVQTFileWriter::AfterWrite::kFreeSampleData);
    return result;
}

}  // namespace QVLib
