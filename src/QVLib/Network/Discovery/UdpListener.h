#pragma once

// One UDP socket of a discoverer with what a pending receive writes into:
// the sender endpoint and the receive buffer. A pending receive's handler
// holds the listener, so the buffer outlives the operation even when the
// discoverer has closed the socket and let go of it. Implementation header
// (includes Asio); used by the discoverers on the I/O thread only.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace QVLib::Network::Discovery {

struct UdpListener {
    UdpListener(boost::asio::io_context& io, std::size_t bufferSize) : socket(io), buffer(bufferSize) {}

    // Closes the socket, ending a pending receive with an error. Never throws.
    void close() {
        boost::system::error_code ignored;
        socket.close(ignored);
    }

    boost::asio::ip::udp::socket socket;
    boost::asio::ip::udp::endpoint sender;
    std::vector<char> buffer;
};

using UdpListenerPtr = std::shared_ptr<UdpListener>;

}  // namespace QVLib::Network::Discovery
