#include "QVLib/Container/RecentSampleQueue.h"

#include <vector>

#include <gtest/gtest.h>

namespace QVLib {
namespace {

AutoVideoSample makeSample(double time, uint64_t bytes = 16) {
    AutoVideoSample sample = VideoSample::create(nullptr, bytes, VideoSample::kAudio, nullptr, 0, 0);
    sample->setTime(time);
    return sample;
}

std::vector<double> keptTimes(const RecentSampleQueue& queue) {
    std::vector<double> times;
    for (AutoVideoSample s = queue.getNextSample(nullptr); s; s = queue.getNextSample(s))
        times.push_back(s->getTime());
    return times;
}

struct AgeCase {
    const char* name;
    int maxAgeSeconds;
    std::vector<double> added;
    std::vector<double> kept;
};

TEST(RecentSampleQueue, AgeTable) {
    const std::vector<AgeCase> cases = {
        {"a sample exactly maxAge older goes", 10, {0, 5, 10}, {5, 10}},
        {"then the next one", 10, {0, 5, 10, 15}, {10, 15}},
        {"younger samples stay", 10, {0, 1, 9.999}, {0, 1, 9.999}},
        {"a jump drops everything older", 10, {0, 1, 2, 100}, {100}},
        {"maxAge 0 keeps nothing", 0, {0, 1}, {}},
        {"a negative maxAge keeps nothing", -5, {3}, {}},
    };
    for (const AgeCase& c : cases) {
        RecentSampleQueue queue(c.maxAgeSeconds);
        for (double t : c.added) queue.addSample(makeSample(t));
        EXPECT_EQ(keptTimes(queue), c.kept) << c.name;
    }
}

TEST(RecentSampleQueue, CountIsBounded) {
    RecentSampleQueue queue(1000000);
    for (std::size_t i = 0; i < RecentSampleQueue::kMaxSamples + 1; ++i)
        queue.addSample(makeSample(static_cast<double>(i)));
    EXPECT_EQ(queue.size(), RecentSampleQueue::kMaxSamples);
    EXPECT_EQ(queue.getNextSample(nullptr)->getTime(), 1.0);
}

TEST(RecentSampleQueue, BytesAreBounded) {
    RecentSampleQueue queue(100, 1000);
    for (int i = 0; i < 4; ++i) queue.addSample(makeSample(i, 300));
    EXPECT_EQ(keptTimes(queue), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(queue.byteCount(), 900u);

    // A sample larger than the limit is kept alone, as the newest.
    queue.addSample(makeSample(4, 5000));
    EXPECT_EQ(keptTimes(queue), (std::vector<double>{4}));
    EXPECT_EQ(queue.byteCount(), 5000u);
    queue.addSample(makeSample(5, 10));
    EXPECT_EQ(keptTimes(queue), (std::vector<double>{5}));

    // The default limit lets 30 s of a 16 Mbit/s stream stay whole.
    EXPECT_GE(RecentSampleQueue::kMaxBytes, 30u * 16'000'000u / 8u);
}

TEST(RecentSampleQueue, NextSampleByIdentity) {
    RecentSampleQueue queue(10);
    EXPECT_FALSE(queue.getNextSample(nullptr));
    AutoVideoSample first = makeSample(0);
    AutoVideoSample second = makeSample(5);
    queue.addSample(first);
    queue.addSample(second);
    EXPECT_EQ(queue.getNextSample(nullptr).get(), first.get());
    EXPECT_EQ(queue.getNextSample(first).get(), second.get());
    EXPECT_FALSE(queue.getNextSample(second));               // the newest
    EXPECT_FALSE(queue.getNextSample(makeSample(5).get()));  // never held, same time
    queue.addSample(makeSample(10));
    EXPECT_FALSE(queue.getNextSample(first));  // dropped
    // A sample handed out stays valid after the queue drops it.
    EXPECT_EQ(first->getTime(), 0.0);
}

TEST(RecentSampleQueue, ClearReleasesEverything) {
    RecentSampleQueue queue(10);
    queue.addSample(makeSample(1));
    queue.addSample(makeSample(2));
    queue.closed = true;
    queue.clear();
    EXPECT_FALSE(queue.getNextSample(nullptr));
    EXPECT_EQ(queue.byteCount(), 0u);
    EXPECT_TRUE(queue.closed);  // the flag is the owner's
}

}  // namespace
}  // namespace QVLib
