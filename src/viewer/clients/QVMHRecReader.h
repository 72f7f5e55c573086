// Runs one recorded-video source of a recorder's camera and hands its
// samples and the loss of its connection to a playback's receiver.
//
// Threads: main thread only.
#pragma once

#include <memory>

#include "bridge/streams/InputStream.h"
#include "viewer/clients/StreamingClient.h"

namespace Viewer {

class QVMHRecReader final : public Bridge::QVInputStreamDelegate,
                            public std::enable_shared_from_this<QVMHRecReader> {
  public:
    // Makes itself the stream's delegate (through a forwarder that holds it
    // weakly, so the stream never keeps its reader alive). None without a
    // stream.
    static std::shared_ptr<QVMHRecReader> initWithStream(
        std::shared_ptr<Bridge::QVInputStreamProtocol> stream, const NvrVideoDelegatePtr& receiver);
    ~QVMHRecReader() override;
    QVMHRecReader(const QVMHRecReader&) = delete;
    QVMHRecReader& operator=(const QVMHRecReader&) = delete;

    // The stream's startStream result.
    int start();
    // Stops the stream and lets it go; later calls do nothing.
    void stop();
    // Holds the stream's samples (setReadingPaused); -1 once stopped.
    int setReadingPaused(bool paused);
    // The receiver, or none once it is gone.
    NvrVideoDelegatePtr delegate() const { return delegate_.lock(); }
    bool isRunning() const { return vstream_ != nullptr; }

    void inputStreamOnSample(Bridge::QVInputStreamProtocol& stream, QVLib::VideoSample* sample) override;
    void inputStreamOnConnectionLost(Bridge::QVInputStreamProtocol& stream) override;

  private:
    QVMHRecReader() = default;

    std::shared_ptr<Bridge::QVInputStreamProtocol> vstream_;
    std::weak_ptr<QVDONvrLiveVideoDelegate> delegate_;
};

}  // namespace Viewer
