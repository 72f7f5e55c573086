#include "ui/storage/StorageRules.h"

#include <cmath>

#include "bridge/wrappers/events/QVEventRecord.h"

namespace Ui::Storage {

ToolbarState toolbarState(const PlayState& state, bool hasEventArray) {
    ToolbarState out;
    out.slowEnabled = state.speedIndex != 0;
    if (out.slowEnabled && state.speedIndex - 1 < kSpeedCount)
        out.slowLabel = QString::fromLatin1(kSpeeds[state.speedIndex - 1].label);
    out.fastEnabled = state.speedIndex != kSpeedCount - 1;
    if (out.fastEnabled && state.speedIndex + 1 >= 0 && state.speedIndex + 1 < kSpeedCount)
        out.fastLabel = QString::fromLatin1(kSpeeds[state.speedIndex + 1].label);
    out.playEnabled = state.isPaused || state.isEOS || state.speedIndex != kNormalSpeedIndex;
    out.pauseEnabled = !state.isPaused && !state.isEOS;
    out.eventsEnabled = hasEventArray;
    return out;
}

StorageRequest storageRequest(double now) {
    const double start = now - kStorageSpanSeconds;
    return {start, now, static_cast<int>((now - start) / 60.0)};
}

PlaybackSpan eventListPlayback(double eventTime, double eventDuration) {
    if (eventDuration == 0) return {eventTime - 2.0, 20.0};
    return {eventTime - 2.0, eventDuration + 5.0};
}

std::vector<EventPtr> eventsInRow(const std::vector<EventPtr>& events, double rowStart, double rowDuration) {
    std::vector<EventPtr> out;
    for (const EventPtr& e : events)
        if (e && e->time() >= rowStart && e->time() + e->duration() < rowStart + rowDuration)
            out.push_back(e);
    return out;
}

EventPtr nextEvent(const std::vector<EventPtr>& events, int cameraId, double time) {
    for (const EventPtr& e : events)
        if (e && e->deviceId() == cameraId && e->time() > time + kEventSkipSeconds) return e;
    return nullptr;
}

EventPtr previousEvent(const std::vector<EventPtr>& events, int cameraId, double time) {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (*it && (*it)->deviceId() == cameraId && (*it)->time() < time - kEventSkipSeconds) return *it;
    return nullptr;
}

double pickerInitialDate(double now) {
    return std::floor((now - 60.0) / 60.0) * 60.0;
}

int pickerDurationInMinutes(int sliderPos) {
    static constexpr int kMinutes[] = {1, 2, 5, 10, 20};
    return sliderPos >= 0 && sliderPos < 5 ? kMinutes[sliderPos] : 1;
}

}  // namespace Ui::Storage
