// The recorder identifier: the standard Base64 text (24 characters) of the
// MD5 digest of the first network interface's hardware address.
//
// "First" is the first interface, in byte order of names, that is not a
// loopback interface and has a hardware address that is not all zeros, so
// the same machine gives the same identifier at every start whatever order
// the kernel lists its interfaces in.
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QVLib::Recorder {

struct NetworkInterface {
    std::string name;
    unsigned flags = 0;                    // IFF_* flags
    std::vector<uint8_t> hardwareAddress;  // empty when the interface has none
};

// Every interface with a link-layer (AF_PACKET) entry, as getifaddrs lists
// them. Empty (logged "getifaddrs returned" with the error) when the list
// cannot be read.
std::vector<NetworkInterface> listNetworkInterfaces();

// The identifier made from the first usable interface (above); empty when
// there is none.
std::optional<std::string> recorderIdFromInterfaces(std::vector<NetworkInterface> interfaces);

}  // namespace QVLib::Recorder
