#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"

#include "QVLib/Util/Log.h"

namespace QVLib::Network::OutputStreams {

std::shared_ptr<ScheduledOutputStream> ScheduledOutputStream::create(
    int intervalMs, int eventIntervalMs, std::shared_ptr<ScheduleTester> schedule,
    std::shared_ptr<ScheduleTester> eventSchedule, std::shared_ptr<IOutputStream> inner) {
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
                                                   std::move(inner));
}

ScheduledOutputStream::ScheduledOutputStream(double intervalSeconds, double eventIntervalSeconds,
                                             std::shared_ptr<ScheduleTester> schedule,
                                             std::shared_ptr<ScheduleTester> eventSchedule,
                                             std::shared_ptr<IOutputStream> inner)
    : inner_(std::move(inner)),
      schedule_(std::move(schedule)),
      eventSchedule_(std::move(eventSchedule)),
      interval_(intervalSeconds),
      eventInterval_(eventIntervalSeconds) {}

int32_t ScheduledOutputStream::addSample(const AutoVideoSample& sample, bool) {
    if (!sample) return 0;
    buffer_.push_back(sample);
    process(sample->getTime());
    return 0;
}

int32_t ScheduledOutputStream::timeTick(double nowSeconds) {
    return inner_->timeTick(nowSeconds);
}

int32_t ScheduledOutputStream::flush() {
    // The pre-event material held back goes where time moving on would have
    // sent it (the buffer holds samples only outside events), so closing a
    // camera or stopping the service loses none of what the continuous
    // schedule records.
    while (!buffer_.empty()) {
        const AutoVideoSample sample = buffer_.front();
        buffer_.pop_front();
        if (schedule_->isIn(Time::fromCFAbsoluteTime(sample->getTime()))) passOn(sample, interval_);
    }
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
            const AutoVideoSample sample = s;
            buffer_.pop_front();
            if (eventSchedule_->isIn(time)) {
                passOn(sample, eventInterval_);
            } else if (schedule_->isIn(time)) {
                passOn(sample, interval_);
            }
            continue;
        }
        // The newest preEvent seconds stay as pre-event material.
        if (t + kPreEventSeconds > now) break;
        const AutoVideoSample sample = s;
        buffer_.pop_front();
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
