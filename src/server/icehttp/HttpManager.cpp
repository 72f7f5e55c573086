#include "server/icehttp/HttpManager.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "QVLib/Util/Log.h"

namespace QVLib::Network::ICE {

HttpManager::HttpManager(std::shared_ptr<boost::asio::io_context> ioService,
                         std::shared_ptr<IIceChannelSender> channel,
                         HttpServer::IServerDelegate* serverDelegate, const std::string&, const std::string&)
    : ioService_(std::move(ioService)), channel_(channel), serverDelegate_(serverDelegate) {
    if (!ioService_ || !serverDelegate_ || !channel)
        throw std::invalid_argument("ioService_ && serverDelegate_ && channel_");
}

bool HttpManager::onHttpPacket(PacketBuffer buffer) {
    if (!isHttpPacket(buffer)) return false;
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        // Held here: the packet may complete a request whose handler ends
        // the connection.
        const std::shared_ptr<HttpConnection> connection = connections_[i].connection;
        if (connection->handlePacket(buffer)) {
            if (i < connections_.size() && connections_[i].connection == connection) {
                if (connection->isAbandoned() && !connection->hasSent())
                    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
                else
                    connections_[i].idleTicks = 0;
            }
            return true;
        }
    }
    if (buffer.size() <= kPacketHeaderSize) {
        // A header-only packet carries no request and opens nothing.
        logError(__FILE__, __LINE__, "packet for no connection dropped",
                 static_cast<int>(getPacketType(buffer)));
        return true;
    }
    const std::shared_ptr<IIceChannelSender> channel = channel_.lock();
    if (!channel) return true;
    if (!makeRoom()) {
        logError(__FILE__, __LINE__, "too many connections, packet dropped",
                 static_cast<int>(connections_.size()));
        return true;
    }
    auto connection = std::make_shared<HttpConnection>(channel, this, buffer, pendingBudget_);
    connections_.push_back({connection, 0});
    connection->handlePacket(buffer);
    if (connection->isAbandoned() && !connection->hasSent())
        std::erase_if(connections_, [&](const Entry& entry) { return entry.connection == connection; });
    return true;
}

bool HttpManager::makeRoom() {
    if (connections_.size() < kMaxConnections) return true;
    const auto oldest = std::find_if(connections_.begin(), connections_.end(), [](const Entry& entry) {
        return !entry.connection->isRequestHandedOver();
    });
    if (oldest == connections_.end()) return false;
    logError(__FILE__, __LINE__, "too many connections, oldest incomplete request dropped",
             static_cast<int>(connections_.size()));
    connections_.erase(oldest);
    return true;
}

void HttpManager::onError(HttpServer::IConnectionPtr, std::error_code) {}

void HttpManager::onRequest(HttpServer::IConnectionPtr connection, HttpServer::Request& request) {
    request.connectionKind = kConnectionKind;
    // Nothing may escape into the channel's loop: a failing handler costs
    // this request its reply, never the thread.
    try {
        serverDelegate_->handleRequest(request, connection);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, "request handler failed", e.what());
        connection->finish();
    } catch (...) {
        logError(__FILE__, __LINE__, "request handler failed", "");
        connection->finish();
    }
}

void HttpManager::onClose(HttpServer::IConnectionPtr connection) {
    std::erase_if(connections_, [&](const Entry& entry) { return entry.connection == connection; });
}

void HttpManager::onTimer(Time) {
    std::vector<Entry> kept;
    kept.reserve(connections_.size());
    for (Entry& entry : connections_) {
        HttpConnection& connection = *entry.connection;
        const bool done = connection.isClosePacketSent() && !connection.hasUnconfirmedPackets();
        const bool abandoned =
            !connection.hasSent() && (connection.isAbandoned() || ++entry.idleTicks > kIdleTicks);
        if (!done && !abandoned) kept.push_back(std::move(entry));
    }
    connections_ = std::move(kept);
    for (const Entry& entry : connections_) entry.connection->onTimer();
}

}  // namespace QVLib::Network::ICE
