#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"

#include <algorithm>
#include <string>

#include "QVLib/Util/Log.h"

namespace QVLib::Network::OutputStreams {

std::shared_ptr<ScheduledOutputStream> ScheduledOutputStream::create(
    int intervalMs, int eventIntervalMs, std::shared_ptr<ScheduleTester> schedule,
    std::shared_ptr<ScheduleTester> eventSchedule, std::shared_ptr<IOutputStream> inner, Limits limits) {
    if (intervalMs <= 0 || eventIntervalMs <= 0) {
        logError(__FILE__, __LINE__, "recording frame interval refused",
                 std::to_string(intervalMs) + "/" + std::to_string(eventIntervalMs));
        return nullptr;
    }
    if (!schedule || !eventSchedule || !inner) {
        logError(__FILE__, __LINE__, "scheduled output without schedule or output", "");
        return nullptr;
    }
    return std::make_shared<ScheduledOutputStream>(intervalMs / 1000.0, eventIntervalMs / 1000.0,
                                                   std::move(schedule), std::move(eventSchedule),
                                                   std::move(inner), limits);
}

ScheduledOutputStream::ScheduledOutputStream(double intervalSeconds, double eventIntervalSeconds,
                                             std::shared_ptr<ScheduleTester> schedule,
                                             std::shared_ptr<ScheduleTester> eventSchedule,
                                             std::shared_ptr<IOutputStream> inner, Limits limits)
    : limits_(limits),
      inner_(std::move(inner)),
      schedule_(std::move(schedule)),
      eventSchedule_(std::move(eventSchedule)),
      interval_(intervalSeconds),
      eventInterval_(eventIntervalSeconds) {}

int32_t ScheduledOutputStream::addSample(const AutoVideoSample& sample, bool) {
    if (!sample) return 0;
    const double t = sample->getTime();
    // A sample timed after the previous one by more than the pre-event time
    // finds every buffered sample's time come: the time rule below starts
    // afresh by itself. One timed well before it would be held behind them
    // (and every later one too) until time caught up again.
    if (lastTime_ && t < *lastTime_ - kMaxTimeStepSeconds) startAfresh(*lastTime_, t);
    lastTime_ = t;
    buffer_.push_back(sample);
    bufferedBytes_ += sample->getSize();
    process(t);
    while (!buffer_.empty() && (buffer_.size() > limits_.maxSamples || bufferedBytes_ > limits_.maxBytes)) {
        const AutoVideoSample oldest = takeFront();
        ++samplesOverBound_;
        if (schedule_->isIn(Time::fromCFAbsoluteTime(oldest->getTime()))) passOn(oldest, interval_);
    }
    return 0;
}

int32_t ScheduledOutputStream::timeTick(double nowSeconds) {
    return inner_->timeTick(nowSeconds);
}

AutoVideoSample ScheduledOutputStream::takeFront() {
    AutoVideoSample sample = buffer_.front();
    buffer_.pop_front();
    bufferedBytes_ -= std::min<uint64_t>(bufferedBytes_, sample->getSize());
    return sample;
}

void ScheduledOutputStream::releaseBuffer() {
    while (!buffer_.empty()) {
        const AutoVideoSample sample = takeFront();
        if (schedule_->isIn(Time::fromCFAbsoluteTime(sample->getTime()))) passOn(sample, interval_);
    }
}

void ScheduledOutputStream::startAfresh(double previous, double now) {
    ++timeStepsBack_;
    // Logged at the 1st, 2nd, 4th, 8th ... time: a camera whose stamps jump
    // to and fro would otherwise log every picture.
    if ((timeStepsBack_ & (timeStepsBack_ - 1)) == 0)
        logError(__FILE__, __LINE__, "sample time went back, recording starts afresh",
                 std::to_string(previous - now) + " s, " + std::to_string(timeStepsBack_) + " times");
    releaseBuffer();
    // The movie being written cannot go back in time, and an event that
    // ended "later" must not hold the post-event window open until the
    // clock gets there again.
    inner_->flush();
    eventEnd_ = 0;
    lastSlot_ = 0;
}

int32_t ScheduledOutputStream::flush() {
    // The pre-event material held back goes where time moving on would have
    // sent it (the buffer holds samples only outside events), so closing a
    // camera or stopping the service loses none of what the continuous
    // schedule records.
    releaseBuffer();
    return inner_->flush();
}

void ScheduledOutputStream::setEvent(bool on, Time t) {
    if (on && !eventOn_) {
        eventOn_ = true;
        lastSlot_ = 0;
    } else if (!on && eventOn_) {
        eventOn_ = false;
        eventEnd_ = t.getCFAbsoluteTime();
        lastSlot_ = 0;
    }
    process(t.getCFAbsoluteTime());
}

void ScheduledOutputStream::process(double now) {
    while (!buffer_.empty()) {
        const AutoVideoSample& s = buffer_.front();
        const double t = s->getTime();
        const Time time = Time::fromCFAbsoluteTime(t);
        if (eventOn_ || eventEnd_ + kPostEventSeconds > now) {
            const AutoVideoSample sample = takeFront();
            if (eventSchedule_->isIn(time)) {
                passOn(sample, eventInterval_);
            } else if (schedule_->isIn(time)) {
                passOn(sample, interval_);
            }
            continue;
        }
        // The newest preEvent seconds stay as pre-event material.
        if (t + kPreEventSeconds > now) break;
        const AutoVideoSample sample = takeFront();
        if (schedule_->isIn(time)) passOn(sample, interval_);
    }
    inner_->timeTick(now);
}

void ScheduledOutputStream::passOn(const AutoVideoSample& sample, double interval) {
    const int64_t slot = divideTicks(sample->getTime(), interval);
    if (sample->getType() != VideoSample::kJpeg || slot != lastSlot_) {
        inner_->addSample(sample, eventOn_);
        lastSlot_ = slot;
    }
}

}  // namespace QVLib::Network::OutputStreams
