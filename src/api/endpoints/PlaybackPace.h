// How much of the recorded distance between two samples recorded playback
// waits out, the same in both directions (the caller divides it by the
// speed's magnitude).
//
// A distance is played in full when it is the recording's own pace: up to
// kMaxGapSeconds, or up to kPauseFactor times the recording's picture
// interval, so a camera recording one picture every 2 s plays one picture
// every 2 s at speed 1 and one every 4 s at speed 0.5. A longer distance is
// a pause in the recording and plays as kMaxGapSeconds.
//
// The picture interval is the shortest of the last kWindow distances that
// are above 0 and not longer than kSlowestIntervalSeconds, the slowest interval a
// camera records at (one picture a minute). Taking the shortest keeps a
// pause from passing for the interval; taking only the last few follows a
// camera whose rate changes (an event recorded faster) within kWindow
// samples. Until a distance has been seen every distance longer than
// kMaxGapSeconds counts as a pause, so the first picture of a slow
// recording may come early.
//
// Threads: any; one object per stream.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace QVLib::HttpServer {

class PlaybackPace {
  public:
    // A pause plays this long at speed 1; shorter distances always play in
    // full.
    static constexpr double kMaxGapSeconds = 0.5;
    // A distance more than this many picture intervals is a pause.
    static constexpr double kPauseFactor = 4;
    // The longest distance that can be a picture interval.
    static constexpr double kSlowestIntervalSeconds = 60;
    // Distances the picture interval is taken from.
    static constexpr std::size_t kWindow = 4;

    // Seconds of recording time to wait for a recorded distance (negative
    // when playing backwards) between two samples. Not finite: a pause.
    double play(double distanceSeconds) {
        const double distance = std::abs(distanceSeconds);
        if (!std::isfinite(distance)) return kMaxGapSeconds;
        double limit = kMaxGapSeconds;
        if (seen_ > 0) {
            const double interval = *std::min_element(recent_.begin(), recent_.begin() + seen_);
            limit = std::max(limit, kPauseFactor * interval);
        }
        if (distance > 0 && distance <= kSlowestIntervalSeconds) {
            recent_[next_] = distance;
            next_ = (next_ + 1) % kWindow;
            seen_ = std::min(seen_ + 1, kWindow);
        }
        return distance <= limit ? distance : kMaxGapSeconds;
    }

  private:
    std::array<double, kWindow> recent_{};
    std::size_t next_ = 0;
    std::size_t seen_ = 0;
};

}  // namespace QVLib::HttpServer
