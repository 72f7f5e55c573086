// parseUrl on arbitrary text: what it accepts must be a consistent split that
// makeUrl puts back together to the same parts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QVLib/Util/StringUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    std::string scheme, host, path;
    int port = -1;
    if (QVLib::parseUrl(url, scheme, host, path, port, 80) != 0) return 0;

    if (scheme.empty() || host.empty()) std::abort();
    if (host.find_first_of("@/?# \r\n") != std::string::npos) std::abort();
    if (port < 0 || port > 65535) std::abort();
    if (!path.empty() && path[0] != '/' && path[0] != '?' && path[0] != '#') std::abort();
    if (url.size() < path.size() || url.compare(url.size() - path.size(), path.size(), path) != 0)
        std::abort();

    std::string scheme2, host2, path2;
    int port2 = -1;
    const std::string rebuilt = QVLib::makeUrl(scheme, host, port) + path;
    if (QVLib::parseUrl(rebuilt, scheme2, host2, path2, port2, 1) != 0) std::abort();
    if (scheme2 != scheme || host2 != host || path2 != path || port2 != port) std::abort();
    return 0;
}
