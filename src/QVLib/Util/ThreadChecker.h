#pragma once

// A cheap check that an object's entry points all run on one thread: the
// service thread that runs the I/O context, for the graph, the recorder and
// the stream adapter's I/O side. The checker binds to the thread of its first
// check, so an object built on one thread and then handed to the service
// thread (or a test that drives the I/O context from its own thread) needs
// nothing more. A call from another thread is logged, once per checker, and
// ends the process in builds with assertions (the debug and sanitizer
// builds), where a silent race would otherwise corrupt state far from its
// cause.
//
// Threads: any (that is the point); the bound thread is kept atomically.

#include <atomic>
#include <thread>

namespace QVLib::Util {

class ThreadChecker {
  public:
    ThreadChecker() = default;
    ThreadChecker(const ThreadChecker&) = delete;
    ThreadChecker& operator=(const ThreadChecker&) = delete;

    // True on the bound thread; binds to the calling thread when unbound.
    bool isOnBoundThread() const;
    // Checks the calling thread; `where` names the entry point for the log.
    // False (after the log line, or the abort) on another thread.
    bool check(const char* where) const;
    // Forgets the bound thread: the next check binds again (for an object
    // handed to another thread on purpose).
    void detach() { bound_.store(std::thread::id()); }

  private:
    mutable std::atomic<std::thread::id> bound_{};
    mutable std::atomic<bool> reported_{false};
};

// Whether a failed check ends the process: true in builds with assertions
// or with QV_FATAL_THREAD_CHECKS=1 in the environment, false otherwise.
bool threadChecksAreFatal();
void setThreadChecksFatal(bool fatal);

}  // namespace QVLib::Util
