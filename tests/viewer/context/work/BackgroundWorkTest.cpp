#include "viewer/context/work/BackgroundWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "QVLib/Util/ThreadName.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace {

using namespace std::chrono_literals;
using Viewer::BackgroundWork;
using Strings = std::vector<std::string>;

// A job that reaches it waits until the test opens it; a job given a stop
// token also stops waiting once asked to stop.
class Gate {
  public:
    void pass(const std::stop_token& stop = {}) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = false;
};

TEST(BackgroundWork, QuittingWaitsForTheWritersAndNamesThoseLeftAtTheBound) {
    BackgroundWork work;
    auto clip = std::make_shared<Gate>();
    auto movie = std::make_shared<Gate>();
    auto measure = std::make_shared<Gate>();
    std::atomic<bool> clipDone = false;
    std::string threadName;
    ASSERT_TRUE(work.start("Writing clip Front Door…", BackgroundWork::AtQuit::kAwait, "qv-clip-writer",
                           [&, clip](std::stop_token) {
                               threadName = QVLib::currentThreadName();
                               clip->pass();
                               clipDone = true;
                           }));
    ASSERT_TRUE(work.start("Measuring the disk", BackgroundWork::AtQuit::kLeave, "qv-disk-usage",
                           [measure](std::stop_token stop) { measure->pass(stop); }));
    ASSERT_TRUE(work.start("Exporting a movie", BackgroundWork::AtQuit::kAwait, "qv-export",
                           [movie](std::stop_token) { movie->pass(); }));
    EXPECT_EQ(work.runningJobs(), 3u);
    // Only the writers count, in the order they started.
    EXPECT_EQ(work.unfinishedWrites(), (Strings{"Writing clip Front Door…", "Exporting a movie"}));

    movie->open();
    ASSERT_TRUE(QVTest::waitUntil([&] { return work.unfinishedWrites().size() == 1; }));
    // The bound passes with the clip still being written: it is named.
    EXPECT_EQ(work.waitForWrites(20ms), (Strings{"Writing clip Front Door…"}));
    EXPECT_FALSE(clipDone);

    // A wait ends as soon as the last writer does, long before its bound,
    // whatever still measures.
    clip->open();
    EXPECT_EQ(work.waitForWrites(60s), Strings{});
    EXPECT_TRUE(clipDone);
    EXPECT_EQ(threadName, "qv-clip-writer");
    EXPECT_EQ(work.runningJobs(), 1u);

    // A job that watches its token ends once asked to stop.
    work.requestStop();
    EXPECT_TRUE(QVTest::waitUntil([&] { return work.runningJobs() == 0; }));
}

TEST(BackgroundWork, AnExceptionEndsOnlyItsJobAndIsLogged) {
    QVLib::Testing::ScopedLogCapture log;
    BackgroundWork work;
    ASSERT_TRUE(work.start("Merging movies into a.mov…", BackgroundWork::AtQuit::kAwait, "qv-merge",
                           [](std::stop_token) -> void { throw std::runtime_error("damaged movie"); }));
    ASSERT_TRUE(work.start("Merging movies into b.mov…", BackgroundWork::AtQuit::kAwait, "qv-merge",
                           [](std::stop_token) -> void { throw std::bad_alloc(); }));
    EXPECT_EQ(work.waitForWrites(60s), Strings{});
    EXPECT_EQ(work.runningJobs(), 0u);
    bool namedTheCause = false;
    for (const QVLib::Testing::LoggedCall& call : log.calls())
        namedTheCause |= call.comment.find("damaged movie") != std::string::npos;
    EXPECT_TRUE(namedTheCause);

    std::atomic<bool> ran = false;
    ASSERT_TRUE(work.start("Writing clip Yard…", BackgroundWork::AtQuit::kAwait, "qv-clip-writer",
                           [&](std::stop_token) { ran = true; }));
    EXPECT_EQ(work.waitForWrites(60s), Strings{});
    EXPECT_TRUE(ran);
}

TEST(BackgroundWork, TheOwnersEndStopsAndJoinsItsJobsAndLeavesOnlyAHeldOneNamed) {
    QVLib::Testing::ScopedLogCapture log;
    auto gate = std::make_shared<Gate>();
    auto held = std::make_shared<std::atomic<bool>>(false);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    {
        // The bound is long: a job that watches its token ends well within it.
        BackgroundWork work(60s);
        ASSERT_TRUE(work.start("Writing clip Yard…", BackgroundWork::AtQuit::kAwait, "qv-clip-writer",
                               [gate, stopped](std::stop_token stop) {
                                   gate->pass(stop);
                                   *stopped = stop.stop_requested();
                               }));
    }
    // Joined before the owner was gone, not left behind.
    EXPECT_TRUE(stopped->load());
    EXPECT_FALSE(log.logged("background work left running"));

    {
        BackgroundWork work(20ms);
        ASSERT_TRUE(work.start("Reading /mnt/hung/prefs.plist", BackgroundWork::AtQuit::kLeave,
                               "qv-import-read", [gate, held](std::stop_token) {
                                   gate->pass();
                                   *held = true;
                               }));
    }
    EXPECT_TRUE(log.logged("background work left running"));
    // The job holds nothing of the owner: it ends later all the same.
    gate->open();
    EXPECT_TRUE(QVTest::waitUntil([&] { return held->load(); }));
}

}  // namespace
