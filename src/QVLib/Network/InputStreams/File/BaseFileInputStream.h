#pragma once

// What the file streams share: the file named by the camera's StreamUri is
// opened at every start (only inside the allowed folders, see
// FileStreamFolders) and read as the subclass needs it, the first sample
// follows one delay later and the next ones one period apart, each with the
// current time, as a live camera would deliver them. The subclasses make the
// samples.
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
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/File.h"

namespace QVLib::Network::InputStreams {

class FileStreamFolders;

// Delays of the file streams.
struct FileStreamDelays {
    // From start to the first sample.
    std::chrono::milliseconds first{1000};
    // Between samples.
    std::chrono::milliseconds period{100};
};

class BaseFileInputStream : public IInputStream, public std::enable_shared_from_this<BaseFileInputStream> {
  public:
    ~BaseFileInputStream() override;

    BaseFileInputStream(const BaseFileInputStream&) = delete;
    BaseFileInputStream& operator=(const BaseFileInputStream&) = delete;

    // Stops, state Connecting, reads the file again (a failed read keeps what
    // an earlier start read, a refused path forgets it), first sample after
    // the first delay. Returns 0.
    int start() override;
    // Cancels the pending wait; state Stopped. Returns 0.
    int stop() override;
    InputStreamState getState() override { return state_; }
    // stop(), drops the delegate; state Closed.
    void close() override;

    // Arms the pacing wait (only while Connecting or Connected).
    void requestAfterDelay(std::chrono::milliseconds delay);
    // Makes and delivers one sample.
    virtual void requestNextSample() = 0;

    const std::string& getPath() const { return path_; }

    // The I/O context on which the pacing waits run (the owner's); without
    // one no sample is ever delivered. Set before start().
    void setIoService(QVLib::Network::Client::BoostIoServicePtr io) { io_ = std::move(io); }

    // The folders the file must lie in (the stream factory's); until set,
    // the default media folder. Null allows nothing. Set before start().
    void setAllowedFolders(std::shared_ptr<const FileStreamFolders> folders);

    // The clock that dates the samples (the owner's). Set before start(),
    // which refuses to run without it.
    void setClock(std::shared_ptr<QVLib::IClock> clock) {
        clock_ = QVLib::requireClock(std::move(clock), "BaseFileInputStream");
    }

  protected:
    // Status reported when the file holds nothing to replay, as an HTTP
    // camera would refuse a request.
    static constexpr int kUnreadableStatus = 401;

    // The largest file read whole (a picture file): a camera's picture is far
    // smaller, and memory stays bounded whatever file the path names.
    static constexpr uint64_t kMaxWholeFileBytes = 64ull << 20;

    // How start() loaded the file.
    enum class LoadResult {
        Refused,     // outside the allowed folders: what was read is forgotten
        Unreadable,  // what an earlier start read is kept
        Read,        // the file is read anew
    };

    // The path is the camera's StreamUri (inherited), read once here.
    BaseFileInputStream(IInputStreamDelegatePtr delegate, QVLib::Container* camera, FileStreamDelays delays);

    // Reads what the stream needs of the file just opened at path_. 0, or an
    // error (logged by the caller) that keeps what an earlier start read. By
    // default the whole file goes into data_ (up to kMaxWholeFileBytes).
    virtual int readOpenedFile(QVLib::File::FileDescriptor& file);
    // Forgets what was read: the path is refused.
    virtual void forgetFile() { data_.clear(); }
    // Called by start() after reading, before the first wait is armed.
    virtual void fileLoaded(LoadResult /*result*/) {}
    // Gives the sample the current time and delivers it (first as the
    // connecting sample when the state is Connecting), then arms the next
    // wait unless a delegate call stopped the stream.
    void deliverSample(const IInputStreamDelegatePtr& delegate, const AutoVideoSample& sample);
    bool isRunning() const {
        return state_ == InputStreamStateConnecting || state_ == InputStreamStateConnected;
    }

    std::string path_;
    // The whole file, for the streams that read it whole.
    std::vector<uint8_t> data_;
    IInputStreamDelegateWeakPtr delegate_;  // weak: the delegate owns the stream
    InputStreamState state_ = InputStreamStateStopped;
    // Counts stop() calls: work that began before a delegate call goes on
    // only while the number is unchanged.
    uint64_t run_ = 0;
    std::shared_ptr<QVLib::IClock> clock_;

  private:
    LoadResult loadFile();
    void onTimer(bool expired);

    QVLib::Network::Client::BoostIoServicePtr io_;
    DelayTimer timer_;
    FileStreamDelays delays_;
    // Null until set or until the first start, which takes the default list.
    std::shared_ptr<const FileStreamFolders> folders_;
};

}  // namespace QVLib::Network::InputStreams
