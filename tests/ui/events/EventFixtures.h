// Event records for the event list's and the events sidebar's tests.
#pragma once

#include <memory>

#include "bridge/wrappers/events/QVEventRecord.h"

namespace EventTesting {

// An open event (duration -1) of a camera, by its unique id.
inline std::shared_ptr<Bridge::QVEventRecord> event(int type, const char* camera, double time, int id) {
    auto record = std::make_shared<Bridge::QVEventRecord>(type, 0, time, id);
    record->setDeviceUUID(camera);
    return record;
}

}  // namespace EventTesting
