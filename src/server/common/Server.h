// One listening TCP endpoint of the recorder service on every IPv4
// interface. The factory decides the transport (plain TCP or TLS), so one
// class serves HTTP and HTTPS.
//
// Threads: constructed, started and stopped on the recorder service thread;
// every completion runs there too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QVLib/Util/Clock.h"
#include "server/common/ConnectionManager.h"

namespace QVLib::HttpServer {

struct ServerOptions {
    // Pause before a failed bind is tried again, then the next port.
    static constexpr std::chrono::milliseconds kBindRetryDelay{2000};
    // Period at which an unbound listener tries its wanted port again.
    static constexpr std::chrono::milliseconds kRebindPeriod{5000};
    // With the process out of file descriptors, accepting pauses this long:
    // the waiting connection stays in the backlog, and trying again at once
    // would only spin on the same error.
    static constexpr std::chrono::milliseconds kAcceptPause{500};
    // Connections the kernel queues before the accept (it caps this at
    // net.core.somaxconn). Kept well above what one client can hold open:
    // with a short queue, a client that keeps a few hundred connections
    // waiting fills it, and everyone else's connection attempts are dropped
    // and retried only a second later.
    static constexpr int kBacklog = 4096;

    std::chrono::milliseconds bindRetryDelay = kBindRetryDelay;
    std::chrono::milliseconds rebindPeriod = kRebindPeriod;
    std::chrono::milliseconds acceptPause = kAcceptPause;
    ConnectionLimits limits;
    ConnectionSettings connection;
    // Clock of the refusal and accept logs and of the connections; required.
    std::shared_ptr<IClock> clock;

    // The defaults above on the given clock.
    static ServerOptions withClock(std::shared_ptr<IClock> clock) {
        ServerOptions options;
        options.clock = std::move(clock);
        return options;
    }
};

// Whether an accept failed for want of file descriptors or kernel memory:
// the process's or the system's open-file limit (EMFILE, ENFILE), or no
// buffers (ENOBUFS, ENOMEM).
bool isResourceExhaustion(const boost::system::error_code& error);

class Server : public std::enable_shared_from_this<Server> {
  public:
    // Binds 0.0.0.0:port and listens. On failure with retryOtherPorts, tries
    // the port again after bindRetryDelay (blocking), then the next port, and
    // so on; without it, stays unbound. boundPort receives the port bound, 0
    // when none. Failing to open the acceptor or to listen throws
    // boost::system::system_error (logged first).
    Server(boost::asio::io_context& io, std::shared_ptr<IServerDelegate> delegate,
           std::shared_ptr<IConnectionFactory> factory, uint16_t port, bool retryOtherPorts,
           uint16_t& boundPort, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Bound: starts accepting. Unbound: tries the wanted port every
    // rebindPeriod until it is free or stop() is called.
    void start();
    // Closes the acceptor, finishes every connection, cancels the re-bind.
    void stop();

    bool isBound() const { return bound_; }
    uint16_t getPort() const { return port_; }
    std::size_t connectionCount() const { return manager_.size(); }
    const ConnectionManager& connections() const { return manager_; }

  private:
    void startAccept();
    void onAccept(const boost::system::error_code& error, const IServerConnectionPtr& connection);
    // Accepting stops for acceptPause, then goes on.
    void pauseAccepting(const boost::system::error_code& error);
    void armRebind();

    boost::asio::io_context& io_;
    uint16_t port_;
    ServerOptions options_;
    boost::asio::ip::tcp::acceptor acceptor_;
    ConnectionManager manager_;
    bool bound_ = false;
    bool stopped_ = false;
    std::shared_ptr<boost::asio::steady_timer> rebindTimer_;
    boost::asio::steady_timer acceptPauseTimer_;
    std::shared_ptr<IClock> clock_;
    StretchLog acceptLog_{ConnectionManager::kRefusalLogPeriod};
};

}  // namespace QVLib::HttpServer
