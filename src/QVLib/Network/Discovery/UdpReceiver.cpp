#include "QVLib/Network/Discovery/UdpReceiver.h"

#include <boost/asio/buffer.hpp>

#include <exception>
#include <utility>

#include "QVLib/Util/Log.h"

namespace QVLib::Network::Discovery {

void UdpReceiver::receive(std::weak_ptr<UdpReceiver> self) {
    const UdpListenerPtr listener = socket_;
    if (!listener) return;
    listener->socket.async_receive_from(
        boost::asio::buffer(listener->buffer), listener->sender,
        [self = std::move(self), listener](const boost::system::error_code& error, std::size_t size) {
            if (const auto receiver = self.lock()) receiver->handleReceive(self, listener, error, size);
        });
}

void UdpReceiver::handleReceive(const std::weak_ptr<UdpReceiver>& self, const UdpListenerPtr& listener,
                                const boost::system::error_code& error, std::size_t size) {
    // A receive error (closing the socket included) ends listening until the
    // next start; so does a datagram that arrives for a replaced socket.
    if (error || listener != socket_) return;
    try {
        handleDatagram(listener->sender.address(), listener->buffer.data(), size);
        receive(self);
    } catch (const std::exception& failure) {
        QVLib::logError(__FILE__, __LINE__, failure, receiveFailureComment());
    }
}

}  // namespace QVLib::Network::Discovery
