#include "recorder/Recorder/Graph/GraphWorker.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "QVLib/Util/BaseThread.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib::Recorder {
namespace {

GraphWorkerLimits withClock(GraphWorkerLimits limits) {
    limits.clock = QVLib::requireClock(std::move(limits.clock), "GraphWorker");
    limits.maxQueuedPictures = std::max<std::size_t>(limits.maxQueuedPictures, 1);
    limits.maxQueuedResults = std::max<std::size_t>(limits.maxQueuedResults, 1);
    return limits;
}

Analytics::GroupResult noResult() {
    Analytics::GroupResult result;
    result.code = GraphWorker::kNoResult;
    return result;
}

}  // namespace

uint64_t GraphWorker::DropLog::count(std::chrono::steady_clock::time_point now) {
    ++total_;
    if (logged_ && now - last_ < kDropLogInterval) return 0;
    logged_ = true;
    last_ = now;
    return total_;
}

GraphWorker::GraphWorker(std::shared_ptr<boost::asio::io_context> service, GraphWorkerLimits limits)
    : service_(std::move(service)), limits_(withClock(std::move(limits))) {
    if (!service_) throw std::invalid_argument("service");
}

GraphWorker::~GraphWorker() {
    stop();
}

int GraphWorker::start(Analytics::GroupPtr group, Completion completion) {
    if (!completion) return kRefused;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stopped_) return kRefused;
    stopped_ = false;
    group_ = std::move(group);
    completion_ = std::move(completion);
    analysing_ = group_ && group_->getDetectorCount() > 0;
    if (!analysing_) return 0;
    lock.unlock();
    try {
        thread_ = std::thread([this] {
            QVLib::nameThisThread("qv-graph");
            run();
        });
    } catch (const std::system_error& e) {
        // Without a thread the pictures pass through unanalysed rather than
        // piling up.
        logError(__FILE__, __LINE__, e, "analysis thread");
        lock.lock();
        analysing_ = false;
    }
    return 0;
}

int GraphWorker::addSample(const AutoVideoSample& picture) {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    try {
        lock.lock();
    } catch (const std::system_error& e) {
        logError(__FILE__, __LINE__, e, "addSample");
        return kLockFailed;
    }
    if (stopped_) return kStopped;
    if (analysing_) {
        uint64_t dropTotal = 0;
        while (input_.size() >= limits_.maxQueuedPictures) {
            input_.pop_front();
            const uint64_t due = droppedPictures_.count(limits_.clock->monotonicNow());
            if (due != 0) dropTotal = due;
        }
        input_.push_back(picture);
        lock.unlock();
        wakeUp_.notify_one();
        if (dropTotal != 0)
            logError(__FILE__, __LINE__, "analysis pictures dropped", std::to_string(dropTotal));
        return 0;
    }
    Analytics::GroupResult result;
    result.image = picture;
    const uint64_t dropTotal = pushResult(std::move(result));
    lock.unlock();
    if (dropTotal != 0) logError(__FILE__, __LINE__, "analysis results dropped", std::to_string(dropTotal));
    postCompletion();
    return 0;
}

Analytics::GroupResult GraphWorker::popResult() {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    try {
        lock.lock();
    } catch (const std::system_error& e) {
        logError(__FILE__, __LINE__, e, "popResult");
        return noResult();
    }
    if (stopped_ || output_.empty()) return noResult();
    Analytics::GroupResult result = std::move(output_.front());
    output_.pop_front();
    return result;
}

void GraphWorker::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    wakeUp_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::deque<AutoVideoSample> input;
    std::deque<Analytics::GroupResult> output;
    Analytics::GroupPtr group;
    Completion completion;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        input.swap(input_);
        output.swap(output_);
        analysing_ = false;
        // The completion is usually bound to the graph that owns this worker:
        // keeping it would keep the graph alive for ever.
        group.swap(group_);
        completion.swap(completion_);
    }
    // Pictures, results and the graph's handler are released outside the lock.
}

bool GraphWorker::hasThread() const {
    return thread_.joinable();
}

uint64_t GraphWorker::getDroppedPictureCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return droppedPictures_.total();
}

uint64_t GraphWorker::getDroppedResultCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return droppedResults_.total();
}

uint64_t GraphWorker::pushResult(Analytics::GroupResult result) {
    uint64_t dropTotal = 0;
    while (output_.size() >= limits_.maxQueuedResults) {
        output_.pop_front();
        const uint64_t due = droppedResults_.count(limits_.clock->monotonicNow());
        if (due != 0) dropTotal = due;
    }
    output_.push_back(std::move(result));
    return dropTotal;
}

void GraphWorker::postCompletion() {
    try {
        boost::asio::post(*service_, completion_);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, "post analysis result");
    }
}

void GraphWorker::run() {
    ignoreSigPipe();
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopped_) return;
        if (input_.empty()) wakeUp_.wait(lock);
        if (stopped_) return;
        if (input_.empty()) continue;
        // Only the newest picture is analysed; the older ones are stale.
        AutoVideoSample picture = std::move(input_.back());
        input_.clear();
        lock.unlock();

        Analytics::GroupResult result;
        try {
            result = group_->process(picture.get());
        } catch (const std::exception& e) {
            logError(__FILE__, __LINE__, e, "analysis");
            result = noResult();
            result.image = picture;
        }
        // The result holds the picture it refers to for as long as the
        // service thread needs it; the group holds nothing of it while this
        // thread waits for the next one.
        group_->releaseStages();

        lock.lock();
        const uint64_t dropTotal = pushResult(std::move(result));
        const bool stopped = stopped_;
        lock.unlock();
        if (dropTotal != 0)
            logError(__FILE__, __LINE__, "analysis results dropped", std::to_string(dropTotal));
        if (!stopped) postCompletion();
    }
}

}  // namespace QVLib::Recorder
