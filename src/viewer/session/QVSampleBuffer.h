// A tile's recent pictures: a bounded, time-ordered list of samples that
// show by themselves (JPEG pictures and H.264 key frames, at most one every
// 0.2 s), read back by time offset for scrubbing, a recording's pre-roll and
// the tile's picture strip. The buffer holds references to the samples and
// never copies their bytes. It has no lock: main thread only, used by the
// tile session that owns it and the timeline strips of the tiles showing it.
#pragma once

#include <cstdint>
#include <list>

#include "QVLib/Container/VideoSample.h"

namespace Viewer {

class QVSampleBuffer {
  public:
    // The shortest gap between two held samples, in seconds.
    static constexpr double kMinSampleGap = 0.2;
    // Sample times are seconds since 2001, so a difference of two of them
    // carries rounding of about 1e-7 s; gaps are compared with this slack
    // so that a picture exactly kMinSampleGap after the last one is kept.
    static constexpr double kTimeSlack = 1e-6;
    // The limits a tile gives its buffer.
    static constexpr int64_t kTileMaxBytes = 16 * 1024 * 1024;
    static constexpr int kTileMaxSeconds = 300;

    QVSampleBuffer() = default;
    ~QVSampleBuffer() { clear(); }
    QVSampleBuffer(const QVSampleBuffer&) = delete;
    QVSampleBuffer& operator=(const QVSampleBuffer&) = delete;

    // While disabled (at creation), addSample stores nothing.
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    // Stores the sample when it shows by itself and comes at least
    // kMinSampleGap after the newest, then drops the oldest samples until the
    // byte and time limits hold. True when the buffer is disabled or older
    // samples were dropped; false when the sample was refused or stored
    // without dropping.
    bool addSample(const QVLib::AutoVideoSample& sample);
    // Removes and returns the oldest sample (none when empty); a cursor on it
    // moves to the next position.
    QVLib::AutoVideoSample popOldest();
    // Sets the byte limit; drops nothing.
    void setMaxBytes(int64_t maxBytes) { maxBytes_ = maxBytes; }
    int64_t maxBytes() const { return maxBytes_; }
    // Sets the time limit in whole seconds (0: none) and drops the oldest
    // samples while the span exceeds it.
    void setMaxDuration(int seconds);
    int maxDuration() const { return maxSeconds_; }
    // Releases every sample; the cursor goes to the end position.
    void clear();

    // The first / last held sample; none when empty.
    QVLib::AutoVideoSample oldest() const;
    QVLib::AutoVideoSample newest() const;
    // Newest time minus oldest time; 0 when empty.
    double span() const;
    std::size_t count() const { return samples_.size(); }
    int64_t totalBytes() const { return totalBytes_; }

    // The first sample at or after oldest time + offset that shows by
    // itself; none when empty or the offset lies outside 0 to span.
    // `time`, when given, receives that sample's time.
    QVLib::AutoVideoSample sampleAtOffset(double offsetSeconds, double* time = nullptr) const;
    // Puts the cursor on the first sample later than oldest time + offset,
    // on the end position when there is none. Nothing when empty.
    void seek(double offsetSeconds);
    // The cursor's sample, or for an H.264 one the first key frame (or
    // non-H.264 sample) from it towards the newest; none at the end position.
    QVLib::AutoVideoSample sampleAtCursor() const;
    // The held sample after / before `sample` (found by identity); none when
    // it is not held or has no neighbour on that side.
    QVLib::AutoVideoSample nextAfter(const QVLib::VideoSample* sample) const;
    QVLib::AutoVideoSample previousBefore(const QVLib::VideoSample* sample) const;
    // Position of the held sample from the oldest (0); count() when not held.
    std::size_t indexOf(const QVLib::VideoSample* sample) const;

    bool cursorHasPrevious() const { return cursor_ != samples_.begin(); }
    bool cursorHasNext() const { return cursor_ != samples_.end() && std::next(cursor_) != samples_.end(); }
    void moveCursorForward();
    void moveCursorBack();

  private:
    using List = std::list<QVLib::AutoVideoSample>;

    List::const_iterator find(const QVLib::VideoSample* sample) const;
    bool dropWhileSpanExceedsLimit();

    bool enabled_ = false;
    int64_t maxBytes_ = 0;
    List samples_;
    List::iterator cursor_ = samples_.end();
    // Sizes are 64-bit so that large samples can never wrap the sum.
    int64_t totalBytes_ = 0;
    int maxSeconds_ = 0;
};

}  // namespace Viewer
