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
    // Refused connections are logged at most once per this span.
    static constexpr std::chrono::milliseconds kRefusalLogPeriod{1000};
    static constexpr int kBacklog = 128;

    std::chrono::milliseconds bindRetryDelay = kBindRetryDelay;
    std::chrono::milliseconds rebindPeriod = kRebindPeriod;
    ConnectionLimits limits;
    ConnectionSettings connection;
    // Clock of the refusal log; null for the system clock.
    std::shared_ptr<IClock> clock;
};

class Server : public std::enable_shared_from_this<Server> {
  public:
    // Binds 0.0.0.0:port and listens. On failure with retryOtherPorts, tries
    // the port again after bindRetryDelay (blocking), then the next port, and
    // so on; without it, stays unbound. boundPort receives the port bound, 0
    // when none. Failing to open the acceptor or to listen throws
    // boost::system::system_error (logged first).
    Server(boost::asio::io_context& io, std::shared_ptr<IServerDelegate> delegate,
           std::shared_ptr<IConnectionFactory> factory, uint16_t port, bool retryOtherPorts,
           uint16_t& boundPort, ServerOptions options = {});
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

  private:
    void startAccept();
    void onAccept(const boost::system::error_code& error, const IServerConnectionPtr& connection);
    void armRebind();
    void noteRefused(const std::string& address);

    boost::asio::io_context& io_;
    uint16_t port_;
    ServerOptions options_;
    boost::asio::ip::tcp::acceptor acceptor_;
    ConnectionManager manager_;
    bool bound_ = false;
    bool stopped_ = false;
    std::shared_ptr<boost::asio::steady_timer> rebindTimer_;
    std::shared_ptr<IClock> clock_;
    std::chrono::steady_clock::time_point lastRefusalLog_{};
    bool refusalLogged_ = false;
    uint64_t refusedSinceLog_ = 0;
};

}  // namespace QVLib::HttpServer
