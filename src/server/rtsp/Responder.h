// The replies of the RTSP server to one connection, and the connection's
// RTP output: over the UDP connection chosen at SETUP, or interleaved on the
// RTSP connection (RFC 2326 section 10.12) when there is none.
//
// Threads: the recorder service thread only. Nothing here blocks: replies
// and interleaved packets are queued on the connection, datagrams are sent
// without waiting (one the socket cannot take at once is dropped).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Network/Http/HttpRequest.h"
#include "server/common/IConnection.h"

namespace QVLib {
class IClock;
}

namespace QVLib::RtspServer {

class UdpConnection {
  public:
    // The socket's send buffer.
    static constexpr int kSendBufferBytes = 65024;

    // Opens a UDP socket of the destination's family bound to port 0 of any
    // address; `localEndpoint` receives the endpoint bound. Throws
    // boost::system::system_error naming the failed step.
    UdpConnection(boost::asio::io_context& io, const boost::asio::ip::udp::endpoint& destination,
                  boost::asio::ip::udp::endpoint& localEndpoint);
    virtual ~UdpConnection();
    UdpConnection(const UdpConnection&) = delete;
    UdpConnection& operator=(const UdpConnection&) = delete;

    // One datagram of the buffers, sent without waiting. A datagram the
    // socket cannot take now is dropped and counted, not an error.
    std::error_code send(const std::vector<boost::asio::const_buffer>& buffers);
    const boost::asio::ip::udp::endpoint& destination() const { return destination_; }
    uint64_t droppedDatagrams() const { return dropped_; }

  private:
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint destination_;
    uint64_t dropped_ = 0;
};

class Responder {
  public:
    // The client's sequence number header, looked up and written back.
    static constexpr const char* kCSeq = "CSeq";
    // The realm of the Basic challenge.
    static constexpr const char* kRealm = "Velmora Secure Area";
    // Whole samples a connection may hold queued for one client before the
    // RTP output leaves samples out (and then waits for a key frame).
    static constexpr std::size_t kMaxQueuedSamples = 50;

    // The clock (required) dates the Date header.
    explicit Responder(HttpServer::IConnectionPtr connection, std::shared_ptr<IClock> clock);
    virtual ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // 200 with the headers in map order and the body.
    std::error_code sendResponse(const HttpServer::Request& request,
                                 const std::map<std::string, std::string>& headers, const std::string& body);
    // 404, then the connection is finished. Always success.
    std::error_code sendNotFound(const HttpServer::Request& request);
    // 401 with the Basic challenge; the connection stays open.
    std::error_code sendAccessDenied(const HttpServer::Request& request);
    // 453 Not Enough Bandwidth (RFC 2326 section 11.3.12): a SETUP beyond
    // what one connection may hold; the connection and its sessions stay.
    std::error_code sendNotEnoughBandwidth(const HttpServer::Request& request);

    // The sample as RTP (H.264 only; any other kind is success without a
    // packet). `sequenceNumber` is that of the first packet and is moved on
    // by the packets sent (by one for a sample left out). An error when the
    // connection is gone or the send failed.
    std::error_code writeSample(const AutoVideoSample& sample, uint8_t payloadType, uint16_t& sequenceNumber,
                                uint32_t ssrc);
    // Whether the connection holds so much for the client that the next
    // sample should be left out.
    bool isBacklogged() const;

    void setUdpConnection(std::shared_ptr<UdpConnection> udp) { udp_ = std::move(udp); }
    const std::shared_ptr<UdpConnection>& udpConnection() const { return udp_; }
    // The connection's peer; 0.0.0.0 port 0 without a connection. Throws
    // boost::system::system_error ("remote_endpoint") when the socket has no
    // peer.
    boost::asio::ip::tcp::endpoint getRemoteEndpoint() const;

    // Finishes the connection and forgets it.
    void finish();
    // Forgets the connection without finishing it; every call after this
    // sends nothing and reports success.
    void detach();
    bool isClosed() const { return closed_; }
    // Whether the RTSP connection it answers on has closed under it (the
    // client went away): not after detach.
    bool isConnectionGone() const { return !closed_ && (!connection_ || connection_->isClosed()); }
    const HttpServer::IConnectionPtr& connection() const { return connection_; }

    // "Sat, 12 Dec 2026 13:00:00 GMT" for Unix seconds (RFC 1123 form).
    static std::string formatDate(int64_t unixSeconds);

  private:
    std::error_code sendText(std::string text);
    std::string cseqLine(const HttpServer::Request& request) const;
    std::string dateLine() const;

    bool closed_ = false;
    HttpServer::IConnectionPtr connection_;
    std::shared_ptr<UdpConnection> udp_;
    std::shared_ptr<IClock> clock_;
};

}  // namespace QVLib::RtspServer
