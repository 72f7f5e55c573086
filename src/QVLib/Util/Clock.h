// The one clock of the process: wall time (QVLib::Time) and a monotonic
// reading for spans. The composition root makes the system clock and hands it
// down; classes below it read time only through an IClock, so tests drive
// them with a ManualClock.
#pragma once

#include <chrono>
#include <memory>

#include "QVLib/Util/Time.h"

namespace QVLib {

class IClock {
  public:
    virtual ~IClock() = default;
    // The wall clock: ticks since 1601-01-01 UTC.
    virtual Time now() const = 0;
    // A clock that never goes back, for spans and timeouts.
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
};

// The system's clocks. Made once by the composition root.
std::shared_ptr<IClock> makeSystemClock();

// There is no default clock: whoever makes a component hands it one. This
// gives back the clock a component was handed, and throws
// std::invalid_argument naming the component when it was handed none.
std::shared_ptr<IClock> requireClock(std::shared_ptr<IClock> clock, const char* component);

// A clock that moves only when told to. Not thread-safe: one thread sets and
// reads it (tests, replays).
class ManualClock final : public IClock {
  public:
    explicit ManualClock(Time start = Time()) : wall_(start) {}
    Time now() const override { return wall_; }
    std::chrono::steady_clock::time_point monotonicNow() const override { return mono_; }

    void setWall(Time t) { wall_ = t; }
    // Moves both clocks forward.
    void advance(std::chrono::nanoseconds span) {
        mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(span);
        wall_ = Time(wall_.getTicks() + static_cast<uint64_t>(span.count() / 100));
    }

  private:
    Time wall_;
    std::chrono::steady_clock::time_point mono_{};
};

}  // namespace QVLib
