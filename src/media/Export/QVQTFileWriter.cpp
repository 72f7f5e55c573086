#include "media/Export/QVQTFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "QVLib/Util/File.h"
#include "QVLib/Util/FilePieces.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "media/QuickTime/QtFileFormat.h"

namespace QVLib {

namespace {

// Each picture's subtitle: its local date, time and zone.
class LocalTimeSubtitles final : public ISubtitleWriter {
  public:
    std::string getText(double sampleTime) override { return Time(sampleTime).toLocalString(); }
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

}  // namespace

int32_t QVQTFileWriter::addSample(const AutoVideoSample& sample) {
    if (!sample) return -1;
    const auto size = static_cast<int64_t>(sample->getSize());
    if (limitInBytes_ != 0 && totalLen_ + size > limitInBytes_) return -1;
    samples_.push_back(sample);
    totalLen_ += size;
    return 0;
}

double QVQTFileWriter::startTimeSinceReferenceTime() const {
    assert(!samples_.empty() && "must have samples");
    return samples_.empty() ? 0.0 : samples_.front()->getTime();
}

double QVQTFileWriter::duration() const {
    if (samples_.empty()) return 0.0;
    return samples_.back()->getTime() - samples_.front()->getTime();
}

int32_t QVQTFileWriter::getFileInfo(QVQTFileInfo* info) const {
    if (info == nullptr || !hasVideo(samples_)) return -1;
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

    const std::string partial = path + ".partial";
    File::FileDescriptor fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.isOpen()) {
        logError(__FILE__, __LINE__, "writeToFile: open", path + " " + std::strerror(errno));
        return result(kWriteFailed);
    }
    bool ok = File::writePieces(fd.get(), pieces);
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
        return result(kWriteFailed);
    }
    return result(0);
}

}  // namespace QVLib
