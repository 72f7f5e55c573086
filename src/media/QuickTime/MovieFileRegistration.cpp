#include "media/QuickTime/MovieFileRegistration.h"

#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "QVLib/Container/MovieFile.h"
#include "media/QuickTime/QtFileFormat.h"

namespace QVLib::QuickTime {

namespace {

// Stateless adapters: each call uses a fresh QtFileFormat, so they may be
// called from any thread.
class QtMovieFileReader final : public IMovieFileReader {
  public:
    int readFile(const uint8_t* data, size_t length, std::vector<MovieSampleEntry>& entries,
                 MediaTypePtr& mediaType) override {
        QtFileFormat format;
        std::vector<QtSampleEntry> read;
        const int32_t rc = format.readFile(data, length, read, mediaType);
        if (rc != 0) return rc;
        return append(read, entries);
    }

    int readIndex(const uint8_t* moov, size_t moovLength, uint64_t fileLength, const ByteReader& read,
                  std::vector<MovieSampleEntry>& entries, MediaTypePtr& mediaType) override {
        QtFileFormat format;
        std::vector<QtSampleEntry> found;
        const int32_t rc = format.readIndex(moov, moovLength, fileLength, read, found, mediaType);
        if (rc != 0) return rc;
        return append(found, entries);
    }

    AutoVideoSample createSample(const MovieSampleEntry& entry, const MediaTypePtr& mediaType,
                                 const uint8_t* data, size_t length) override {
        QtSampleEntry e;
        e.offset = entry.offset;
        e.size = entry.size;
        e.time = entry.time;
        e.isAudio = entry.isAudio;
        return QtFileFormat::createSample(e, mediaType, data, length);
    }

  private:
    // 0, or QtError::kOutOfMemory with `entries` as it was.
    static int append(const std::vector<QtSampleEntry>& read, std::vector<MovieSampleEntry>& entries) {
        try {
            entries.reserve(entries.size() + read.size());
        } catch (const std::bad_alloc&) {
            return QtError::kOutOfMemory;
        } catch (const std::length_error&) {
            return QtError::kOutOfMemory;
        }
        for (const QtSampleEntry& e : read) entries.push_back({e.offset, e.size, e.time, e.isAudio});
        return 0;
    }
};

class QtMovieFileWriter final : public IMovieFileWriter {
  public:
    int64_t getFileSize(std::span<const AutoVideoSample> samples) override {
        return QtFileFormat().getFileSize(samples);
    }
    int writeFile(std::span<const AutoVideoSample> samples, uint8_t* buffer, size_t bufferSize) override {
        QtFileFormat format;
        return format.writeMovie(samples, buffer, bufferSize);
    }
};

}  // namespace

void registerMovieFileFormat() {
    // The format is code, the same for every recorder in the process: set
    // once, so a second runtime never swaps it under a running one.
    static std::once_flag once;
    std::call_once(once, [] {
        setMovieFileReader(std::make_shared<QtMovieFileReader>());
        setMovieFileWriter(std::make_shared<QtMovieFileWriter>());
    });
}

}  // namespace QVLib::QuickTime
