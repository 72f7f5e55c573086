#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QVLib/Network/STUN/StunMessage.h"
#include "support/LogCapture.h"

namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using QVLib::Network::STUN::StunMessage;
using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

uint16_t at16(const Bytes& b, std::size_t i) {
    return static_cast<uint16_t>((b[i] << 8) | b[i + 1]);
}
uint32_t at32(const Bytes& b, std::size_t i) {
    return (uint32_t(b[i]) << 24) | (uint32_t(b[i + 1]) << 16) | (uint32_t(b[i + 2]) << 8) | b[i + 3];
}

// The sample messages of RFC 5769 sections 2.1 and 2.2, made by another
// implementation: they carry SOFTWARE, PRIORITY, ICE-CONTROLLED and
// MESSAGE-INTEGRITY, which are skipped, and a FINGERPRINT, which is checked.
const Bytes kRfcRequest = fromHex(
    "000100582112a442b7e7a701bc34d686fa87dfae802200105354554e207465737420636c69656e74002400046e0001ff80290008"
    "932ff9b151263b36000600096576746a3a68367659202020000800149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a280280004"
    "e57a3bcf");
const Bytes kRfcResponse = fromHex(
    "0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220002000080001a147e112a6430008001"
    "42b91f599fd9e90c38c7489f92af9ba53f06be7d780280004c07d4c96");

// A datagram of the given type and transaction ID 0..11 with these raw
// attributes (type, value; the value padded with zeros), and FINGERPRINT at
// the end when asked.
struct Attribute {
    uint16_t type;
    Bytes value;
};
Bytes makeDatagram(uint16_t type, const std::vector<Attribute>& attributes, bool fingerprint = true) {
    Bytes b = {uint8_t(type >> 8), uint8_t(type), 0, 0, 0x21, 0x12, 0xA4, 0x42};
    for (uint8_t i = 0; i < 12; ++i) b.push_back(i);
    for (const Attribute& a : attributes) {
        b.push_back(uint8_t(a.type >> 8));
        b.push_back(uint8_t(a.type));
        b.push_back(uint8_t(a.value.size() >> 8));
        b.push_back(uint8_t(a.value.size()));
        b.insert(b.end(), a.value.begin(), a.value.end());
        while (b.size() % 4) b.push_back(0);
    }
    std::size_t length = b.size() - 20 + (fingerprint ? 8 : 0);
    b[2] = uint8_t(length >> 8);
    b[3] = uint8_t(length);
    if (fingerprint) {
        const uint32_t crc = StunMessage::crc32(b.data(), b.size()) ^ 0x5354554E;
        for (uint8_t v : {0x80, 0x28, 0x00, 0x04}) b.push_back(v);
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(crc >> s));
    }
    return b;
}

// Address attribute values: plain, or XORed as XOR-MAPPED-ADDRESS.
Bytes addressValue(const std::string& ip, uint16_t port, bool xored, uint8_t family = 1) {
    uint32_t a = make_address(ip).to_v4().to_uint();
    if (xored) {
        port ^= 0x2112;
        a ^= 0x2112A442;
    }
    return {0,
            family,
            uint8_t(port >> 8),
            uint8_t(port),
            uint8_t(a >> 24),
            uint8_t(a >> 16),
            uint8_t(a >> 8),
            uint8_t(a)};
}

