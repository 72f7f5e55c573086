#pragma once

// The most recent samples of one camera, oldest first, so that a recording
// that starts now can begin with the seconds before it. Bounded by age
// (relative to the newest sample's time), by count and by bytes.
//
// No lock: one thread at a time uses a queue. Samples are shared through
// their own atomic counts, so a sample handed out stays valid after the
// queue drops it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QVLib/Container/VideoSample.h"

namespace QVLib {

class RecentSampleQueue {
  public:
    // At most this many samples (about 33 s at 30 frames per second).
    static constexpr std::size_t kMaxSamples = 1001;
    // At most this many sample bytes. The recorder keeps 30 s: this holds 30 s
    // of a 16 Mbit/s H.264 stream (60 MB) whole, while a high-resolution MJPEG
    // camera (hundreds of kilobytes a frame) can no longer pin 1001 frames,
    // a quarter of a gigabyte, per camera.
    static constexpr uint64_t kMaxBytes = 64ull * 1024 * 1024;

    explicit RecentSampleQueue(int seconds, uint64_t maxBytes = kMaxBytes);
    RecentSampleQueue(const RecentSampleQueue&) = delete;
    RecentSampleQueue& operator=(const RecentSampleQueue&) = delete;

    // Set by the owner when it stops feeding the queue (just before clear());
    // readers report their stream as ended. The queue itself ignores it.
    bool closed = false;

    // Appends the sample (not null), then drops the oldest ones while more than
    // kMaxSamples are held, while the oldest is maxAge or more older than the
    // new one, and while the bytes exceed the byte limit (the newest sample is
    // never dropped for bytes).
    void addSample(const AutoVideoSample& sample);
    // after null: the oldest sample; otherwise the one after it. Empty at the
    // end, on an empty queue or when after is no longer held (by identity).
    AutoVideoSample getNextSample(const VideoSample* after) const;
    AutoVideoSample getNextSample(const AutoVideoSample& after) const { return getNextSample(after.get()); }
    // Whether the sample (by identity) is still held: tells a reader waiting
    // for the sample after it from one that the queue has left behind.
    bool contains(const VideoSample* sample) const;
    // Releases every sample, newest first.
    void clear();

    std::size_t size() const { return samples_.size(); }
    uint64_t byteCount() const { return bytes_; }
    double maxAge() const { return maxAge_; }

  private:
    struct Entry {
        AutoVideoSample sample;
        uint64_t bytes = 0;  // the sample's size when it was added
    };

    void dropOldest();

    double maxAge_;
    uint64_t maxBytes_;
    std::vector<Entry> samples_;
    uint64_t bytes_ = 0;
};

}  // namespace QVLib
