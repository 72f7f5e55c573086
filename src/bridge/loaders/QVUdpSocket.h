// One IPv4 UDP socket on the main thread's event loop: bound to a port or
// to the next even port (the pairing RTP and RTCP use), sending datagrams
// to IPv4 addresses, and handing each datagram it receives to its delegate
// on the main thread.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>

class QUdpSocket;

namespace Bridge {

class QVUdpSocket;

class QVUdpSocketDelegate {
  public:
    virtual ~QVUdpSocketDelegate() = default;
    // `address` is the sender's IPv4 address in host order, `port` its port.
    // The delegate may stop the socket here, but not destroy it.
    virtual void udpSocketOnRecvData(QVUdpSocket* socket, const QByteArray& data, uint32_t address,
                                     uint16_t port) = 0;
};

class QVUdpSocket {
  public:
    static constexpr int kBindFailed = -4;
    // The even-port counter's range.
    static constexpr int kFirstEvenPort = 20000;
    static constexpr int kLastEvenPort = 60000;

    QVUdpSocket();
    ~QVUdpSocket();
    QVUdpSocket(const QVUdpSocket&) = delete;
    QVUdpSocket& operator=(const QVUdpSocket&) = delete;

    // bindToPort(0): any port.
    int bind() { return bindToPort(0); }
    // 0, or kBindFailed with "Could not bind socket (errno)." logged.
    int bindToPort(int port);
    // Port 0 takes the next even port of a counter the process shares
    // (20002, 20004 ... 60002, then 20002 again). 0, or kBindFailed with
    // "Could not bind socket to port N (errno)." logged.
    int bindToEvenPort(int port);
    // The bound local port; 0 when not bound.
    int port() const;
    int getLocalPort() const { return port(); }

    // One datagram to a dotted IPv4 address: 0 when every byte was sent,
    // else -1.
    int send(const uint8_t* bytes, int length, const char* address, int port);
    // The same to an IPv4 address in network order.
    int sendToIPv4Address(const uint8_t* bytes, int length, uint32_t address, int port);

    // Closes the socket; nothing reaches the delegate afterwards.
    void stop();

    QVUdpSocketDelegate* delegate() const { return delegate_; }
    void setDelegate(QVUdpSocketDelegate* delegate) { delegate_ = delegate; }

  private:
    int bindTo(int port);
    void readPending();

    std::unique_ptr<QUdpSocket> socket_;
    std::unique_ptr<QUdpSocket> retired_;
    bool reading_ = false;
    QVUdpSocketDelegate* delegate_ = nullptr;
};

}  // namespace Bridge
