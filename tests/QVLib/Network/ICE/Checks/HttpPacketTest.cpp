#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QVLib/Network/ICE/Checks/HttpPacket.h"

namespace {

using namespace QVLib::Network::ICE;

std::vector<uint8_t> header(uint8_t version, uint8_t type, uint32_t magic) {
    std::vector<uint8_t> out(16, 0);
    out[0] = version;
    out[1] = type;
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(magic >> (8 * i));
    return out;
}

TEST(HttpPacket, RecognisesVersionAndMagicWhateverTheType) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool expected;
        const char* what;
    };
    std::vector<uint8_t> shortOne = header(1, 1, kPacketMagic);
    shortOne.pop_back();
    const Case cases[] = {
        {header(1, 1, kPacketMagic), true, "header only"},
        {header(1, 4, kPacketMagic), true, "confirmation"},
        {header(1, 0, kPacketMagic), true, "type 0"},
        {header(1, 200, kPacketMagic), true, "type 200"},
        {shortOne, false, "15 bytes"},
        {header(2, 1, kPacketMagic), false, "version 2"},
        {header(0, 1, kPacketMagic), false, "version 0"},
        {header(1, 1, 0x127AFC6B), false, "other magic"},
        {{}, false, "empty"},
    };
    for (const Case& c : cases) EXPECT_EQ(isHttpPacket(c.bytes), c.expected) << c.what;
    // The magic's bytes in order on the wire.
    const std::vector<uint8_t> h = header(1, 1, kPacketMagic);
    EXPECT_EQ(std::vector<uint8_t>(h.begin() + 4, h.begin() + 8),
              (std::vector<uint8_t>{0x6A, 0xFC, 0x7A, 0x12}));
}

TEST(HttpPacket, RequestPacketIsOnePartAtIndexZeroWithTheRequestBehindTheHeader) {
    std::vector<uint8_t> out;
    ASSERT_EQ(generateRequestPacket({}, out), 0);
    EXPECT_EQ(out.size(), 16u);
    EXPECT_TRUE(isHttpPacket(out));

    const std::string request(100, 'r');
    ASSERT_EQ(generateRequestPacket({reinterpret_cast<const uint8_t*>(request.data()), request.size()}, out),
              0);
    ASSERT_EQ(out.size(), 116u);
    EXPECT_TRUE(isHttpPacket(out));
    EXPECT_EQ(getPacketType(out), kRequestPart);
    EXPECT_EQ(getPacketIndex(out), 0);
    EXPECT_EQ(std::string(out.begin() + 16, out.end()), request);
}

// Connections are matched by request id alone: ids must not be the fixed
// sequence of a generator with a known seed, and must not repeat.
TEST(HttpPacket, RequestIdsAreUnpredictable) {
    std::mt19937 seeded;  // the standard default seed 5489
    std::set<uint64_t> predictable;
    for (int i = 0; i < 64; ++i) predictable.insert(seeded());

    std::set<uint64_t> ids;
    bool upperBitsUsed = false;
    for (int i = 0; i < 64; ++i) {
        std::vector<uint8_t> out;
        ASSERT_EQ(generateRequestPacket({}, out), 0);
        const uint64_t id = getRequestId(out);
        EXPECT_FALSE(predictable.count(id)) << id;
        upperBitsUsed = upperBitsUsed || (id >> 32) != 0;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 64u);
    EXPECT_TRUE(upperBitsUsed);
}

TEST(HttpPacket, HeadersOfResponsesAndConfirmationsCarryIdIndexAndType) {
    const uint64_t id = 0x0102030405060708ULL;

    PacketHeader h{};
    generateResponsePacketHeader(id, 0x1234, h);
    const auto* raw = reinterpret_cast<const uint8_t*>(&h);
    const std::vector<uint8_t> part(raw, raw + 16);
    EXPECT_EQ(part, (std::vector<uint8_t>{1, 2, 0x34, 0x12, 0x6A, 0xFC, 0x7A, 0x12, 8, 7, 6, 5, 4, 3, 2, 1}));

    std::vector<uint8_t> confirmation;
    ASSERT_EQ(generatePacketConfirmation(id, {3, 7}, confirmation), 0);
    EXPECT_EQ(confirmation,
              (std::vector<uint8_t>{1, 4, 0, 0, 0x6A, 0xFC, 0x7A, 0x12, 8, 7, 6, 5, 4, 3, 2, 1, 3, 0, 7, 0}));
    EXPECT_EQ(getRequestId(confirmation), id);
    std::vector<uint8_t> untouched{9};
    EXPECT_EQ(generatePacketConfirmation(id, {}, untouched), -1);
    EXPECT_EQ(untouched, std::vector<uint8_t>{9});
}

TEST(HttpPacket, OnePacketResponseStaysBelowItsLimit) {
    std::vector<uint8_t> out;
    const std::vector<uint8_t> largest(65319, 'x');
    ASSERT_EQ(generateOnePacketResponse(42, 0, largest, out), 0);
    EXPECT_EQ(out.size(), 65335u);
    EXPECT_EQ(getPacketType(out), kOnePacketResponse);
    EXPECT_EQ(getRequestId(out), 42u);

    const std::vector<uint8_t> tooLarge(65320, 'x');
    std::vector<uint8_t> untouched{9};
    EXPECT_EQ(generateOnePacketResponse(42, 0, tooLarge, untouched), -1);
    EXPECT_EQ(untouched, std::vector<uint8_t>{9});
}

TEST(HttpPacket, RequestIdOfAShortBufferIsRefused) {
    const std::vector<uint8_t> shortOne(15, 0);
    EXPECT_THROW(getRequestId(shortOne), std::invalid_argument);
}

}  // namespace
