// One ICE candidate (RFC 5245 section 15.1) as the peer SDP text carries it.
#pragma once

#include <cstdint>
#include <string>

namespace QVLib::Network::ICE {

struct Candidate {
    enum Type : int {
        kOther = 0,
        kHost = 1,
        kServerReflexive = 2,
        // Learned from a peer's binding request; never parsed from a text.
        kPeerLearned = 3,
    };

    uint32_t foundation = 0;
    uint32_t componentId = 0;
    std::string transport;
    uint32_t priority = 0;
    std::string address;
    uint32_t port = 0;
    int type = kOther;
    // Server-reflexive candidates only: the base address and port.
    std::string relatedAddress;
    int relatedPort = 0;
    // Neither filled nor written here.
    std::string extra;
};

}  // namespace QVLib::Network::ICE
