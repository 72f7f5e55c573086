#pragma once

// A movie file replayed as a live camera: the whole file is read at start and
// its sample tables are read with the QuickTime reader; the first sample is
// delivered one second later, then one entry per period (audio entries too),
// looping to the first entry after the last. Samples carry the current time,
// not the movie's. Only files inside the allowed folders (FileStreamFolders)
// are read.
//
// Threads: start, stop and close are called on the shared I/O thread, where
// the pacing timer and every delegate call run too; no lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/MediaType.h"
#include "QVLib/Network/InputStreams/DelayTimer.h"
#include "QVLib/Network/InputStreams/File/JpegFileInputStream.h"
#include "QVLib/Network/InputStreams/IInputStream.h"
#include "media/QuickTime/QtFileFormat.h"

namespace QVLib::Network::InputStreams {

class MovFileInputStream : public IInputStream, public std::enable_shared_from_this<MovFileInputStream> {
  public:
    // The path is the camera's StreamUri (inherited), read once here.
    MovFileInputStream(IInputStreamDelegatePtr delegate, QVLib::Container* camera,
                       FileStreamDelays delays = FileStreamDelays());
    ~MovFileInputStream() override;

    MovFileInputStream(const MovFileInputStream&) = delete;
    MovFileInputStream& operator=(const MovFileInputStream&) = delete;

    // Stops, state Connecting, reads the file and its sample tables again,
    // first sample after the first delay. Returns 0.
    int start() override;
    // Cancels the pending wait; state Stopped. Returns 0.
    int stop() override;
    InputStreamState getState() override { return state_; }
    // stop(), drops the delegate; state Closed.
    void close() override;

    // Arms the pacing wait (only while Connecting or Connected).
    void requestAfterDelay(std::chrono::milliseconds delay);
    // Makes and delivers the sample of the next entry.
    void requestNextSample();

    const std::string& getPath() const { return path_; }
    const MediaTypePtr& getMediaType() const { return mediaType_; }

  private:
    void onTimer(bool expired);

    std::string path_;
    IInputStreamDelegatePtr delegate_;
    InputStreamState state_ = InputStreamStateStopped;
    // Counts stop() calls: work that began before a delegate call goes on
    // only while the number is unchanged.
    uint64_t run_ = 0;
    MediaTypePtr mediaType_;
    std::vector<QVLib::QuickTime::QtSampleEntry> index_;
    std::size_t cursor_ = 0;
    std::vector<uint8_t> data_;
    DelayTimer timer_;
    FileStreamDelays delays_;
};

}  // namespace QVLib::Network::InputStreams
