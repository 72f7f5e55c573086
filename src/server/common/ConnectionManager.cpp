#include "server/common/ConnectionManager.h"

#include <cassert>
#include <exception>
#include <vector>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"

namespace QVLib::HttpServer {

ConnectionManager::ConnectionManager(std::shared_ptr<IServerDelegate> delegate,
                                     std::shared_ptr<IConnectionFactory> factory, ConnectionLimits limits,
                                     ConnectionSettings settings)
    : delegate_(std::move(delegate)), factory_(std::move(factory)), limits_(limits), settings_(settings) {
    assert(delegate_ && factory_ && "delegate && connectionFactory");
}

ConnectionManager::~ConnectionManager() {
    stopAll();
}

IServerConnectionPtr ConnectionManager::create(boost::asio::io_context& io) {
    return factory_->createConnection(io, this, settings_);
}

bool ConnectionManager::admits(const std::string& address) const {
    if (connections_.size() >= limits_.maxConnections) return false;
    const auto it = perAddress_.find(address);
    return it == perAddress_.end() || it->second < limits_.maxConnectionsPerAddress;
}

void ConnectionManager::start(const IServerConnectionPtr& connection, const std::string& address) {
    connections_[connection.get()] = Entry{connection, address};
    ++perAddress_[address];
    connection->start();
}

void ConnectionManager::stopAll() {
    std::vector<IServerConnectionPtr> live;
    live.reserve(connections_.size());
    for (auto& [key, entry] : connections_) live.push_back(entry.connection);
    connections_.clear();
    perAddress_.clear();
    for (const IServerConnectionPtr& connection : live) {
        connection->clearDelegate();
        connection->finish();
    }
}

void ConnectionManager::onError(IConnectionPtr, std::error_code) {}

void ConnectionManager::onRequest(IConnectionPtr connection, Request& request) {
    request.connectionKind = factory_->name();
    // Nothing may escape into the I/O loop: a failing delegate costs this
    // request its reply, never the service thread.
    try {
        delegate_->handleRequest(request, connection);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, Util::redact(request.url));
        connection->finish();
    } catch (...) {
        logError(__FILE__, __LINE__, "request handler failed", Util::redact(request.url));
        connection->finish();
    }
}

void ConnectionManager::onClose(IConnectionPtr connection) {
    const auto it = connections_.find(connection.get());
    if (it == connections_.end()) return;
    const auto count = perAddress_.find(it->second.address);
    if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
    connections_.erase(it);
}

}  // namespace QVLib::HttpServer
