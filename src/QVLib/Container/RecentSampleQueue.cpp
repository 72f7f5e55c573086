#include "QVLib/Container/RecentSampleQueue.h"

#include <algorithm>

namespace QVLib {

RecentSampleQueue::RecentSampleQueue(int seconds, uint64_t maxBytes)
    : maxAge_(static_cast<double>(seconds)), maxBytes_(maxBytes) {}

void RecentSampleQueue::dropOldest() {
    bytes_ -= samples_.front().bytes;
    samples_.erase(samples_.begin());
}

void RecentSampleQueue::addSample(const AutoVideoSample& sample) {
    if (!sample) return;
    if (samples_.size() >= kMaxSamples) dropOldest();
    const uint64_t size = sample->getSize();
    samples_.push_back(Entry{sample, size});
    bytes_ += size;

    const double newest = sample->getTime();
    // A sample exactly maxAge older than the newest goes too.
    while (!samples_.empty() && !(maxAge_ > newest - samples_.front().sample->getTime())) dropOldest();
    while (samples_.size() > 1 && bytes_ > maxBytes_) dropOldest();
}

AutoVideoSample RecentSampleQueue::getNextSample(const VideoSample* after) const {
    if (samples_.empty()) return {};
    if (!after) return samples_.front().sample;
    auto it = std::find_if(samples_.rbegin(), samples_.rend(),
                           [after](const Entry& entry) { return entry.sample.get() == after; });
    if (it == samples_.rend() || it == samples_.rbegin()) return {};
    return std::prev(it)->sample;
}

bool RecentSampleQueue::contains(const VideoSample* sample) const {
    if (sample == nullptr) return false;
    // Newest first: a reader that keeps up holds one of the last samples.
    return std::any_of(samples_.rbegin(), samples_.rend(),
                       [sample](const Entry& entry) { return entry.sample.get() == sample; });
}

void RecentSampleQueue::clear() {
    while (!samples_.empty()) samples_.pop_back();
    bytes_ = 0;
}

}  // namespace QVLib
