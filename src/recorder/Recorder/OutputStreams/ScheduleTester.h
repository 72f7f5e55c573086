// A weekly on/off pattern by hour: 168 characters, the one at index
// weekday x 24 + hour (local time, daylight saving included; Sunday is day 0)
// says whether that hour is on ("0" off, "1" on).
#pragma once

#include <memory>
#include <string>

#include "QVLib/Util/Time.h"

namespace QVLib {

class ScheduleTester {
  public:
    static constexpr size_t kHoursPerWeek = 7 * 24;

    // Exactly 168 characters, each "0" or "1".
    static bool isValid(const std::string& schedule);
    // The tester of a valid text; null, with a logged error, for any other.
    // Where a schedule text enters (configuration, the schedule operations),
    // it is checked here, so no tester ever holds a malformed text.
    static std::shared_ptr<ScheduleTester> create(const std::string& schedule);

    // Whether the local hour that t falls in is switched on. Any thread.
    bool isIn(Time t) const;
    const std::string& getSchedule() const { return schedule_; }

    // The index of the local hour of t: weekday x 24 + hour.
    static int hourIndex(Time t);

  private:
    explicit ScheduleTester(std::string schedule) : schedule_(std::move(schedule)) {}

    std::string schedule_;
};

}  // namespace QVLib
