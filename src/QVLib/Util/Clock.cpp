#include "QVLib/Util/Clock.h"

namespace QVLib {

namespace {

class SystemClock final : public IClock {
  public:
    Time now() const override { return Time::now(); }
    std::chrono::steady_clock::time_point monotonicNow() const override {
        return std::chrono::steady_clock::now();
    }
};

}  // namespace

std::shared_ptr<IClock> makeSystemClock() {
    return std::make_shared<SystemClock>();
}

const std::shared_ptr<IClock>& defaultClock() {
    static const std::shared_ptr<IClock> clock = makeSystemClock();
    return clock;
}

}  // namespace QVLib
