// The connection logic shared by the plain and the TLS connection, over a
// stream type: read and parse one request under a deadline, hand it to the
// delegate, then write the queued send items in order until finished.
//
// Sessions follow the usual Asio pattern: every pending operation holds a
// shared reference to the connection; closing cancels the timer and the
// socket (pending operations then complete with operation_aborted) and
// then closes it. No handler lets an exception escape into the I/O loop.
//
// Threads: the recorder service thread only; at most one read and one write
// are pending at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "QVLib/Util/Log.h"
#include "server/common/IServerConnection.h"
#include "server/direct/ConnectionData.h"

namespace QVLib::HttpServer {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

template <typename Stream>
class StreamConnection : public IServerConnection,
                         public std::enable_shared_from_this<StreamConnection<Stream>> {
  public:
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
    // Bound on the TLS close exchange before the socket is closed anyway.
    static constexpr std::chrono::milliseconds kTlsShutdownTimeout{2000};
    // Queued send items written by one gathered write: a stream part's head
    // and data go out in one system call, and a reader is woken once.
    static constexpr std::size_t kMaxItemsPerWrite = 64;

    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;
    ~StreamConnection() override;

    void start() override;
    void finish() override;
    void abort() override { close(); }
    std::error_code sendHead(int status, const HeadFields& fields) override;
    std::error_code send(const std::vector<ByteRange>& ranges) override;
    // As the interface defines it, with head and body queued as one item so
    // that one write carries the whole reply.
    std::error_code sendAndClose(int status, const HeadFields& fields,
                                 const std::vector<ByteRange>& body) override;
    bool isClosed() const override { return closed_; }
    std::size_t getSendQueueLength() const override { return data_.sendQueueLength(); }
    void setRequestPath(const std::string& path) override;
    boost::asio::ip::tcp::socket& getSocket() override;
    void clearDelegate() override { delegate_ = nullptr; }

  protected:
    template <typename... StreamArgs>
    StreamConnection(boost::asio::io_context& io, IConnectionDelegate* delegate,
                     const ConnectionSettings& settings, StreamArgs&&... streamArgs)
        : stream_(io, std::forward<StreamArgs>(streamArgs)...),
          timer_(io),
          delegate_(delegate),
          settings_(settings),
          startTime_(nowSeconds()) {}

  private:
    void startRead();
    void onRead(const boost::system::error_code& error, std::size_t count);
    void onParsed(ConnectionData::ParseResult result);
    void writeQueued();
    void writeFirst();
    void onWrite(const boost::system::error_code& error, std::size_t count);
    void reportError(std::error_code error);
    void close();
    void closeGracefully();
    int64_t nowSeconds() const;

    Stream stream_;
    boost::asio::steady_timer timer_;
    IConnectionDelegate* delegate_;
    ConnectionSettings settings_;
    ConnectionData data_;
    bool closed_ = false;
    bool finishing_ = false;
    bool writing_ = false;
    // Items the pending write carries, from the front of the queue.
    std::size_t writingItems_ = 0;
    std::vector<boost::asio::const_buffer> writeBuffers_;
    bool shuttingDown_ = false;
    std::string requestPath_;
    int64_t startTime_ = 0;
    int64_t bytesSent_ = 0;
};

}  // namespace QVLib::HttpServer
