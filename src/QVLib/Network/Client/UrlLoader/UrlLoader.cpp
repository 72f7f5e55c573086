#include "QVLib/Network/Client/UrlLoader/UrlLoader.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include "QVLib/Network/Asio/CloseOnExec.h"
#include "QVLib/Network/Client/UrlLoader/EndpointCache.h"
#include "QVLib/Network/Client/UrlLoader/HttpRequestWriter.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/TextForms.h"

namespace QVLib::Network::Client {

namespace {

constexpr int kDefaultHttpPort = 80;

}  // namespace

UrlLoader::UrlLoader(IUrlLoaderDelegatePtr delegate, const QVLib::HttpServer::Request& request,
                     BoostIoServicePtr ioService, int id, void* userData,
                     std::chrono::milliseconds tickPeriod, std::chrono::milliseconds headTimeout)
    : base_(*this, std::move(delegate), request, std::move(ioService), id, userData, tickPeriod,
            headTimeout) {}

UrlLoader::~UrlLoader() {
    close();
}

QVLib::CircularBuffer* UrlLoader::getReceivedData() const {
    return const_cast<BaseUrlLoader&>(base_).getReceivedData();
}

int UrlLoader::getLocalEndpoint(std::string& address, int& port) const {
    if (!socket_) return -1;
    const tcp::endpoint endpoint = socket_->local_endpoint();  // throws "local_endpoint" when it cannot tell
    address = endpoint.address().to_string();
    port = endpoint.port();
    return 0;
}

int UrlLoader::write(const char*, int) {
    return -1;
}

void UrlLoader::start() {
    if (base_.closed) return;
    base_.clock = QVLib::requireClock(base_.clock, "UrlLoader");
    std::string scheme, host, path;
    int port = kDefaultHttpPort;
    if (QVLib::parseUrl(base_.request.url, scheme, host, path, port, kDefaultHttpPort) != 0) {
        base_.postFailure(make_error_code(boost::system::errc::invalid_argument), "unparsable URL");
        return;
    }
    base_.host = host;
    base_.port = port;
    socket_ = std::make_shared<tcp::socket>(*base_.ioService);

    tcp::endpoint endpoint;
    if (endpoints_ && endpoints_->find(host, port, endpoint)) {
        connectTo(endpoint, true);
        return;
    }
    boost::system::error_code error;
    const boost::asio::ip::address literal =
        boost::asio::ip::make_address(QVLib::unbracketedHost(host), error);
    if (!error) {
        connectTo(tcp::endpoint(literal, static_cast<unsigned short>(port)), false);
        return;
    }
    resolve();
}

void UrlLoader::connectTo(const tcp::endpoint& endpoint, bool /*cached*/) {
    auto self = shared_from_this();
    socket_->async_connect(endpoint, [this, self](const boost::system::error_code& error) {
        if (error) {
            // The endpoint may have moved: ask the resolver again.
            forgetEndpoint();
            if (base_.closed) return;
            boost::system::error_code ignored;
            socket_->close(ignored);
            resolve();
            return;
        }
        if (base_.closed) return;
        onConnected();
    });
}

void UrlLoader::resolve() {
    auto self = shared_from_this();
    base_.resolver.async_resolve(
        QVLib::unbracketedHost(base_.host), std::to_string(base_.port), tcp::resolver::address_configured,
        [this, self](const boost::system::error_code& error, const tcp::resolver::results_type& results) {
            if (base_.closed) return;
            if (error) {
                forgetEndpoint();
                base_.fail(error);
                return;
            }
            boost::asio::async_connect(
                *socket_, results,
                [this, self](const boost::system::error_code& connectError, const tcp::endpoint& endpoint) {
                    if (base_.closed) return;
                    if (connectError) {
                        forgetEndpoint();
                        base_.fail(connectError);
                        return;
                    }
                    if (endpoints_) endpoints_->remember(base_.host, base_.port, endpoint);
                    onConnected();
                });
        });
}

void UrlLoader::forgetEndpoint() {
    if (endpoints_) endpoints_->forget(base_.host, base_.port);
}

void UrlLoader::onConnected() {
    Network::setCloseOnExec(*socket_);
    base_.sendRequest(*socket_, base_.port, [this] { forgetEndpoint(); });
}

void UrlLoader::readSome() {
    base_.readSomeFrom(*socket_);
}

bool UrlLoader::isEndOfStream(const boost::system::error_code& error) const {
    return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
}

void UrlLoader::shutdownSocket() {
    if (!socket_) return;
    boost::system::error_code ignored;
    socket_->shutdown(tcp::socket::shutdown_both, ignored);
    socket_->close(ignored);
}

void UrlLoader::restart() {
    base_.stopTick();
    shutdownSocket();
    start();
}

void UrlLoader::dropForInactivity() {
    shutdownSocket();
    base_.stopTick();
}

void UrlLoader::close() {
    if (base_.closed) return;
    base_.stopTick();
    shutdownSocket();
    base_.markClosed();
}

}  // namespace QVLib::Network::Client
