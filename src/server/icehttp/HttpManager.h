// The recorder's end of HTTP over one ICE channel: every HTTP-over-ICE
// packet the channel receives goes to the connection of its request id (a
// new one for an id not seen before), and every complete request goes to
// the recorder's request handler with its connection as the place to
// answer. Requests handed over this way carry the connection kind "ICE "
// and pass the handler's usual access checks.
//
// Threads: the channel's I/O thread only; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "QVLib/Util/Time.h"
#include "server/icehttp/HttpConnection.h"
#include "QVLib/Network/ICE/Checks/IIceChannelSender.h"
#include "server/common/IConnection.h"

namespace QVLib::Network::ICE {

class HttpManager : public HttpServer::IConnectionDelegate,
                    public IHttpPacketReceiverDelegate,
                    public std::enable_shared_from_this<HttpManager> {
  public:
    static constexpr const char* kConnectionKind = "ICE ";
    // A connection whose response has not begun is dropped after this many
    // ticks (100 ms each) without a packet: a request that never completes,
    // or that was refused, does not hold its buffers for the channel's life.
    static constexpr int kIdleTicks = 600;
    // At most this many connections at once. A new request id beyond it
    // takes the place of the oldest connection whose request is still
    // incomplete; with none, its packet is dropped.
    static constexpr std::size_t kMaxConnections = 64;
    // What all connections together may hold of request parts waiting for
    // an earlier part.
    static constexpr std::size_t kMaxPendingBytesInAll = 4 * HttpConnection::kMaxPendingBytes;

    // All three of the first must be given (std::invalid_argument
    // otherwise); the credentials are not used.
    HttpManager(std::shared_ptr<boost::asio::io_context> ioService,
                std::shared_ptr<IIceChannelSender> channel, HttpServer::IServerDelegate* serverDelegate,
                const std::string& localUsername = {}, const std::string& localPassword = {});
    HttpManager(const HttpManager&) = delete;
    HttpManager& operator=(const HttpManager&) = delete;

    // IConnectionDelegate
    void onError(HttpServer::IConnectionPtr connection, std::error_code error) override;
    void onRequest(HttpServer::IConnectionPtr connection, HttpServer::Request& request) override;
    void onClose(HttpServer::IConnectionPtr connection) override;

    // IHttpPacketReceiverDelegate: false only when the buffer is no
    // HTTP-over-ICE packet.
    bool onHttpPacket(PacketBuffer buffer) override;

    // The channel's 100 ms tick: drops the connections that are done.
    void onTimer(Time now);

    std::size_t connectionCount() const { return connections_.size(); }
    // Bytes of request parts that the connections hold, waiting.
    std::size_t pendingBytes() const { return pendingBudget_->heldBytes; }

  private:
    struct Entry {
        std::shared_ptr<HttpConnection> connection;
        int idleTicks = 0;
    };

    std::shared_ptr<boost::asio::io_context> ioService_;
    // Weak: the channel holds this manager.
    std::weak_ptr<IIceChannelSender> channel_;
    HttpServer::IServerDelegate* serverDelegate_;
    // Shared with the connections, which may outlive the manager.
    std::shared_ptr<PendingPartsBudget> pendingBudget_ =
        std::make_shared<PendingPartsBudget>(PendingPartsBudget{kMaxPendingBytesInAll, 0});
    std::vector<Entry> connections_;
    // Makes room for a new connection; false when every one is answering.
    bool makeRoom();
};

}  // namespace QVLib::Network::ICE
