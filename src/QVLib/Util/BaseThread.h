// A worker thread with a stop flag that the derived class's run() watches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace QVLib {

// run() executes on the worker thread. It typically waits on condition_
// under mutex_ and returns once stopped_ is set, which stop() signals:
//
//     void run() override {
//         std::unique_lock lock(mutex_);
//         while (!stopped_) { ...; condition_.wait(lock); }
//     }
//
// start() and stop() may be called from any thread; stop() joins the worker,
// except when run() itself calls it (then it only raises the flag). A derived class whose run() uses its own
// members calls stop() in its own destructor, so the worker ends before those members go.
class BaseThread {
  public:
    static constexpr int kErrorAlreadyRunning = -10;
    static constexpr int kErrorThreadFailed = -1;

    explicit BaseThread(int64_t value = 0) : value_(value) {}
    BaseThread(const BaseThread&) = delete;
    BaseThread& operator=(const BaseThread&) = delete;
    // Stops as stop() does.
    virtual ~BaseThread();

    // Starts a thread that calls run(). Returns 0; kErrorAlreadyRunning
    // (nothing changes) when the thread has been started and not stopped;
    // kErrorThreadFailed (logged) when the system cannot make a thread.
    int start();
    // Sets the stop flag, wakes every waiter of the condition and joins the
    // thread when one was started. Returns at once when already stopped and
    // joined.
    void stop();

    bool isStopped() const;
    int64_t getValue() const { return value_; }

  protected:
    virtual void run() = 0;

    // Guard stopped_ and let run() wait for stop().
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool stopped_ = true;

  private:
    bool onWorker() const;
    void setStopped();
    // Joins a started worker and forgets its id. Called under controlMutex_.
    void join();

    // Serialises start() and stop() so the thread object is joined once.
    std::mutex controlMutex_;
    std::thread thread_;
    // The running worker's id, so a call from run() itself never joins;
    // cleared when the worker is joined.
    std::atomic<std::thread::id> workerId_{};
    const int64_t value_;
};

// Ignores SIGPIPE for the whole process, so a write to a closed socket fails
// with EPIPE instead of ending the process.
void ignoreSigPipe();

}  // namespace QVLib
