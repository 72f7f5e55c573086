#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/Analytics/Group/Group.h"
#include "recorder/Recorder/Graph/GraphWorker.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

using namespace QVLib;
using QVLib::Recorder::GraphWorker;
using QVLib::Recorder::GraphWorkerLimits;

namespace {

GraphWorkerLimits systemLimits() {
    GraphWorkerLimits limits;
    limits.clock = QVLib::makeSystemClock();
    return limits;
}

AutoVideoSample picture(double time) {
    AutoVideoSample sample = VideoSample::createGraySample(2, 2, nullptr);
    sample->setTime(time);
    return sample;
}

// Notes every picture it analyses (by time and thread) and, while its gate
// is closed, waits inside process until it is opened.
class GatedDetector : public Analytics::IDetector {
  public:
    std::string getName() override { return "GatedDetector"; }
    int process(const VideoSample* sample, Analytics::DetectorResult* result) override {
        std::unique_lock<std::mutex> lock(mutex_);
        seen_.push_back(sample->getTime());
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        result->level = 50;
        return 0;
    }
    void reset() override {}

    void setOpen(bool open) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    bool waitSeen(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
    }
    std::vector<double> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    std::vector<double> seen_;
    std::vector<std::thread::id> threads_;
};

struct Fixture {
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<GatedDetector> detector = std::make_shared<GatedDetector>();
    Analytics::GroupPtr group = std::make_shared<Analytics::Group>();
    int completions = 0;  // service thread only
    std::vector<std::thread::id> completionThreads;

    Fixture() { group->addDetector(100, 10, detector); }
    GraphWorker::Completion completion() {
        return [this] {
            ++completions;
            completionThreads.push_back(std::this_thread::get_id());
        };
    }
    // Runs the handlers that are ready now.
    void poll() {
        io->restart();
        io->poll();
    }
};

}  // namespace

TEST(GraphWorker, StartRefusals) {
    Fixture f;
    GraphWorker worker(f.io, systemLimits());
    EXPECT_EQ(worker.start(f.group, nullptr), GraphWorker::kRefused);
    EXPECT_FALSE(worker.hasThread());
    ASSERT_EQ(worker.start(nullptr, f.completion()), 0);
    // A second start keeps the first group and completion.
    int second = 0;
    EXPECT_EQ(worker.start(f.group, [&] { ++second; }), GraphWorker::kRefused);
    EXPECT_FALSE(worker.hasThread());
    ASSERT_EQ(worker.addSample(picture(1)), 0);
    f.poll();
    EXPECT_EQ(f.completions, 1);
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(f.detector->seen().empty());
    // Stopped, it takes pictures no more; started again it takes the new group.
    worker.stop();
    EXPECT_EQ(worker.addSample(picture(2)), GraphWorker::kStopped);
    ASSERT_EQ(worker.start(f.group, f.completion()), 0);
    EXPECT_TRUE(worker.hasThread());
}

// Without detectors (no group, or an empty one) a picture comes straight back
// as a code-0 result; the completion is posted, not called, and no thread runs.
TEST(GraphWorker, WithoutDetectorsPicturesPassThrough) {
    for (const bool emptyGroup : {false, true}) {
        SCOPED_TRACE(emptyGroup);
        Fixture f;
        GraphWorker worker(f.io, systemLimits());
        ASSERT_EQ(worker.start(emptyGroup ? std::make_shared<Analytics::Group>() : nullptr, f.completion()),
                  0);
        EXPECT_FALSE(worker.hasThread());
        const AutoVideoSample p = picture(7);
        ASSERT_EQ(worker.addSample(p), 0);
        EXPECT_EQ(f.completions, 0);
        f.poll();
        EXPECT_EQ(f.completions, 1);
        const auto result = worker.popResult();
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.image.get(), p.get());
        EXPECT_TRUE(result.results.empty());
        EXPECT_EQ(worker.popResult().code, GraphWorker::kNoResult);
    }
}

// Pictures that arrive while the detector is busy pile up; when it is free
// again it analyses only the newest. Results come back through completions on
// the service thread, in order.
TEST(GraphWorker, AnalysesOnlyTheNewestPicture) {
    Fixture f;
    GraphWorker worker(f.io, systemLimits());
    ASSERT_EQ(worker.start(f.group, f.completion()), 0);
    EXPECT_TRUE(worker.hasThread());
    f.detector->setOpen(false);
    ASSERT_EQ(worker.addSample(picture(1)), 0);
    ASSERT_TRUE(f.detector->waitSeen(1));
    for (double t : {2.0, 3.0, 4.0}) ASSERT_EQ(worker.addSample(picture(t)), 0);
    f.detector->setOpen(true);
    ASSERT_TRUE(QVTest::runUntil(*f.io, [&] { return f.completions >= 2; }));
    EXPECT_EQ(f.detector->seen(), (std::vector<double>{1, 4}));
    for (const auto id : f.detector->threads()) EXPECT_NE(id, std::this_thread::get_id());
    for (const auto id : f.completionThreads) EXPECT_EQ(id, std::this_thread::get_id());
    for (double t : {1.0, 4.0}) {
        const auto result = worker.popResult();
        EXPECT_EQ(result.code, 0);
        ASSERT_TRUE(result.image);
        EXPECT_EQ(result.image->getTime(), t);
        ASSERT_EQ(result.results.size(), 1u);
        EXPECT_EQ(result.results[0].eventType, 100);
        EXPECT_TRUE(result.results[0].detected);
    }
    EXPECT_EQ(worker.popResult().code, GraphWorker::kNoResult);
    EXPECT_EQ(worker.getDroppedPictureCount(), 0u);
}

