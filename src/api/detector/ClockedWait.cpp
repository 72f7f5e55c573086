#include "api/detector/ClockedWait.h"

#include <algorithm>
#include <utility>

#include "api/detector/DetectorTypes.h"

namespace QVLib::CameraTypeDetector {

void ClockedWait::arm(boost::asio::io_context& io, const DetectorLimits& limits,
                      std::chrono::milliseconds delay, std::function<void()> expired) {
    cancel();
    io_ = &io;
    clock_ = QVLib::requireClock(limits.clock, "ClockedWait");
    recheck_ = std::max(limits.clockRecheck, std::chrono::milliseconds(1));
    deadline_ = clock_->monotonicNow() + delay;
    expired_ = std::move(expired);
    step();
}

void ClockedWait::cancel() {
    timer_.cancel();
    expired_ = nullptr;
}

void ClockedWait::step() {
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock_->monotonicNow());
    if (remaining <= std::chrono::milliseconds(0)) {
        auto expired = std::move(expired_);
        expired_ = nullptr;
        if (expired) expired();
        return;
    }
    // The handler runs with true only while this wait is current: a cancelled
    // or destroyed ClockedWait (whose DelayTimer cancels) is never touched.
    timer_.arm(*io_, std::min(remaining, recheck_), [this](bool current) {
        if (current) step();
    });
}

}  // namespace QVLib::CameraTypeDetector
