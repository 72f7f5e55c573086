// The sample sink of a camera's recording chain.
//
// Threads: the recorder service thread.
#pragma once

#include <cstdint>

#include "QVLib/Container/VideoSample.h"

namespace QVLib::Network::OutputStreams {

class IOutputStream {
  public:
    // Takes one sample; event: the sample was recorded because of an event.
    // 0, or a negative code.
    virtual int32_t addSample(const AutoVideoSample& sample, bool event) = 0;
    // The time now (seconds since 2001-01-01), so a stream can close what
    // waits on time even when no sample arrives.
    virtual int32_t timeTick(double nowSeconds) = 0;
    // Closes what is collected. 0 also when there is nothing.
    virtual int32_t flush() = 0;
    virtual ~IOutputStream() = default;
};

}  // namespace QVLib::Network::OutputStreams
