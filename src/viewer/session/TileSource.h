// Where a tile session's pictures and sound come from: the recorder client's
// live or recorded video (through a forwarder the client holds), else the
// camera's own live stream. Whatever arrives goes to the session's
// handlers; a source that is gone receives nothing more, whoever still holds
// a forwarder or a stream.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>

#include "QVLib/Container/VideoSample.h"
#include "bridge/streams/InputStream.h"
#include "viewer/clients/StreamingClient.h"

namespace Viewer {

// The forwarder a recorder client holds while it streams to a session: it
// passes each call on to its owner and never keeps the owner alive.
class QVDONvrLiveVideoDelegateImpl final : public QVDONvrLiveVideoDelegate {
  public:
    explicit QVDONvrLiveVideoDelegateImpl(std::weak_ptr<QVDONvrLiveVideoDelegate> owner)
        : owner_(std::move(owner)) {}
    void nvrSample(QVLib::VideoSample* sample) override;
    void nvrReachedEOSWithError(int error) override;
    std::shared_ptr<QVDONvrLiveVideoDelegate> owner() const { return owner_.lock(); }

  private:
    std::weak_ptr<QVDONvrLiveVideoDelegate> owner_;
};

using InputStreamPtr = std::shared_ptr<Bridge::QVInputStreamProtocol>;

class TileSource {
  public:
    // What the source hands on. `sample`: a picture or sound (null: an empty
    // sample); `recordedEnded`: the client's recorded video ended with an error code.
    struct Handlers {
        std::function<void(QVLib::VideoSample* sample)> sample;
        std::function<void(int error)> recordedEnded;
    };

    explicit TileSource(Handlers handlers);
    ~TileSource();
    TileSource(const TileSource&) = delete;
    TileSource& operator=(const TileSource&) = delete;

    // Live video from the client: true when it serves it (the forwarder
    // stays); false leaves no forwarder, and the camera is read directly.
    bool startClientLive(IQVStreamingClient& client, int cameraId);
    // The camera's own live stream (may be none); a previous one is let go.
    void startDirect(InputStreamPtr stream);
    // Recorded video from the client through a new forwarder: the client's answer (0 started).
    int startClientPlayback(IQVStreamingClient& client, int cameraId, const Bridge::RecordedSpan& span,
                            double speed);
    void setPlaybackSpeed(IQVStreamingClient& client, float speed, int cameraId);
    // Stops what runs: the direct stream (which stays, to start again) and
    // the client's live (`live`) or recorded video, whose forwarder goes.
    void stop(IQVStreamingClient* client, int cameraId, bool live);
    // Lets the direct stream go.
    void dropDirect();
    // A new forwarder, replacing the previous one.
    void renewForwarder();

    const InputStreamPtr& inputStream() const { return inputStream_; }
    const std::shared_ptr<QVDONvrLiveVideoDelegateImpl>& forwarder() const { return forwarder_; }

  private:
    class ClientReceiver;
    class StreamReceiver;

    Handlers handlers_;
    std::shared_ptr<ClientReceiver> clientReceiver_;
    std::shared_ptr<StreamReceiver> streamReceiver_;
    std::shared_ptr<QVDONvrLiveVideoDelegateImpl> forwarder_;
    InputStreamPtr inputStream_;
};

}  // namespace Viewer
