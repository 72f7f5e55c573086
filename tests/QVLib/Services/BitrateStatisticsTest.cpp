#include "QVLib/Services/BitrateStatistics.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Time.h"

namespace QVLib {
namespace {

constexpr uint64_t kSecond = Time::kTicksPerSecond;
constexpr uint64_t kBase = Time::kOffset2001 + 1000 * kSecond;

// A clock the test moves by hand.
struct ManualClock {
    uint64_t now = kBase;
    BitrateStatistics::TickClock fn() {
        return [this] { return now; };
    }
};

struct Add {
    uint64_t ticks;  // offset from kBase
    int64_t bytes;   // given to addBytes (32 is added)
};

struct WindowCase {
    const char* name;
    uint64_t maxCount;
    uint64_t maxDuration;
    std::vector<Add> adds;
    std::vector<uint64_t> keptTicks;  // offsets from kBase, oldest first
    uint64_t bitrate;
    double frameRate;
    uint64_t totalBytes;
};

TEST(BitrateStatisticsTest, WindowsRatesAndTotals) {
    const std::vector<WindowCase> cases = {
        {"empty", 10, 0, {}, {}, 0, 0, 0},
        {"one entry", 10, 0, {{0, 100}}, {0}, 0, 0, 132},
        {"two entries 1 s apart: newest bytes not counted",
         10,
         0,
         {{0, 968}, {kSecond, 1968}},
         {0, kSecond},
         8000,
         1.0,
         3000},
        {"zero and negative counts are 32 bytes", 10, 0, {{0, 0}, {kSecond, -5}}, {0, kSecond}, 256, 1.0, 64},
        {"same time: no rate", 10, 0, {{5, 100}, {5, 100}}, {5, 5}, 0, 0, 264},
        {"count limit drops one per add: maxCount 2 holds 3",
         2,
         0,
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
         {2, 3, 4},
         2 * 32 * 8 * kSecond / 2,
         2.0 * kSecond / 2,
         5 * 32},
        {"10.5 s older is dropped, exactly 10 s older stays",
         100,
         10 * kSecond,
         {{0, 0}, {kSecond / 2, 0}, {kSecond * 21 / 2, 0}},
         {kSecond / 2, kSecond * 21 / 2},
         32 * 8 / 10,
         0.1,
         96},
        {"oldest entries later than the new one are dropped (clock went back)",
         100,
         10 * kSecond,
         {{5 * kSecond, 0}, {6 * kSecond, 0}, {3 * kSecond, 0}, {4 * kSecond, 0}},
         {3 * kSecond, 4 * kSecond},
         32 * 8,
         1.0,
         128},
        {"no age limit keeps old entries",
         100,
         0,
         {{0, 0}, {3600 * kSecond, 0}},
         {0, 3600 * kSecond},
         0,
         1.0 / 3600,
         64},
        // Ten 300 MB entries over 1 s: a 32-bit sum would wrap.
        {"large windows are summed in 64 bits",
         100,
         0,
         {{0, 300'000'000 - 32},
          {kSecond / 9, 300'000'000 - 32},
          {2 * kSecond / 9, 300'000'000 - 32},
          {3 * kSecond / 9, 300'000'000 - 32},
          {4 * kSecond / 9, 300'000'000 - 32},
          {5 * kSecond / 9, 300'000'000 - 32},
          {6 * kSecond / 9, 300'000'000 - 32},
          {7 * kSecond / 9, 300'000'000 - 32},
          {8 * kSecond / 9, 300'000'000 - 32},
          {kSecond, 300'000'000 - 32}},
         {0, kSecond / 9, 2 * kSecond / 9, 3 * kSecond / 9, 4 * kSecond / 9, 5 * kSecond / 9, 6 * kSecond / 9,
          7 * kSecond / 9, 8 * kSecond / 9, kSecond},
         21'600'000'000ULL,
         9.0,
         3'000'000'000ULL},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        BitrateStatistics stats(c.maxCount, c.maxDuration, clock.fn());
        for (const Add& a : c.adds) {
            clock.now = kBase + a.ticks;
            stats.addBytes(a.bytes);
        }
        std::vector<uint64_t> kept;
        for (const auto& item : stats.getItems()) kept.push_back(item.ticks - kBase);
        EXPECT_EQ(kept, c.keptTicks);
        EXPECT_EQ(stats.getBitrate(), c.bitrate);
        EXPECT_DOUBLE_EQ(stats.getFrameRate(), c.frameRate);
        EXPECT_EQ(stats.getTotalBytes(), c.totalBytes);

        stats.reset();
        EXPECT_TRUE(stats.getItems().empty());
        EXPECT_EQ(stats.getTotalBytes(), 0u);
        EXPECT_EQ(stats.getBitrate(), 0u);
    }
}

TEST(BitrateStatisticsTest, SamplesCountAtTheirOwnTime) {
    ManualClock clock;
    clock.now = 1;  // must not be used for samples
    BitrateStatistics stats(100, 10 * kSecond, clock.fn());

    const std::vector<uint8_t> bytes(2000, 0x55);
    AutoVideoSample first = VideoSample::createAudioSample(bytes.data(), 1000);
    ASSERT_TRUE(first);
    first->setTime(500.0);
    AutoVideoSample second = VideoSample::createAudioSample(bytes.data(), 2000);
    second->setTime(502.0);

    stats.addSample(first);
    stats.addSample(AutoVideoSample());
    stats.addSample(static_cast<const VideoSample*>(nullptr));
    stats.addSample(second.get());

    ASSERT_EQ(stats.getItems().size(), 2u);
    EXPECT_EQ(stats.getItems()[0].ticks, Time::fromCFAbsoluteTime(500.0).getTicks());
    EXPECT_EQ(stats.getItems()[0].bytes, 1032);
    EXPECT_EQ(stats.getItems()[1].bytes, 2032);
    EXPECT_EQ(stats.getTotalBytes(), 3064u);
    EXPECT_EQ(stats.getBitrate(), 1032u * 8 / 2);
    EXPECT_DOUBLE_EQ(stats.getFrameRate(), 0.5);
}

TEST(BitrateStatisticsTest, AClockIsRequired) {
    EXPECT_THROW(BitrateStatistics(10, 0, BitrateStatistics::TickClock()), std::invalid_argument);
}

}  // namespace
}  // namespace QVLib
