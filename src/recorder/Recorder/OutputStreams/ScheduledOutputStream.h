// Decides which of a camera's samples are recorded: the continuous schedule,
// the event schedule, 3 s of pre-event material kept in a buffer, 3 s of
// post-event recording, and JPEG thinning to one picture per interval. What
// it keeps goes on to the inner stream (the movie file output).
//
// Threads: the recorder service thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "QVLib/Util/Time.h"
#include "recorder/Recorder/OutputStreams/IOutputStream.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"

namespace QVLib::Network::OutputStreams {

class ScheduledOutputStream final : public IOutputStream {
  public:
    static constexpr double kPreEventSeconds = 3.0;
    static constexpr double kPostEventSeconds = 3.0;

    // intervalMs / eventIntervalMs: the shortest spacing of recorded JPEG
    // pictures outside and during events (camera parameters 72 and 73).
    // Null, with a logged error, for an interval that is not positive or a
    // missing tester or inner stream.
    static std::shared_ptr<ScheduledOutputStream> create(int intervalMs, int eventIntervalMs,
                                                         std::shared_ptr<ScheduleTester> schedule,
                                                         std::shared_ptr<ScheduleTester> eventSchedule,
                                                         std::shared_ptr<IOutputStream> inner);

    // Buffers the sample and decides what the buffer holds at its time. The
    // event flag is not used: events come through setEvent. 0.
    int32_t addSample(const AutoVideoSample& sample, bool event) override;
    // Passed on to the inner stream.
    int32_t timeTick(double nowSeconds) override;
    // Passes the buffered pre-event samples on under the continuous
    // schedule, then flushes the inner stream.
    int32_t flush() override;

    // Event recording on or off from time t (ticks). Turning on writes the
    // pre-event buffer at once under the event rules.
    void setEvent(bool on, Time t);

    bool isEventOn() const { return eventOn_; }
    size_t getBufferedCount() const { return buffer_.size(); }

    ScheduledOutputStream(double intervalSeconds, double eventIntervalSeconds,
                          std::shared_ptr<ScheduleTester> schedule,
                          std::shared_ptr<ScheduleTester> eventSchedule,
                          std::shared_ptr<IOutputStream> inner);

  private:
    void process(double now);
    void passOn(const AutoVideoSample& sample, double interval);

    std::shared_ptr<IOutputStream> inner_;
    std::shared_ptr<ScheduleTester> schedule_;
    std::shared_ptr<ScheduleTester> eventSchedule_;
    double interval_;
    double eventInterval_;
    bool eventOn_ = false;
    std::deque<AutoVideoSample> buffer_;
    double eventEnd_ = 0;
    int64_t lastSlot_ = 0;
};

}  // namespace QVLib::Network::OutputStreams
