// The numbers of an export without widgets: the time-lapse interval chosen
// as a count of a unit, the frame rates offered, and how far an export has
// come.
//
// Threads: any; no shared state.
#pragma once

#include <array>
#include <chrono>
#include <optional>

namespace Viewer {

// Time-lapse choices: a count of 1 to 60 of a unit.
struct TimelapseChoice {
    int unitIndex = 0;   // into kTimelapseUnitSeconds
    int countIndex = 9;  // the count minus 1

    bool operator==(const TimelapseChoice&) const = default;
};

inline constexpr int kTimelapseMaxCount = 60;
// "Seconds", "Minutes", "Hours", "Days".
inline constexpr std::array<int, 4> kTimelapseUnitSeconds{1, 60, 3600, 86400};
inline constexpr std::array<const char*, 4> kTimelapseUnitTitles{"Seconds", "Minutes", "Hours", "Days"};
inline constexpr int kDefaultTimelapseCountIndex = 9;  // "10"
inline constexpr int kDefaultTimelapseUnitIndex = 0;   // "Seconds"
// Frames per second of the resulting movie.
inline constexpr std::array<int, 8> kExportFrameRates{1, 2, 5, 10, 15, 20, 25, 30};
inline constexpr int kDefaultExportFpsIndex = 6;  // 25

// Seconds between the frames of a time-lapse; 0 when it is off. Indexes
// outside the lists read as 0.
int timelapseSeconds(bool isTimelapse, TimelapseChoice choice);

// The (unit, count) whose product is closest to `seconds` (> 0): units from
// Days down to Seconds, counts from 1 up; only a strictly closer candidate
// replaces the best so far, which starts as one second.
TimelapseChoice closestTimelapse(int seconds);

// The index of a frame rate in kExportFrameRates; none for one not listed.
std::optional<int> frameRateIndex(int framesPerSecond);

// Recorded playback for an export runs at this many times real time.
inline constexpr double kExportPlaybackSpeed = 48.0;

// Progress over the requested span: the first sample's time starts it, the
// requested start plus max(duration, 1 s) ends it. Not clamped: a sample
// after the end gives more than 1.
class ExportProgress {
  public:
    ExportProgress(double startTime, double durationInSeconds);

    // The fraction covered once the sample at `sampleTime` has arrived.
    double onSample(double sampleTime);
    double endTime() const { return endTime_; }
    // The time of the first sample; -1 before one arrived.
    double firstSampleTime() const { return startTime_; }

  private:
    double startTime_ = -1;
    double endTime_;
};

// The sheet's progress in thousandths of a fraction, truncated.
int progressPermille(double fraction);

// Whether a recorded stream brought the span whole. The recorder sends every
// sample it holds in the span and then ends the stream; a lost connection
// ends it the same way, so the stream's end alone does not tell. What the
// recorder held of the span when the export began ends at `recordedEnd`
// (the latest end of its recorded stretches, cut to the span's end; a
// stretch ends at its last sample's time). The stream is whole when its last
// sample (`lastSampleTime`) reached that end, within the spacing of its
// samples: kStreamEndSlackSeconds, the time-lapse interval, and the time
// between its last two samples (at most kStreamEndMaxIntervalSeconds). No
// recording (`recordedEnd` < 0) asks for nothing; no sample
// (`lastSampleTime` < 0) reaches nothing.
inline constexpr double kStreamEndSlackSeconds = 2.0;
inline constexpr double kStreamEndMaxIntervalSeconds = 60.0;
bool streamReachedRecordedEnd(double recordedEnd, double lastSampleTime, double lastIntervalSeconds,
                              std::chrono::seconds timelapse);

}  // namespace Viewer
