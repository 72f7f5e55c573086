#pragma once

// An RTSP camera read through FFmpeg's RTSP demuxer (libavformat), with RTP
// always interleaved on the RTSP TCP connection (RFC 2326 section 10.12).
// Accepts H.264 or Motion JPEG video and G.711 mu-law audio, nothing else.
// Samples are timed by their presentation times, placed on the clock of the
// timing (SampleTimeline).
//
// One worker thread per stream connects, reads packets and reconnects after
// a pause, trying the stream's ports in turn. Samples cross from the worker
// to the I/O thread through a bounded, locked queue and a posted handler;
// every delegate call is made on the I/O thread.
//
// Threads: the constructor, preparePorts, start, stop, close and getState run
// on the I/O thread of the context given at construction. The worker and
// every posted handler hold the stream strongly, so it outlives them; a
// worker that finds its reference the last one (the owner let go without
// close()) ends at its next step, and with it the stream.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/InputStreams/IInputStream.h"
#include "QVLib/Network/InputStreams/RefusalBackoff.h"
#include "QVLib/Util/Clock.h"

struct AVFormatContext;

namespace QVLib::Network::InputStreams {

// The waits of an FFmpeg RTSP stream; tests shorten them.
struct FfmpegRtspTiming {
    // A blocking FFmpeg call (connect, a request, waiting for a packet) is
    // aborted after this long.
    std::chrono::milliseconds blockingCallLimit{11000};
    // The pause between two connections.
    std::chrono::milliseconds pause{15000};
    // While the camera refuses the credentials the pause doubles from
    // `pause` up to this, and only the first refusal is reported
    // (RefusalBackoff).
    std::chrono::milliseconds maxRefusalPause = RefusalBackoff::kDefaultMaxDelay;
    // Anchors the samples' times and measures the waits; read from the worker thread
    // too, so it must be thread-safe (the system clock is). Required.
    std::shared_ptr<QVLib::IClock> clock = nullptr;
};

class FfmpegRtspInputStream : public IInputStream,
                              public std::enable_shared_from_this<FfmpegRtspInputStream> {
  public:
    static constexpr int kDefaultRtspPort = 554;
    using Timing = FfmpegRtspTiming;
    // Samples that wait for the I/O thread. When the I/O thread falls this far
    // behind, the oldest sample that is not an H.264 key frame is dropped.
    static constexpr std::size_t kMaxQueuedSamples = 300;
    // Dropped samples are logged at most this often, as a running total.
    static constexpr std::chrono::milliseconds kDropLogInterval{1000};

    // alternativePort: a port to try besides the URL's and 554 (0 for none).
    // The credentials are kept apart from the URL and sent percent-encoded.
    FfmpegRtspInputStream(QVLib::Network::Client::BoostIoServicePtr ioService, std::string url,
                          int alternativePort, std::string userName, std::string password,
                          IInputStreamDelegatePtr delegate, Timing timing);
    ~FfmpegRtspInputStream() override;

    FfmpegRtspInputStream(const FfmpegRtspInputStream&) = delete;
    FfmpegRtspInputStream& operator=(const FfmpegRtspInputStream&) = delete;

    // Reads host, port and path from the URL and puts the URL's port first in
    // the port list (when it is not in it yet). Returns 0; -1 while running or
    // when the URL has no usable host.
    int preparePorts();

    // Starts a worker; state Connecting. -1 while running. A worker left from
    // an earlier run is not waited for: it no longer delivers anything and
    // ends on its own (it may be inside a host-name lookup that nothing can
    // interrupt, and the I/O thread must not block on that).
    int start() override;
    // state Stopped; the worker aborts its blocking call or pause and ends on
    // its own. Returns 0.
    int stop() override;
    InputStreamState getState() override { return state_.load(); }
    // Drops the delegate, then stops. The stream stays in state Stopped.
    void close() override;

    // The ports in the order the next connection tries them (any thread).
    std::vector<int> getPorts() const;
    // Samples dropped because the queue was full (any thread).
    uint64_t getDroppedSampleCount() const { return dropped_.load(); }

    // The URL handed to FFmpeg: "rtsp://", the credentials when either is not
    // empty (each percent-encoded, RFC 3986 section 3.2.1, so that no
    // character of them can end the user information), host, ":", port, path.
    static std::string makeOpenUrl(const std::string& host, int port, const std::string& path,
                                   const std::string& userName, const std::string& password);

    // Appends the sample to a queue bounded by limit (at least 1): when the
    // queue is full, its oldest sample that is not an H.264 key frame (else
    // its oldest) is removed first. True when a sample was removed.
    static bool pushBounded(std::deque<AutoVideoSample>& queue, AutoVideoSample sample, std::size_t limit);

  private:
    struct CallGuard;

    // One worker's view of its run: its generation and the reference by
    // which it holds the stream.
    struct Worker {
        uint64_t generation;
        const std::shared_ptr<FfmpegRtspInputStream>& self;
    };

    static void setUpFfmpeg();

    // How a connection ended.
    enum class ConnectionEnd {
        kNoVideo,         // no port opened, or the session gave no video
        kDeliveredVideo,  // at least one video sample was handed on
        kRefused,         // the camera refused the credentials
    };

    void run(const Worker& worker);
    // One connection: open (trying each port once, until one opens or the
    // camera refuses the credentials), read until an error.
    ConnectionEnd readConnection(const Worker& worker, RefusalBackoff& refusals);
    // Reads an opened connection until an error; true when it delivered video.
    bool readOpened(AVFormatContext* context, CallGuard& guard);
    // Asked many times per packet (FFmpeg polls it through the interrupt
    // callback), so it only loads: no reference is taken or dropped.
    bool isRunning(const Worker& worker) const;
    // Queues a timed sample for the I/O thread.
    void deliver(AutoVideoSample sample, const Worker& worker);
    void processSamples();
    void notifyDisconnected();
    void notifyAccessDenied(int status);
    IInputStreamDelegatePtr currentDelegate();

    const QVLib::Network::Client::BoostIoServicePtr ioService_;
    const std::string url_;
    const std::string userName_;
    const std::string password_;
    const Timing timing_;
    IInputStreamDelegateWeakPtr delegate_;  // weak: the delegate owns the stream

    std::string host_;
    std::string path_;
    // Read by the worker, rotated by it; guarded by mutex_.
    std::vector<int> ports_;

    // The samples the worker made and the I/O thread has not handed on.
    std::deque<AutoVideoSample> queue_;
    // A drain of the queue is posted and has not yet found it empty: the
    // reader posts one only when none is pending, not one per sample.
    bool drainPending_ = false;
    std::atomic<uint64_t> dropped_{0};
    std::chrono::steady_clock::time_point lastDropLog_{};

    std::atomic<InputStreamState> state_{InputStreamStateStopped};
    // Each start begins a new generation; a worker runs while its own
    // generation is the current one and running_ is set.
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> generation_{0};

    std::thread worker_;
    mutable std::mutex mutex_;
    std::condition_variable wakeup_;
};

}  // namespace QVLib::Network::InputStreams
