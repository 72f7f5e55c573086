#include "QVLib/Network/ICE/Checks/HttpPacket.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace QVLib::Network::ICE {
namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void writeHeader(uint8_t* p, uint8_t type, uint16_t index, uint64_t requestId) {
    p[0] = kPacketVersion;
    p[1] = type;
    put16(p + 2, index);
    put32(p + 4, kPacketMagic);
    put64(p + 8, requestId);
}

}  // namespace

bool isHttpPacket(PacketBuffer buffer) {
    return buffer.size() >= kPacketHeaderSize && buffer[0] == kPacketVersion &&
           get32(buffer.data() + 4) == kPacketMagic;
}

uint64_t getRequestId(PacketBuffer buffer) {
    if (buffer.size() < kPacketHeaderSize) throw std::invalid_argument("packet shorter than its header");
    uint64_t id = 0;
    for (int i = 7; i >= 0; --i) id = id << 8 | buffer[8 + static_cast<std::size_t>(i)];
    return id;
}

uint8_t getPacketType(PacketBuffer buffer) {
    return buffer.size() >= kPacketHeaderSize ? buffer[1] : 0;
}

uint16_t getPacketIndex(PacketBuffer buffer) {
    return buffer.size() >= kPacketHeaderSize ? static_cast<uint16_t>(buffer[2] | buffer[3] << 8) : 0;
}

uint64_t newRequestId() {
    uint8_t raw[8] = {};
    std::size_t filled = 0;
    while (filled < sizeof raw) {
        const ssize_t got = ::getrandom(raw + filled, sizeof raw - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            throw std::runtime_error("no random source for request ids");
        }
    }
    uint64_t id = 0;
    std::memcpy(&id, raw, sizeof id);
    return id;
}

int generateRequestPacket(std::span<const uint8_t> request, std::vector<uint8_t>& out) {
    out.resize(kPacketHeaderSize + request.size());
    writeHeader(out.data(), kRequestPart, 0, newRequestId());
    if (!request.empty()) std::memcpy(out.data() + kPacketHeaderSize, request.data(), request.size());
    return 0;
}

void generateResponsePacketHeader(uint64_t requestId, uint16_t index, PacketHeader& header) {
    uint8_t raw[kPacketHeaderSize];
    writeHeader(raw, kResponsePart, index, requestId);
    std::memcpy(&header, raw, sizeof raw);
}

int generateOnePacketResponse(uint64_t requestId, uint16_t index, std::span<const uint8_t> payload,
                              std::vector<uint8_t>& out) {
    if (kPacketHeaderSize + payload.size() >= kOnePacketLimit) return -1;
    out.resize(kPacketHeaderSize + payload.size());
    writeHeader(out.data(), kOnePacketResponse, index, requestId);
    if (!payload.empty()) std::memcpy(out.data() + kPacketHeaderSize, payload.data(), payload.size());
    return 0;
}

int generatePacketConfirmation(uint64_t requestId, const std::vector<uint16_t>& receivedIds,
                               std::vector<uint8_t>& out) {
    if (receivedIds.empty()) return -1;
    out.resize(kPacketHeaderSize + 2 * receivedIds.size());
    writeHeader(out.data(), kConfirmation, 0, requestId);
    for (std::size_t i = 0; i < receivedIds.size(); ++i)
        put16(out.data() + kPacketHeaderSize + 2 * i, receivedIds[i]);
    return 0;
}

}  // namespace QVLib::Network::ICE
