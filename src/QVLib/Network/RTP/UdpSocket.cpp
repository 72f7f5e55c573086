#include "QVLib/Network/RTP/UdpSocket.h"

#include <algorithm>
#include <string>

#include "QVLib/Util/Log.h"

namespace QVLib::Network::RTP {

using boost::asio::ip::udp;

std::atomic<int> UdpSocket::lastAutoPort_{UdpSocket::kAutoPortBase};

UdpSocket::UdpSocket(IRTPSocketDelegatePtr delegate)
    : delegate_(std::move(delegate)), buffer_(kBufferSize, 0, kBufferSize) {}

UdpSocket::~UdpSocket() {
    close();
}

int UdpSocket::getLastAutoPort() {
    return lastAutoPort_.load();
}

void UdpSocket::setLastAutoPort(int port) {
    lastAutoPort_.store(port);
}

int UdpSocket::open(boost::asio::io_context& ioContext, int port, int& boundPort) {
    boost::system::error_code lastError;
    for (int attempt = 0; attempt < kMaxBindAttempts; ++attempt) {
        int localPort = port;
        if (port == 0) {
            int expected = lastAutoPort_.load();
            int next = 0;
            do {
                next = expected + kAutoPortStep;
                if (next > kLastAutoPort) next = kAutoPortBase + kAutoPortStep;
            } while (!lastAutoPort_.compare_exchange_weak(expected, next));
            localPort = next;
        }
        const udp::endpoint local(boost::asio::ip::address_v4::any(), static_cast<unsigned short>(localPort));

        // A failure to open (no descriptors left) is reported like a failed
        // bind rather than thrown into the I/O loop.
        socket_ = std::make_shared<udp::socket>(ioContext);
        boost::system::error_code error;
        socket_->open(udp::v4(), error);
        if (!error && port != 0) socket_->set_option(udp::socket::reuse_address(true), error);
        if (!error) socket_->bind(local, error);
        if (!error) {
            boundPort = localPort;
            receive();
            return 0;
        }
        lastError = error;
        socket_->close(error);
    }
    socket_.reset();
    QVLib::logError(__FILE__, __LINE__, lastError.message(), port);
    return -1;
}

void UdpSocket::setAllowedSenders(std::vector<boost::asio::ip::address> senders) {
    allowedSenders_ = std::move(senders);
}

bool UdpSocket::isAllowed(const boost::asio::ip::address& address) const {
    return std::find(allowedSenders_.begin(), allowedSenders_.end(), address) != allowedSenders_.end();
}

void UdpSocket::receive() {
    if (closed_ || !socket_) return;
    auto self = shared_from_this();
    std::shared_ptr<udp::socket> socket = socket_;
    socket->async_receive_from(boost::asio::buffer(buffer_.getWritePointer(), buffer_.getFreeSize()), sender_,
                               [self, socket](const boost::system::error_code& error, std::size_t bytes) {
                                   if (socket != self->socket_) return;
                                   self->onReceive(error, bytes);
                               });
}

void UdpSocket::onReceive(const boost::system::error_code& error, std::size_t bytes) {
    if (error || closed_) return;
    // RFC 3550 8.2 / RFC 2326 12.39: media comes from the server; a datagram
    // from elsewhere could inject pictures or disturb the sequence.
    if (!isAllowed(sender_.address())) {
        ++rejected_;
        buffer_.clear();
        receive();
        return;
    }
    buffer_.commitWrite(bytes);  // 0 bytes commit nothing; the delegate still hears of it
    const IRTPSocketDelegatePtr delegate = delegate_.lock();
    auto self = shared_from_this();
    if (delegate) delegate->rtpSocketReceivedData(self, buffer_);
    buffer_.clear();
    receive();
}

void UdpSocket::close() {
    closed_ = true;
    if (socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
        socket_.reset();
    }
    delegate_.reset();
}

RtcpSocket::RtcpSocket() : buffer_(kBufferSize, 0, kBufferSize) {}

RtcpSocket::~RtcpSocket() {
    close();
}

int RtcpSocket::open(boost::asio::io_context& ioContext, int port) {
    const udp::endpoint local(boost::asio::ip::address_v4::any(), static_cast<unsigned short>(port));
    socket_ = std::make_shared<udp::socket>(ioContext);
    boost::system::error_code error;
    socket_->open(udp::v4(), error);
    if (error) {
        QVLib::logError(__FILE__, __LINE__, "", error);
        socket_.reset();
        return -1;
    }
    socket_->set_option(udp::socket::reuse_address(true), error);
    if (!error) socket_->bind(local, error);
    if (error) {
        QVLib::logError(__FILE__, __LINE__, "", error);
        socket_->close(error);
        socket_.reset();
        return -2;
    }
    receive();
    return 0;
}

void RtcpSocket::receive() {
    if (closed_ || !socket_) return;
    auto self = shared_from_this();
    std::shared_ptr<udp::socket> socket = socket_;
    socket->async_receive_from(boost::asio::buffer(buffer_.getWritePointer(), buffer_.getFreeSize()), sender_,
                               [self, socket](const boost::system::error_code& error, std::size_t bytes) {
                                   if (error || self->closed_ || socket != self->socket_) return;
                                   // Receiver reports are not read: the
                                   // datagram is dropped as it arrives.
                                   self->buffer_.commitWrite(bytes);
                                   self->buffer_.clear();
                                   self->receive();
                               });
}

void RtcpSocket::close() {
    closed_ = true;
    if (socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
        socket_.reset();
    }
}

}  // namespace QVLib::Network::RTP
