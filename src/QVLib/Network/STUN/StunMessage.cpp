#include "QVLib/Network/STUN/StunMessage.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Log.h"

namespace QVLib::Network::STUN {

namespace {

constexpr std::size_t kAttributeHeaderSize = 4;
constexpr std::size_t kAddressValueSize = 8;
constexpr std::size_t kFingerprintValueSize = 4;
constexpr uint8_t kFamilyIPv4 = 0x01;
// The class bits of the message type (RFC 5389 section 6).
constexpr uint16_t kClassSuccessBit = 0x0100;
constexpr uint16_t kClassIndicationBit = 0x0010;

uint16_t read16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t read32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
void write16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void write32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
std::size_t padded(std::size_t length) {
    return (length + 3) & ~std::size_t(3);
}

const std::array<uint32_t, 256>& crcTable() {
    // Built once, on first use; a function-local static is thread-safe.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// The transaction ID is the only thing that ties a response to its request
// (no MESSAGE-INTEGRITY here), so it comes from the kernel's
// cryptographically secure generator, as RFC 5389 section 6 requires.
void fillTransactionId(uint8_t* id) {
    std::size_t filled = 0;
    while (filled < 12) {
        const ssize_t got = ::getrandom(id + filled, 12 - filled, 0);
        if (got > 0)
            filled += static_cast<std::size_t>(got);
        else if (got < 0 && errno != EINTR)
            break;
    }
}

boost::asio::ip::udp::endpoint decodeAddress(const uint8_t* value, bool xored) {
    uint16_t port = read16(value + 2);
    uint32_t address = read32(value + 4);
    if (xored) {
        port ^= static_cast<uint16_t>(StunMessage::kMagicCookie >> 16);
        address ^= StunMessage::kMagicCookie;
    }
    return {boost::asio::ip::address_v4(address), port};
}

}  // namespace

StunMessage::StunMessage(Time made) : time_(made) {}

uint32_t StunMessage::crc32(const uint8_t* data, std::size_t size) {
    const auto& table = crcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

int StunMessage::initBindingRequest(const std::string& username, bool useCandidate) {
    bytes_.assign(kHeaderSize, 0);
    write16(bytes_.data(), kBindingRequest);
    write16(bytes_.data() + 2, 0);
    write32(bytes_.data() + 4, kMagicCookie);
    fillTransactionId(bytes_.data() + 8);
    int result = 0;
    if (!username.empty()) result = appendUsername(username);
    if (useCandidate) appendUseCandidate();
    appendFingerprint();
    return result;
}

bool StunMessage::appendable() const {
    return bytes_.size() >= kHeaderSize && bytes_.size() % 4 == 0;
}

void StunMessage::appendAttribute(uint16_t type, const uint8_t* value, std::size_t length) {
    const std::size_t start = bytes_.size();
    const std::size_t total = kAttributeHeaderSize + padded(length);
    bytes_.resize(start + total, 0);
    write16(bytes_.data() + start, type);
    write16(bytes_.data() + start + 2, static_cast<uint16_t>(length));
    if (length > 0) std::memcpy(bytes_.data() + start + kAttributeHeaderSize, value, length);
    const std::size_t messageLength = read16(bytes_.data() + 2) + total;
    write16(bytes_.data() + 2, static_cast<uint16_t>(messageLength));
}

int StunMessage::appendUsername(const std::string& username) {
    if (!appendable()) return -1;
    if (username.size() < kMinUsernameBytes || username.size() > kMaxUsernameBytes ||
        username.find(':') == std::string::npos) {
        logError(__FILE__, __LINE__, "invalid username", static_cast<int>(username.size()));
        return -1;
    }
    appendAttribute(kAttrUsername, reinterpret_cast<const uint8_t*>(username.data()), username.size());
    return 0;
}

int StunMessage::appendUseCandidate() {
    if (!appendable()) return -1;
    appendAttribute(kAttrUseCandidate, nullptr, 0);
    return 0;
}

int StunMessage::appendFingerprint() {
    if (!appendable()) return -1;
    // The header's length already counts FINGERPRINT when the CRC is taken
    // (RFC 5389 section 15.5).
    const std::size_t before = bytes_.size();
    const std::size_t total = kAttributeHeaderSize + kFingerprintValueSize;
    write16(bytes_.data() + 2, static_cast<uint16_t>(read16(bytes_.data() + 2) + total));
    const uint32_t fingerprint = crc32(bytes_.data(), before) ^ kFingerprintXor;
    bytes_.resize(before + total);
    write16(bytes_.data() + before, kAttrFingerprint);
    write16(bytes_.data() + before + 2, static_cast<uint16_t>(kFingerprintValueSize));
    write32(bytes_.data() + before + kAttributeHeaderSize, fingerprint);
    return 0;
}

int StunMessage::appendXorMappedAddress(const boost::asio::ip::udp::endpoint& endpoint) {
    if (!appendable()) return -1;
    if (!endpoint.address().is_v4()) {
        logError(__FILE__, __LINE__, "expected IPv4", endpoint.address().to_string());
        return -1;
    }
    uint8_t value[kAddressValueSize] = {0, kFamilyIPv4};
    write16(value + 2, static_cast<uint16_t>(endpoint.port() ^ (kMagicCookie >> 16)));
    write32(value + 4, endpoint.address().to_v4().to_uint() ^ kMagicCookie);
    appendAttribute(kAttrXorMappedAddress, value, sizeof(value));
    return 0;
}

bool StunMessage::isStunMessage(Datagram datagram) {
    return datagram.data() != nullptr && datagram.size() >= kHeaderSize &&
           read32(datagram.data() + 4) == kMagicCookie;
}

bool StunMessage::isBindingRequest(Datagram datagram) {
    return isStunMessage(datagram) && read16(datagram.data()) == kBindingRequest;
}

bool StunMessage::hasSameTransactionId(const StunMessage& other) const {
    if (bytes_.size() < kHeaderSize || other.bytes_.size() < kHeaderSize) return false;
    return std::memcmp(bytes_.data() + 8, other.bytes_.data() + 8, 12) == 0;
}

void StunMessage::parseUsername(const uint8_t* value, std::size_t length) {
    if (length < kMinUsernameBytes) {
        logError(__FILE__, __LINE__, "invalid user attribute", static_cast<int>(length));
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t c = value[i];
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':';
        if (!ok) {
            logError(__FILE__, __LINE__, "invalid char in user attribute", static_cast<int>(i));
            return;
        }
    }
    username_.assign(reinterpret_cast<const char*>(value), length);
}

int StunMessage::parseAttributes(Kind kind, boost::asio::ip::udp::endpoint* xorMapped,
                                 boost::asio::ip::udp::endpoint* mapped) {
    const uint8_t* bytes = bytes_.data();
    const std::size_t size = bytes_.size();
    std::size_t offset = kHeaderSize;
    // The walk follows the datagram's size, not the header's length field.
    while (offset < size) {
        if (size - offset < kAttributeHeaderSize) {
            if (kind == Kind::Response)
                logError(__FILE__, __LINE__, "truncated attribute", static_cast<int>(offset));
            return -2;
        }
        const uint16_t type = read16(bytes + offset);
        const std::size_t length = read16(bytes + offset + 2);
        const uint8_t* value = bytes + offset + kAttributeHeaderSize;
        if (size - offset - kAttributeHeaderSize < length) {
            if (kind == Kind::Response)
                logError(__FILE__, __LINE__, "truncated attribute", static_cast<int>(offset));
            return -2;
        }
        switch (type) {
            case kAttrXorMappedAddress:
            case kAttrMappedAddress: {
                boost::asio::ip::udp::endpoint* out = type == kAttrXorMappedAddress ? xorMapped : mapped;
                if (out != nullptr && length == kAddressValueSize && value[1] == kFamilyIPv4) {
                    *out = decodeAddress(value, type == kAttrXorMappedAddress);
                    logDebug(__FILE__, __LINE__, out->address().to_string(), out->port());
                }
                break;
            }
            case kAttrUsername:
                parseUsername(value, length);
                break;
            case kAttrUseCandidate:
                if (kind == Kind::Request) useCandidate_ = true;
                break;
            case kAttrFingerprint: {
                const uint32_t expected = crc32(bytes, offset) ^ kFingerprintXor;
                const uint32_t received = length == kFingerprintValueSize ? read32(value) : ~expected;
                if (received != expected) {
                    if (kind == Kind::Response)
                        logError(__FILE__, __LINE__, "fingerprint", std::to_string(received));
                    return -4;
                }
                break;
            }
            default:
                break;
        }
        offset += kAttributeHeaderSize + padded(length);
    }
    return 0;
}

int StunMessage::parseBindingResponse(Datagram datagram, boost::asio::ip::udp::endpoint* mappedAddress) {
    if (!isStunMessage(datagram)) return -1;
    bytes_.assign(datagram.begin(), datagram.end());
    if (mappedAddress == nullptr) return 0;
    const uint16_t type = read16(bytes_.data());
    if ((type & kClassSuccessBit) == 0 || (type & kClassIndicationBit) != 0) {
        logError(__FILE__, __LINE__, "failure", static_cast<int>(type));
        return -3;
    }
    if (bytes_.size() == kHeaderSize) {
        logError(__FILE__, __LINE__, "xor address is not found", static_cast<int>(type));
        return -5;
    }
    boost::asio::ip::udp::endpoint xorMapped(boost::asio::ip::address_v4(), 0);
    boost::asio::ip::udp::endpoint mapped(boost::asio::ip::address_v4(), 0);
    const int walked = parseAttributes(Kind::Response, &xorMapped, &mapped);
    if (walked != 0) return walked;
    if (xorMapped.port() != 0)
        *mappedAddress = xorMapped;
    else if (mapped.port() != 0)
        *mappedAddress = mapped;
    else {
        logError(__FILE__, __LINE__, "xor address is not found", static_cast<int>(type));
        return -5;
    }
    return 0;
}

int StunMessage::parseBindingRequest(Datagram datagram) {
    if (!isStunMessage(datagram)) return -1;
    bytes_.assign(datagram.begin(), datagram.end());
    if (read16(bytes_.data()) != kBindingRequest) return -3;
    return parseAttributes(Kind::Request, nullptr, nullptr);
}

int StunMessage::initWithBindingRequest(Datagram datagram,
                                        const boost::asio::ip::udp::endpoint& senderEndpoint,
                                        StunMessage& response) {
    if (&response == this) return -30;
    const int parsed = parseBindingRequest(datagram);
    if (parsed != 0) return parsed;
    // Built apart, so that a response that cannot be written leaves
    // `response` as it was.
    StunMessage built(response.time_);
    built.bytes_.assign(kHeaderSize, 0);
    write16(built.bytes_.data(), kBindingSuccessResponse);
    write32(built.bytes_.data() + 4, kMagicCookie);
    std::memcpy(built.bytes_.data() + 8, bytes_.data() + 8, 12);
    const int appended = built.appendXorMappedAddress(senderEndpoint);
    if (appended != 0) {
        logError(__FILE__, __LINE__, "appendXorMappedAddress", appended);
        return -20;
    }
    built.appendFingerprint();
    response = std::move(built);
    return 0;
}

}  // namespace QVLib::Network::STUN
