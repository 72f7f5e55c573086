// The caps on the connections of one listener. Kept apart from the
// listener's headers so that the service's settings can name them without
// seeing Asio.
//
// Threads: plain values, used on the recorder service thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QVLib::HttpServer {

struct ConnectionLimits {
    // Connections whose request is complete: the authenticated clients and
    // those that hold the local access token, served for as long as their
    // reply or stream lasts. A request over either cap is answered 503.
    static constexpr std::size_t kMaxConnections = 512;
    static constexpr std::size_t kMaxConnectionsPerAddress = 128;
    // Connections that have not yet sent a whole request, so nobody knows
    // yet who they are. They are counted apart, so that however many of them
    // a client opens, the room above stays for those who have shown who they
    // are. When one more arrives over a cap, the oldest of them from the same
    // address (over the total: from the address holding the most) is dropped
    // to make room.
    static constexpr std::size_t kMaxPendingConnections = 256;
    static constexpr std::size_t kMaxPendingPerAddress = 32;

    std::size_t maxConnections = kMaxConnections;
    std::size_t maxConnectionsPerAddress = kMaxConnectionsPerAddress;
    std::size_t maxPendingConnections = kMaxPendingConnections;
    std::size_t maxPendingPerAddress = kMaxPendingPerAddress;
};

// The share of the process's open-file limit that the listeners' connections
// may take; the rest is for movie files, cameras, the catalogue and the like.
constexpr uint64_t kConnectionShareOfFileLimitPercent = 50;

// `limits` scaled down, where needed, so that `listeners` listeners with every
// connection they allow open stay within the share of `openFileLimit` above.
// Every cap stays at least 1, and a per-address cap never exceeds its total.
ConnectionLimits fitToOpenFileLimit(ConnectionLimits limits, uint64_t openFileLimit, std::size_t listeners);

}  // namespace QVLib::HttpServer
