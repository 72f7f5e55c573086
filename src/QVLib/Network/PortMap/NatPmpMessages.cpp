#include "QVLib/Network/PortMap/NatPmpMessages.h"

namespace QVLib::Network::NatPmp {

namespace {

uint16_t read16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t read32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value >> 16));
    put16(out, static_cast<uint16_t>(value));
}

}  // namespace

std::vector<uint8_t> publicAddressRequest() {
    return {kVersion, kOpPublicAddress};
}

std::vector<uint8_t> tcpMappingRequest(uint16_t internalPort, uint16_t suggestedExternalPort,
                                       uint32_t lifetimeSeconds) {
    std::vector<uint8_t> out{kVersion, kOpMapTcp, 0, 0};
    put16(out, internalPort);
    put16(out, suggestedExternalPort);
    put32(out, lifetimeSeconds);
    return out;
}

Response parseResponse(const uint8_t* data, std::size_t size) {
    Response response;
    // Version, opcode and result code come first in every response (RFC 6886
    // section 3.5); without them there is nothing to read.
    if (!data || size < 4) return response;
    response.version = data[0];
    response.opcode = data[1];
    response.resultCode = read16(data + 2);
    if (size >= 8) response.epochSeconds = read32(data + 4);
    if (size < kPublicAddressResponseSize) {
        response.kind = Response::Kind::TooShort;
        return response;
    }
    if (response.resultCode != 0) {
        response.kind = Response::Kind::Failure;
        return response;
    }
    if (response.version != kVersion) {
        response.kind = Response::Kind::OtherVersion;
        return response;
    }
    if (response.opcode == kOpPublicAddressResponse) {
        response.publicAddress = read32(data + 8);
        response.kind = Response::Kind::PublicAddress;
        return response;
    }
    if (response.opcode == kOpMapTcpResponse) {
        // A mapping response carries 16 bytes; a shorter one would leave the
        // ports and lifetime unread.
        if (size < kMapResponseSize) {
            response.kind = Response::Kind::TooShort;
            return response;
        }
        response.internalPort = read16(data + 8);
        response.mappedPort = read16(data + 10);
        response.lifetimeSeconds = read32(data + 12);
        response.kind = Response::Kind::Mapping;
        return response;
    }
    response.kind = Response::Kind::OtherOpcode;
    return response;
}

std::string dottedAddress(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace QVLib::Network::NatPmp
