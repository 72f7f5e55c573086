#include "QVLib/Util/ComputerName.h"

#include <unistd.h>

#include <cstring>

namespace QVLib {
namespace {

constexpr std::size_t kNameBufferBytes = 500;
constexpr const char* kFallbackName = "local";
// What the kernel reports before any host name was set.
constexpr const char* kUnsetName = "(none)";

int systemHostName(char* buffer, std::size_t size) {
    return gethostname(buffer, size);
}

}  // namespace

std::string getComputerName() {
    return getComputerName(&systemHostName);
}

std::string getComputerName(HostNameSource source) {
    char buffer[kNameBufferBytes] = {};
    if (!source || source(buffer, sizeof buffer - 1) != 0) return kFallbackName;
    // gethostname does not promise a terminator when it truncates.
    buffer[sizeof buffer - 1] = '\0';
    if (buffer[0] == '\0' || std::strcmp(buffer, kUnsetName) == 0) return kFallbackName;
    return buffer;
}

}  // namespace QVLib
