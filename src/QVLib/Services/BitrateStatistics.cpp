#include "QVLib/Services/BitrateStatistics.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"

namespace QVLib {

BitrateStatistics::BitrateStatistics(uint64_t maxCount, uint64_t maxDurationTicks, TickClock clock)
    : maxCount_(maxCount), maxDuration_(maxDurationTicks), clock_(std::move(clock)) {
    if (!clock_) throw std::invalid_argument("BitrateStatistics needs a clock");
}

void BitrateStatistics::addBytes(int64_t n) {
    // Saturate rather than overflow on absurd counts.
    const int64_t payload = n > 0 ? std::min(n, std::numeric_limits<int64_t>::max() - kOverheadBytes) : 0;
    add(clock_(), payload + kOverheadBytes);
}

void BitrateStatistics::addSample(const VideoSample* sample) {
    if (!sample) return;
    const uint64_t size = sample->getSize();
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - kOverheadBytes);
    const int64_t payload = static_cast<int64_t>(size < limit ? size : limit);
    add(Time::fromSample(*sample).getTicks(), payload + kOverheadBytes);
}

void BitrateStatistics::addSample(const AutoVideoSample& sample) {
    addSample(sample.get());
}

void BitrateStatistics::add(uint64_t ticks, int64_t bytes) {
    // The count limit drops one entry per add, so right after an add the
    // window may hold maxCount_ + 1 entries.
    if (items_.size() > maxCount_) items_.pop_front();
    if (maxDuration_ != 0) {
        const uint64_t oldestKept = ticks >= maxDuration_ ? ticks - maxDuration_ : 0;
        while (!items_.empty()) {
            const uint64_t t = items_.front().ticks;
            // An entry later than the new one means the clock went back.
            if (t > ticks || t < oldestKept)
                items_.pop_front();
            else
                break;
        }
    }
    totalBytes_ += static_cast<uint64_t>(bytes);
    items_.push_back({ticks, bytes});
}

uint64_t BitrateStatistics::getBitrate() const {
    if (items_.size() < 2) return 0;
    const uint64_t first = items_.front().ticks;
    const uint64_t last = items_.back().ticks;
    if (last <= first) return 0;
    // 64-bit sum and 128-bit product: a window of large samples must not wrap.
    unsigned __int128 bytes = 0;
    for (std::size_t i = 0; i + 1 < items_.size(); ++i) bytes += static_cast<uint64_t>(items_[i].bytes);
    const unsigned __int128 bits = bytes * 8u * Time::kTicksPerSecond / (last - first);
    return bits > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                       : static_cast<uint64_t>(bits);
}

double BitrateStatistics::getFrameRate() const {
    if (items_.size() < 2) return 0;
    const uint64_t first = items_.front().ticks;
    const uint64_t last = items_.back().ticks;
    if (last <= first) return 0;
    return static_cast<double>(items_.size() - 1) * static_cast<double>(Time::kTicksPerSecond) /
           static_cast<double>(last - first);
}

void BitrateStatistics::reset() {
    items_.clear();
    totalBytes_ = 0;
}

}  // namespace QVLib
