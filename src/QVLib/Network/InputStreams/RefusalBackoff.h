#pragma once

// How an input stream behaves while a camera refuses its credentials (HTTP or
// RTSP 401, 403, 405). Every refused login counts against the camera
// account, and many cameras lock an account after a few of them in a short
// time; the owner also needs to hear of the refusal once, not at every
// retry. So while the refusal lasts the stream reports only its first
// refusal, and spaces its attempts out: the stream's usual retry delay after
// the first refusal, twice that after the second, and so on up to a limit.
// An attempt that gets in (a picture or an opened session) ends the outage.
//
// Threads: no lock; each stream uses its own on one thread.

#include <algorithm>
#include <chrono>

namespace QVLib::Network::InputStreams {

class RefusalBackoff {
  public:
    // The longest wait between two refused logins.
    static constexpr std::chrono::milliseconds kDefaultMaxDelay{std::chrono::minutes(4)};

    // first: the wait after the first refusal (the stream's retry delay);
    // max: the limit of the doubling (at least first).
    RefusalBackoff(std::chrono::milliseconds first, std::chrono::milliseconds max)
        : first_(std::max(first, std::chrono::milliseconds(1))), max_(std::max(first_, max)) {}

    // A refused attempt. True when it is the first of the outage: the one
    // to report.
    bool refused() {
        const bool first = delay_ == std::chrono::milliseconds::zero();
        delay_ = first ? first_ : std::min(max_, delay_ * 2);
        return first;
    }
    // The wait before the next attempt after the latest refusal.
    std::chrono::milliseconds delay() const { return delay_; }
    bool inOutage() const { return delay_ != std::chrono::milliseconds::zero(); }
    // An attempt got in, or a new run begins: the next refusal is reported.
    void reset() { delay_ = std::chrono::milliseconds::zero(); }

  private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds max_;
    std::chrono::milliseconds delay_{0};
};

}  // namespace QVLib::Network::InputStreams
