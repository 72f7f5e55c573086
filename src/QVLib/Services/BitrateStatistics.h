// Sliding-window meter of bit rate and frame rate.
//
// Each instance is used by one thread (no lock): a camera's recording graph
// on the service thread, the video view on the main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

namespace QVLib {

class VideoSample;
class AutoVideoSample;

class BitrateStatistics {
  public:
    // Bytes counted on top of every entry's payload (framing overhead).
    static constexpr int64_t kOverheadBytes = 32;

    struct Item {
        uint64_t ticks = 0;  // QVLib::Time ticks of the entry
        int64_t bytes = 0;   // payload plus kOverheadBytes
    };

    // The clock that stamps addBytes(): QVLib::Time ticks.
    using TickClock = std::function<uint64_t()>;

    // maxCount: entries kept (one more may be held right after an add);
    // maxDurationTicks: the oldest age kept, in 100-ns ticks (0: no limit);
    // clock: required.
    BitrateStatistics(uint64_t maxCount, uint64_t maxDurationTicks, TickClock clock);

    // An entry of n + 32 bytes (32 when n <= 0) stamped with the clock.
    void addBytes(int64_t n);
    // An entry of the sample's size + 32 bytes stamped with the sample's own
    // time; a null sample is ignored.
    void addSample(const VideoSample* sample);
    void addSample(const AutoVideoSample& sample);

    // Bits per second between the oldest and the newest entry: the bytes of
    // every entry but the newest, times 8, over the time between them. 0 with
    // fewer than two entries or when the newest is not later than the oldest.
    uint64_t getBitrate() const;
    // Entries per second: (count - 1) over the same span; 0 in the same cases.
    double getFrameRate() const;

    // Empties the window and the byte total.
    void reset();

    uint64_t getTotalBytes() const { return totalBytes_; }
    const std::deque<Item>& getItems() const { return items_; }

  private:
    void add(uint64_t ticks, int64_t bytes);

    uint64_t maxCount_;
    uint64_t maxDuration_;
    uint64_t totalBytes_ = 0;
    std::deque<Item> items_;
    TickClock clock_;
};

}  // namespace QVLib
