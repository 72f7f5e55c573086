#pragma once

// UDP sockets of the RTSP client's RTP transport (RFC 3550, RFC 2326 12.39).
//
// UdpSocket binds one port on every IPv4 interface and hands each datagram,
// unparsed, to its delegate; only datagrams whose source address is one of
// the allowed senders (the camera) are delivered. A camera sends each
// picture as a burst of datagrams: once the socket is readable, the waiting
// datagrams are taken kBatchDatagrams at a time with recvmmsg(2) until none
// is left (or kMaxBatchesPerTurn batches, so other sockets get their turn),
// rather than one wake-up of the I/O loop and one system call each. No
// socket is bound on the odd RTCP port above it: the client neither
// receives nor sends RTCP. RtcpSocket binds one port and discards whatever
// arrives there.
//
// Implementation header (includes Asio): only the RTSP input stream and the
// tests include it.
//
// Threads: every call, handler and delegate call runs on the thread that runs
// the I/O context given to open().

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "QVLib/Network/RTP/IRTPSocket.h"
#include "QVLib/Util/CircularBuffer.h"

namespace QVLib::Network::RTP {

class UdpSocket : public IRTPSocket, public std::enable_shared_from_this<UdpSocket> {
  public:
    // Room for any UDP datagram (65,507 bytes of payload over IPv4).
    static constexpr uint64_t kBufferSize = 65536;
    // Datagrams taken by one system call, each into a slot of kBufferSize
    // bytes. The slots are mapped memory that only the bytes received make
    // resident: a datagram of 1,400 bytes touches one page of its slot.
    static constexpr std::size_t kBatchDatagrams = 16;
    static constexpr int kMaxBatchesPerTurn = 8;
    static constexpr int kMaxBindAttempts = 100;
    // Automatic ports are even (RFC 3550 11: RTP on an even port), counted
    // up from here by kAutoPortStep; past kLastAutoPort they start over.
    static constexpr int kAutoPortBase = 20000;
    static constexpr int kAutoPortStep = 2;
    static constexpr int kLastAutoPort = 65534;

    // The object must be owned by a shared pointer before open().
    explicit UdpSocket(IRTPSocketDelegatePtr delegate);
    ~UdpSocket() override;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds "0.0.0.0" on port (0: the next automatic port) and starts
    // receiving. 0 with boundPort set; -1 when no bind succeeded within
    // kMaxBindAttempts (logged once, boundPort untouched).
    int open(boost::asio::io_context& ioContext, int port, int& boundPort);

    // Datagrams from any other source address are dropped and counted. The
    // list starts empty: nothing is delivered until it is set.
    void setAllowedSenders(std::vector<boost::asio::ip::address> senders);

    void close() override;
    QVLib::CircularBuffer& getBuffer() override { return buffer_; }

    uint64_t getRejectedCount() const { return rejected_; }

    // The automatic port counter (the last port handed out). It is the
    // process's, not a runtime's: the ports are the machine's, and one
    // counter keeps two runtimes in one process from trying the same port.
    static int getLastAutoPort();
    static void setLastAutoPort(int port);

  private:
    struct Slots;

    void receive();
    void onReadable(const boost::system::error_code& error);
    // One recvmmsg and the delivery of what it took: the count taken, 0
    // when nothing was waiting, -1 after an error or a close.
    int receiveBatch();
    bool isAllowed(const boost::asio::ip::address& address) const;
    // Hands one datagram to the delegate; false once the socket is closed.
    bool deliver(const uint8_t* data, std::size_t size);

    std::weak_ptr<IRTPSocketDelegate> delegate_;  // weak: the delegate owns the socket
    bool closed_ = false;
    QVLib::CircularBuffer buffer_;
    std::unique_ptr<Slots> slots_;
    std::shared_ptr<boost::asio::ip::udp::socket> socket_;
    std::vector<boost::asio::ip::address> allowedSenders_;
    uint64_t rejected_ = 0;

    static std::atomic<int> lastAutoPort_;
};

class RtcpSocket : public std::enable_shared_from_this<RtcpSocket> {
  public:
    static constexpr uint64_t kBufferSize = 16384;

    RtcpSocket();
    ~RtcpSocket();
    RtcpSocket(const RtcpSocket&) = delete;
    RtcpSocket& operator=(const RtcpSocket&) = delete;

    // Binds "0.0.0.0" on port and starts reading. 0; -1 when the socket could
    // not be opened; -2 when the bind failed (both logged).
    int open(boost::asio::io_context& ioContext, int port);
    void close();

  private:
    void receive();

    bool closed_ = false;
    QVLib::CircularBuffer buffer_;
    boost::asio::ip::udp::endpoint sender_;
    std::shared_ptr<boost::asio::ip::udp::socket> socket_;
};

}  // namespace QVLib::Network::RTP
