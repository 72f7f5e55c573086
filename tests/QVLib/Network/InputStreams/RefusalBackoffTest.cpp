// The spacing of logins while a camera refuses the credentials.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "QVLib/Network/InputStreams/RefusalBackoff.h"

namespace QVLib::Network::InputStreams {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RefusalBackoff, DoublesUpToTheLimitReportsOnceAndStartsOverAfterReset) {
    // The FFmpeg stream's pause and the default limit.
    RefusalBackoff backoff(seconds(15), RefusalBackoff::kDefaultMaxDelay);
    EXPECT_FALSE(backoff.inOutage());
    const std::vector<milliseconds> expected = {seconds(15),  seconds(30),  seconds(60),
                                                seconds(120), seconds(240), seconds(240)};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(backoff.refused(), i == 0);
        EXPECT_EQ(backoff.delay(), expected[i]);
        EXPECT_TRUE(backoff.inOutage());
    }
    backoff.reset();
    EXPECT_FALSE(backoff.inOutage());
    EXPECT_TRUE(backoff.refused());
    EXPECT_EQ(backoff.delay(), seconds(15));
}

TEST(RefusalBackoff, LimitsBelowTheFirstDelayAndZeroDelays) {
    // A limit below the first delay keeps the first delay.
    RefusalBackoff low(seconds(10), seconds(5));
    low.refused();
    low.refused();
    EXPECT_EQ(low.delay(), seconds(10));
    // A zero first delay still makes an outage that is reported once.
    RefusalBackoff zero(milliseconds(0), milliseconds(4));
    EXPECT_TRUE(zero.refused());
    EXPECT_FALSE(zero.refused());
    EXPECT_FALSE(zero.refused());
    EXPECT_EQ(zero.delay(), milliseconds(4));
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
