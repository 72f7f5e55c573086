#include "QVLib/Event/EventRecord.h"

#include <cmath>
#include <limits>

#include "QVLib/Util/Numbers.h"
#include "QVLib/Util/Time.h"

namespace QVLib {

std::string getEventTypeName(int32_t type) {
    switch (type) {
        case kEventDisconnected:
            return "Disconnected";
        case kEventConnected:
            return "Connected";
        case kEventAccessDenied:
            return "Access is Denied";
        case kEventAccessRestored:
            return "Access is Restored";
        case kEventUser:
            return "User Event";
        case kEventUserRestored:
            return "User Event Restored";
        case kEventCameraMotion:
            return "Camera Motion Detected";
        case kEventCameraMotionRestored:
            return "Camera Motion Restored";
        case kEventMotion:
            return "Motion Detected";
        case kEventMotionRestored:
            return "Motion Restored";
        case kEventFace:
            return "Face Detected";
        case kEventFaceRestored:
            return "Face Detection Restored";
        case kEventCameraAdded:
            return "Camera Added";
        case kEventCameraUpdated:
            return "Camera Updated";
        case kEventCameraRemoved:
            return "Camera Removed";
        default:
            return "Unknown Event";
    }
}

uint64_t ticksFromDouble(double ticks) {
    if (!(ticks > 0)) return 0;  // also NaN
    // 2^64 is exactly representable; anything at or above it does not fit.
    if (ticks >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(ticks);
}

EventRecord::EventRecord(int32_t deviceId, int32_t typeCode, const IClock& clock)
    : startTime(clock.now().getTicks()), device(deviceId), type(typeCode) {}

std::string EventRecord::rectsToText() const {
    if (rects.empty()) return {};
    std::string text = "{\"rects\":[";
    bool first = true;
    for (const Rect& r : rects) {
        // Stored and sent to clients: a full stop as the decimal mark
        // whatever the locale.
        if (!first) text += ",";
        first = false;
        text += "{\"x\":\"" + formatFixed(r.x, 4) + "\",\"y\":\"" + formatFixed(r.y, 4) + "\",\"w\":\"" +
                formatFixed(r.w, 4) + "\",\"h\":\"" + formatFixed(r.h, 4) + "\"}";
    }
    text += "]}";
    return text;
}

void appendEvent(const EventRecord& record, EventList& list) {
    if (record.type % 2 != 0) {
        const int32_t openingType = record.type - 1;
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->type != openingType || it->device != record.device) continue;
            // Unsigned on purpose: a closing event before its opening one also
            // gets the longest span.
            const uint64_t span = record.startTime - it->startTime;
            it->endTime = span <= kMaxEventSpanTicks ? record.startTime : it->startTime + kMaxEventSpanTicks;
            return;
        }
    }
    list.push_back(record);
}

}  // namespace QVLib
