// The packets that carry HTTP requests and responses over an ICE data
// channel, one packet per datagram: a 16-byte header (version, type, part
// index, magic, request id; little-endian) followed by the payload.
//
// Requests travel as type-1 parts; the recorder answers with type-2 parts
// ended by a header-only part, or with one type-3 packet when the whole
// response fits. Type 4 confirms received part indices.
//
// Free functions on plain bytes; no state except the request-id source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace QVLib::Network::ICE {

#pragma pack(push, 1)
struct PacketHeader {
    uint8_t version;
    uint8_t type;
    uint16_t index;
    uint32_t magic;
    uint64_t requestId;
};
#pragma pack(pop)
static_assert(sizeof(PacketHeader) == 16);

inline constexpr std::size_t kPacketHeaderSize = 16;
inline constexpr uint8_t kPacketVersion = 1;
inline constexpr uint32_t kPacketMagic = 0x127AFC6A;

inline constexpr uint8_t kRequestPart = 1;
inline constexpr uint8_t kResponsePart = 2;
inline constexpr uint8_t kOnePacketResponse = 3;
inline constexpr uint8_t kConfirmation = 4;

// A response part, header included.
inline constexpr std::size_t MAX_SIZE = 60000;
// A one-packet response, header included, is below this.
inline constexpr std::size_t kOnePacketLimit = 64 * 1024 - 200;

using PacketBuffer = std::span<const uint8_t>;
using bytes = std::shared_ptr<std::vector<uint8_t>>;

// At least a header, version 1 and the magic; the type is not tested.
bool isHttpPacket(PacketBuffer buffer);
// The request id at offset 8. The buffer must be longer than a header.
uint64_t getRequestId(PacketBuffer buffer);
// The header fields of a buffer that passes isHttpPacket.
uint8_t getPacketType(PacketBuffer buffer);
uint16_t getPacketIndex(PacketBuffer buffer);

// A type-1 packet, index 0, with a new unpredictable request id and the
// request bytes behind the header. Returns 0.
int generateRequestPacket(std::span<const uint8_t> request, std::vector<uint8_t>& out);
// The 16-byte header of a type-2 part.
void generateResponsePacketHeader(uint64_t requestId, uint16_t index, PacketHeader& header);
// A type-3 packet. 0, or -1 (out untouched) when the packet would not stay
// below kOnePacketLimit.
int generateOnePacketResponse(uint64_t requestId, uint16_t index, std::span<const uint8_t> payload,
                              std::vector<uint8_t>& out);
// A type-4 packet listing the indices, two bytes each. 0, or -1 (out
// untouched) for an empty list.
int generatePacketConfirmation(uint64_t requestId, const std::vector<uint16_t>& receivedIds,
                               std::vector<uint8_t>& out);

// A new request id from the kernel's random source: the receiving side
// matches packets to connections by this id alone, so a peer must not be
// able to guess another client's ids.
uint64_t newRequestId();

}  // namespace QVLib::Network::ICE
