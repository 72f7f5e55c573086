// The plain TCP connection and its factory ("HTTP").
//
// Threads: the recorder service thread only.
#pragma once

#include <memory>

#include "server/direct/StreamConnection.h"

namespace QVLib::HttpServer {

class Connection final : public StreamConnection<boost::asio::ip::tcp::socket> {
  public:
    static std::shared_ptr<Connection> create(boost::asio::io_context& io, IConnectionDelegate* delegate,
                                              const ConnectionSettings& settings = {});

  private:
    Connection(boost::asio::io_context& io, IConnectionDelegate* delegate, const ConnectionSettings& settings)
        : StreamConnection(io, delegate, settings) {}
};

class ConnectionFactory final : public IConnectionFactory {
  public:
    IServerConnectionPtr createConnection(boost::asio::io_context& io, IConnectionDelegate* delegate,
                                          const ConnectionSettings& settings) override;
    std::string name() const override { return "HTTP"; }
};

}  // namespace QVLib::HttpServer
