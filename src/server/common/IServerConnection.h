// The listener's side of a connection: the socket it accepts into, and the
// factory that makes connections of one transport. Kept apart from
// IConnection.h so that endpoints and streamers do not see Asio.
//
// Threads: the recorder service thread only.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/common/IConnection.h"

namespace QVLib {
class ISecondsClock;
}

namespace QVLib::HttpServer {

// What bounds one connection.
struct ConnectionSettings {
    // Time from the accept until the whole request (TLS handshake, head and
    // body) is in; a connection that takes longer is closed without a reply.
    static constexpr std::chrono::milliseconds kRequestTimeout{30000};
    std::chrono::milliseconds requestTimeout = kRequestTimeout;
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
