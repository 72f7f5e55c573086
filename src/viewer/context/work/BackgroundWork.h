// The owner of the viewer's background work: every worker thread of the
// viewer (a clip being written, an export, a merge, a file read, a free-space
// check) is started here, with a thread name, a stop token and a description
// for the user ("Writing clip Front Door…"), and stays listed until it
// returns. Quitting asks what is still running, waits for the writers within
// a bound and names those it leaves behind.
//
// A thread that ended is joined by the next start or wait. When the owner
// goes, every job is asked to stop and joined once it ends, within a bound;
// only a thread still running past it (a file system that never answers)
// is left to end on its own, logged with its description. Its job holds
// nothing of the owner.
//
// Threads: every method may be called from any thread; jobs run on threads
// of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace Viewer {

class BackgroundWork {
  public:
    // What quitting does with a job that still runs.
    enum class AtQuit {
        // It writes a file the user keeps: quitting waits for it (bounded).
        kAwait,
        // It only reads or measures: quitting leaves it, losing nothing.
        kLeave,
    };
    // The job; its token is asked to stop once quitting gives up waiting.
    using Job = std::function<void(std::stop_token)>;

    // How long the owner's end waits for its jobs to stop.
    static constexpr std::chrono::milliseconds kStopBound{2000};

    explicit BackgroundWork(std::chrono::milliseconds stopBound = kStopBound);
    // Asks every job to stop and joins those that end within the stop
    // bound; those still running are left to end on their own and logged.
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs `job` on a thread of its own named `threadName` (cut to 15
    // bytes), listed under `description` until it returns. An exception
    // that leaves the job is caught and logged; it ends only the job. False
    // (logged) when no thread can be made: the job has not run.
    bool start(std::string description, AtQuit atQuit, const char* threadName, Job job);

    // The descriptions of the running jobs that quitting waits for, in the
    // order they started.
    std::vector<std::string> unfinishedWrites() const;
    // Jobs running, of both kinds.
    std::size_t runningJobs() const;
    // Blocks until no job that quitting waits for runs, or `bound` has
    // passed; the descriptions of those still running, in the order they
    // started. Never call it with a long bound on the GUI thread.
    std::vector<std::string> waitForWrites(std::chrono::milliseconds bound);
    // Asks every running job, and every job started later, to stop.
    void requestStop();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Viewer
