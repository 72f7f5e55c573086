#include "viewer/session/QVSampleBuffer.h"

#include <iterator>

namespace Viewer {

namespace {

bool showsByItself(const QVLib::VideoSample& sample) {
    return sample.getType() == QVLib::VideoSample::kJpeg || sample.getIsKeyFrame();
}

int64_t sizeOf(const QVLib::AutoVideoSample& sample) {
    return static_cast<int64_t>(sample->getSize());
}

}  // namespace

bool QVSampleBuffer::addSample(const QVLib::AutoVideoSample& sample) {
    if (!enabled_) return true;
    if (!sample || !showsByItself(*sample)) return false;
    if (!samples_.empty() && sample->getTime() - samples_.back()->getTime() < kMinSampleGap - kTimeSlack)
        return false;
    samples_.push_back(sample);
    totalBytes_ += sizeOf(sample);
    bool dropped = false;
    while (totalBytes_ > maxBytes_ && !samples_.empty()) {
        popOldest();
        dropped = true;
    }
    if (dropWhileSpanExceedsLimit()) dropped = true;
    return dropped;
}

QVLib::AutoVideoSample QVSampleBuffer::popOldest() {
    if (samples_.empty()) return {};
    if (cursor_ == samples_.begin()) ++cursor_;
    QVLib::AutoVideoSample oldest = std::move(samples_.front());
    samples_.pop_front();
    totalBytes_ -= sizeOf(oldest);
    return oldest;
}

bool QVSampleBuffer::dropWhileSpanExceedsLimit() {
    if (maxSeconds_ == 0) return false;
    bool dropped = false;
    // Two samples at least: a single one has no span to drop for.
    while (samples_.size() > 1 && span() > maxSeconds_) {
        popOldest();
        dropped = true;
    }
    return dropped;
}

void QVSampleBuffer::setMaxDuration(int seconds) {
    maxSeconds_ = seconds;
    dropWhileSpanExceedsLimit();
}

void QVSampleBuffer::clear() {
    samples_.clear();
    totalBytes_ = 0;
    cursor_ = samples_.end();
}

QVLib::AutoVideoSample QVSampleBuffer::oldest() const {
    return samples_.empty() ? QVLib::AutoVideoSample() : samples_.front();
}

QVLib::AutoVideoSample QVSampleBuffer::newest() const {
    return samples_.empty() ? QVLib::AutoVideoSample() : samples_.back();
}

double QVSampleBuffer::span() const {
    return samples_.empty() ? 0.0 : samples_.back()->getTime() - samples_.front()->getTime();
}

QVLib::AutoVideoSample QVSampleBuffer::sampleAtOffset(double offsetSeconds, double* time) const {
    if (samples_.empty() || offsetSeconds < 0 || offsetSeconds > span()) return {};
    const double target = samples_.front()->getTime() + offsetSeconds;
    for (const QVLib::AutoVideoSample& sample : samples_) {
        if (sample->getTime() >= target && showsByItself(*sample)) {
            if (time != nullptr) *time = sample->getTime();
            return sample;
        }
    }
    return {};
}

void QVSampleBuffer::seek(double offsetSeconds) {
    if (samples_.empty()) return;
    const double target = samples_.front()->getTime() + offsetSeconds;
    cursor_ = samples_.begin();
    while (cursor_ != samples_.end() && (*cursor_)->getTime() <= target) ++cursor_;
}

QVLib::AutoVideoSample QVSampleBuffer::sampleAtCursor() const {
    if (cursor_ == samples_.end()) return {};
    if (!cursor_->getIsH264()) return *cursor_;
    for (auto it = List::const_iterator(cursor_); it != samples_.end(); ++it)
        if (!it->getIsH264() || it->getIsKeyFrame()) return *it;
    return {};
}

QVSampleBuffer::List::const_iterator QVSampleBuffer::find(const QVLib::VideoSample* sample) const {
    auto it = samples_.begin();
    while (it != samples_.end() && it->get() != sample) ++it;
    return it;
}

QVLib::AutoVideoSample QVSampleBuffer::nextAfter(const QVLib::VideoSample* sample) const {
    auto it = find(sample);
    if (it == samples_.end() || std::next(it) == samples_.end()) return {};
    return *std::next(it);
}

QVLib::AutoVideoSample QVSampleBuffer::previousBefore(const QVLib::VideoSample* sample) const {
    auto it = find(sample);
    if (it == samples_.end() || it == samples_.begin()) return {};
    return *std::prev(it);
}

std::size_t QVSampleBuffer::indexOf(const QVLib::VideoSample* sample) const {
    return static_cast<std::size_t>(std::distance(samples_.begin(), find(sample)));
}

void QVSampleBuffer::moveCursorForward() {
    if (cursor_ != samples_.end()) ++cursor_;
}

void QVSampleBuffer::moveCursorBack() {
    if (cursor_ != samples_.begin()) --cursor_;
}

}  // namespace Viewer
