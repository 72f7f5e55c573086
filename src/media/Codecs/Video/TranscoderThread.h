// Decodes compressed samples on a thread of its own and, when it has an
// encoder, re-encodes every decoded picture (as JPEG) at a settable quality.
// The recording graph uses one per H.264 camera to decode key frames for
// analysis; the recorded-video streamer uses one to turn H.264 into JPEG.
//
// Threads: the owner calls addSample, popTranscodedSample and setQuality on
// its own thread (the service thread). The decoder and the encoder run on the
// worker thread, and so does the output callback: it must only schedule the
// popping on the owner's thread (post it to the I/O context) and return.
// Releasing the object stops the worker and joins it; no callback is made
// after the destructor has returned.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "media/Codecs/IDecoder.h"

namespace QVLib::Codecs::Video {

// Bounds of the two queues and the clock that paces the drop log; owners
// keep the defaults, tests make them small.
struct TranscoderThreadLimits {
    // Compressed samples waiting for the decoder: about 20 s of a 30 fps
    // stream. A producer that hands over a whole recording paces itself on
    // the output callback when addSample answers kInputFull.
    std::size_t maxQueuedInput = 600;
    // Decoded pictures waiting for the owner. Each may be several megabytes;
    // an owner that pops on every callback never holds more than a few.
    std::size_t maxQueuedOutput = 10;
    // Times the log lines of dropped samples; required.
    std::shared_ptr<IClock> clock = nullptr;
};

// The limits above on the given clock.
inline TranscoderThreadLimits transcoderLimits(std::shared_ptr<IClock> clock) {
    TranscoderThreadLimits limits;
    limits.clock = std::move(clock);
    return limits;
}

class TranscoderThread {
  public:
    using OutputCallback = std::function<void()>;
    // (decoded picture, encoded picture); the encoded one is null without an
    // encoder or when encoding failed. A pair of nulls is the end of the
    // stream (or, from popTranscodedSample, an empty queue).
    using OutputPair = std::pair<AutoVideoSample, AutoVideoSample>;

    static constexpr double kDefaultQuality = 0.7;

    // addSample codes.
    static constexpr int kEndSeen = -10;     ///< the end-of-input entry was given
    static constexpr int kNotRunning = -20;  ///< the worker has ended (or never started)
    static constexpr int kInputFull = -30;   ///< the input queue is full; the sample was not taken
    static constexpr int kLockFailed = -40;  ///< the queue could not be locked; the sample was not taken

    // Dropped samples and pictures are logged at most this often, as running
    // totals.
    static constexpr std::chrono::milliseconds kDropLogInterval{1000};

    // decoder, outputCallback and the limits' clock are required
    // (std::invalid_argument naming the missing one); encoder may be null.
    // Starts the worker thread.
    TranscoderThread(std::shared_ptr<IDecoder> decoder, std::shared_ptr<IEncoder> encoder,
                     OutputCallback outputCallback, TranscoderThreadLimits limits);
    // Stops the worker at once (queued input is dropped) and joins it.
    ~TranscoderThread();

    TranscoderThread(const TranscoderThread&) = delete;
    TranscoderThread& operator=(const TranscoderThread&) = delete;

    // Queues a sample; a null sample marks the end of the input, after which
    // the pending work is finished, a pair of nulls is emitted and the worker
    // ends. 0, or one of the codes above (nothing queued).
    int addSample(const AutoVideoSample& sample);
    // The oldest output pair, removed from the queue; a pair of nulls when
    // there is none.
    OutputPair popTranscodedSample();
    // Quality of the following encodings, 0 to 1. Anything else (NaN too) is
    // refused and logged; the quality stays as it was.
    void setQuality(double quality);
    // True once the worker has ended (or never started): after the end of
    // the input, every picture it made is in the output queue by then.
    bool hasEnded() const;

    // Running totals of what the bounds refused or dropped.
    uint64_t getDroppedInputCount() const;
    uint64_t getDroppedOutputCount() const;

  private:
    // Everything the worker uses. The worker holds it, so the object may be
    // released on any thread, the worker's own included.
    struct State;

    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

using TranscoderThreadPtr = std::shared_ptr<TranscoderThread>;

}  // namespace QVLib::Codecs::Video
