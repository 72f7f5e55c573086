#include "recorder/Recorder/OutputStreams/ScheduleTester.h"

#include <cmath>
#include <ctime>

#include "QVLib/Util/Log.h"

namespace QVLib {

bool ScheduleTester::isValid(const std::string& schedule) {
    if (schedule.size() != kHoursPerWeek) return false;
    for (char c : schedule)
        if (c != '0' && c != '1') return false;
    return true;
}

std::shared_ptr<ScheduleTester> ScheduleTester::create(const std::string& schedule) {
    if (!isValid(schedule)) {
        logError(__FILE__, __LINE__, "schedule refused: not 168 characters of 0 and 1",
                 std::to_string(schedule.size()));
        return nullptr;
    }
    return std::shared_ptr<ScheduleTester>(new ScheduleTester(schedule));
}

int ScheduleTester::hourIndex(Time t) {
    // Whole seconds since 2001, then the system's local-time conversion.
    const double seconds = std::floor(t.getCFAbsoluteTime());
    constexpr int64_t kUnixOf2001 = 978307200;
    const std::time_t unix = static_cast<std::time_t>(static_cast<int64_t>(seconds) + kUnixOf2001);
    std::tm local{};
    if (localtime_r(&unix, &local) == nullptr) return -1;
    if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_hour < 0 || local.tm_hour > 23) return -1;
    return local.tm_wday * 24 + local.tm_hour;
}

bool ScheduleTester::isIn(Time t) const {
    const int index = hourIndex(t);
    if (index < 0) return false;
    return schedule_[static_cast<size_t>(index)] != '0';
}

}  // namespace QVLib
