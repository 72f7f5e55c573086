#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVLib/Network/Discovery/DiscoverySettings.h"
#include "QVLib/Network/Discovery/DiscoveryTestSupport.h"

namespace D = QVLib::Network::Discovery;

namespace {

TEST(SanitizeName, StripsControlBytesTrimsAndBounds) {
    struct Case {
        const char* label;
        std::string input;
        std::size_t max;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "Front door", 256, "Front door"},
        {"zero padding", std::string("Lobby\0\0\0\0", 9), 256, "Lobby"},
        {"all zero", std::string(12, '\0'), 256, ""},
        {"controls inside", "Evil\r\nInjected\x1b[31m\x7f", 256, "EvilInjected[31m"},
        {"tab becomes nothing", "A\tB", 256, "AB"},
        {"blanks trimmed", "   Cam 1  ", 256, "Cam 1"},
        {"cut at limit", "abcdefgh", 5, "abcde"},
        {"cut never splits UTF-8", "ab\xC3\xA9\xC3\xA9", 5, "ab\xC3\xA9"},
        {"cut before a 3-byte character", "a\xE2\x82\xAC", 3, "a"},
        {"trailing blank after cut", "abc def", 4, "abc"},
        {"UTF-8 kept", "Caf\xC3\xA9", 256, "Caf\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(D::sanitizeName(c.input, c.max), c.expected) << c.label;
    EXPECT_EQ(D::sanitizeName(std::string(5000, 'x')).size(), D::kMaxNameBytes);
}

TEST(HostAndPortText, RefuseWhatCouldChangeAUrl) {
    EXPECT_TRUE(D::isSafeHostText("cam-1.local."));
    EXPECT_TRUE(D::isSafeHostText("10.0.0.5"));
    EXPECT_TRUE(D::isSafeHostText("caf\xC3\xA9.local."));
    for (const char* bad :
         {"", "evil.com/x", "user@host", "host:80", "a b", "h\r\nX: y", "h?q", "h#f", "[::1]"})
        EXPECT_FALSE(D::isSafeHostText(bad)) << bad;
    EXPECT_FALSE(D::isSafeHostText(std::string(D::kMaxHostBytes + 1, 'a')));

    for (const char* good : {"1", "80", "8080", "65535", "00088"}) EXPECT_TRUE(D::isPortText(good)) << good;
    for (const char* bad : {"", "0", "65536", "99999", "-1", "8 0", "88@evil.com", "0x50", "123456"})
        EXPECT_FALSE(D::isPortText(bad)) << bad;
}

TEST(RecordList, ExpiresAndStaysBounded) {
    QVTest::ManualClock clock;
    std::vector<QVLib::DiscoveredCamera> records;
    for (int i = 0; i < 3; ++i) {
        auto record = QVTest::camera("c" + std::to_string(i), "http://10.0.0." + std::to_string(i));
        record.lastSeen = clock.now();
        D::appendBounded(records, record, 3);
        clock.advance(std::chrono::seconds(1));
    }
    // Full: the least recently seen one (c0) makes room; a refreshed c1 survives.
    records[1].lastSeen = clock.now();
    auto newcomer = QVTest::camera("c3", "http://10.0.0.3");
    newcomer.lastSeen = clock.now();
    D::appendBounded(records, newcomer, 3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "c1");
    EXPECT_EQ(records[1].name, "c2");
    EXPECT_EQ(records[2].name, "c3");

    // Lifetime 2 s: c2 was seen at t+2 s, now is t+3 s; at t+4 s it is exactly 2 s old and goes.
    const uint64_t lifetime = 2 * QVLib::Time::kTicksPerSecond;
    D::dropExpired(records, clock.now(), lifetime);
    EXPECT_EQ(records.size(), 3u);
    clock.advance(std::chrono::seconds(1));
    D::dropExpired(records, clock.now(), lifetime);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "c1");
    EXPECT_EQ(records[1].name, "c3");
}

}  // namespace
