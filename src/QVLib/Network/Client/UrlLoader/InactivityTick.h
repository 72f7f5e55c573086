#pragma once

// The inactivity tick of a connection: a timer that fires every period and
// counts the ticks that pass without data; at the tick after maxSilentTicks
// silent ones it calls the owner back once and stops ticking. Reads reset the
// count; the tick keeps its own rhythm. Implementation header (includes Asio).
//
// Threads: everything runs on the thread of the I/O context it was armed on.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace QVLib::Network::Client {

class InactivityTick {
  public:
    InactivityTick(std::chrono::milliseconds period, int maxSilentTicks)
        : period_(period), maxSilentTicks_(maxSilentTicks) {}

    // Starts ticking with a count of zero. owner is held by the pending wait,
    // so the connection outlives it; onSilent runs on the limit.
    void arm(boost::asio::io_context& ioService, std::shared_ptr<void> owner,
             std::function<void()> onSilent) {
        silentTicks_ = 0;
        owner_ = std::move(owner);
        onSilent_ = std::move(onSilent);
        timer_ = std::make_shared<boost::asio::steady_timer>(ioService);
        wait();
    }

    bool isArmed() const { return timer_ != nullptr; }
    // Data arrived.
    void noteActivity() { silentTicks_ = 0; }

    void stop() {
        if (!timer_) return;
        timer_->cancel();
        timer_.reset();
        owner_.reset();
        onSilent_ = nullptr;
    }

    std::chrono::milliseconds period() const { return period_; }

  private:
    void wait() {
        timer_->expires_after(period_);
        std::shared_ptr<boost::asio::steady_timer> timer = timer_;
        timer->async_wait([this, owner = owner_, timer](const boost::system::error_code& error) {
            // A timer stopped (or replaced by a new arm) may still deliver an expiry.
            if (timer != timer_ || error) return;
            if (silentTicks_++ >= maxSilentTicks_) {
                std::function<void()> onSilent = onSilent_;
                stop();
                if (onSilent) onSilent();
                return;
            }
            wait();
        });
    }

    std::chrono::milliseconds period_;
    int maxSilentTicks_;
    int silentTicks_ = 0;
    std::shared_ptr<boost::asio::steady_timer> timer_;
    std::shared_ptr<void> owner_;
    std::function<void()> onSilent_;
};

}  // namespace QVLib::Network::Client
