// The name of this computer as users know it: the host name.
#pragma once

#include <cstddef>
#include <string>

namespace QVLib {

// The host name (gethostname), at most 499 bytes; "local" when the system
// has no name configured (empty, or the kernel's "(none)"). Any thread.
std::string getComputerName();

// The same with the name taken from `source`, which has gethostname's
// contract (0 on success, NUL-terminated name in the buffer).
using HostNameSource = int (*)(char* buffer, std::size_t size);
std::string getComputerName(HostNameSource source);

}  // namespace QVLib
