#pragma once

// A receiver of RTP datagrams and the interface of whoever takes them.
//
// Threads: every call, handler and delegate call runs on the thread that runs
// the I/O context the socket was opened on.

#include <memory>

namespace QVLib {
class CircularBuffer;
}

namespace QVLib::Network::RTP {

class IRTPSocket;
class IRTPSocketDelegate;
using IRTPSocketPtr = std::shared_ptr<IRTPSocket>;
using IRTPSocketDelegatePtr = std::shared_ptr<IRTPSocketDelegate>;

class IRTPSocket {
  public:
    // Stops receiving, closes the socket and drops the delegate: no delegate
    // call follows, even for a datagram already received. Never throws.
    virtual void close() = 0;
    virtual ~IRTPSocket() = default;
    // The receive buffer (it holds one datagram during a delegate call).
    virtual QVLib::CircularBuffer& getBuffer() = 0;
};

class IRTPSocketDelegate {
  public:
    // One datagram, exactly, in buffer. The socket ignores the result.
    virtual int rtpSocketReceivedData(IRTPSocketPtr socket, QVLib::CircularBuffer& buffer) = 0;
    virtual ~IRTPSocketDelegate() = default;
};

}  // namespace QVLib::Network::RTP
