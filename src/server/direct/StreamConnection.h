// The connection logic shared by the plain, the TLS and the local-socket connection, over a
// stream type: read and parse one request under its deadlines (first byte,
// head, whole request), hand it to the delegate, then write the queued send
// items in order until finished. A request that the parser refuses is
// answered here (400, 413, 431, 501).
//
// Persistence (RFC 9112 section 9.3): once a reply that the client lets the
// connection keep (HTTP/1.1 without "Connection: close", HTTP/1.0 with
// "keep-alive") and whose length its head gave is wholly out, the next
// request is read on the same connection, under the same deadlines counted
// afresh (the first-byte deadline is then the idle limit), and the delegate
// hears onIdle. Every other reply says "Connection: close" in its head and
// the connection closes after it. Requests the client sent ahead
// (pipelined) are read only after the reply before them is out. Every response, streams included,
// obeys the write deadline: a send queue that does not move for
// ConnectionSettings::writeTimeout closes the connection.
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
#include <cstddef>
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
using LocalSocket = boost::asio::local::stream_protocol::socket;

// The socket a connection over `Stream` accepts into, and the interface its
// listener knows it by.
template <typename Stream>
struct StreamTraits {
    using Socket = boost::asio::ip::tcp::socket;
    using Base = IServerConnection;
};
template <>
struct StreamTraits<LocalSocket> {
    using Socket = LocalSocket;
    using Base = ILocalServerConnection;
};

template <typename Stream>
class StreamConnection : public StreamTraits<Stream>::Base,
                         public std::enable_shared_from_this<StreamConnection<Stream>> {
  public:
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
    // A local peer has no IP address: its requests carry the loopback one.
    static constexpr bool kLocal = std::is_same_v<Stream, LocalSocket>;
    static constexpr const char* kLocalPeerAddress = "127.0.0.1";
    // Bound on the TLS close exchange before the socket is closed anyway.
    static constexpr std::chrono::milliseconds kTlsShutdownTimeout{2000};
    // Queued send items written by one gathered write: a stream part's head
    // and data go out in one system call, and a reader is woken once.
    static constexpr std::size_t kMaxItemsPerWrite = 64;
    // Bytes handed to one system call of a write (as Asio's transfer_all).
    static constexpr std::size_t kMaxBytesPerWriteCall = 65536;
    // Scratch space for the bytes dropped while lingering.
    static constexpr std::size_t kLingerBufferSize = 4096;

    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;
    ~StreamConnection() override;

    void start() override;
    void finish() override;
    void abort() override { close(); }
    std::error_code sendHead(int status, const HeadFields& fields) override;
    std::error_code send(const std::vector<ByteRange>& ranges) override;
    // Queues the bytes without a copy; they go out in the same gathered
    // write as the items around them.
    std::error_code sendHeld(std::shared_ptr<const void> owner, const void* data, std::size_t size) override;
    // As the interface defines it, with head and body queued as one item so
    // that one write carries the whole reply.
    std::error_code sendAndClose(int status, const HeadFields& fields,
                                 const std::vector<ByteRange>& body) override;
    bool isClosed() const override { return closed_; }
    std::size_t getSendQueueLength() const override { return data_.sendQueueLength(); }
    void setRequestPath(const std::string& path) override;
    typename StreamTraits<Stream>::Socket& getSocket() override;
    void clearDelegate() override { delegate_ = nullptr; }

  protected:
    template <typename... StreamArgs>
    StreamConnection(boost::asio::io_context& io, IConnectionDelegate* delegate,
                     const ConnectionSettings& settings, StreamArgs&&... streamArgs)
        : stream_(io, std::forward<StreamArgs>(streamArgs)...),
          timer_(io),
          writeTimer_(io),
          delegate_(delegate),
          settings_(settings),
          startTime_(nowSeconds()) {}

  private:
    using SteadyTime = std::chrono::steady_clock::time_point;

    void startRead();
    void onRead(const boost::system::error_code& error, std::size_t count);
    void onParsed(ConnectionData::ParseResult result);
    // The head of a reply, with the Connection field that says whether the
    // connection stays open after it; notes what the body must hold.
    std::error_code makeHead(int status, const HeadFields& fields, std::string& out);
    // Counts queued body bytes of the reply.
    void noteBodyBytes(std::size_t count);
    // Whether the reply so far lets the connection carry another request.
    bool replyKeepsConnection() const;
    // The reply is out: read the next request.
    void startNextRequest();
    void logIfSlow();
    // The deadline of the request phase the connection is in.
    SteadyTime requestDeadline() const;
    void armRequestTimer();
    // Answers a refused request with `status` and no body, then closes.
    void sendErrorReply(int status);
    // After an item was queued: starts a write unless one is under way.
    void startWriting();
    void writeQueued();
    void writeFirst();
    // The completion condition of a write: notes progress as items go out.
    std::size_t onWriteProgress(const boost::system::error_code& error, std::size_t sent);
    void onWrite(const boost::system::error_code& error, std::size_t count);
    void armWriteWatch(std::chrono::steady_clock::duration wait);
    void onWriteWatch();
    void reportError(std::error_code error);
    void close();
    void closeGracefully();
    void linger();
    void discardRead();
    int64_t nowSeconds() const;

    Stream stream_;
    // The request deadlines, then the TLS close exchange or the linger.
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer writeTimer_;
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
    // A wait of the request deadlines is pending on timer_.
    bool requestWaitPending_ = false;
    // The peer's and the local address as text, once the first request
    // has asked for them.
    std::string remoteAddress_;
    std::string localAddress_;
    // Reused from one reply to the next: the head text, the ranges of an item.
    std::string headScratch_;
    std::vector<ByteRange> rangesScratch_;
    std::string requestPath_;
    int64_t startTime_ = 0;
    int64_t bytesSent_ = 0;
    SteadyTime acceptedAt_{};
    bool firstByteIn_ = false;
    // The reply to the present request: its head has been queued; it said
    // the connection stays open; the body length its head gave and the body
    // bytes queued since; finish() has ended it and the connection goes on
    // to the next request once the queue is out.
    bool headQueued_ = false;
    bool persistentReply_ = false;
    uint64_t replyLength_ = 0;
    uint64_t replyBodyQueued_ = 0;
    bool reuseAfterDrain_ = false;
    // An error reply is on its way: its end closes through linger().
    bool answeringError_ = false;
    bool lingering_ = false;
    std::unique_ptr<char[]> lingerBuffer_;
    // The write deadline: when the queue last moved, and where the pending
    // write stands (the end offset of each of its items, the first item not
    // yet out, the offset of the last progress).
    SteadyTime lastWriteProgress_{};
    bool writeWatchArmed_ = false;
    std::vector<std::size_t> batchEnds_;
    std::size_t batchItem_ = 0;
    std::size_t progressMark_ = 0;
};

}  // namespace QVLib::HttpServer