TEST(StunCrc, IsIso3309Crc32) {
    const std::string check = "123456789";
    EXPECT_EQ(StunMessage::crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
}

TEST(StunRequest, LayoutLengthsAndFingerprint) {
    struct Case {
        std::string username;
        bool useCandidate;
        uint16_t lengthField;
        std::size_t size;
    };
    const Case cases[] = {
        {"rem:loc", true, 24, 44},  // USERNAME padded from 7 to 8 bytes
        {"", false, 8, 28},         // FINGERPRINT alone, at offset 20
        {"ab:cdefg", false, 20, 40},
        {"", true, 12, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.username + (c.useCandidate ? " +use" : ""));
        StunMessage m;
        ASSERT_EQ(m.initBindingRequest(c.username, c.useCandidate), 0);
        const Bytes& b = m.bytes();
        ASSERT_EQ(b.size(), c.size);
        EXPECT_EQ(at16(b, 0), 0x0001);
        EXPECT_EQ(at16(b, 2), c.lengthField);
        EXPECT_EQ(at32(b, 4), 0x2112A442u);
        std::size_t offset = 20;
        if (!c.username.empty()) {
            EXPECT_EQ(at16(b, offset), 0x0006);
            EXPECT_EQ(at16(b, offset + 2), c.username.size());
            EXPECT_EQ(std::string(b.begin() + offset + 4, b.begin() + offset + 4 + c.username.size()),
                      c.username);
            const std::size_t paddedEnd = offset + 4 + ((c.username.size() + 3) / 4) * 4;
            for (std::size_t i = offset + 4 + c.username.size(); i < paddedEnd; ++i) EXPECT_EQ(b[i], 0) << i;
            offset = paddedEnd;
        }
        if (c.useCandidate) {
            EXPECT_EQ(at32(b, offset), 0x00250000u);
            offset += 4;
        }
        ASSERT_EQ(offset, b.size() - 8);
        EXPECT_EQ(at32(b, offset), 0x80280004u);
        EXPECT_EQ(at32(b, offset + 4), StunMessage::crc32(b.data(), offset) ^ 0x5354554Eu);

        // What we write, we read back.
        StunMessage parsed;
        EXPECT_EQ(parsed.parseBindingRequest(m.datagram()), 0);
        EXPECT_EQ(parsed.username(), c.username);
        EXPECT_EQ(parsed.useCandidate(), c.useCandidate);
    }
}

TEST(StunRequest, EachRequestHasItsOwnTransactionId) {
    StunMessage a, b;
    a.initBindingRequest("", false);
    b.initBindingRequest("", false);
    EXPECT_FALSE(a.hasSameTransactionId(b));
    EXPECT_TRUE(a.hasSameTransactionId(a));
    EXPECT_FALSE(a.hasSameTransactionId(StunMessage()));  // shorter than a header
}

TEST(StunRequest, RefusesUsernamesItCannotWrite) {
    for (const std::string& name : {std::string("a:"), std::string("abc"), "a:" + std::string(511, 'x')}) {
        SCOPED_TRACE(name.size());
        QVLib::Testing::ScopedLogCapture log;
        StunMessage m;
        EXPECT_EQ(m.initBindingRequest(name, false), -1);
        EXPECT_EQ(m.size(), 28u);  // no USERNAME, FINGERPRINT still right
        EXPECT_EQ(m.parseBindingRequest(m.datagram()), 0);
    }
    StunMessage longest;
    EXPECT_EQ(longest.initBindingRequest("a:" + std::string(510, 'x'), false), 0);
    EXPECT_EQ(longest.size(), 20u + 4 + 512 + 8);
}

TEST(StunParse, ReadsTheRfc5769SampleMessages) {
    StunMessage request;
    EXPECT_EQ(request.parseBindingRequest(kRfcRequest), 0);
    EXPECT_EQ(request.username(), "evtj:h6vY");
    EXPECT_FALSE(request.useCandidate());

    StunMessage response;
    udp::endpoint mapped;
    EXPECT_EQ(response.parseBindingResponse(kRfcResponse, &mapped), 0);
    EXPECT_EQ(mapped, udp::endpoint(make_address("192.0.2.1"), 32853));
}

TEST(StunParse, AnyChangedByteBeforeTheFingerprintIsAMismatch) {
    // Every byte after the message type and before FINGERPRINT, but the
    // attribute headers (which move the walk): transaction ID and values.
    std::vector<bool> header(kRfcResponse.size(), false);
    for (std::size_t o = 20; o < kRfcResponse.size();) {
        for (int i = 0; i < 4; ++i) header[o + i] = true;
        o += 4 + ((at16(kRfcResponse, o + 2) + 3) / 4) * 4;
    }
    for (std::size_t i = 8; i < kRfcResponse.size() - 8; ++i) {
        if (header[i]) continue;
        Bytes changed = kRfcResponse;
        changed[i] ^= 0x01;
        QVLib::Testing::ScopedLogCapture log;
        StunMessage m;
        udp::endpoint mapped;
        EXPECT_EQ(m.parseBindingResponse(changed, &mapped), -4) << i;
        EXPECT_TRUE(log.logged("fingerprint")) << i;
    }
}

TEST(StunParse, ResponsesTable) {
    const auto xorA = Attribute{0x0020, addressValue("198.51.100.4", 4000, true)};
    const auto plainB = Attribute{0x0001, addressValue("203.0.113.9", 5000, false)};
    const udp::endpoint a(make_address("198.51.100.4"), 4000), b(make_address("203.0.113.9"), 5000);
    struct Case {
        const char* name;
        Bytes datagram;
        int result;
        udp::endpoint mapped;
        const char* logged;
    };
    Bytes cutHeader = makeDatagram(0x0101, {xorA}, false);
    cutHeader.resize(cutHeader.size() + 2, 0);  // half an attribute header
    Bytes cutValue = makeDatagram(0x0101, {xorA}, false);
    cutValue.resize(cutValue.size() - 2);  // the value runs past the end
    Bytes badCookie = makeDatagram(0x0101, {xorA});
    badCookie[4] = 0;
    const Case cases[] = {
        {"mapped then xor", makeDatagram(0x0101, {plainB, xorA}), 0, a, nullptr},
        {"xor then mapped", makeDatagram(0x0101, {xorA, plainB}), 0, a, nullptr},
        {"mapped only", makeDatagram(0x0101, {plainB}), 0, b, nullptr},
        {"no fingerprint", makeDatagram(0x0101, {xorA}, false), 0, a, nullptr},
        {"unknown attributes skipped",
         makeDatagram(0x0101, {{0x8022, {'x', 'y', 'z'}}, {0x0008, Bytes(20, 7)}, xorA}), 0, a, nullptr},
        {"xor port 0 counts as absent",
         makeDatagram(0x0101, {{0x0020, addressValue("1.2.3.4", 0, true)}, plainB}), 0, b, nullptr},
        {"xor port 0 alone",
         makeDatagram(0x0101, {{0x0020, addressValue("1.2.3.4", 0, true)}}),
         -5,
         {},
         "xor address is not found"},
        {"IPv6 family ignored",
         makeDatagram(0x0101, {{0x0020, addressValue("1.2.3.4", 9, true, 2)}}),
         -5,
         {},
         "xor address is not found"},
        {"wrong length ignored",
         makeDatagram(0x0101, {{0x0020, Bytes(20, 1)}}),
         -5,
         {},
         "xor address is not found"},
        {"header only", makeDatagram(0x0101, {}, false), -5, {}, "xor address is not found"},
        {"error response", makeDatagram(0x0111, {xorA}), -3, {}, "failure"},
        {"indication", makeDatagram(0x0011, {xorA}), -3, {}, "failure"},
        {"request", makeDatagram(0x0001, {xorA}), -3, {}, "failure"},
        {"wrong cookie", badCookie, -1, {}, nullptr},
        {"short", Bytes(19, 0), -1, {}, nullptr},
        {"attribute header cut", cutHeader, -2, {}, nullptr},
        {"attribute value cut", cutValue, -2, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVLib::Testing::ScopedLogCapture log;
        StunMessage m;
        udp::endpoint mapped;
        EXPECT_EQ(m.parseBindingResponse(c.datagram, &mapped), c.result);
        if (c.result == 0) {
            EXPECT_EQ(mapped, c.mapped);
        }
        if (c.logged) {
            EXPECT_TRUE(log.logged(c.logged));
        }
    }
    StunMessage m;
    EXPECT_EQ(m.parseBindingResponse({}, nullptr), -1);
    EXPECT_EQ(m.parseBindingResponse(makeDatagram(0x0111, {}), nullptr), 0);  // header test only
}

TEST(StunParse, UsernameIsCheckedButDoesNotFailTheParse) {
    struct Case {
        std::string value;
        std::string stored;
        std::string logged;
    };
    const Case cases[] = {
        {"abc:DEF9", "abc:DEF9", ""},
        {"ab", "", "invalid user attribute + 2"},
        {"ab+c:d", "", "invalid char in user attribute + 2"},
        {std::string("a:\0b", 4), "", "invalid char in user attribute + 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto sink = std::make_shared<QVLib::Testing::CapturingSink>();
        QVLib::setLogSink(sink);
        const Bytes datagram =
            makeDatagram(0x0001, {{0x0006, Bytes(c.value.begin(), c.value.end())}, {0x0025, {}}});
        StunMessage m;
        EXPECT_EQ(m.parseBindingRequest(datagram), 0);
        EXPECT_EQ(m.username(), c.stored);
        EXPECT_TRUE(m.useCandidate());
        if (!c.logged.empty()) {
            EXPECT_EQ(sink->countContaining(c.logged), 1) << sink->all();
        }
        QVLib::setLogSink(nullptr);
    }
}

TEST(StunParse, RequestsTable) {
    Bytes badFingerprint = makeDatagram(0x0001, {{0x0006, {'a', ':', 'b'}}});
    badFingerprint.back() ^= 1;
    Bytes cut = makeDatagram(0x0001, {{0x0006, {'a', ':', 'b'}}}, false);
    cut[23] = 200;  // USERNAME length past the end
    const std::pair<Bytes, int> cases[] = {
        {makeDatagram(0x0001, {}, false), 0},
        {makeDatagram(0x0101, {}), -3},
        {badFingerprint, -4},
        {cut, -2},
        {Bytes(12, 0), -1},
    };
    for (const auto& [datagram, result] : cases) {
        StunMessage m;
        EXPECT_EQ(m.parseBindingRequest(datagram), result);
    }
    EXPECT_TRUE(StunMessage::isBindingRequest(makeDatagram(0x0001, {})));
    EXPECT_FALSE(StunMessage::isBindingRequest(makeDatagram(0x0101, {})));
    EXPECT_FALSE(StunMessage::isStunMessage(Bytes(20, 0)));
}

TEST(StunResponse, AnswersARequestWithTheSendersAddress) {
    StunMessage request;
    request.initBindingRequest("rem:loc", true);
    const udp::endpoint sender(make_address("10.1.2.3"), 5000);

    StunMessage received, response;
    ASSERT_EQ(received.initWithBindingRequest(request.datagram(), sender, response), 0);
    EXPECT_EQ(received.username(), "rem:loc");
    EXPECT_TRUE(received.useCandidate());

    const Bytes& b = response.bytes();
    ASSERT_EQ(b.size(), 40u);  // header, XOR-MAPPED-ADDRESS, FINGERPRINT
    EXPECT_EQ(at16(b, 0), 0x0101);
    EXPECT_EQ(at16(b, 2), 20);
    EXPECT_TRUE(response.hasSameTransactionId(request));
    EXPECT_EQ(at32(b, 20), 0x00200008u);
    EXPECT_EQ(at32(b, 32), 0x80280004u);
    StunMessage parsed;
    udp::endpoint mapped;
    EXPECT_EQ(parsed.parseBindingResponse(response.datagram(), &mapped), 0);
    EXPECT_EQ(mapped, sender);
}

TEST(StunResponse, ErrorsLeaveTheResponseUntouched) {
    StunMessage request;
    request.initBindingRequest("", false);
    Bytes badFingerprint = request.bytes();
    badFingerprint.back() ^= 1;
    const udp::endpoint v4(make_address("10.1.2.3"), 5000), v6(make_address("2001:db8::1"), 5000);
    struct Case {
        Bytes datagram;
        udp::endpoint sender;
        int result;
    };
    const Case cases[] = {
        {request.bytes(), v6, -20},
        {badFingerprint, v4, -4},
        {makeDatagram(0x0101, {}), v4, -3},
        {Bytes(10, 0), v4, -1},
    };
    for (const Case& c : cases) {
        QVLib::Testing::ScopedLogCapture log;
        StunMessage received, response;
        response.initBindingRequest("", false);
        const Bytes before = response.bytes();
        EXPECT_EQ(received.initWithBindingRequest(c.datagram, c.sender, response), c.result);
        EXPECT_EQ(response.bytes(), before);
        if (c.result == -20) {
            EXPECT_TRUE(log.logged("expected IPv4"));
            EXPECT_TRUE(log.logged("appendXorMappedAddress"));
        }
    }
    StunMessage self;
    EXPECT_EQ(self.initWithBindingRequest(request.datagram(), v4, self), -30);
}

}  // namespace
