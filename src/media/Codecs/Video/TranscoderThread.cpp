#include "media/Codecs/Video/TranscoderThread.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "QVLib/Util/BaseThread.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib::Codecs::Video {
namespace {

// Says when a running total of drops is due in the log again.
class DropLog {
  public:
    // Counts one drop; the total when it should be logged now, else 0.
    uint64_t count(std::chrono::steady_clock::time_point now, std::chrono::milliseconds interval) {
        ++total_;
        if (logged_ && now - last_ < interval) return 0;
        logged_ = true;
        last_ = now;
        return total_;
    }
    uint64_t total() const { return total_; }

  private:
    uint64_t total_ = 0;
    bool logged_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

struct TranscoderThread::State {
    State(std::shared_ptr<IDecoder> d, std::shared_ptr<IEncoder> e, OutputCallback c,
          TranscoderThreadLimits l)
        : decoder(std::move(d)), encoder(std::move(e)), callback(std::move(c)), limits(std::move(l)) {}

    const std::shared_ptr<IDecoder> decoder;
    const std::shared_ptr<IEncoder> encoder;
    const OutputCallback callback;
    const TranscoderThreadLimits limits;

    // Guards everything below.
    std::mutex mutex;
    std::condition_variable wake;
    // A null entry stands for the end of the input.
    std::deque<AutoVideoSample> input;
    std::deque<OutputPair> output;
    double quality = kDefaultQuality;
    // The end-of-input entry has been queued: further input is refused.
    bool endQueued = false;
    // The end-of-input entry has been taken by the worker.
    bool endSeen = false;
    // Cleared when the worker has emitted the end pair (or could not start).
    bool running = true;
    // Set by the destructor: the worker leaves and calls back no more.
    bool released = false;
    DropLog droppedInput;
    DropLog droppedOutput;

    // Appends a picture (and its encoding) to the output and calls the owner
    // back. A null picture is the end pair. Worker thread.
    void emit(AutoVideoSample picture) {
        AutoVideoSample encoded;
        if (picture && encoder) {
            double q;
            {
                std::lock_guard<std::mutex> lock(mutex);
                q = quality;
            }
            if (encoder->encode(picture.get(), &encoded, q) != 0) encoded.release();
        }
        uint64_t dropTotal = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (released) return;
            while (!output.empty() && output.size() >= std::max<std::size_t>(limits.maxQueuedOutput, 1)) {
                output.pop_front();
                const uint64_t due = droppedOutput.count(limits.clock->monotonicNow(), kDropLogInterval);
                if (due != 0) dropTotal = due;
            }
            output.emplace_back(std::move(picture), std::move(encoded));
        }
        if (dropTotal != 0)
            logError(__FILE__, __LINE__, "transcoded pictures dropped", std::to_string(dropTotal));
        try {
            callback();
        } catch (const std::exception& e) {
            logError(__FILE__, __LINE__, e, "output callback");
        }
    }

    bool isReleased() {
        std::lock_guard<std::mutex> lock(mutex);
        return released;
    }

    // Hands out every picture the decoder still holds.
    void drain() {
        while (!isReleased()) {
            AutoVideoSample picture;
            if (decoder->getOutput(&picture) != 0) return;
            if (!picture) {
                // A decoder that reports a picture without giving one would
                // be asked again for ever.
                logError(__FILE__, __LINE__, "decoder output without picture", decoder->getName());
                return;
            }
            emit(std::move(picture));
        }
    }

    // One step of the worker; whether it did any work.
    bool step() {
        drain();
        AutoVideoSample sample;
        bool endNow = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (released) return false;
            if (!input.empty()) {
                sample = std::move(input.front());
                input.pop_front();
                if (!sample) endSeen = true;
            }
            if (!sample && endSeen) {
                running = false;
                endNow = true;
            }
        }
        if (sample) {
            AutoVideoSample picture;
            // A sample the decoder refuses is dropped; the decoder logs why.
            if (decoder->decode(sample.get(), &picture) == 0) {
                if (picture) emit(std::move(picture));
                drain();
            }
            return true;
        }
        if (endNow) {
            emit(AutoVideoSample());
            return true;
        }
        return false;
    }
};

