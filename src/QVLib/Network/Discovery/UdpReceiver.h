#pragma once

// The receive loop that the UDP discoverers share: datagrams are read from
// the current socket one after another and handed to handleDatagram.
// Implementation header (includes Asio); I/O thread only.

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <string>

#include "QVLib/Network/Discovery/UdpListener.h"

namespace QVLib::Network::Discovery {

class UdpReceiver {
  public:
    virtual ~UdpReceiver() = default;

    // One datagram from the sender: the receive handler's work without the socket.
    virtual void handleDatagram(const boost::asio::ip::address& sender, const char* data,
                                std::size_t size) = 0;

  protected:
    // Starts receiving on socket_. `self` is this object, held weakly by each
    // pending receive (which holds the listener strongly). A receive error
    // (closing the socket included), a datagram that arrives for a replaced
    // socket, or an exception from handleDatagram (logged) ends receiving
    // until the owner receives again.
    void receive(std::weak_ptr<UdpReceiver> self);
    // The comment of the log line about an exception from handleDatagram.
    virtual std::string receiveFailureComment() const { return {}; }

    UdpListenerPtr socket_;

  private:
    void handleReceive(const std::weak_ptr<UdpReceiver>& self, const UdpListenerPtr& listener,
                       const boost::system::error_code& error, std::size_t size);
};

}  // namespace QVLib::Network::Discovery
