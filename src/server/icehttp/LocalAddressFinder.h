// The machine's IPv4 interface addresses as text, in interface order,
// without the loopback address and without repeats.
#pragma once

#include <string>
#include <vector>

namespace QVLib::Network {

class LocalAddressFinder {
  public:
    // Empty (with a log line "ioctl") when the interfaces cannot be read.
    static std::vector<std::string> getLocalAddresses();
};

}  // namespace QVLib::Network