// Both queues are bounded and lose their oldest entries; the losses are
// counted and logged once per interval.
TEST(GraphWorker, BoundedQueuesDropOldest) {
    QVLib::Testing::ScopedLogCapture log;
    GraphWorkerLimits limits;
    limits.maxQueuedPictures = 2;
    limits.maxQueuedResults = 2;
    limits.clock = std::make_shared<ManualClock>();
    {
        Fixture f;
        GraphWorker worker(f.io, limits);
        ASSERT_EQ(worker.start(f.group, f.completion()), 0);
        f.detector->setOpen(false);
        ASSERT_EQ(worker.addSample(picture(1)), 0);
        ASSERT_TRUE(f.detector->waitSeen(1));
        for (double t : {2.0, 3.0, 4.0, 5.0}) ASSERT_EQ(worker.addSample(picture(t)), 0);
        EXPECT_EQ(worker.getDroppedPictureCount(), 2u);
        f.detector->setOpen(true);
        ASSERT_TRUE(QVTest::runUntil(*f.io, [&] { return f.completions >= 2; }));
        EXPECT_EQ(f.detector->seen(), (std::vector<double>{1, 5}));
    }
    {
        Fixture f;
        GraphWorker worker(f.io, limits);
        ASSERT_EQ(worker.start(nullptr, f.completion()), 0);
        for (double t : {1.0, 2.0, 3.0, 4.0}) ASSERT_EQ(worker.addSample(picture(t)), 0);
        EXPECT_EQ(worker.getDroppedResultCount(), 2u);
        EXPECT_EQ(worker.popResult().image->getTime(), 3.0);
        EXPECT_EQ(worker.popResult().image->getTime(), 4.0);
    }
    int pictureLines = 0, resultLines = 0;
    for (const auto& c : log.calls()) {
        pictureLines += c.message == "analysis pictures dropped";
        resultLines += c.message == "analysis results dropped";
    }
    EXPECT_EQ(pictureLines, 1);
    EXPECT_EQ(resultLines, 1);
}

// After stop, results that were waiting are gone and popResult says -1;
// completions already posted find nothing.
TEST(GraphWorker, PopResultAfterStop) {
    Fixture f;
    GraphWorker worker(f.io, systemLimits());
    ASSERT_EQ(worker.start(f.group, f.completion()), 0);
    ASSERT_EQ(worker.addSample(picture(1)), 0);
    // The completion runs but takes nothing: the result waits in the queue.
    ASSERT_TRUE(QVTest::runUntil(*f.io, [&] { return f.completions > 0; }));
    worker.stop();
    EXPECT_FALSE(worker.hasThread());
    EXPECT_EQ(worker.popResult().code, GraphWorker::kNoResult);
}

// Stopping (or releasing) the worker while a detector is busy waits for that
// analysis, then nothing is announced and nothing is left behind.
TEST(GraphWorker, StopWithAnalysisInFlight) {
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release);
        Fixture f;
        auto worker = std::make_unique<GraphWorker>(f.io, systemLimits());
        ASSERT_EQ(worker->start(f.group, f.completion()), 0);
        f.detector->setOpen(false);
        ASSERT_EQ(worker->addSample(picture(1)), 0);
        ASSERT_TRUE(f.detector->waitSeen(1));
        ASSERT_EQ(worker->addSample(picture(2)), 0);
        auto stopped = std::async(std::launch::async, [&] {
            if (release)
                worker.reset();
            else
                worker->stop();
        });
        EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        f.detector->setOpen(true);
        stopped.get();
        f.poll();
        EXPECT_EQ(f.completions, 0);
        EXPECT_EQ(f.detector->seen(), (std::vector<double>{1}));
        if (!release) {
            EXPECT_EQ(worker->popResult().code, GraphWorker::kNoResult);
        }
    }
}

// The worker lets go of the completion when it stops, so a completion bound
// to its owner (as the graph's is) does not keep the owner alive.
TEST(GraphWorker, StopReleasesTheCompletion) {
    Fixture f;
    GraphWorker worker(f.io, systemLimits());
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owner;
    ASSERT_EQ(worker.start(f.group, [owner] {}), 0);
    owner.reset();
    EXPECT_FALSE(watch.expired());
    worker.stop();
    EXPECT_TRUE(watch.expired());
}

TEST(GraphWorker, RequiresServiceAndClock) {
    EXPECT_THROW(GraphWorker(nullptr, systemLimits()), std::invalid_argument);
    Fixture f;
    EXPECT_THROW(GraphWorker(f.io, GraphWorkerLimits()), std::invalid_argument);
}
