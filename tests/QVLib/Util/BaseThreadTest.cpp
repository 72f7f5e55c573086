#include "QVLib/Util/BaseThread.h"

#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace QVLib {
namespace {

// Waits for stop() the way derived classes do and counts its runs.
class WaitingThread : public BaseThread {
  public:
    using BaseThread::BaseThread;
    ~WaitingThread() override { stop(); }

    std::atomic<int> runs{0};
    std::atomic<bool> sawStop{false};

    // Blocks until the worker has entered run().
    void waitUntilRunning() {
        std::unique_lock<std::mutex> lock(mutex_);
        runningCondition_.wait(lock, [this] { return running_; });
    }

  protected:
    void run() override {
        ++runs;
        std::unique_lock<std::mutex> lock(mutex_);
        running_ = true;
        runningCondition_.notify_all();
        condition_.wait(lock, [this] { return stopped_; });
        running_ = false;
        sawStop = true;
    }

  private:
    std::condition_variable runningCondition_;
    bool running_ = false;
};

TEST(BaseThreadTest, StartRunsUntilStop) {
    WaitingThread thread(42);
    EXPECT_EQ(thread.getValue(), 42);
    EXPECT_TRUE(thread.isStopped());
    ASSERT_EQ(thread.start(), 0);
    thread.waitUntilRunning();
    EXPECT_FALSE(thread.isStopped());

    // A second start changes nothing.
    EXPECT_EQ(thread.start(), BaseThread::kErrorAlreadyRunning);
    EXPECT_EQ(thread.runs, 1);

    thread.stop();
    EXPECT_TRUE(thread.sawStop);
    EXPECT_TRUE(thread.isStopped());
    // Stopping a stopped thread returns at once.
    thread.stop();

    // A stopped thread can run again.
    thread.sawStop = false;
    ASSERT_EQ(thread.start(), 0);
    thread.waitUntilRunning();
    thread.stop();
    EXPECT_EQ(thread.runs, 2);
    EXPECT_TRUE(thread.sawStop);
}

TEST(BaseThreadTest, NeverStartedThreadStopsAndDestroysCleanly) {
    WaitingThread thread;
    thread.stop();
    EXPECT_EQ(thread.runs, 0);
}

// Reports the end of run() to a flag outside the object.
class FlagThread : public BaseThread {
  public:
    explicit FlagThread(std::atomic<bool>& finished) : finished_(finished) {}
    ~FlagThread() override { stop(); }

  protected:
    void run() override {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return stopped_; });
        finished_ = true;
    }

  private:
    std::atomic<bool>& finished_;
};

TEST(BaseThreadTest, DestructionStopsAndJoinsARunningThread) {
    std::atomic<bool> finished{false};
    {
        FlagThread thread(finished);
        ASSERT_EQ(thread.start(), 0);
    }
    EXPECT_TRUE(finished);
}

// Finishes its work and stops itself.
class SelfStoppingThread : public BaseThread {
  public:
    ~SelfStoppingThread() override { stop(); }
    std::atomic<int> runs{0};
    std::atomic<std::thread::id> lastWorker{};

  protected:
    void run() override {
        ++runs;
        lastWorker = std::this_thread::get_id();
        stop();
    }
};

TEST(BaseThreadTest, WorkerStoppingItselfIsJoinedByTheOwner) {
    SelfStoppingThread thread;
    ASSERT_EQ(thread.start(), 0);
    thread.stop();  // joins the worker whether or not it stopped itself yet
    EXPECT_TRUE(thread.isStopped());
    ASSERT_EQ(thread.start(), 0);
    thread.stop();
    EXPECT_EQ(thread.runs, 2);
}

// Once a worker is joined its id may be handed to a new thread (glibc reuses
// the cached stack and with it the id). That thread is not the worker: its
// start() starts a new run and its stop() joins it.
TEST(BaseThreadTest, ThreadWithTheIdOfAJoinedWorkerIsNotTheWorker) {
    SelfStoppingThread thread;
    ASSERT_EQ(thread.start(), 0);
    thread.stop();
    const std::thread::id joinedWorker = thread.lastWorker;

    int startResult = 0;
    bool reused = false;
    for (int attempt = 0; attempt < 50 && !reused; ++attempt) {
        std::thread other([&] {
            if (std::this_thread::get_id() != joinedWorker) return;
            reused = true;
            startResult = thread.start();
            thread.stop();
        });
        other.join();
    }
    EXPECT_EQ(startResult, 0);
    EXPECT_EQ(thread.runs, reused ? 2 : 1);
    EXPECT_TRUE(thread.isStopped());
}

TEST(BaseThreadTest, IgnoreSigPipeSetsTheHandlerToIgnore) {
    struct sigaction saved {};
    sigaction(SIGPIPE, nullptr, &saved);
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dflt, nullptr);

    ignoreSigPipe();
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);

    sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace
}  // namespace QVLib