TranscoderThread::TranscoderThread(std::shared_ptr<IDecoder> decoder, std::shared_ptr<IEncoder> encoder,
                                   OutputCallback outputCallback, TranscoderThreadLimits limits) {
    if (!decoder) throw std::invalid_argument("decoder");
    if (!outputCallback) throw std::invalid_argument("outputCallback");
    limits.clock = QVLib::requireClock(std::move(limits.clock), "TranscoderThread");
    state_ = std::make_shared<State>(std::move(decoder), std::move(encoder), std::move(outputCallback),
                                     std::move(limits));
    try {
        thread_ = std::thread([state = state_] {
            QVLib::nameThisThread("qv-transcoder");
            run(state);
        });
    } catch (const std::system_error& e) {
        logError(__FILE__, __LINE__, e, "transcoder thread");
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->running = false;
    }
}

TranscoderThread::~TranscoderThread() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->released = true;
        state_->input.clear();
    }
    state_->wake.notify_all();
    if (!thread_.joinable()) return;
    // Released from its own output callback: the worker holds its state and
    // leaves by itself after the callback returns.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void TranscoderThread::run(std::shared_ptr<State> state) {
    ignoreSigPipe();
    for (;;) {
        bool worked = false;
        try {
            worked = state->step();
        } catch (const std::exception& e) {
            // A codec that throws loses the sample it was given, not the thread.
            logError(__FILE__, __LINE__, e, "transcode");
            worked = true;
        }
        std::unique_lock<std::mutex> lock(state->mutex);
        if (state->released || !state->running) return;
        if (worked) continue;
        state->wake.wait(lock, [&] { return state->released || !state->input.empty(); });
    }
}

int TranscoderThread::addSample(const AutoVideoSample& sample) {
    std::unique_lock<std::mutex> lock(state_->mutex, std::defer_lock);
    try {
        lock.lock();
    } catch (const std::system_error& e) {
        logError(__FILE__, __LINE__, e, "addSample");
        return kLockFailed;
    }
    if (state_->endQueued) return kEndSeen;
    if (!state_->running) return kNotRunning;
    // The end entry is always taken, so that the stream can end even when
    // the queue is full.
    if (sample && state_->input.size() >= state_->limits.maxQueuedInput) {
        const uint64_t due =
            state_->droppedInput.count(state_->limits.clock->monotonicNow(), kDropLogInterval);
        lock.unlock();
        if (due != 0)
            logError(__FILE__, __LINE__, "transcoder input full, samples refused", std::to_string(due));
        return kInputFull;
    }
    if (!sample) state_->endQueued = true;
    state_->input.push_back(sample);
    lock.unlock();
    state_->wake.notify_one();
    return 0;
}

TranscoderThread::OutputPair TranscoderThread::popTranscodedSample() {
    std::unique_lock<std::mutex> lock(state_->mutex, std::defer_lock);
    try {
        lock.lock();
    } catch (const std::system_error& e) {
        logError(__FILE__, __LINE__, e, "popTranscodedSample");
        return {};
    }
    if (state_->output.empty()) return {};
    OutputPair pair = std::move(state_->output.front());
    state_->output.pop_front();
    return pair;
}

void TranscoderThread::setQuality(double quality) {
    if (!(quality >= 0 && quality <= 1)) {
        logError(__FILE__, __LINE__, "setQuality: quality outside 0 to 1", std::to_string(quality));
        return;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->quality = quality;
}

bool TranscoderThread::hasEnded() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->running;
}

uint64_t TranscoderThread::getDroppedInputCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->droppedInput.total();
}

uint64_t TranscoderThread::getDroppedOutputCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->droppedOutput.total();
}

}  // namespace QVLib::Codecs::Video
