// Keeps the live connections of one listener, caps them (ConnectionLimits)
// and passes every complete request on to the server delegate with the
// listener's transport name as its kind.
//
// A connection is pending from its accept until its request is complete,
// then served; a kept-alive connection whose reply is out is pending again
// until its next request is complete, so an idle connection counts (and
// may be dropped for a new one) like a new connection that has said nothing.
// Pending connections have caps of their own. One more over them drops an
// older pending connection of the same address (over the total cap: of the
// address holding the most), so a client that opens connections and never
// finishes a request only ever fills its own share and never locks the
// others out. Only a connection pending for at least kPendingGrace is
// dropped for a newcomer over the per-address cap: a burst of clients from
// one address that connect at once (a browser, a load tool, a proxy, TLS
// clients in their handshakes) is let in up to kBurstFactor times that cap,
// and over that the oldest goes whatever its age. The total cap is never
// exceeded. A complete request over the served caps is answered 503 with
// Retry-After. Both are logged once per stretch.
//
// Threads: the recorder service thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "QVLib/Util/Clock.h"
#include "server/common/ConnectionLimits.h"
#include "server/common/IServerConnection.h"
#include "server/common/StretchLog.h"

namespace QVLib::HttpServer {

class ConnectionManager final : public IConnectionDelegate {
  public:
    // The Retry-After of a 503 for a request over a cap, in seconds.
    static constexpr int kRetryAfterSeconds = 5;
    // Refusals and drops are logged at most once per this span.
    static constexpr std::chrono::milliseconds kRefusalLogPeriod{60000};
    // How long a pending connection is spared when a newcomer from its
    // address is over the per-address cap: time enough for a client on a
    // busy machine to send its head or finish its TLS handshake.
    static constexpr std::chrono::milliseconds kPendingGrace{1000};
    // How far a burst of young pending connections may take an address
    // over its cap.
    static constexpr std::size_t kBurstFactor = 4;

    // The clock is required.
    ConnectionManager(std::shared_ptr<IServerDelegate> delegate, std::shared_ptr<IConnectionFactory> factory,
                      ConnectionLimits limits, ConnectionSettings settings, std::shared_ptr<IClock> clock);
    ~ConnectionManager() override;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // A new connection for the next accept.
    IServerConnectionPtr create(boost::asio::io_context& io);
    // Adds the accepted connection as pending, first dropping an older
    // pending one where a pending cap is reached, and starts it.
    void start(const IServerConnectionPtr& connection, const std::string& address);
    // Finishes every live connection and forgets them all.
    void stopAll();

    std::size_t size() const { return connections_.size(); }
    std::size_t pendingCount() const { return pending_; }
    std::size_t servedCount() const { return served_; }
    const ConnectionLimits& limits() const { return limits_; }
    const IConnectionFactory& factory() const { return *factory_; }

    void onError(IConnectionPtr connection, std::error_code error) override;
    void onRequest(IConnectionPtr connection, Request& request) override;
    void onClose(IConnectionPtr connection) override;
    void onIdle(IConnectionPtr connection) override;

  private:
    enum class State { Pending, Served, Refused };
    struct Entry {
        IServerConnectionPtr connection;
        std::string address;
        State state = State::Pending;
        // The entry's node: in pendingOrder_ while pending, otherwise in
        // otherNodes_; made with the first pending state.
        std::list<const IConnection*>::iterator pendingPosition;
        bool hasNode = false;
        std::chrono::steady_clock::time_point pendingSince;
    };
    struct AddressCounts {
        std::size_t pending = 0;
        std::size_t served = 0;
    };

    // Drops the oldest pending connection of `address` that holds no whole
    // head waiting to be read (the oldest of all when every one does).
    // With `onlyPast` set, only connections pending since before it count;
    // false when there is none.
    bool dropOldestPending(const std::string& address,
                           std::optional<std::chrono::steady_clock::time_point> onlyPast = std::nullopt);
    // Enters the entry into the pending counts, as the newest.
    void enterPending(Entry& entry);
    // The address with the most pending connections.
    std::string busiestPendingAddress() const;
    // Takes the entry out of the counts of its state.
    void leaveState(Entry& entry);

    std::shared_ptr<IServerDelegate> delegate_;
    std::shared_ptr<IConnectionFactory> factory_;
    // The factory's name, every request's kind.
    std::string kind_;
    ConnectionLimits limits_;
    ConnectionSettings settings_;
    std::shared_ptr<IClock> clock_;
    std::unordered_map<const IConnection*, Entry> connections_;
    std::map<std::string, AddressCounts> perAddress_;
    // Pending connections, oldest first.
    std::list<const IConnection*> pendingOrder_;
    // The nodes of the entries that are not pending, in no order.
    std::list<const IConnection*> otherNodes_;
    std::size_t pending_ = 0;
    std::size_t served_ = 0;
    StretchLog dropLog_{kRefusalLogPeriod};
    StretchLog refusalLog_{kRefusalLogPeriod};
};

}  // namespace QVLib::HttpServer
