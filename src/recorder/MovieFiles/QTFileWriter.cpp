#include "recorder/MovieFiles/QTFileWriter.h"

#include <cassert>
#include <new>

#include "QVLib/Util/Log.h"
#include "media/QuickTime/QtFileFormat.h"
#include "QVLib/Util/File.h"

namespace QVLib::Recorder {

int32_t QTFileWriter::addSample(const AutoVideoSample& sample) {
    assert(sample && "sample");
    if (!sample) return -1;
    const auto size = static_cast<int64_t>(sample->getSize());
    if (byteLimit_ != 0 && totalBytes_ + size > byteLimit_) return -1;
    samples_.push_back(sample);
    totalBytes_ += size;
    return 0;
}

Time QTFileWriter::getStartTime() const {
    assert(!samples_.empty() && "!samples_.empty()");
    if (samples_.empty()) return Time();
    return Time::fromCFAbsoluteTime(samples_.front()->getTime());
}

uint64_t QTFileWriter::getDuration() const {
    if (samples_.empty()) return 0;
    const uint64_t first = Time::fromCFAbsoluteTime(samples_.front()->getTime()).getTicks();
    const uint64_t last = Time::fromCFAbsoluteTime(samples_.back()->getTime()).getTicks();
    return last > first ? last - first : 0;
}

int32_t QTFileWriter::getFileInfo(QTFileInfo& info) const {
    if (samples_.empty()) return -1;
    QuickTime::QtFileFormat format;
    const int32_t header = format.getHeaderSize(samples_);
    const int64_t fileSize = format.getFileSize(samples_);
    if (header <= 0 || fileSize <= 0) return -1;
    info.dataOffset = header + 8;
    info.firstSampleSize = static_cast<int32_t>(samples_.front()->getSize());
    info.fileSize = static_cast<int32_t>(fileSize);
    return 0;
}

int32_t QTFileWriter::write(const std::string& path) const {
    QuickTime::QtFileFormat format;
    const int64_t size = format.getFileSize(samples_);
    if (size <= 0) return -1;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        logError(__FILE__, __LINE__, "no memory for movie", path);
        return -1;
    }
    const int32_t rc = format.writeMovie(samples_, buffer.data(), buffer.size());
    if (rc != 0) {
        logError(__FILE__, __LINE__, "writeMovie", rc);
        return -1;
    }
    return File::writeFile(path, buffer.data(), buffer.data() + buffer.size(), "wb");
}

size_t QTFileWriter::getVideoSampleCount() const {
    size_t count = 0;
    for (const auto& s : samples_)
        if (!s.getIsAudio()) ++count;
    return count;
}

int32_t QTFileWriter::getWidth() const {
    return samples_.empty() ? 0 : samples_.front()->getWidth();
}

int32_t QTFileWriter::getHeight() const {
    return samples_.empty() ? 0 : samples_.front()->getHeight();
}

bool QTFileWriter::isH264() const {
    return !samples_.empty() && samples_.front().getIsH264();
}

}  // namespace QVLib::Recorder
