#include "viewer/export/ExportRules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Viewer {

int timelapseSeconds(bool isTimelapse, TimelapseChoice choice) {
    if (!isTimelapse) return 0;
    if (choice.unitIndex < 0 || choice.unitIndex >= static_cast<int>(kTimelapseUnitSeconds.size())) return 0;
    if (choice.countIndex < 0 || choice.countIndex >= kTimelapseMaxCount) return 0;
    return (choice.countIndex + 1) * kTimelapseUnitSeconds[static_cast<std::size_t>(choice.unitIndex)];
}

TimelapseChoice closestTimelapse(int seconds) {
    TimelapseChoice best{0, 0};
    long long bestDistance = std::llabs(static_cast<long long>(seconds) - 1);
    for (int unit = static_cast<int>(kTimelapseUnitSeconds.size()) - 1; unit >= 0; --unit) {
        for (int count = 1; count <= kTimelapseMaxCount; ++count) {
            const long long product =
                static_cast<long long>(count) * kTimelapseUnitSeconds[static_cast<std::size_t>(unit)];
            const long long distance = std::llabs(static_cast<long long>(seconds) - product);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = TimelapseChoice{unit, count - 1};
            }
        }
    }
    return best;
}

std::optional<int> frameRateIndex(int framesPerSecond) {
    const auto found = std::find(kExportFrameRates.begin(), kExportFrameRates.end(), framesPerSecond);
    if (found == kExportFrameRates.end()) return std::nullopt;
    return static_cast<int>(found - kExportFrameRates.begin());
}

ExportProgress::ExportProgress(double startTime, double durationInSeconds)
    // The span is at least a second, taken in single precision as the
    // recorder client's duration is.
    : endTime_(startTime + static_cast<double>(std::max(static_cast<float>(durationInSeconds), 1.0F))) {}

double ExportProgress::onSample(double sampleTime) {
    if (startTime_ < 0) {
        startTime_ = sampleTime;
        // A first sample at the very end would make the span empty.
        if (endTime_ == startTime_) endTime_ += 1.0;
    }
    return (sampleTime - startTime_) / (endTime_ - startTime_);
}

int progressPermille(double fraction) {
    const double permille = fraction * 1000.0;
    if (!std::isfinite(permille)) return 0;
    if (permille >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (permille <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(permille);
}

bool streamReachedRecordedEnd(double recordedEnd, double lastSampleTime, double lastIntervalSeconds,
                              std::chrono::seconds timelapse) {
    if (recordedEnd < 0) return true;
    if (lastSampleTime < 0) return false;
    const double interval = std::clamp(lastIntervalSeconds, 0.0, kStreamEndMaxIntervalSeconds);
    const double slack =
        kStreamEndSlackSeconds + static_cast<double>(std::max<long long>(0, timelapse.count())) + interval;
    return lastSampleTime + slack >= recordedEnd;
}

}  // namespace Viewer
