#pragma once

// A one-shot wait on the shared I/O context, as the input streams use it for
// their poll, reconnect and pacing delays. Arming cancels the wait before it,
// so at most one wait of a DelayTimer can end as "expired": a stream that
// re-arms or cancels never ends up with two chains of timer callbacks.
//
// Keeps Asio out of the stream headers. Threads: the I/O thread only.

#include <chrono>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace QVLib::Network::InputStreams {

class DelayTimer {
  public:
    DelayTimer() = default;
    ~DelayTimer();
    DelayTimer(const DelayTimer&) = delete;
    DelayTimer& operator=(const DelayTimer&) = delete;

    // Cancels any pending wait, then waits `delay` on `io`. The handler runs
    // on the I/O thread once: with true when the delay ran out while this wait
    // was still the current one, with false when it was cancelled or replaced
    // first. The handler should hold what it needs strongly (the stream).
    void arm(boost::asio::io_context& io, std::chrono::milliseconds delay,
             std::function<void(bool expired)> handler);
    // As arm(), on `io`. False, with a log line and nothing armed, when `io`
    // is null (the owner was never given an I/O context).
    bool armOn(boost::asio::io_context* io, std::chrono::milliseconds delay,
               std::function<void(bool expired)> handler);

    // Ends the pending wait, if any; its handler then runs with false.
    void cancel();

  private:
    struct Wait;
    std::shared_ptr<Wait> current_;
};

}  // namespace QVLib::Network::InputStreams
