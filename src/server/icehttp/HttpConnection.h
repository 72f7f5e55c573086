// The recorder's end of one HTTP exchange carried over an ICE channel: it
// reassembles the request from its type-1 parts (in index order, whatever
// order they arrive in), hands the complete request to its delegate, and
// cuts the responder's output into response packets that go back through
// the channel.
//
// Every packet is sent once: no confirmations are sent from what was
// received, and none are awaited (the peer does not send them either), so
// the thresholds of canSend and of "overflow" stay unreached.
//
// Parts that arrive ahead of a missing one wait, within limits: a request
// whose waiting parts would pass them is abandoned (its parts dropped), and
// once the request is handed over, further parts are dropped unread.
//
// Threads: the channel's I/O thread only; nothing here locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "QVLib/Util/Time.h"
#include "QVLib/Network/ICE/Checks/HttpPacket.h"
#include "QVLib/Network/ICE/Checks/IIceChannelSender.h"
#include "server/common/IConnection.h"
#include "server/direct/ConnectionData.h"

namespace QVLib::Network::ICE {

// The bytes of request parts that the connections of one manager hold, in
// all, while they wait for the parts in front of them.
struct PendingPartsBudget {
    std::size_t limitBytes = 0;
    std::size_t heldBytes = 0;
};

class HttpConnection : public HttpServer::IConnection, public std::enable_shared_from_this<HttpConnection> {
  public:
    // At most this many sent packets may await a confirmation while sending
    // goes on; beyond kOverflow the response is ended.
    static constexpr std::size_t kCanSendLimit = 5;
    static constexpr std::size_t kOverflow = 40;
    // Whole responses shorter than this go as one type-3 packet.
    static constexpr std::size_t kOnePacketResponseBelow = 65137;
    // What one request may hold of parts waiting for an earlier one. A
    // request is never larger than the receive buffer, and the viewer sends
    // each request as one part.
    static constexpr std::size_t kMaxPendingParts = 64;
    static constexpr std::size_t kMaxPendingBytes = HttpServer::ConnectionData::kReceiveBufferMaxSize;

    struct Packet {
        Time time;
        bytes data;
        int attempts = 0;
    };

    // The first packet must carry a payload; sender and delegate must be
    // given (std::invalid_argument otherwise). Waiting parts count against
    // `budget` as well (the manager's, shared by its connections); without
    // one, only the connection's own limits apply.
    HttpConnection(std::shared_ptr<IIceChannelSender> sender, HttpServer::IConnectionDelegate* delegate,
                   PacketBuffer firstPacket, std::shared_ptr<PendingPartsBudget> budget = {});
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;
    ~HttpConnection() override;

    static bool isHttpPacket(PacketBuffer buffer) { return ICE::isHttpPacket(buffer); }

    // False when the buffer is no HTTP-over-ICE packet or belongs to
    // another request id; true when it is this connection's.
    bool handlePacket(PacketBuffer buffer);
    void onTimer() {}

    // IConnection
    void start() override {}
    void finish() override;
    std::error_code sendHead(int status, const HttpServer::HeadFields& fields) override;
    std::error_code send(const std::vector<HttpServer::ByteRange>& ranges) override;
    std::error_code sendAndClose(int status, const HttpServer::HeadFields& fields,
                                 const std::vector<HttpServer::ByteRange>& body) override;
    bool canSend() const override { return unconfirmedPackets_.size() < kCanSendLimit; }
    bool isClosed() const override { return isClosePacketSent_ && unconfirmedPackets_.empty(); }
    std::size_t getSendQueueLength() const override { return data_.sendQueueLength(); }
    void setRequestPath(const std::string&) override {}

    uint64_t requestId() const { return requestId_; }
    bool isClosePacketSent() const { return isClosePacketSent_; }
    bool hasUnconfirmedPackets() const { return !unconfirmedPackets_.empty(); }
    // Whether a response has begun (anything sent).
    bool hasSent() const { return sentCount_ > 0; }
    bool isRequestHandedOver() const { return requestHandedOver_; }
    // Whether the request was given up before it was complete (too many
    // parts waiting, or more than the receive buffer holds).
    bool isAbandoned() const { return abandoned_; }
    std::size_t pendingPartCount() const { return pendingPackets_.size(); }
    std::size_t pendingBytes() const { return pendingBytes_; }

  private:
    void takeRequestPart(PacketBuffer buffer);
    void appendAndParse(PacketBuffer packet);
    void sendPacket(std::vector<uint8_t> packet);
    // Drops every waiting part and gives its bytes back to the budget.
    void dropPendingParts();
    void abandon(const char* why);

    uint64_t requestId_ = 0;
    // Weak: the channel holds the manager, which holds the connections.
    std::weak_ptr<IIceChannelSender> sender_;
    HttpServer::IConnectionDelegate* delegate_;
    HttpServer::ConnectionData data_;
    uint16_t nextReceiveIndex_ = 0;
    uint16_t nextSendIndex_ = 0;
    uint64_t sentCount_ = 0;
    bool isClosePacketSent_ = false;
    bool requestHandedOver_ = false;
    bool abandoned_ = false;
    std::shared_ptr<PendingPartsBudget> budget_;
    std::size_t pendingBytes_ = 0;
    std::map<uint16_t, Packet> pendingPackets_;
    std::map<uint16_t, Packet> unconfirmedPackets_;
};

}  // namespace QVLib::Network::ICE
