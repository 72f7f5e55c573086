#include "server/direct/Connection.h"

namespace QVLib::HttpServer {

std::shared_ptr<Connection> Connection::create(boost::asio::io_context& io, IConnectionDelegate* delegate,
                                               const ConnectionSettings& settings) {
    return std::shared_ptr<Connection>(new Connection(io, delegate, settings));
}

IServerConnectionPtr ConnectionFactory::createConnection(boost::asio::io_context& io,
                                                         IConnectionDelegate* delegate,
                                                         const ConnectionSettings& settings) {
    return Connection::create(io, delegate, settings);
}

}  // namespace QVLib::HttpServer
