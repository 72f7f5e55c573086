#pragma once

// Places the samples of one media stream of one RTSP connection on the wall
// clock by their own presentation times (the RTP timestamps, RFC 3550
// section 5.1, as the demuxer hands them on), so that the spacing of the
// samples is the camera's and not that of their arrival.
//
// Arrival says little about a camera's timing right after connecting: the
// demuxer reads ahead while it looks at the streams and then hands out what
// it read in one burst. The first sample is therefore placed at the anchor,
// the moment the reading began, and every later one at the previous one's
// time plus its step in stream time. Two corrections keep the result near
// the host's clock: a time ahead of the arrival is pulled back by a fraction
// of each step until it no longer is, and a time more than kMaxSkewSeconds
// from the arrival (a camera that restarted its clock, a clock that drifted
// that far) starts the timeline over at the arrival.
//
// Not thread-safe: one instance per stream, used by the reading thread.

namespace QVLib::Network::InputStreams {

class SampleTimeline {
  public:
    // The same limit as the system's own RTP depacketiser.
    static constexpr double kMaxSkewSeconds = 10.0;
    // Of each forward step, the part given up while the timeline runs ahead
    // of arrival: a rate read over such times is at most this much too high.
    static constexpr double kCatchUpFraction = 0.1;

    // A new connection: the first sample is placed at anchorSeconds.
    void restart(double anchorSeconds) {
        anchor_ = anchorSeconds;
        placed_ = false;
    }

    // The wall time (seconds, the clock of `arrivalSeconds`) of a sample
    // whose presentation time is `streamSeconds`, arrived at `arrivalSeconds`.
    double place(double streamSeconds, double arrivalSeconds) {
        double time = 0.0;
        if (!placed_) {
            placed_ = true;
            time = anchor_ < arrivalSeconds ? anchor_ : arrivalSeconds;
            origin(time, streamSeconds);
        } else {
            // Measured from one origin, so that rounding does not add up.
            time = originTime_ + (streamSeconds - originStream_);
            const double step = streamSeconds - lastStream_;
            if (step > 0.0 && time > arrivalSeconds) {
                const double slowed = lastTime_ + step * (1.0 - kCatchUpFraction);
                time = slowed > arrivalSeconds ? slowed : arrivalSeconds;
                origin(time, streamSeconds);
            }
        }
        const double skew = time - arrivalSeconds;
        if (skew > kMaxSkewSeconds || skew < -kMaxSkewSeconds) {
            time = arrivalSeconds;
            origin(time, streamSeconds);
        }
        lastStream_ = streamSeconds;
        lastTime_ = time;
        return time;
    }

  private:
    void origin(double time, double streamSeconds) {
        originTime_ = time;
        originStream_ = streamSeconds;
    }

    double anchor_ = 0.0;
    bool placed_ = false;
    double originTime_ = 0.0;
    double originStream_ = 0.0;
    double lastStream_ = 0.0;
    double lastTime_ = 0.0;
};

}  // namespace QVLib::Network::InputStreams
