// What a new configuration holds, and the steps that bring a configuration
// of an older version up to date.
//
// Threads: the recorder service thread (the tree is the caller's).
#pragma once

#include <functional>
#include <string>

#include "QVLib/Container/Container.h"

namespace QVLib {
class DriverRegistry;
}

namespace QVLib::Recorder {

// The configuration version this program writes (root parameter 122 "V").
inline constexpr int kCurrentConfigurationVersion = 10;

// The week text of a schedule: 168 characters, one per hour, index
// weekday x 24 + hour with Sunday day 0.
inline constexpr int kHoursPerWeek = 168;

// The five built-in schedules (Id, Name, Schedule; no Optional) appended to
// the collection, whose own Id then becomes 5.
void addDefaultSchedules(Container& schedules);

// The first upgrade step that a stored version needs; 0 when none.
int firstUpgradeStep(int storedVersion);

struct UpgradeContext {
    // Whether face detection is available (step 5). Unset: it is not.
    std::function<bool()> faceDetectionSupported;
    // The runtime's drivers (step 6 moves Lilin cameras to one of them).
    // None: that step changes nothing.
    const DriverRegistry* drivers = nullptr;
};

// Applies every step from the first one the root's stored version (parameter
// 122 read as an integer, 0 when absent) needs. The version itself is left
// as it is: the start sequence sets it. Returns the first step applied, 0
// when none.
int upgradeConfiguration(Container& root, const UpgradeContext& context);

// Name of the driver that Lilin cameras of older configurations move to.
inline constexpr const char* kLilinDriverName = "IpCamera.Lilin.JPEG";

}  // namespace QVLib::Recorder
