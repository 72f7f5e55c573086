#include "server/common/ConnectionLimits.h"

#include <algorithm>

namespace QVLib::HttpServer {

ConnectionLimits fitToOpenFileLimit(ConnectionLimits limits, uint64_t openFileLimit, std::size_t listeners) {
    if (listeners == 0) listeners = 1;
    const uint64_t share = openFileLimit / 100 * kConnectionShareOfFileLimitPercent +
                           openFileLimit % 100 * kConnectionShareOfFileLimitPercent / 100;
    const uint64_t budget = std::max<uint64_t>(share / listeners, 2);
    const uint64_t wanted = static_cast<uint64_t>(limits.maxConnections) + limits.maxPendingConnections;
    if (wanted > budget) {
        // Both pools shrink in proportion.
        const auto scale = [&](std::size_t cap) {
            return static_cast<std::size_t>(
                std::max<uint64_t>(1, static_cast<uint64_t>(cap) * budget / wanted));
        };
        limits.maxConnections = scale(limits.maxConnections);
        limits.maxPendingConnections = scale(limits.maxPendingConnections);
    }
    limits.maxConnections = std::max<std::size_t>(limits.maxConnections, 1);
    limits.maxPendingConnections = std::max<std::size_t>(limits.maxPendingConnections, 1);
    limits.maxConnectionsPerAddress =
        std::clamp<std::size_t>(limits.maxConnectionsPerAddress, 1, limits.maxConnections);
    limits.maxPendingPerAddress =
        std::clamp<std::size_t>(limits.maxPendingPerAddress, 1, limits.maxPendingConnections);
    return limits;
}

}  // namespace QVLib::HttpServer
