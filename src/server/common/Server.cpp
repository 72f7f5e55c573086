#include "server/common/Server.h"

#include <exception>
#include <thread>

#include "QVLib/Util/Log.h"
#include "QVLib/Network/Asio/CloseOnExec.h"

namespace QVLib::HttpServer {

namespace asio = boost::asio;
using asio::ip::tcp;

Server::Server(asio::io_context& io, std::shared_ptr<IServerDelegate> delegate,
               std::shared_ptr<IConnectionFactory> factory, uint16_t port, bool retryOtherPorts,
               uint16_t& boundPort, ServerOptions options)
    : io_(io),
      port_(port),
      options_(std::move(options)),
      acceptor_(io),
      manager_(std::move(delegate), std::move(factory), options_.limits, options_.connection, options_.clock),
      acceptPauseTimer_(io),
      clock_(QVLib::requireClock(options_.clock, "Server")) {
    boundPort = 0;
    const std::string name = manager_.factory().name();
    try {
        acceptor_.open(tcp::v4());
        Network::setCloseOnExec(acceptor_);
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
        for (;;) {
            boost::system::error_code error;
            acceptor_.bind(endpoint, error);
            if (!error) break;
            logError(__FILE__, __LINE__, name, error);
            if (!retryOtherPorts) return;
            std::this_thread::sleep_for(options_.bindRetryDelay);
            acceptor_.bind(endpoint, error);
            if (!error) break;
            logError(__FILE__, __LINE__, name, static_cast<int>(endpoint.port()));
            if (endpoint.port() == 65535) return;
            endpoint.port(static_cast<uint16_t>(endpoint.port() + 1));
        }
        acceptor_.listen(ServerOptions::kBacklog);
        boundPort = acceptor_.local_endpoint().port();
        bound_ = true;
        logError(__FILE__, __LINE__, name + " Server Started on Port", static_cast<int>(boundPort));
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, name);
        throw;
    }
}

bool isResourceExhaustion(const boost::system::error_code& error) {
    namespace errc = boost::system::errc;
    return error == errc::too_many_files_open || error == errc::too_many_files_open_in_system ||
           error == errc::no_buffer_space || error == errc::not_enough_memory;
}

Server::~Server() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (rebindTimer_) rebindTimer_->cancel();
    acceptPauseTimer_.cancel();
}

void Server::start() {
    if (stopped_) return;
    if (bound_) {
        startAccept();
    } else {
        armRebind();
    }
}

void Server::stop() {
    stopped_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    manager_.stopAll();
    acceptPauseTimer_.cancel();
    if (rebindTimer_) {
        rebindTimer_->cancel();
        rebindTimer_.reset();
    }
}

void Server::startAccept() {
    IServerConnectionPtr connection;
    try {
        connection = manager_.create(io_);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, "create connection");
        return;
    }
    std::weak_ptr<Server> weak = weak_from_this();
    acceptor_.async_accept(connection->getSocket(),
                           [this, weak, connection](const boost::system::error_code& error) {
                               const auto self = weak.lock();
                               if (!self) return;
                               onAccept(error, connection);
                           });
}

void Server::onAccept(const boost::system::error_code& error, const IServerConnectionPtr& connection) {
    if (!acceptor_.is_open()) return;
    if (isResourceExhaustion(error)) {
        pauseAccepting(error);
        return;
    }
    try {
        if (!error) {
            Network::setCloseOnExec(connection->getSocket());
            boost::system::error_code endpointError;
            const tcp::endpoint remote = connection->getSocket().remote_endpoint(endpointError);
            if (!endpointError) manager_.start(connection, remote.address().to_string());
        }
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, "accept");
    }
    startAccept();
}

void Server::pauseAccepting(const boost::system::error_code& error) {
    acceptLog_.note(clock_->monotonicNow(), manager_.factory().name() + " accepting paused", error.message());
    std::weak_ptr<Server> weak = weak_from_this();
    acceptPauseTimer_.expires_after(options_.acceptPause);
    acceptPauseTimer_.async_wait([this, weak](const boost::system::error_code& waitError) {
        const auto self = weak.lock();
        if (!self || waitError || stopped_ || !acceptor_.is_open()) return;
        startAccept();
    });
}

void Server::armRebind() {
    if (rebindTimer_ || stopped_) return;
    rebindTimer_ = std::make_shared<asio::steady_timer>(io_, options_.rebindPeriod);
    std::weak_ptr<Server> weak = weak_from_this();
    rebindTimer_->async_wait([this, weak, timer = rebindTimer_](const boost::system::error_code& error) {
        const auto self = weak.lock();
        if (!self || error || stopped_) return;
        rebindTimer_.reset();
        try {
            boost::system::error_code bindError;
            if (!acceptor_.is_open()) acceptor_.open(tcp::v4());
            Network::setCloseOnExec(acceptor_);
            acceptor_.set_option(tcp::acceptor::reuse_address(true));
            acceptor_.bind(tcp::endpoint(asio::ip::address_v4::any(), port_), bindError);
            if (bindError) {
                armRebind();
                return;
            }
            acceptor_.listen(ServerOptions::kBacklog);
            bound_ = true;
            startAccept();
            logError(__FILE__, __LINE__, "server started on port: ", static_cast<int>(port_));
        } catch (const std::exception& e) {
            logError(__FILE__, __LINE__, e, "rebind");
        }
    });
}

}  // namespace QVLib::HttpServer
