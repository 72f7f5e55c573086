// The login backoff and the memory of checked logins, on their own.
#include "api/LoginGuard.h"
#include "QVLib/Util/InputLog.h"

#include <gtest/gtest.h>

#include <chrono>

#include <string>

#include "support/LogCapture.h"

namespace QVLib::HttpServer {
namespace {

using namespace std::chrono_literals;
using Verdict = LoginThrottle::Verdict;

LoginThrottleSettings settings() {
    LoginThrottleSettings s;
    s.freeFailures = 3;
    s.firstBackoff = 1s;
    s.maxBackoff = 4s;
    s.forgetAfter = 60s;
    s.knownAddressLifetime = 600s;
    s.maxKeys = 8;
    return s;
}

TEST(LoginThrottle, BackoffBeginsAfterTheFreeFailuresDoublesAndIsForgotten) {
    LoginThrottle throttle(settings());
    LoginTime t{};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(throttle.check("10.0.0.5", "admin", t), Verdict::Allowed) << i;
        throttle.recordFailure("10.0.0.5", "admin", t);
    }
    EXPECT_EQ(throttle.check("10.0.0.5", "admin", t), Verdict::Allowed);
    throttle.recordFailure("10.0.0.5", "admin", t);  // the 4th: 1 s
    EXPECT_EQ(throttle.check("10.0.0.5", "admin", t + 999ms), Verdict::AddressBackedOff);
    EXPECT_EQ(throttle.check("10.0.0.5", "admin", t + 1s), Verdict::Allowed);
    // 2 s, then 4 s, then the ceiling.
    const std::chrono::seconds expected[] = {2s, 4s, 4s};
    for (const auto backoff : expected) {
        t += 10s;
        throttle.recordFailure("10.0.0.5", "admin", t);
        EXPECT_EQ(throttle.check("10.0.0.5", "admin", t + backoff - 1ms), Verdict::AddressBackedOff);
        EXPECT_EQ(throttle.check("10.0.0.5", "admin", t + backoff), Verdict::Allowed);
    }
    // A minute without a failure: a new stretch with its free failures.
    t += 60s;
    throttle.recordFailure("10.0.0.5", "admin", t);
    EXPECT_EQ(throttle.check("10.0.0.5", "admin", t), Verdict::Allowed);
}

TEST(LoginThrottle, UserBackoffSparesAddressesTheUserLoggedInFrom) {
    LoginThrottle throttle(settings());
    const LoginTime t{};
    throttle.recordSuccess("192.168.1.20", "admin", t);
    // One guess from each of many addresses.
    for (int i = 0; i < 4; ++i) throttle.recordFailure("10.0.0." + std::to_string(i), "admin", t);
    EXPECT_EQ(throttle.check("10.0.0.99", "admin", t), Verdict::UserBackedOff);
    EXPECT_EQ(throttle.check("10.0.0.99", "viewer", t), Verdict::Allowed);
    EXPECT_EQ(throttle.check("192.168.1.20", "admin", t), Verdict::Allowed);
    // The known address is forgotten after its lifetime.
    const LoginTime later = t + 601s;
    for (int i = 0; i < 4; ++i) throttle.recordFailure("10.0.1." + std::to_string(i), "admin", later);
    EXPECT_EQ(throttle.check("192.168.1.20", "admin", later), Verdict::UserBackedOff);
}

// A guesser of one name at an address holds back every other name there,
// except one that logged in from there: that one only meets a backoff of
// its own failures there. Each refusal says how long its backoff still runs.
TEST(LoginThrottle, AddressBackoffSparesUsersWhoLoggedInFromTheAddress) {
    LoginThrottle throttle(settings());
    LoginTime t{};
    throttle.recordSuccess("127.0.0.1", "viewer", t);
    for (int i = 0; i < 5; ++i) throttle.recordFailure("127.0.0.1", "admin", t);  // 4th: 1 s, 5th: 2 s
    std::chrono::milliseconds retry{0};
    EXPECT_EQ(throttle.check("127.0.0.1", "other", t + 500ms, &retry), Verdict::AddressBackedOff);
    EXPECT_EQ(retry, 1500ms);
    EXPECT_EQ(throttle.check("127.0.0.1", "viewer", t, &retry), Verdict::Allowed);
    for (int i = 0; i < 4; ++i) throttle.recordFailure("127.0.0.1", "viewer", t);
    EXPECT_EQ(throttle.check("127.0.0.1", "viewer", t + 250ms, &retry), Verdict::KnownAddressBackedOff);
    EXPECT_EQ(retry, 750ms);
    EXPECT_EQ(throttle.check("127.0.0.1", "viewer", t + 1s), Verdict::Allowed);
    // Elsewhere the viewer's own backoff holds.
    EXPECT_EQ(throttle.check("10.0.0.7", "viewer", t + 500ms), Verdict::UserBackedOff);
}

TEST(LoginThrottle, AnIpv6NetworkCountsAsOneAddress) {
    EXPECT_EQ(LoginThrottle::addressKey("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
    EXPECT_EQ(LoginThrottle::addressKey("2001:db8:1:2:bbbb::9"), "2001:db8:1:2::/64");
    EXPECT_EQ(LoginThrottle::addressKey("::ffff:10.0.0.5"), "::ffff:10.0.0.5");
    EXPECT_EQ(LoginThrottle::addressKey("10.0.0.5"), "10.0.0.5");
    LoginThrottle throttle(settings());
    for (int i = 0; i < 4; ++i)
        throttle.recordFailure("2001:db8:1:2::" + std::to_string(i + 1), "u" + std::to_string(i), {});
    EXPECT_EQ(throttle.check("2001:db8:1:2::ff", "other", {}), Verdict::AddressBackedOff);
}

TEST(LoginThrottle, EachStretchIsLoggedOnceAndKeysStayBounded) {
    // Every line of a place is written here (no once-a-second limit).
    const QVLib::ScopedInputLogInterval everyLine(std::chrono::milliseconds(0));
    Testing::ScopedLogCapture log;
    LoginThrottle throttle(settings());
    LoginTime t{};
    for (int i = 0; i < 20; ++i) throttle.recordFailure("10.0.0.5", "admin", t += 1ms);
    t += 61s;
    for (int i = 0; i < 5; ++i) throttle.recordFailure("10.0.0.5", "admin", t += 1ms);
    int address = 0;
    int user = 0;
    for (const auto& call : log.calls()) {
        address += call.message.find("from the address") != std::string::npos;
        user += call.message.find("of the user") != std::string::npos;
    }
    EXPECT_EQ(address, 2);
    EXPECT_EQ(user, 2);
    // Guesses under ever new names from ever new addresses keep at most
    // maxKeys of each; the latest still count.
    for (int i = 0; i < 100; ++i)
        throttle.recordFailure("10.1.0." + std::to_string(i), "name" + std::to_string(i), t);
    for (int i = 0; i < 3; ++i) throttle.recordFailure("10.9.9.9", "last", t);
    EXPECT_EQ(throttle.check("10.9.9.9", "x", t), Verdict::Allowed);
    throttle.recordFailure("10.9.9.9", "last", t);
    EXPECT_EQ(throttle.check("10.9.9.9", "x", t), Verdict::AddressBackedOff);
}

TEST(CheckedLogins, RemembersByNameHashAndPasswordForItsLifetime) {
    CheckedLogins checked({.lifetime = 30s, .maxEntries = 4});
    const LoginTime t{};
    const auto key = checked.keyOf("admin", "hash1", "pw");
    EXPECT_EQ(checked.find(key, t), CheckedLogins::Verdict::Unknown);
    checked.remember(key, true, t);
    checked.remember(checked.keyOf("admin", "hash1", "wrong"), false, t);
    EXPECT_EQ(checked.find(key, t + 29s), CheckedLogins::Verdict::Accepted);
    EXPECT_EQ(checked.find(checked.keyOf("admin", "hash1", "wrong"), t), CheckedLogins::Verdict::Refused);
    for (const auto& other : {checked.keyOf("admin", "hash2", "pw"), checked.keyOf("admin2", "hash1", "pw"),
                              checked.keyOf("admin", "hash1", "pw "), checked.keyOf("adminhash1", "", "pw")})
        EXPECT_EQ(checked.find(other, t), CheckedLogins::Verdict::Unknown);
    EXPECT_EQ(checked.find(key, t + 30s), CheckedLogins::Verdict::Unknown);
    // Bounded: the oldest give way.
    for (int i = 0; i < 10; ++i)
        checked.remember(checked.keyOf("u" + std::to_string(i), "h", "p"), true,
                         t + 31s + std::chrono::seconds(i));
    EXPECT_EQ(checked.find(checked.keyOf("u9", "h", "p"), t + 41s), CheckedLogins::Verdict::Accepted);
    EXPECT_EQ(checked.find(checked.keyOf("u0", "h", "p"), t + 41s), CheckedLogins::Verdict::Unknown);
}

}  // namespace
}  // namespace QVLib::HttpServer
