#include "QVLib/Util/Clock.h"

#include <stdexcept>
#include <string>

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

std::shared_ptr<IClock> requireClock(std::shared_ptr<IClock> clock, const char* component) {
    if (!clock) throw std::invalid_argument(std::string(component) + " needs a clock");
    return clock;
}

}  // namespace QVLib
