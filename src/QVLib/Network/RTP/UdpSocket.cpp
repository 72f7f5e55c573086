#include "QVLib/Network/RTP/UdpSocket.h"

#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <string>

#include "QVLib/Network/Asio/CloseOnExec.h"
#include "QVLib/Util/Log.h"

namespace QVLib::Network::RTP {

using boost::asio::ip::udp;

std::atomic<int> UdpSocket::lastAutoPort_{UdpSocket::kAutoPortBase};

// The receive slots of one batch and the headers recvmmsg fills in.
struct UdpSocket::Slots {
    Slots() {
        const std::size_t bytes = kBatchDatagrams * kBufferSize;
        void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::bad_alloc();
        memory = static_cast<uint8_t*>(map);
        for (std::size_t i = 0; i < kBatchDatagrams; ++i) {
            iov[i].iov_base = memory + i * kBufferSize;
            iov[i].iov_len = kBufferSize;
        }
    }
    ~Slots() { ::munmap(memory, kBatchDatagrams * kBufferSize); }
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;

    // Ready for the next call: recvmmsg writes the lengths and flags back.
    void reset() {
        for (std::size_t i = 0; i < kBatchDatagrams; ++i) {
            headers[i] = {};
            headers[i].msg_hdr.msg_iov = &iov[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            headers[i].msg_hdr.msg_name = &senders[i];
            headers[i].msg_hdr.msg_namelen = sizeof(senders[i]);
        }
    }

    uint8_t* memory = nullptr;
    std::array<iovec, kBatchDatagrams> iov{};
    std::array<mmsghdr, kBatchDatagrams> headers{};
    std::array<sockaddr_in, kBatchDatagrams> senders{};
};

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
        if (!error) Network::setCloseOnExec(*socket_);
        if (!error && port != 0) socket_->set_option(udp::socket::reuse_address(true), error);
        if (!error) socket_->bind(local, error);
        // The batch reads wait for readiness and then never block.
        if (!error) socket_->non_blocking(true, error);
        if (!error && !slots_) {
            try {
                slots_ = std::make_unique<Slots>();
            } catch (const std::bad_alloc&) {
                error = make_error_code(boost::system::errc::not_enough_memory);
            }
        }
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
    socket->async_wait(udp::socket::wait_read, [self, socket](const boost::system::error_code& error) {
        if (socket != self->socket_) return;
        self->onReadable(error);
    });
}

void UdpSocket::onReadable(const boost::system::error_code& error) {
    if (error || closed_) return;
    // Keeps this socket alive while its delegate runs, whatever it closes.
    auto self = shared_from_this();
    for (int batch = 0; batch < kMaxBatchesPerTurn; ++batch) {
        const int taken = receiveBatch();
        if (taken < 0) return;
        if (taken < static_cast<int>(kBatchDatagrams)) break;
    }
    receive();
}

int UdpSocket::receiveBatch() {
    Slots& slots = *slots_;
    slots.reset();
    int count = 0;
    do {
        count = ::recvmmsg(socket_->native_handle(), slots.headers.data(), kBatchDatagrams, MSG_DONTWAIT,
                           nullptr);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        // As a failed receive always did: the socket stops here and the
        // stream's own timeout notices that nothing arrives.
        QVLib::logError(__FILE__, __LINE__, "RTP receive failed", errno);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const mmsghdr& header = slots.headers[static_cast<std::size_t>(i)];
        const sockaddr_in& from = slots.senders[static_cast<std::size_t>(i)];
        const boost::asio::ip::address sender =
            header.msg_hdr.msg_namelen >= sizeof(sockaddr_in) && from.sin_family == AF_INET
                ? boost::asio::ip::address(boost::asio::ip::address_v4(ntohl(from.sin_addr.s_addr)))
                : boost::asio::ip::address();
        // RFC 3550 8.2 / RFC 2326 12.39: media comes from the server; a
        // datagram from elsewhere could inject pictures or disturb the
        // sequence.
        if (!isAllowed(sender)) {
            ++rejected_;
            continue;
        }
        if (!deliver(static_cast<const uint8_t*>(slots.iov[static_cast<std::size_t>(i)].iov_base),
                     header.msg_len))
            return -1;
    }
    return count;
}

bool UdpSocket::deliver(const uint8_t* data, std::size_t size) {
    buffer_.clear();
    if (size > 0) buffer_.write(data, size);  // an empty datagram is still heard of
    const IRTPSocketDelegatePtr delegate = delegate_.lock();
    if (delegate) delegate->rtpSocketReceivedData(shared_from_this(), buffer_);
    buffer_.clear();
    return !closed_;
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
    if (!error) Network::setCloseOnExec(*socket_);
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
