#pragma once

// Access to movie files from the sample code. The movie format lives in a
// higher layer, which registers its reader and writer here at start-up; until
// then samples cannot be read from or written as movie files, and the calls
// that need them fail with a log line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"

namespace QVLib {

// One sample of a movie as the reader found it.
struct MovieSampleEntry {
    // Byte offset and byte count of the sample in the file.
    int32_t offset = 0;
    int32_t size = 0;
    // Seconds from the start of the track.
    double time = 0.0;
    bool isAudio = false;
};

class IMovieFileReader {
  public:
    virtual ~IMovieFileReader() = default;
    // Reads the sample tables of a whole movie held in memory: appends one entry
    // per sample, video and audio together in time order, and sets mediaType to
    // the video track's type. 0, or a negative error.
    virtual int readFile(const uint8_t* data, size_t length, std::vector<MovieSampleEntry>& entries,
                         MediaTypePtr& mediaType) = 0;
    // Copies `count` bytes at a file offset into out; false when they cannot
    // be read.
    using ByteReader = std::function<bool(uint64_t offset, uint8_t* out, size_t count)>;
    // readFile for a movie that is not held in memory: `moov` holds its moov
    // atom alone, the file is fileLength bytes long, and `read` gives the few
    // leading bytes of samples the reader looks at. The same entries as
    // readFile; a negative error also when this reader cannot read an index
    // alone.
    virtual int readIndex(const uint8_t* /*moov*/, size_t /*moovLength*/, uint64_t /*fileLength*/,
                          const ByteReader& /*read*/, std::vector<MovieSampleEntry>& /*entries*/,
                          MediaTypePtr& /*mediaType*/) {
        return -1;
    }
    // A new sample of the entry's bytes (audio, H.264 with mediaType, or the JPEG
    // picture in them); null when the entry lies outside data or nothing can be
    // made of it.
    virtual AutoVideoSample createSample(const MovieSampleEntry& entry, const MediaTypePtr& mediaType,
                                         const uint8_t* data, size_t length) = 0;
};

class IMovieFileWriter {
  public:
    virtual ~IMovieFileWriter() = default;
    // Byte size of the movie file that would hold the samples; negative when it
    // cannot hold them.
    virtual int64_t getFileSize(std::span<const AutoVideoSample> samples) = 0;
    // Lays the whole movie into buffer (at least getFileSize bytes). 0, or a
    // negative error.
    virtual int writeFile(std::span<const AutoVideoSample> samples, uint8_t* buffer, size_t bufferSize) = 0;
};

// Registration by the layer that owns the movie format; null removes it. May be
// called from any thread.
void setMovieFileReader(std::shared_ptr<IMovieFileReader> reader);
std::shared_ptr<IMovieFileReader> getMovieFileReader();
void setMovieFileWriter(std::shared_ptr<IMovieFileWriter> writer);
std::shared_ptr<IMovieFileWriter> getMovieFileWriter();

}  // namespace QVLib
