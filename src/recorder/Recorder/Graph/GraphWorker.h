// The analysis thread of one recording graph. The graph offers it pictures
// (at most about five a second); the worker runs the camera's analytics group
// on the newest picture it holds, discards the older ones, and announces each
// result by posting the graph's completion handler to the service's I/O
// context, where the handler takes the results with popResult.
//
// Threads: start, addSample, popResult and stop are called on the service
// thread. The group runs on the worker's own thread; the completion is
// posted, never called, so it always runs on the service thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "media/Analytics/Group/Group.h"

namespace boost::asio {
class io_context;
}

namespace QVLib::Recorder {

// Bounds of the two queues and the clock that paces the drop log.
struct GraphWorkerLimits {
    // Pictures waiting for the thread. Only the newest is ever analysed, so
    // a full queue loses its oldest picture.
    std::size_t maxQueuedPictures = 5;
    // Results waiting for the graph's completion handler; a full queue loses
    // its oldest result.
    std::size_t maxQueuedResults = 16;
    // Required (the graph hands its own when this is null).
    std::shared_ptr<IClock> clock = nullptr;
};

class GraphWorker {
  public:
    using Completion = std::function<void()>;

    // start: refused (empty completion, or already started).
    static constexpr int kRefused = -10;
    // addSample: the worker is stopped; the picture was not taken.
    static constexpr int kStopped = -20;
    // addSample: the queue could not be locked; the picture was not taken.
    static constexpr int kLockFailed = -40;
    // The code of popResult when there is no result (or the worker is
    // stopped), and of a result whose analysis threw.
    static constexpr int kNoResult = -1;

    // Dropped pictures and results are logged at most this often, as running
    // totals.
    static constexpr std::chrono::milliseconds kDropLogInterval{1000};

    // service and the limits' clock are required (std::invalid_argument).
    GraphWorker(std::shared_ptr<boost::asio::io_context> service, GraphWorkerLimits limits);
    // Stops as stop() does.
    ~GraphWorker();

    GraphWorker(const GraphWorker&) = delete;
    GraphWorker& operator=(const GraphWorker&) = delete;

    // Keeps the group and the completion and, when the group has at least one
    // detector, starts the thread. Without detectors every picture passes
    // straight through as a code-0 result. 0, or kRefused (nothing changes).
    int start(Analytics::GroupPtr group, Completion completion);
    // Offers a picture. 0 (queued, or passed through as a result), kStopped,
    // kLockFailed.
    int addSample(const AutoVideoSample& picture);
    // The oldest result; code kNoResult when there is none or the worker is
    // stopped.
    Analytics::GroupResult popResult();
    // Ends the thread (waits for an analysis in progress), empties both
    // queues and lets go of the group and the completion. A result finished
    // after this call began is never announced.
    void stop();

    // Whether an analysis thread runs (tests, diagnostics).
    bool hasThread() const;
    // Running totals of pictures and results lost to the bounds.
    uint64_t getDroppedPictureCount() const;
    uint64_t getDroppedResultCount() const;

  private:
    class DropLog {
      public:
        uint64_t count(std::chrono::steady_clock::time_point now);
        uint64_t total() const { return total_; }

      private:
        uint64_t total_ = 0;
        bool logged_ = false;
        std::chrono::steady_clock::time_point last_{};
    };

    void run();
    // Appends a result under mutex_; a drop's total to log, else 0.
    uint64_t pushResult(Analytics::GroupResult result);
    void postCompletion();

    // Guards the queues, stopped_ and the drop logs.
    mutable std::mutex mutex_;
    std::condition_variable wakeUp_;
    bool stopped_ = true;
    // Set by start while the group has detectors; read on the service thread.
    bool analysing_ = false;
    std::thread thread_;
    const std::shared_ptr<boost::asio::io_context> service_;
    const GraphWorkerLimits limits_;
    // Written by start and stop only while no thread runs.
    Analytics::GroupPtr group_;
    Completion completion_;
    std::deque<AutoVideoSample> input_;
    std::deque<Analytics::GroupResult> output_;
    DropLog droppedPictures_;
    DropLog droppedResults_;
};

}  // namespace QVLib::Recorder
