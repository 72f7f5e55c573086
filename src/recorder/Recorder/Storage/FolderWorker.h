// The recording folders' worker: a thread of its own for folder work that
// may take long (measuring a disk behind a share that keeps the caller
// waiting), so the service thread never waits for a disk.
//
// It keeps the last free-space figure of each folder it was asked to
// measure: the service thread reads the figure at hand and asks for a fresh
// one, which the worker measures in the background.
//
// Threads: every public method from any thread. Jobs and measurements run on
// the worker, one at a time, in the order they were asked for. In Inline mode
// (tests that set the figures step by step) they run at once on the caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace QVLib::Recorder {

// Bytes of a file system.
struct DiskSpace {
    uint64_t capacity = 0;
    uint64_t available = 0;
};

class FolderWorker {
  public:
    enum class Mode {
        Thread,  // a worker thread, started with the first job
        Inline,  // everything on the caller, at once
    };
    // Measures the file system holding a folder: the space, or the error.
    using SpaceProbe = std::function<std::error_code(const std::string& folder, DiskSpace& out)>;
    // A folder's last measurement: its space, or the error that came instead.
    struct Figure {
        DiskSpace space;
        std::error_code error;
    };

    FolderWorker(SpaceProbe probe, Mode mode);
    // Runs the jobs queued so far, then ends the worker.
    ~FolderWorker();

    FolderWorker(const FolderWorker&) = delete;
    FolderWorker& operator=(const FolderWorker&) = delete;

    // Queues a job. A job that throws is logged; the next one runs.
    void post(std::function<void()> job);
    // Blocks until every job and measurement asked for so far has run.
    void wait();

    // Asks for fresh figures of the folders; returns at once (Thread mode).
    // Folders asked for while a measurement waits in the queue join it.
    void refreshSpace(const std::vector<std::string>& folders);
    // The folder's last figure; nothing when it has not been measured since
    // it was asked for first (or forgotten).
    std::optional<Figure> space(const std::string& folder) const;
    // Drops the folder's figure (its disk changed, say files were deleted);
    // a measurement already under way is not stored.
    void forgetSpace(const std::string& folder);

  private:
    void run();
    void measurePending();
    void runJob(const std::function<void()>& job);

    SpaceProbe probe_;
    Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    // Folders waiting for the queued measurement.
    std::set<std::string> pending_;
    bool measureQueued_ = false;
    std::map<std::string, Figure> figures_;
    // Raised by forgetSpace, so a measurement older than the change is
    // not stored.
    std::map<std::string, uint64_t> generations_;
    std::thread worker_;
};

}  // namespace QVLib::Recorder
