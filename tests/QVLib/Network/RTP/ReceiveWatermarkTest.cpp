#include "QVLib/Network/RTP/ReceiveWatermark.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace QVLib::Network::RTP {
namespace {

using namespace std::chrono_literals;
using TimePoint = ReceiveWatermark::TimePoint;

// Feeds bytesPerSecond as 25 samples a second for `seconds` and returns the
// last non-zero answer (0 when the mark never changed).
int feed(ReceiveWatermark& mark, TimePoint& now, uint64_t bytesPerSecond, int seconds) {
    int last = 0;
    for (int i = 0; i < seconds * 25; ++i) {
        now += 40ms;
        const int answer = mark.add(bytesPerSecond / 25, now);
        if (answer != 0) last = answer;
    }
    return last;
}

TEST(ReceiveWatermarkTest, FollowsTheRateWithinItsBounds) {
    struct Case {
        uint64_t bytesPerSecond;
        int expected;
    };
    const Case cases[] = {
        {250'000, 25'000},  // 2 Mbit/s: a tenth of a second of it
        {400'000, 40'000},
        {10'000'000, static_cast<int>(ReceiveWatermark::kMaxMark)},  // capped
        {32'000, ReceiveWatermark::kNoMark},                         // too slow to gather
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytesPerSecond);
        ReceiveWatermark mark;
        TimePoint now{};
        mark.add(0, now);  // the first sample starts the window
        EXPECT_EQ(feed(mark, now, c.bytesPerSecond, 3),
                  c.expected == ReceiveWatermark::kNoMark ? 0 : c.expected);
        EXPECT_EQ(mark.getMark(), c.expected);
    }
}

// A stream that slows down gets a smaller mark after one window, and one
// that becomes too slow no mark at all: its bytes do not wait for ever.
TEST(ReceiveWatermarkTest, ASlowerStreamLowersTheMarkAndASteadyOneKeepsIt) {
    ReceiveWatermark mark;
    TimePoint now{};
    mark.add(0, now);
    EXPECT_EQ(feed(mark, now, 250'000, 2), 25'000);
    EXPECT_EQ(feed(mark, now, 250'000, 3), 0);  // unchanged: no call on the socket
    EXPECT_EQ(feed(mark, now, 100'000, 2), 10'000);
    EXPECT_EQ(feed(mark, now, 10'000, 2), ReceiveWatermark::kNoMark);
}

}  // namespace
}  // namespace QVLib::Network::RTP
