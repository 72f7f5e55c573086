// The listener's side of a connection: the socket it accepts into, and the
// factory that makes connections of one transport. Kept apart from
// IConnection.h so that endpoints and streamers do not see Asio.
//
// Threads: the recorder service thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "server/common/IConnection.h"

namespace QVLib {
class ISecondsClock;
}

namespace QVLib::HttpServer {

// What bounds one connection. The request deadlines count from the accept;
// a connection that misses one is closed without a reply.
struct ConnectionSettings {
    // Until the first byte of the request (for TLS: the handshake done and
    // the first byte decrypted). A client that connects and says nothing
    // holds its slot no longer than this.
    static constexpr std::chrono::milliseconds kFirstByteTimeout{5000};
    // Until the whole head is in.
    static constexpr std::chrono::milliseconds kHeadTimeout{10000};
    // Until the whole request (head and body) is in.
    static constexpr std::chrono::milliseconds kRequestTimeout{30000};
    // Once something is queued for sending, the queue must move (an item
    // written whole, or kWriteProgressBytes of it) within this span, or the
    // connection is closed: a client that stops reading, or reads a trickle,
    // does not hold a stream and its buffers for as long as the stream runs.
    static constexpr std::chrono::milliseconds kWriteTimeout{20000};
    static constexpr std::size_t kWriteProgressBytes = 64 * 1024;
    // After an error reply to a request whose bytes may still be arriving:
    // how long the unread rest is read and dropped before the socket closes,
    // so that closing with unread data does not reset the connection and
    // destroy the reply on its way (RFC 9112 section 9.6).
    static constexpr std::chrono::milliseconds kLingerTimeout{2000};

    std::chrono::milliseconds firstByteTimeout = kFirstByteTimeout;
    std::chrono::milliseconds headTimeout = kHeadTimeout;
    std::chrono::milliseconds requestTimeout = kRequestTimeout;
    std::chrono::milliseconds writeTimeout = kWriteTimeout;
    std::chrono::milliseconds lingerTimeout = kLingerTimeout;
    // Clock of the slow-connection log; null for the system clock.
    const ISecondsClock* clock = nullptr;
};

class IServerConnection : public IConnection {
  public:
    // The TCP socket into which the listener accepts (for TLS: the socket
    // under the TLS stream).
    virtual boost::asio::ip::tcp::socket& getSocket() = 0;
    // Forgets the connection delegate: a listener that stops calls this
    // before finishing its connections, which may outlive it while their
    // last bytes go out.
    virtual void clearDelegate() = 0;
};

using IServerConnectionPtr = std::shared_ptr<IServerConnection>;

// The same for a connection over a local stream socket (a Unix-domain socket
// named by a path), which has no TCP socket to offer.
class ILocalServerConnection : public IConnection {
  public:
    virtual boost::asio::local::stream_protocol::socket& getSocket() = 0;
    virtual void clearDelegate() = 0;
};

class IConnectionFactory {
  public:
    IConnectionFactory() = default;
    IConnectionFactory(const IConnectionFactory&) = delete;
    IConnectionFactory& operator=(const IConnectionFactory&) = delete;
    virtual ~IConnectionFactory() = default;
    // A new connection, not started. The delegate is kept without owning it.
    virtual IServerConnectionPtr createConnection(boost::asio::io_context& io, IConnectionDelegate* delegate,
                                                  const ConnectionSettings& settings) = 0;
    // The transport name: "HTTP" or "HTTPS"; it becomes every request's kind.
    virtual std::string name() const = 0;
};

}  // namespace QVLib::HttpServer
