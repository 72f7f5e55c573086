// The viewer's input-stream interface and its delegate, shared by the
// universal video source and the HTTP input streams; and the reader of a
// capture time stamp inside a device's JPEG pictures.
//
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/loaders/UrlLoader.h"

namespace QVLib {
class VideoSample;
}

namespace Bridge {

class QVInputStreamProtocol;

// Receives what an input stream gives.
class QVInputStreamDelegate {
  public:
    virtual ~QVInputStreamDelegate() = default;
    // The sample is valid for the call; keep a reference of your own.
    virtual void inputStreamOnSample(QVInputStreamProtocol& stream, QVLib::VideoSample* sample) = 0;
    virtual void inputStreamOnConnectionLost(QVInputStreamProtocol& stream) = 0;
};

using InputStreamDelegatePtr = std::shared_ptr<QVInputStreamDelegate>;

class QVInputStreamProtocol {
  public:
    virtual ~QVInputStreamProtocol() = default;
    virtual int startStream() = 0;
    virtual int stopStream() = 0;
    virtual void setDelegate(InputStreamDelegatePtr delegate) = 0;
    virtual int setUrl(const std::string& url, const Credentials& creds, bool useStreaming) = 0;
    virtual int getState() = 0;
    // Holds (true) or releases the stream's samples: while held none
    // arrives, and once the buffers below are full nothing more is read from
    // the connection, so the sender waits. 0; -1 when the stream cannot
    // hold.
    virtual int setReadingPaused(bool /*paused*/) { return -1; }
};

// Reads a capture time out of a device's JPEG picture.
class IQVStreamTimeStampParser {
  public:
    virtual ~IQVStreamTimeStampParser() = default;
    // Writes the time (seconds since 2001-01-01) and returns 0, or -1. The
    // text and its length serve only the failure's log line (may be null).
    virtual int parseStreamTime(const char* text, std::size_t len, const uint8_t* jpegBytes,
                                std::size_t jpegLen, double* time) = 0;
};

}  // namespace Bridge
