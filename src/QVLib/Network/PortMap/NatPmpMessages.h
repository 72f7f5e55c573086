#pragma once

// The NAT-PMP datagrams this client speaks (RFC 6886 sections 3.2 and 3.3):
// the public address request and response (opcodes 0 and 128) and the TCP
// mapping request and response (opcodes 2 and 130). Every field is
// big-endian. Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QVLib::Network::NatPmp {

inline constexpr uint16_t kServerPort = 5351;
inline constexpr uint8_t kVersion = 0;
inline constexpr uint8_t kOpPublicAddress = 0;
inline constexpr uint8_t kOpMapTcp = 2;
inline constexpr uint8_t kOpPublicAddressResponse = 128;
inline constexpr uint8_t kOpMapTcpResponse = 130;
// Lifetime asked for in every mapping request, in seconds.
inline constexpr uint32_t kRequestedLifetimeSeconds = 1800;
// Sizes of the datagrams (RFC 6886 sections 3.2 and 3.3).
inline constexpr std::size_t kPublicAddressResponseSize = 12;
inline constexpr std::size_t kMapResponseSize = 16;

// 2 bytes: version 0, opcode 0.
std::vector<uint8_t> publicAddressRequest();
// 12 bytes: version 0, opcode 2, two reserved zero bytes, internal port,
// suggested external port, lifetime in seconds.
std::vector<uint8_t> tcpMappingRequest(uint16_t internalPort, uint16_t suggestedExternalPort,
                                       uint32_t lifetimeSeconds = kRequestedLifetimeSeconds);

// What one received datagram holds. Fields past the datagram's length stay 0.
struct Response {
    enum class Kind {
        TooShort,       // fewer bytes than the header (4) or its opcode's response needs
        Failure,        // a result code other than 0
        OtherVersion,   // a version other than 0
        PublicAddress,  // opcode 128
        Mapping,        // opcode 130
        OtherOpcode,
    };
    Kind kind = Kind::TooShort;
    uint8_t version = 0;
    uint8_t opcode = 0;
    uint16_t resultCode = 0;
    uint32_t epochSeconds = 0;
    // Opcode 128: the public IPv4 address, host order.
    uint32_t publicAddress = 0;
    // Opcode 130.
    uint16_t internalPort = 0;
    uint16_t mappedPort = 0;
    uint32_t lifetimeSeconds = 0;
};

// Reads a datagram of `size` bytes, never past its end.
Response parseResponse(const uint8_t* data, std::size_t size);

// Dotted text of an IPv4 address in host order.
std::string dottedAddress(uint32_t address);

}  // namespace QVLib::Network::NatPmp
