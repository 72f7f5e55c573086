// The FastCGI responder connection and its factory ("FCGI"): a web server
// in front of the recorder passes one HTTP request per connection as
// FastCGI records; the request goes to the listener's delegate like any
// HTTP request, and the reply goes back as STDOUT records ended by an empty
// STDOUT record and END_REQUEST (FastCGI Specification 1.0, section 6.2).
//
// Nothing in the service creates a listener with this factory.
//
// The connection bounds what it reads (RequestReader's limits) and the time
// the request may take to arrive (ConnectionSettings). A malformed record
// closes this connection without a reply. Writes are queued and written
// asynchronously, so a slow web server never holds up the service thread; a
// write that does not complete within the write deadline closes the
// connection.
//
// Threads: the recorder service thread only, like the HTTP connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/fastcgi/FcgiRecords.h"
#include "server/common/IServerConnection.h"

namespace QVLib::FcgiServer {

class Connection final : public HttpServer::IServerConnection,
                         public std::enable_shared_from_this<Connection> {
  public:
    // Bytes taken from the socket by one read.
    static constexpr std::size_t kReadSize = 16 * 1024;
    // Queued send items written by one gathered write.
    static constexpr std::size_t kMaxItemsPerWrite = 64;

    static std::shared_ptr<Connection> create(boost::asio::io_context& io,
                                              HttpServer::IConnectionDelegate* delegate,
                                              const HttpServer::ConnectionSettings& settings = {});
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() override;
    // Ends the request (an empty STDOUT record, then END_REQUEST) and closes
    // once they are written. A connection whose request never began just
    // closes.
    void finish() override;
    // Closes now, dropping what is still queued.
    void abort() override { close(); }
    // The head as a CGI response head: "Status: <status>" unless 200, then
    // the fields, then the empty line, as one STDOUT record.
    // std::errc::invalid_argument for a status outside 100..599, a field
    // holding CR, LF or NUL (or a name holding ":"), or a head too long for
    // one record; std::errc::connection_aborted once finished or closed.
    std::error_code sendHead(int status, const HttpServer::HeadFields& fields) override;
    // The bytes as STDOUT records of at most kMaxStdoutContent bytes, queued
    // as one send item.
    std::error_code send(const std::vector<HttpServer::ByteRange>& ranges) override;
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
    void onRequestComplete();
    // Answers a request refused for its size with `status`, then ends it.
    void refuse(int status);
    // After the reply to a refused request: the sending side is shut, and
    // what the web server still sends is read and dropped until it closes
    // or the linger time is over, so that closing with unread bytes does
    // not reset the connection and destroy the reply on its way.
    void linger();
    void queue(std::vector<uint8_t> bytes);
    void writeFirst();
    void onWrite(const boost::system::error_code& error);
    void reportError(std::error_code error);
    void close();

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer requestTimer_;
    boost::asio::steady_timer writeTimer_;
    HttpServer::IConnectionDelegate* delegate_;
    HttpServer::ConnectionSettings settings_;
    RequestReader reader_;
    std::vector<uint8_t> readBuffer_;
    std::deque<std::vector<uint8_t>> queue_;
    std::vector<boost::asio::const_buffer> writeBuffers_;
    std::size_t writingItems_ = 0;
    std::chrono::steady_clock::time_point writeDeadline_{};
    bool reading_ = false;
    bool writing_ = false;
    // END_REQUEST is queued: nothing more is sent, and the connection closes
    // once the queue is out.
    bool ended_ = false;
    bool closed_ = false;
    bool handedOn_ = false;
    bool refused_ = false;
    bool lingering_ = false;
};

class ConnectionFactory final : public HttpServer::IConnectionFactory {
  public:
    HttpServer::IServerConnectionPtr createConnection(
        boost::asio::io_context& io, HttpServer::IConnectionDelegate* delegate,
        const HttpServer::ConnectionSettings& settings) override;
    std::string name() const override { return "FCGI"; }
};

}  // namespace QVLib::FcgiServer
