// One RTSP control connection (RFC 2326) and the factory that makes such
// connections for a listener (HttpServer::Server).
//
// Reading: requests are parsed out of a bounded receive buffer (65,536
// bytes at most) as they arrive, requests sent ahead included, and handed
// to the delegate one by one. A head that is not complete within the head
// deadline, a request that cannot be parsed or that does not fit the buffer
// closes the connection without a reply. The client going away (end of
// stream or a read error) closes it too, so that whatever hangs on the
// connection (sessions playing over it) learns of it.
//
// Writing: replies and interleaved RTP are queued as send items and written
// in order by one gathered write at a time, so a slow client never blocks
// the service thread; a queue that does not move for the write deadline
// closes the connection, as does a queue past kMaxQueuedBytes.
//
// Threads: the recorder service thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Util/CircularBuffer.h"
#include "server/common/IServerConnection.h"

namespace QVLib::RtspServer {

class Connection final : public HttpServer::IServerConnection,
                         public std::enable_shared_from_this<Connection> {
  public:
    static constexpr std::size_t kReceiveBufferMax = 65536;
    static constexpr std::size_t kReceiveBufferMinFree = 4096;
    static constexpr std::size_t kReceiveBufferInitial = 9216;
    // Bytes queued for a client before the connection gives up on it.
    static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
    // Send items one gathered write carries.
    static constexpr std::size_t kMaxItemsPerWrite = 64;

    static std::shared_ptr<Connection> create(boost::asio::io_context& io,
                                              HttpServer::IConnectionDelegate* delegate,
                                              const HttpServer::ConnectionSettings& settings = {});
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() override;
    // Closes once what is queued has gone (at once when nothing is); reads
    // nothing more meanwhile.
    void finish() override;
    void abort() override { close(); }
    // The status line and the fields as one RTSP reply head; what the
    // listener's connection manager sends for a request over its caps.
    std::error_code sendHead(int status, const HttpServer::HeadFields& fields) override;
    std::error_code send(const std::vector<HttpServer::ByteRange>& ranges) override;
    // send() of bytes the caller gives up, without a copy.
    std::error_code sendOwned(std::string&& item);
    bool isClosed() const override { return closed_; }
    std::size_t getSendQueueLength() const override { return queue_.size(); }
    void setRequestPath(const std::string&) override {}
    boost::asio::ip::tcp::socket& getSocket() override { return socket_; }
    void clearDelegate() override { delegate_ = nullptr; }

  private:
    Connection(boost::asio::io_context& io, HttpServer::IConnectionDelegate* delegate,
               const HttpServer::ConnectionSettings& settings);

    void startRead();
    void onRead(const boost::system::error_code& error, std::size_t count);
    // Hands on every whole request in the buffer; false once closed.
    bool processBuffer();
    void armHeadTimer(std::chrono::milliseconds wait);
    void writeQueued();
    void onWrite(const boost::system::error_code& error, std::size_t count);
    void close();

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer headTimer_;
    boost::asio::steady_timer writeTimer_;
    HttpServer::IConnectionDelegate* delegate_;
    HttpServer::ConnectionSettings settings_;
    HttpServer::Request request_;
    CircularBuffer buffer_;
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t writingItems_ = 0;
    bool writing_ = false;
    bool reading_ = false;
    bool headTimerArmed_ = false;
    bool finishing_ = false;
    bool closed_ = false;
};

class ConnectionFactory final : public HttpServer::IConnectionFactory {
  public:
    HttpServer::IServerConnectionPtr createConnection(
        boost::asio::io_context& io, HttpServer::IConnectionDelegate* delegate,
        const HttpServer::ConnectionSettings& settings) override;
    std::string name() const override { return "RTSP"; }
};

}  // namespace QVLib::RtspServer
