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
    // A sample timed well before the previous one would be held behind the
    // pre-event material (and every later one too) until time caught up
    // again, and the movie being written cannot go back: start afresh.
    if (lastTime_ && t < *lastTime_ - kMaxTimeStepSeconds) startAfresh(*lastTime_, t);
    lastTime_ = t;
    if (inEventWindow(t)) {
        // Decided at once under the event rules, after what waits before it.
        buffer_.push_back(sample);
        bufferedBytes_ += sample->getSize();
        process(t);
        return 0;
    }
    const Time time = Time::fromCFAbsoluteTime(t);
    if (schedule_->isIn(time) && keptByInterval(sample, interval_)) {
        // The continuous schedule records it: it goes on now, so that what a
        // camera sent is on the disk within a sync of the movie writer. The
        // pre-event material before it is older and can no longer be
        // written in order: the continuous rule has already dropped it.
        dropBuffer();
        inner_->addSample(sample, eventOn_);
        lastSlot_ = slotOf(sample, interval_);
    } else if (eventSchedule_->isIn(time)) {
        // Only an event can still record it: pre-event material.
        buffer_.push_back(sample);
        bufferedBytes_ += sample->getSize();
        while (!buffer_.empty() &&
               (buffer_.size() > limits_.maxSamples || bufferedBytes_ > limits_.maxBytes)) {
            takeFront();
            ++samplesOverBound_;
        }
    }
    process(t);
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

void ScheduledOutputStream::dropBuffer() {
    buffer_.clear();
    bufferedBytes_ = 0;
}

bool ScheduledOutputStream::inEventWindow(double now) const {
    return eventOn_ || eventEnd_ + kPostEventSeconds > now;
}

int64_t ScheduledOutputStream::slotOf(const AutoVideoSample& sample, double interval) {
    return divideTicks(sample->getTime(), interval);
}

bool ScheduledOutputStream::keptByInterval(const AutoVideoSample& sample, double interval) const {
    return sample->getType() != VideoSample::kJpeg || slotOf(sample, interval) != lastSlot_;
}

void ScheduledOutputStream::decideInEvent(const AutoVideoSample& sample) {
    const Time time = Time::fromCFAbsoluteTime(sample->getTime());
    if (eventSchedule_->isIn(time)) {
        passOn(sample, eventInterval_);
    } else if (schedule_->isIn(time)) {
        passOn(sample, interval_);
    }
}

void ScheduledOutputStream::startAfresh(double previous, double now) {
    ++timeStepsBack_;
    // Logged at the 1st, 2nd, 4th, 8th ... time: a camera whose stamps jump
    // to and fro would otherwise log every picture.
    if ((timeStepsBack_ & (timeStepsBack_ - 1)) == 0)
        logError(__FILE__, __LINE__, "sample time went back, recording starts afresh",
                 std::to_string(previous - now) + " s, " + std::to_string(timeStepsBack_) + " times");
    dropBuffer();
    // The movie being written cannot go back in time, and an event that
    // ended "later" must not hold the post-event window open until the
    // clock gets there again.
    inner_->flush();
    eventEnd_ = 0;
    lastSlot_ = 0;
}

int32_t ScheduledOutputStream::flush() {
    // What the buffer holds only an event would have recorded: the
    // continuous schedule's samples have gone on already.
    dropBuffer();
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
    if (inEventWindow(now)) {
        // The pre-event material, written at once under the event rules.
        while (!buffer_.empty()) decideInEvent(takeFront());
    } else {
        // Older than preEvent: no event can want it any more.
        while (!buffer_.empty() && buffer_.front()->getTime() + kPreEventSeconds <= now) takeFront();
    }
    inner_->timeTick(now);
}

void ScheduledOutputStream::passOn(const AutoVideoSample& sample, double interval) {
    if (keptByInterval(sample, interval)) {
        inner_->addSample(sample, eventOn_);
        lastSlot_ = slotOf(sample, interval);
    }
}

}  // namespace QVLib::Network::OutputStreams
