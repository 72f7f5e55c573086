#pragma once

// Lets the viewer run an input stream without touching the I/O thread: the
// adapter creates, starts, stops and closes its stream only on the shared I/O
// thread (by posting there) and keeps the stream's samples in a bounded queue
// from which the viewer takes them on its main thread.
//
// Threads: the constructor, connect, stop and popSample may be called on any
// thread (the viewer uses its main thread). The IInputStreamDelegate calls
// arrive on the I/O thread. The viewer's callbacks are made on the I/O thread
// while the adapter's lock is held: they must only schedule work and must not
// call back into the adapter before returning.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IInputStream.h"
#include "QVLib/Util/ThreadChecker.h"

namespace QVLib::Network::Client {

// The viewer's receiver of one adapter's news; called on the I/O thread.
class QVMIStreamAdapterDelegate {
  public:
    // A sample was queued; take it with QVMStreamAdapter::popSample.
    virtual void adapterHasSample() = 0;
    // The stream lost its connection or failed to make one, or a single
    // response had no complete head.
    virtual void adapterFailed() = 0;
    // Access denied (HTTP status 401, 403 or 405).
    virtual void adapterFailedWithStatus(int status) = 0;
    // The single response of a non-streaming adapter, whatever its status
    // but an authentication failure (200 for a success). The headers and the
    // body belong to the loader and are valid only during the call: copy
    // what is kept.
    virtual void adapterResponse(int status, const std::map<std::string, std::string>& headers,
                                 const uint8_t* body, std::size_t length) = 0;

    virtual ~QVMIStreamAdapterDelegate() = default;
};

class QVMStreamAdapter : public std::enable_shared_from_this<QVMStreamAdapter>,
                         public QVLib::Network::InputStreams::IInputStreamDelegate {
  public:
    // Trimming of the queue of a continuous (live) stream for a slow viewer:
    // when a sample of a kind arrives while this many samples of the kind
    // wait after the oldest one of it (for H.264: after the oldest key frame,
    // checked when a key frame arrives), those are dropped in one sweep.
    // Other streams (a recorded span, which the recorder paces and an export
    // needs whole) are never trimmed.
    static constexpr std::size_t kQueuedJpegLimit = 10;
    static constexpr std::size_t kQueuedAudioLimit = 100;
    static constexpr std::size_t kQueuedH264Limit = 100;
    // A hard bound on top of the trimming (H.264 without key frames and other
    // kinds are never trimmed): beyond it the oldest sample that is not an
    // H.264 key frame is dropped (the oldest sample when all are).
    static constexpr std::size_t kMaxQueuedSamples = 600;
    // The bound of a stream that is not trimmed, in bytes rather than
    // samples: a recorded span keeps every sample unless the viewer stalls
    // for seconds; beyond it samples go as above, logged once.
    static constexpr std::size_t kMaxQueuedUntrimmedBytes = 64u * 1024u * 1024u;
    // Before that, a stream that is not trimmed has its reading held
    // (IInputStream::setReadingPaused) once this many bytes wait for the
    // viewer, and released once the viewer has taken them down to half: a
    // viewer that takes its samples slowly (an export to a slow disk) slows
    // the sender down instead of losing samples.
    static constexpr std::size_t kHoldReadingBytes = 8u * 1024u * 1024u;

    using StreamCreator = std::function<QVLib::Network::InputStreams::IInputStreamPtr(
        QVLib::Network::InputStreams::InitStreamParams&)>;

    // Copies the template and the credentials (user name, password).
    // streaming 0: the viewer wants one complete response; otherwise a
    // continuous stream. The stream runs on the I/O context of streams (must
    // not be null); createStream makes it (default: streams).
    QVMStreamAdapter(QVLib::Network::InputStreams::InputStreamFactoryPtr streams,
                     QVMIStreamAdapterDelegate* delegate, const QVLib::Request& request,
                     std::pair<std::string, std::string> credentials, int streaming,
                     StreamCreator createStream = StreamCreator());
    ~QVMStreamAdapter() override;

    QVMStreamAdapter(const QVMStreamAdapter&) = delete;
    QVMStreamAdapter& operator=(const QVMStreamAdapter&) = delete;

    // Posts the creation and start of the stream to the I/O thread. Does
    // nothing after stop.
    void connect();
    // The viewer hears nothing more from here on; the stream's stop and close
    // are posted to the I/O thread. Queued samples stay until taken.
    void stop();
    // The oldest queued sample, or an empty holder.
    QVLib::AutoVideoSample popSample();

    std::size_t getQueuedSampleCount() const;
    // Samples dropped by the hard bound (not by the trimming).
    uint64_t getDroppedSampleCount() const;

    // IInputStreamDelegate (I/O thread). Calls from a stream that is not the
    // adapter's current one, and calls after stop, are ignored.
    void inputStreamSample(QVLib::Network::InputStreams::IInputStreamPtr stream,
                           const QVLib::AutoVideoSample& sample) override;
    void inputStreamDisconnected(QVLib::Network::InputStreams::IInputStreamPtr stream) override;
    void inputStreamAccessDenied(QVLib::Network::InputStreams::IInputStreamPtr stream, int status) override;
    void inputStreamConnected(QVLib::Network::InputStreams::IInputStreamPtr stream,
                              const QVLib::AutoVideoSample& sample) override;
    bool wantsResponse(QVLib::Network::InputStreams::IInputStreamPtr stream, IUrlLoaderPtr loader) override;
    void inputStreamResponse(QVLib::Network::InputStreams::IInputStreamPtr stream,
                             IUrlLoaderPtr loader) override;

  private:
    void onConnectPosted();
    void onStopPosted();
    void onReleasePosted();
    // Caller holds mutex_.
    bool isCurrent(const QVLib::Network::InputStreams::IInputStreamPtr& stream) const;
    void dropQueuedJpegs();
    void dropQueuedAudio();
    void dropQueuedH264();
    bool overBound() const;

    mutable std::mutex mutex_;
    const QVLib::Network::InputStreams::InputStreamFactoryPtr streams_;
    const BoostIoServicePtr service_;
    QVLib::Request request_;
    std::string userName_;
    std::string password_;
    int streaming_;
    StreamCreator createStream_;
    QVLib::Network::InputStreams::IInputStreamPtr stream_;
    std::list<QVLib::AutoVideoSample> sampleQueue_;
    QVMIStreamAdapterDelegate* delegate_;
    uint64_t dropped_ = 0;
    std::size_t queuedBytes_ = 0;
    // The stream's reading is held for the queue (kHoldReadingBytes).
    bool readingHeld_ = false;
    // The I/O side (posted work and the stream's calls) runs on one thread.
    QVLib::Util::ThreadChecker ioThread_;
};

}  // namespace QVLib::Network::Client
