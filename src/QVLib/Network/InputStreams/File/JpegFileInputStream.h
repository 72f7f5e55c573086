#pragma once

// A JPEG file replayed as a live camera: the whole file is read at start, the
// same picture is delivered one second later and then at a fixed period, each
// time as a new sample with the current time. Only files inside the allowed
// folders (FileStreamFolders) are read.
//
// Threads: start, stop and close are called on the shared I/O thread, where
// the pacing timer and every delegate call run too; no lock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/InputStreams/DelayTimer.h"
#include "QVLib/Network/InputStreams/IInputStream.h"

namespace QVLib::Network::InputStreams {

// Delays of the file streams.
struct FileStreamDelays {
    // From start to the first sample.
    std::chrono::milliseconds first{1000};
    // Between samples.
    std::chrono::milliseconds period{100};
};

class JpegFileInputStream : public IInputStream, public std::enable_shared_from_this<JpegFileInputStream> {
  public:
    // The path is the camera's StreamUri (inherited), read once here.
    JpegFileInputStream(IInputStreamDelegatePtr delegate, QVLib::Container* camera,
                        FileStreamDelays delays = FileStreamDelays());
    ~JpegFileInputStream() override;

    JpegFileInputStream(const JpegFileInputStream&) = delete;
    JpegFileInputStream& operator=(const JpegFileInputStream&) = delete;

    // Stops, state Connecting, reads the file again (a failed read keeps what
    // an earlier start read), first sample after the first delay. Returns 0.
    int start() override;
    // Cancels the pending wait; state Stopped. Returns 0.
    int stop() override;
    InputStreamState getState() override { return state_; }
    // stop(), drops the delegate; state Closed.
    void close() override;

    // Arms the pacing wait (only while Connecting or Connected).
    void requestAfterDelay(std::chrono::milliseconds delay);
    // Makes and delivers one sample.
    void requestNextSample();

    const std::string& getPath() const { return path_; }

  private:
    void onTimer(bool expired);

    std::string path_;
    std::vector<uint8_t> data_;
    IInputStreamDelegatePtr delegate_;
    InputStreamState state_ = InputStreamStateStopped;
    // Counts stop() calls: work that began before a delegate call goes on
    // only while the number is unchanged.
    uint64_t run_ = 0;
    DelayTimer timer_;
    FileStreamDelays delays_;
};

}  // namespace QVLib::Network::InputStreams
