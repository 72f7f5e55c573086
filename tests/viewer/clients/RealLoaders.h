// What a recorder client needs to reach a real peer: the core's loaders on
// an I/O thread of their own; the client's delays stay on a manual clock.
#pragma once

#include <memory>

#include "QVLib/Util/Clock.h"
#include "bridge/loaders/RealLoaders.h"
#include "platform/core/Timers.h"

namespace RecorderClientTesting {

struct RealLoaders : QVTest::RealLoaders {
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
};

}  // namespace RecorderClientTesting
