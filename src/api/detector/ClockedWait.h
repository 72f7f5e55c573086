// A wait of the camera-type detector measured on the job's clock. The Asio
// timer only wakes it to compare: with the system clock it wakes at the
// deadline (in steps of at most `recheck`); with a clock that moves
// otherwise (a test's manual clock) it looks again every `recheck` until
// the clock has passed the deadline.
//
// Threads: the I/O thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "QVLib/Network/InputStreams/DelayTimer.h"
#include "QVLib/Util/Clock.h"

namespace boost::asio {
class io_context;
}

namespace QVLib::CameraTypeDetector {

struct DetectorLimits;

class ClockedWait {
  public:
    ClockedWait() = default;
    ClockedWait(const ClockedWait&) = delete;
    ClockedWait& operator=(const ClockedWait&) = delete;

    // Cancels any pending wait, then waits `delay` on the clock of `limits`.
    // `expired` runs once on the I/O thread when the clock has passed the
    // deadline while this wait was still the current one; never after
    // cancel(), a later arm() or the destruction of this object.
    void arm(boost::asio::io_context& io, const DetectorLimits& limits, std::chrono::milliseconds delay,
             std::function<void()> expired);
    void cancel();

  private:
    void step();

    boost::asio::io_context* io_ = nullptr;
    std::shared_ptr<IClock> clock_;
    std::chrono::milliseconds recheck_{1000};
    std::chrono::steady_clock::time_point deadline_{};
    std::function<void()> expired_;
    Network::InputStreams::DelayTimer timer_;
};

}  // namespace QVLib::CameraTypeDetector
