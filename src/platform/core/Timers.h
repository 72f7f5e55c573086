// Single-shot delayed calls on the main thread.
//
// Every delay of the viewer goes through an ITimerService, so tests drive
// the delays with a ManualTimerService and a ManualClock and never sleep.
// A DelayedCall holds at most one pending call: restarting it cancels the
// previous one first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "QVLib/Util/Clock.h"

class QObject;

namespace Platform {

using TimerId = std::uint64_t;

class ITimerService {
  public:
    virtual ~ITimerService() = default;
    // Runs `call` once, `delay` from now, on the service's thread. Never 0.
    virtual TimerId start(std::chrono::milliseconds delay, std::function<void()> call) = 0;
    // Drops a pending call; nothing for one that ran or was cancelled.
    virtual void cancel(TimerId id) = 0;
    // The clock the delays are measured on.
    virtual const QVLib::IClock& clock() const = 0;
};

// QTimer single shots on the thread of `context` (the application object
// when none is given); a call whose context is gone is dropped. `clock` is
// the owner's clock (the program's one), which clock() answers.
class QtTimerService final : public ITimerService {
  public:
    explicit QtTimerService(std::shared_ptr<QVLib::IClock> clock, QObject* context = nullptr);
    ~QtTimerService() override;
    TimerId start(std::chrono::milliseconds delay, std::function<void()> call) override;
    void cancel(TimerId id) override;
    const QVLib::IClock& clock() const override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Delays on a ManualClock: advance() moves the clock and runs the calls
// that fall due, in the order of their times (then of their starts). A
// call may start or cancel others; one that falls due within the same
// advance runs in it too. One thread.
class ManualTimerService final : public ITimerService {
  public:
    explicit ManualTimerService(std::shared_ptr<QVLib::ManualClock> clock);
    TimerId start(std::chrono::milliseconds delay, std::function<void()> call) override;
    void cancel(TimerId id) override;
    const QVLib::IClock& clock() const override { return *clock_; }

    void advance(std::chrono::milliseconds span);
    std::size_t pendingCount() const { return pending_.size(); }

  private:
    using Due = std::pair<std::chrono::steady_clock::time_point, TimerId>;
    std::shared_ptr<QVLib::ManualClock> clock_;
    std::map<Due, std::function<void()>> pending_;
    std::map<TimerId, Due> byId_;
    TimerId next_ = 1;
};

// One operation's delayed call: start() replaces a pending call, so at most
// one is pending. Destroying it cancels the pending call. The call owns what
// it captures until it has run or been cancelled, so capturing a
// shared_ptr keeps its object alive while the call is pending.
class DelayedCall {
  public:
    explicit DelayedCall(ITimerService& timers) : timers_(timers) {}
    ~DelayedCall() { cancel(); }
    DelayedCall(const DelayedCall&) = delete;
    DelayedCall& operator=(const DelayedCall&) = delete;

    void start(std::chrono::milliseconds delay, std::function<void()> call);
    void cancel();
    bool pending() const { return id_ != 0; }

  private:
    ITimerService& timers_;
    TimerId id_ = 0;
    std::shared_ptr<TimerId> generation_ = std::make_shared<TimerId>(0);
};

}  // namespace Platform
