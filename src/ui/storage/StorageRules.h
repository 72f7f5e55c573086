// The rules of the recorded-video window without widgets: the speed table
// and the toolbar it drives, the spans the window asks a recorder for, the
// events a timeline row lists, event navigation and the playback spans of
// a chosen event, and the time picker's values.
//
// Times are seconds since 2001-01-01. Pure.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>

namespace Bridge {
class QVEventRecord;
}

namespace Ui::Storage {

using EventPtr = std::shared_ptr<Bridge::QVEventRecord>;

// ---- Speeds and the toolbar ----

struct PlaySpeed {
    double speed;
    const char* label;
};
inline constexpr PlaySpeed kSpeeds[] = {
    {-1.0, "Back"}, {0.25, "Slow"}, {1.0, "Normal"}, {3.0, "3x"}, {10.0, "10x"}};
inline constexpr int kSpeedCount = 5;
inline constexpr int kNormalSpeedIndex = 2;

struct PlayState {
    int speedIndex = kNormalSpeedIndex;
    bool isPaused = false;
    bool isEOS = false;
};

struct ToolbarState {
    bool slowEnabled = false;
    QString slowLabel;
    bool fastEnabled = false;
    QString fastLabel;
    bool playEnabled = false;
    bool pauseEnabled = false;
    bool eventsEnabled = false;
    bool operator==(const ToolbarState&) const = default;
};

ToolbarState toolbarState(const PlayState& state, bool hasEventArray);

// ---- What the window asks for ----

// The storage request: the last 366 days up to now.
inline constexpr double kStorageSpanSeconds = 31'622'400;
struct StorageRequest {
    double startTime;
    double endTime;
    int durationInMinutes;
};
StorageRequest storageRequest(double now);

// A playback: start and length.
struct PlaybackSpan {
    double start;
    double duration;
};
// A click on the timeline, Play after the end, Faster and Slower: an hour.
inline constexpr double kClickPlaySeconds = 3600;
// Next and previous event: from just before the event, ten minutes.
inline constexpr double kEventLeadSeconds = 0.3;
inline constexpr double kEventPlaySeconds = 600;
inline constexpr double kEventSkipSeconds = 3;
// The first seek: a minute before the newest stretch ends.
inline constexpr double kInitialSeekBeforeEnd = 60;
// An event chosen in the list.
PlaybackSpan eventListPlayback(double eventTime, double eventDuration);

// The events of a timeline row, in the timeline's order: those that start
// in it and end before its end.
std::vector<EventPtr> eventsInRow(const std::vector<EventPtr>& events, double rowStart, double rowDuration);
// The rows of the last 365 days refill the event list.
inline constexpr double kEventListSpanSeconds = 31'536'000;

// Next: the first event, in array order, of the camera later than t + 3 s.
// Previous: walking back from the end, the first earlier than t − 3 s.
EventPtr nextEvent(const std::vector<EventPtr>& events, int cameraId, double time);
EventPtr previousEvent(const std::vector<EventPtr>& events, int cameraId, double time);

// ---- The time picker ----

// A minute before now, cut down to a whole minute.
double pickerInitialDate(double now);
// Minutes of a slider position (1, 2, 5, 10, 20; 1 otherwise).
int pickerDurationInMinutes(int sliderPos);

}  // namespace Ui::Storage
