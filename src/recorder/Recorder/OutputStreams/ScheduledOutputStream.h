// Decides which of a camera's samples are recorded: the continuous schedule,
// the event schedule, 3 s of pre-event material kept in a buffer, 3 s of
// post-event recording, and JPEG thinning to one picture per interval. What
// it keeps goes on to the inner stream (the movie file output).
//
// A sample the continuous schedule records goes on as it comes: a crash then
// loses only what the movie writer has not synced yet, however the camera's
// pictures are spaced. The buffer holds only what an event alone could still
// record (its hour in the event schedule, and not taken by the continuous
// rule, as the JPEG pictures its interval thins away); once a later sample
// has gone on, what it holds can no longer be written in order and is
// dropped, as the continuous rule decided. An event that starts writes what
// the buffer holds under the event rules.
//
// The buffer is bounded by time, by count and by bytes: sample times come
// from the camera (an MJPEG camera may set them in its pictures) or from a
// host clock that may be set back, so time alone cannot bound it. A sample
// timed more than kMaxTimeStepSeconds before the previous one starts afresh.
//
// Threads: the recorder service thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "QVLib/Util/Time.h"
#include "recorder/Recorder/OutputStreams/IOutputStream.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"

namespace QVLib::Network::OutputStreams {

// What the pre-event buffer may hold besides its time bound; beyond either
// bound the oldest samples are dropped as if their time had come.
struct PreEventLimits {
    size_t maxSamples = 1000;
    uint64_t maxBytes = 64ull << 20;
};

class ScheduledOutputStream final : public IOutputStream {
  public:
    static constexpr double kPreEventSeconds = 3.0;
    static constexpr double kPostEventSeconds = 3.0;
    // A sample timed this much before the previous one (a clock set back,
    // a picture stamped in the future before it) begins a new start.
    static constexpr double kMaxTimeStepSeconds = 5.0;

    using Limits = PreEventLimits;

    // intervalMs / eventIntervalMs: the shortest spacing of recorded JPEG
    // pictures outside and during events (camera parameters 72 and 73).
    // Null, with a logged error, for an interval that is not positive or a
    // missing tester or inner stream.
    static std::shared_ptr<ScheduledOutputStream> create(int intervalMs, int eventIntervalMs,
                                                         std::shared_ptr<ScheduleTester> schedule,
                                                         std::shared_ptr<ScheduleTester> eventSchedule,
                                                         std::shared_ptr<IOutputStream> inner,
                                                         Limits limits = {});

    // Passes the sample on at once when the continuous schedule or an event
    // records it, else keeps it as pre-event material while an event could
    // still record it; decides what the buffer holds at its time. The event
    // flag is not used: events come through setEvent. 0.
    int32_t addSample(const AutoVideoSample& sample, bool event) override;
    // Passed on to the inner stream.
    int32_t timeTick(double nowSeconds) override;
    // Drops the pre-event material (no event came for it), then flushes the
    // inner stream.
    int32_t flush() override;

    // Event recording on or off from time t (ticks). Turning on writes the
    // pre-event buffer at once under the event rules.
    void setEvent(bool on, Time t);

    bool isEventOn() const { return eventOn_; }
    size_t getBufferedCount() const { return buffer_.size(); }
    uint64_t getBufferedBytes() const { return bufferedBytes_; }
    // Pre-event samples dropped early because the buffer reached a bound.
    uint64_t getSamplesOverBound() const { return samplesOverBound_; }
    // Times that went back more than kMaxTimeStepSeconds.
    uint64_t getTimeStepsBack() const { return timeStepsBack_; }

    ScheduledOutputStream(double intervalSeconds, double eventIntervalSeconds,
                          std::shared_ptr<ScheduleTester> schedule,
                          std::shared_ptr<ScheduleTester> eventSchedule, std::shared_ptr<IOutputStream> inner,
                          Limits limits = {});

  private:
    // Writes the buffer under the event rules in an event's window, else
    // drops what has grown older than the pre-event time; a time tick.
    void process(double now);
    bool inEventWindow(double now) const;
    // The event schedule first, the continuous schedule second.
    void decideInEvent(const AutoVideoSample& sample);
    void passOn(const AutoVideoSample& sample, double interval);
    static int64_t slotOf(const AutoVideoSample& sample, double interval);
    // A JPEG picture in the slot of the last one passed on is thinned away.
    bool keptByInterval(const AutoVideoSample& sample, double interval) const;
    AutoVideoSample takeFront();
    void dropBuffer();
    void startAfresh(double previous, double now);

    Limits limits_;
    std::shared_ptr<IOutputStream> inner_;
    std::shared_ptr<ScheduleTester> schedule_;
    std::shared_ptr<ScheduleTester> eventSchedule_;
    double interval_;
    double eventInterval_;
    bool eventOn_ = false;
    std::deque<AutoVideoSample> buffer_;
    uint64_t bufferedBytes_ = 0;
    double eventEnd_ = 0;
    int64_t lastSlot_ = 0;
    // The time of the newest sample added, when there was one.
    std::optional<double> lastTime_;
    uint64_t samplesOverBound_ = 0;
    uint64_t timeStepsBack_ = 0;
};

}  // namespace QVLib::Network::OutputStreams
