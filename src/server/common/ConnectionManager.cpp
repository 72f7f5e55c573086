#include "server/common/ConnectionManager.h"

#include <sys/socket.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"

namespace QVLib::HttpServer {

namespace {

// How much of a pending connection's unread bytes is looked at for the end
// of a head.
constexpr std::size_t kPeekBytes = 8 * 1024;

// Whether the kernel already holds a whole request head for the connection
// (the blank line that ends it within the first bytes): its reader has not
// run yet, and it is a request about to be served rather than a client that
// sends a head slowly. TLS bytes never match.
bool holdsWholeHead(IServerConnection& connection) {
    boost::asio::ip::tcp::socket& socket = connection.getSocket();
    if (!socket.is_open()) return false;
    char bytes[kPeekBytes];
    const ssize_t n = ::recv(socket.native_handle(), bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return false;
    return std::string_view(bytes, static_cast<std::size_t>(n)).find("\r\n\r\n") != std::string_view::npos;
}

}  // namespace

ConnectionManager::ConnectionManager(std::shared_ptr<IServerDelegate> delegate,
                                     std::shared_ptr<IConnectionFactory> factory, ConnectionLimits limits,
                                     ConnectionSettings settings, std::shared_ptr<IClock> clock)
    : delegate_(std::move(delegate)),
      factory_(std::move(factory)),
      kind_(factory_ ? factory_->name() : std::string()),
      limits_(limits),
      settings_(settings),
      clock_(QVLib::requireClock(std::move(clock), "ConnectionManager")) {
    assert(delegate_ && factory_ && "delegate && connectionFactory");
    // A cap of 0 would turn every client away; 1 is the least that serves.
    for (std::size_t* cap : {&limits_.maxConnections, &limits_.maxConnectionsPerAddress,
                             &limits_.maxPendingConnections, &limits_.maxPendingPerAddress}) {
        if (*cap == 0) *cap = 1;
    }
}

ConnectionManager::~ConnectionManager() {
    stopAll();
}

IServerConnectionPtr ConnectionManager::create(boost::asio::io_context& io) {
    return factory_->createConnection(io, this, settings_);
}

void ConnectionManager::start(const IServerConnectionPtr& connection, const std::string& address) {
    const auto counts = perAddress_.find(address);
    const std::size_t fromAddress = counts == perAddress_.end() ? 0 : counts->second.pending;
    if (pending_ >= limits_.maxPendingConnections) {
        dropOldestPending(fromAddress >= limits_.maxPendingPerAddress ? address : busiestPendingAddress());
    } else if (fromAddress >= limits_.maxPendingPerAddress) {
        // Over the address's cap: an older connection that had its time
        // makes room; a burst of young ones is let in up to the hard cap.
        const std::size_t hardCap =
            std::min(limits_.maxPendingPerAddress * kBurstFactor, limits_.maxPendingConnections);
        if (!dropOldestPending(address, clock_->monotonicNow() - kPendingGrace) && fromAddress >= hardCap)
            dropOldestPending(address);
    }
    Entry& entry = connections_[connection.get()];
    entry.connection = connection;
    entry.address = address;
    enterPending(entry);
    connection->start();
}

void ConnectionManager::enterPending(Entry& entry) {
    entry.state = State::Pending;
    // A kept-alive connection moves its node back rather than making one
    // for each request.
    if (entry.hasNode) {
        pendingOrder_.splice(pendingOrder_.end(), otherNodes_, entry.pendingPosition);
    } else {
        entry.pendingPosition = pendingOrder_.insert(pendingOrder_.end(), entry.connection.get());
        entry.hasNode = true;
    }
    entry.pendingSince = clock_->monotonicNow();
    ++perAddress_[entry.address].pending;
    ++pending_;
}

bool ConnectionManager::dropOldestPending(const std::string& address,
                                          std::optional<std::chrono::steady_clock::time_point> onlyPast) {
    // The oldest that is not a whole head waiting to be read: a burst of
    // new connections from the address must not push out a client whose
    // request came at once but whose reader had no turn yet. When every one
    // holds a head, the oldest goes.
    Entry* oldest = nullptr;
    Entry* chosen = nullptr;
    for (const IConnection* key : pendingOrder_) {
        const auto it = connections_.find(key);
        if (it == connections_.end() || it->second.address != address) continue;
        // Oldest first: the rest are younger still.
        if (onlyPast && it->second.pendingSince > *onlyPast) break;
        if (!oldest) oldest = &it->second;
        if (!holdsWholeHead(*it->second.connection)) {
            chosen = &it->second;
            break;
        }
    }
    if (!chosen) chosen = oldest;
    if (!chosen) return false;
    Entry& entry = *chosen;
    IServerConnectionPtr victim = entry.connection;
    // Out of the counts now, whether or not closing reaches onClose at
    // once; onClose then only forgets the entry.
    leaveState(entry);
    entry.state = State::Refused;
    dropLog_.note(clock_->monotonicNow(), "too many connections without a request, dropped the oldest",
                  address);
    victim->finish();
    return true;
}

std::string ConnectionManager::busiestPendingAddress() const {
    std::string busiest;
    std::size_t most = 0;
    for (const auto& [address, counts] : perAddress_) {
        if (counts.pending > most) {
            most = counts.pending;
            busiest = address;
        }
    }
    return busiest;
}

void ConnectionManager::leaveState(Entry& entry) {
    const auto counts = perAddress_.find(entry.address);
    switch (entry.state) {
        case State::Pending:
            otherNodes_.splice(otherNodes_.end(), pendingOrder_, entry.pendingPosition);
            --pending_;
            if (counts != perAddress_.end()) --counts->second.pending;
            break;
        case State::Served:
            --served_;
            if (counts != perAddress_.end()) --counts->second.served;
            break;
        case State::Refused:
            break;
    }
    entry.state = State::Refused;
    if (counts != perAddress_.end() && counts->second.pending == 0 && counts->second.served == 0)
        perAddress_.erase(counts);
}

void ConnectionManager::stopAll() {
    std::vector<IServerConnectionPtr> live;
    live.reserve(connections_.size());
    for (auto& [key, entry] : connections_) live.push_back(entry.connection);
    connections_.clear();
    perAddress_.clear();
    pendingOrder_.clear();
    otherNodes_.clear();
    pending_ = 0;
    served_ = 0;
    for (const IServerConnectionPtr& connection : live) {
        connection->clearDelegate();
        connection->finish();
    }
}

void ConnectionManager::onError(IConnectionPtr, std::error_code) {}

void ConnectionManager::onRequest(IConnectionPtr connection, Request& request) {
    const auto it = connections_.find(connection.get());
    if (it != connections_.end()) {
        Entry& entry = it->second;
        leaveState(entry);
        const auto counts = perAddress_.find(entry.address);
        const std::size_t fromAddress = counts == perAddress_.end() ? 0 : counts->second.served;
        if (served_ >= limits_.maxConnections || fromAddress >= limits_.maxConnectionsPerAddress) {
            // RFC 9110 section 15.6.4: the client learns why, and when to
            // come back, instead of a silent close.
            refusalLog_.note(clock_->monotonicNow(), "connection over the cap answered 503", entry.address);
            connection->sendAndClose(503,
                                     {{"Retry-After", std::to_string(kRetryAfterSeconds)},
                                      {"Content-Length", "0"},
                                      {"Connection", "close"}},
                                     {});
            return;
        }
        entry.state = State::Served;
        ++served_;
        ++perAddress_[entry.address].served;
    }
    request.connectionKind = kind_;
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

void ConnectionManager::onIdle(IConnectionPtr connection) {
    const auto it = connections_.find(connection.get());
    if (it == connections_.end()) return;
    Entry& entry = it->second;
    if (entry.state != State::Served) return;
    leaveState(entry);
    enterPending(entry);
}

void ConnectionManager::onClose(IConnectionPtr connection) {
    const auto it = connections_.find(connection.get());
    if (it == connections_.end()) return;
    leaveState(it->second);
    if (it->second.hasNode) otherNodes_.erase(it->second.pendingPosition);
    connections_.erase(it);
}

}  // namespace QVLib::HttpServer
