// Recorded stretches of a camera's timeline, and small text helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>

namespace Viewer {

// One recorded stretch, in seconds of the segment lists' time base.
class SegmentRecord {
  public:
    SegmentRecord(double start, double end) : start_(start), end_(end) {}
    double start() const { return start_; }
    void setStart(double start) { start_ = start; }
    double end() const { return end_; }
    void setEnd(double end) { end_ = end; }

    using List = std::vector<std::shared_ptr<SegmentRecord>>;

    // Gaps of at most this many seconds are bridged by mergeSegments.
    static constexpr double kMergeGapSeconds = 10.0;

    // For records in start order: new records that bridge the short gaps.
    // A merged record ends where the last record folded into it ends.
    static List mergeSegments(const List& segments);
    // The same records sorted by start.
    static List orderSegments(const List& segments);
    // The first record, in list order, that ends at or after `time`; null
    // when none does.
    static std::shared_ptr<SegmentRecord> segmentForTime(double time, const List& segments);

  private:
    double start_;
    double end_;
};

// Splits `text` at the first `separator`: 0 with both sides trimmed; -1 when
// the separator does not occur (or is empty); -2 when the text begins with
// it; -3 when it ends the text. The outputs change only on 0.
int getPair(const QString& text, const QString& separator, QString& first, QString& second);

struct BitrateItem {};

// A record without behaviour of its own.
struct BitrateMonitor {
    std::int32_t maxBitrate = 0;
    std::int32_t maxDuration = 0;
    std::vector<BitrateItem> items;
};

}  // namespace Viewer
