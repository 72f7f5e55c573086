// The pull side of recorded video: a player asks for one sample at a time.
//
// Threads: every call on the recorder service thread.
#pragma once

#include <cstdint>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"

namespace QVLib::Recorder::Storage {

class IPullFileReader {
  public:
    virtual ~IPullFileReader() = default;

    // The next sample in the reader's direction. minEndTime (seconds since
    // 2001-01-01; 0 or less: none) lets a reader that has to move on to
    // another file pass over files ending before it. 0 with a sample in
    // out, else a negative code of the reader (out untouched).
    virtual int32_t read(AutoVideoSample& out, double minEndTime) = 0;
    // Gives up the source.
    virtual void close() = 0;
    // True once the reader has nothing more to give; false while more may
    // still arrive.
    virtual bool hasFailed() const = 0;
    // The media type of the samples being served; null when unknown.
    virtual MediaTypePtr getMediaType() const = 0;
    // Whether every sample it hands out was made for that read alone: held
    // by nothing else and changed by nobody, so that a stream may queue its
    // bytes without copying them.
    virtual bool givesFreshSamples() const { return false; }
};

}  // namespace QVLib::Recorder::Storage
