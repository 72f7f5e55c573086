#include "QVLib/Network/InputStreams/DelayTimer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <utility>

#include "QVLib/Util/Log.h"

namespace QVLib::Network::InputStreams {

struct DelayTimer::Wait {
    explicit Wait(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
    // Cleared by cancel(): a timer that had already expired when it was
    // cancelled still completes without an error, so the error code alone
    // cannot tell a stale wait from a current one.
    bool active = true;
};

DelayTimer::~DelayTimer() {
    cancel();
}

void DelayTimer::arm(boost::asio::io_context& io, std::chrono::milliseconds delay,
                     std::function<void(bool expired)> handler) {
    cancel();
    auto wait = std::make_shared<Wait>(io);
    current_ = wait;
    wait->timer.expires_after(delay);
    wait->timer.async_wait([wait, handler = std::move(handler)](const boost::system::error_code& error) {
        const bool expired = !error && wait->active;
        wait->active = false;
        handler(expired);
    });
}

bool DelayTimer::armOn(boost::asio::io_context* io, std::chrono::milliseconds delay,
                       std::function<void(bool expired)> handler) {
    if (!io) {
        QVLib::logError(__FILE__, __LINE__, "DelayTimer::armOn", "no I/O service");
        return false;
    }
    arm(*io, delay, std::move(handler));
    return true;
}

void DelayTimer::cancel() {
    if (!current_) return;
    current_->active = false;
    current_->timer.cancel();
    current_.reset();
}

}  // namespace QVLib::Network::InputStreams
