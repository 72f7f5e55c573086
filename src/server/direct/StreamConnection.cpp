#include "server/direct/StreamConnection.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include "QVLib/Util/Redact.h"

namespace QVLib::HttpServer {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr const char* kUntimedVideoPrefix = "/qvnvr/video/rec/video/";
constexpr int64_t kSlowSeconds = 4;

// Runs a completion body; whatever escapes it is logged and ends only this
// connection.
template <typename Body, typename OnFailure>
void guarded(const char* what, Body&& body, OnFailure&& onFailure) {
    try {
        body();
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, what);
        onFailure();
    } catch (...) {
        logError(__FILE__, __LINE__, "unknown exception", what);
        onFailure();
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FieldNameLess::lowerAscii(a[i]) != FieldNameLess::lowerAscii(b[i])) return false;
    }
    return true;
}

}  // namespace

template <typename Stream>
StreamConnection<Stream>::~StreamConnection() {
    try {
        // A connection that a delegate knew of was held by it; one that dies
        // unstarted (a pending accept outliving its listener) must not call
        // back into a delegate that may be gone.
        delegate_ = nullptr;
        close();
        logIfSlow();
    } catch (...) {
    }
}

template <typename Stream>
void StreamConnection<Stream>::logIfSlow() {
    if constexpr (!kTls) {
        if (!requestPath_.empty()) {
            const int64_t elapsed = nowSeconds() - startTime_;
            if (elapsed >= kSlowSeconds && requestPath_.rfind(kUntimedVideoPrefix, 0) != 0) {
                logError(__FILE__, __LINE__,
                         "sCon(" + std::to_string(elapsed) + ", " + Util::redact(requestPath_) + ")",
                         static_cast<int>(bytesSent_));
            }
        }
    }
    requestPath_.clear();
}

template <typename Stream>
int64_t StreamConnection<Stream>::nowSeconds() const {
    return settings_.clock ? settings_.clock->nowSeconds() : static_cast<int64_t>(std::time(nullptr));
}

template <typename Stream>
typename StreamTraits<Stream>::Socket& StreamConnection<Stream>::getSocket() {
    if constexpr (kTls) {
        return stream_.next_layer();
    } else {
        return stream_;
    }
}

template <typename Stream>
void StreamConnection<Stream>::start() {
    auto self = this->shared_from_this();
    acceptedAt_ = std::chrono::steady_clock::now();
    armRequestTimer();
    if constexpr (kTls) {
        stream_.async_handshake(asio::ssl::stream_base::server,
                                [self](const boost::system::error_code& error) {
                                    guarded(
                                        "handshake",
                                        [&] {
                                            if (error) {
                                                if (error != asio::error::operation_aborted)
                                                    self->reportError(error);
                                                self->close();
                                                return;
                                            }
                                            self->startRead();
                                        },
                                        [&] { self->close(); });
                                });
    } else {
        startRead();
    }
}

template <typename Stream>
typename StreamConnection<Stream>::SteadyTime StreamConnection<Stream>::requestDeadline() const {
    if (!firstByteIn_) return acceptedAt_ + settings_.firstByteTimeout;
    if (!data_.headParsed) return acceptedAt_ + settings_.headTimeout;
    return acceptedAt_ + settings_.requestTimeout;
}

template <typename Stream>
void StreamConnection<Stream>::armRequestTimer() {
    const SteadyTime deadline = requestDeadline();
    // A wait that ends no later than this deadline is left to run: when it
    // ends, it looks at the deadline of the phase the connection is in then.
    // On a kept-alive connection whose requests come quickly, the timer is
    // thus set once per request timeout rather than once per request.
    if (requestWaitPending_ && timer_.expiry() <= deadline) return;
    requestWaitPending_ = true;
    auto self = this->shared_from_this();
    // Setting the expiry cancels a wait still pending (it ends with
    // operation_aborted).
    timer_.expires_at(deadline);
    timer_.async_wait([self](const boost::system::error_code& error) {
        if (error) return;
        self->requestWaitPending_ = false;
        // No deadline while a request is served; the next one arms its own.
        if (self->closed_ || self->data_.complete || self->answeringError_) return;
        // The phase may have moved on since the timer was set: wait for the
        // deadline of the present one.
        if (std::chrono::steady_clock::now() < self->requestDeadline()) {
            self->armRequestTimer();
            return;
        }
        self->close();
    });
}

template <typename Stream>
void StreamConnection<Stream>::startRead() {
    if (closed_) return;
    const uint64_t free = data_.receiveRoom();
    if (free == 0) {
        // Head and body would exceed the receive buffer's limit.
        finish();
        return;
    }
    auto self = this->shared_from_this();
    stream_.async_read_some(asio::buffer(data_.receiveBuffer.getWritePointer(), free),
                            [self](const boost::system::error_code& error, std::size_t count) {
                                guarded(
                                    "read", [&] { self->onRead(error, count); }, [&] { self->close(); });
                            });
}

template <typename Stream>
void StreamConnection<Stream>::onRead(const boost::system::error_code& error, std::size_t count) {
    if (error) {
        if (error == asio::error::operation_aborted || closed_) {
            close();
            return;
        }
        if constexpr (kTls) {
            // The peer went away, with or without a close notification.
            if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
                close();
                return;
            }
            logError(__FILE__, __LINE__, Util::redact(requestPath_), error);
        }
        reportError(error);
        close();
        return;
    }
    if (count > 0) firstByteIn_ = true;
    if (data_.receiveBuffer.commitWrite(count) != CircularBuffer::kOk) {
        reportError(std::make_error_code(std::errc::message_size));
        close();
        return;
    }
    onParsed(data_.parse());
}

template <typename Stream>
void StreamConnection<Stream>::onParsed(ConnectionData::ParseResult result) {
    switch (result) {
        case ConnectionData::ParseResult::NeedMore:
            startRead();
            return;
        case ConnectionData::ParseResult::HeadTooLarge:
            sendErrorReply(431);
            return;
        case ConnectionData::ParseResult::BodyTooLarge:
            sendErrorReply(413);
            return;
        case ConnectionData::ParseResult::UnsupportedTransferCoding:
            sendErrorReply(501);
            return;
        case ConnectionData::ParseResult::BadRequest:
            reportError(std::make_error_code(std::errc::invalid_argument));
            sendErrorReply(400);
            return;
        case ConnectionData::ParseResult::AlreadyComplete:
            return;
        case ConnectionData::ParseResult::Complete:
            break;
    }
    // The request timer, if it fires while the request is served, finds it
    // complete and does nothing.
    if constexpr (kLocal) {
        data_.request.remoteAddress = kLocalPeerAddress;
        data_.request.localAddress = kLocalPeerAddress;
    } else {
        // A connected socket's two addresses never change: they are asked
        // for once, with the connection's first request.
        if (remoteAddress_.empty()) {
            boost::system::error_code endpointError;
            const tcp::endpoint remote = getSocket().remote_endpoint(endpointError);
            const tcp::endpoint local =
                endpointError ? tcp::endpoint() : getSocket().local_endpoint(endpointError);
            if (endpointError) {
                logError(__FILE__, __LINE__, "", endpointError);
                finish();
                return;
            }
            remoteAddress_ = remote.address().to_string();
            localAddress_ = local.address().to_string();
        }
        data_.request.remoteAddress = remoteAddress_;
        data_.request.localAddress = localAddress_;
    }
    if (delegate_) delegate_->onRequest(this->shared_from_this(), data_.request);
}

template <typename Stream>
void StreamConnection<Stream>::sendErrorReply(int status) {
    if (closed_ || answeringError_) return;
    answeringError_ = true;
    timer_.cancel();
    // RFC 9112 section 9.6: the server closes after this reply, and says so.
    sendAndClose(status, {{"Content-Length", "0"}, {"Connection", "close"}}, {});
}

template <typename Stream>
void StreamConnection<Stream>::reportError(std::error_code error) {
    if (!delegate_) return;
    delegate_->onError(this->shared_from_this(), error);
}

template <typename Stream>
void StreamConnection<Stream>::finish() {
    if (finishing_ || closed_ || reuseAfterDrain_) return;
    if (replyKeepsConnection()) {
        reuseAfterDrain_ = true;
        // Posted even when nothing is queued: a request the client sent
        // ahead is then served on a later turn, not inside this caller.
        if (!writing_) {
            writing_ = true;
            auto self = this->shared_from_this();
            asio::post(stream_.get_executor(), [self] {
                guarded(
                    "write", [&] { self->writeQueued(); }, [&] { self->close(); });
            });
        }
        return;
    }
    if (data_.areSendBuffersEmpty()) {
        closeGracefully();
    } else {
        finishing_ = true;
    }
}

template <typename Stream>
bool StreamConnection<Stream>::replyKeepsConnection() const {
    // A connection whose listener has stopped (no delegate) takes no more.
    return persistentReply_ && headQueued_ && replyBodyQueued_ == replyLength_ && !answeringError_ &&
           !shuttingDown_ && data_.complete && delegate_ != nullptr;
}

template <typename Stream>
void StreamConnection<Stream>::startNextRequest() {
    reuseAfterDrain_ = false;
    if (closed_) return;
    if (!delegate_) {
        // The listener stopped while the reply went out.
        closeGracefully();
        return;
    }
    logIfSlow();
    data_.nextRequest();
    headQueued_ = false;
    persistentReply_ = false;
    replyLength_ = 0;
    replyBodyQueued_ = 0;
    // The deadlines count from now: an idle connection holds its slot no
    // longer than a new one that says nothing.
    acceptedAt_ = std::chrono::steady_clock::now();
    firstByteIn_ = data_.receiveBuffer.getSize() > 0;
    if (delegate_) delegate_->onIdle(this->shared_from_this());
    if (closed_) return;
    armRequestTimer();
    if (firstByteIn_) {
        onParsed(data_.parse());
    } else {
        startRead();
    }
}

template <typename Stream>
std::error_code StreamConnection<Stream>::makeHead(int status, const HeadFields& fields, std::string& out) {
    // Only the first head of a request's reply decides; anything after it
    // is the caller's business (and its bytes count as body).
    if (headQueued_) return ConnectionData::makeResponseHead(status, fields, out);
    bool saysClose = false;
    std::optional<uint64_t> length;
    for (const auto& [name, value] : fields) {
        if (equalsIgnoringCase(name, "Connection")) saysClose = true;
        if (equalsIgnoringCase(name, "Content-Length")) {
            uint64_t parsed = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) length = parsed;
        }
    }
    // A reply without a length ends where the connection does (RFC 9112
    // section 6.3), and one the caller marked ends the connection too.
    const bool persistent = length && !saysClose && data_.complete && data_.clientKeepsAlive();
    std::string_view connection;
    if (!saysClose) {
        if (!persistent) {
            connection = "close";
        } else if (data_.isHttp10()) {
            // An HTTP/1.0 client keeps the connection only when told so.
            connection = "keep-alive";
        }
    }
    if (const std::error_code error = ConnectionData::makeResponseHead(status, fields, connection, out))
        return error;
    headQueued_ = true;
    persistentReply_ = persistent;
    replyLength_ = length.value_or(0);
    replyBodyQueued_ = 0;
    return {};
}

template <typename Stream>
void StreamConnection<Stream>::noteBodyBytes(std::size_t count) {
    if (headQueued_) replyBodyQueued_ += count;
}

template <typename Stream>
std::error_code StreamConnection<Stream>::sendHead(int status, const HeadFields& fields) {
    if (closed_ || shuttingDown_ || reuseAfterDrain_)
        return std::make_error_code(std::errc::connection_aborted);
    const bool first = !headQueued_;
    std::string head;
    if (const std::error_code error = makeHead(status, fields, head)) return error;
    // The head itself is no body byte.
    if (first) replyBodyQueued_ = 0;
    const std::error_code error = send({ByteRange(head)});
    if (first) replyBodyQueued_ = 0;
    return error;
}

template <typename Stream>
std::error_code StreamConnection<Stream>::sendAndClose(int status, const HeadFields& fields,
                                                       const std::vector<ByteRange>& body) {
    if (closed_ || shuttingDown_ || reuseAfterDrain_)
        return std::make_error_code(std::errc::connection_aborted);
    const bool first = !headQueued_;
    std::string& head = headScratch_;
    if (const std::error_code error = makeHead(status, fields, head)) {
        finish();
        return error;
    }
    rangesScratch_.clear();
    rangesScratch_.emplace_back(head);
    rangesScratch_.insert(rangesScratch_.end(), body.begin(), body.end());
    std::size_t total = 0;
    for (const ByteRange& range : rangesScratch_) total += range.size;
    noteBodyBytes(total);
    data_.addSendBuffer(rangesScratch_.data(), rangesScratch_.size());
    if (first) replyBodyQueued_ -= std::min<uint64_t>(replyBodyQueued_, head.size());
    // The whole reply is queued and nothing may follow it: the write starts
    // now rather than on a later turn (its completion still comes on one).
    if (!writing_) {
        writing_ = true;
        guarded(
            "write", [&] { writeFirst(); }, [&] { close(); });
    }
    finish();
    return {};
}

template <typename Stream>
std::error_code StreamConnection<Stream>::send(const std::vector<ByteRange>& ranges) {
    // Once a kept reply has ended, nothing more belongs to it.
    if (closed_ || shuttingDown_ || reuseAfterDrain_)
        return std::make_error_code(std::errc::connection_aborted);
    std::size_t total = 0;
    for (const ByteRange& range : ranges) total += range.size;
    if (total == 0) return {};
    noteBodyBytes(total);
    data_.addSendBuffer(ranges);
    startWriting();
    return {};
}

template <typename Stream>
std::error_code StreamConnection<Stream>::sendHeld(std::shared_ptr<const void> owner, const void* data,
                                                   std::size_t size) {
    if (!owner) return send({ByteRange(data, size)});
    if (closed_ || shuttingDown_ || reuseAfterDrain_)
        return std::make_error_code(std::errc::connection_aborted);
    if (size == 0) return {};
    noteBodyBytes(size);
    data_.addHeldSendBuffer(std::move(owner), data, size);
    startWriting();
    return {};
}

template <typename Stream>
void StreamConnection<Stream>::startWriting() {
    if (writing_) return;
    // The write starts once the caller's handler is done, so that what it
    // queues in one go (a stream part's head and data) leaves in one write.
    writing_ = true;
    auto self = this->shared_from_this();
    asio::post(stream_.get_executor(), [self] {
        guarded(
            "write", [&] { self->writeQueued(); }, [&] { self->close(); });
    });
}

template <typename Stream>
void StreamConnection<Stream>::writeQueued() {
    if (closed_ || data_.areSendBuffersEmpty()) {
        writing_ = false;
        data_.clearSendBuffers();
        if (reuseAfterDrain_) startNextRequest();
        return;
    }
    writeFirst();
}

template <typename Stream>
void StreamConnection<Stream>::writeFirst() {
    writing_ = true;
    auto self = this->shared_from_this();
    // Every queued item (up to the bound) in one write. The items stay
    // queued, and counted, until the write completes.
    writeBuffers_.clear();
    batchEnds_.clear();
    std::size_t end = 0;
    const std::size_t queued = std::min(data_.sendQueueLength(), kMaxItemsPerWrite);
    for (std::size_t i = 0; i < queued; ++i) {
        const auto& item = data_.sendBuffer(i);
        writeBuffers_.emplace_back(item.data(), item.size());
        end += item.size();
        batchEnds_.push_back(end);
    }
    writingItems_ = queued;
    batchItem_ = 0;
    progressMark_ = 0;
    // A write begins when the queue was empty or the previous one has just
    // completed: either way the queue has moved now.
    lastWriteProgress_ = std::chrono::steady_clock::now();
    if (!writeWatchArmed_) armWriteWatch(settings_.writeTimeout);
    asio::async_write(
        stream_, writeBuffers_,
        [self](const boost::system::error_code& error, std::size_t sent) {
            return self->onWriteProgress(error, sent);
        },
        [self](const boost::system::error_code& error, std::size_t count) {
            guarded(
                "write", [&] { self->onWrite(error, count); }, [&] { self->close(); });
        });
}

template <typename Stream>
std::size_t StreamConnection<Stream>::onWriteProgress(const boost::system::error_code& error,
                                                      std::size_t sent) {
    if (error) return 0;
    bool moved = false;
    while (batchItem_ < batchEnds_.size() && sent >= batchEnds_[batchItem_]) {
        ++batchItem_;
        moved = true;
    }
    if (sent - progressMark_ >= ConnectionSettings::kWriteProgressBytes) moved = true;
    if (moved) {
        progressMark_ = sent;
        lastWriteProgress_ = std::chrono::steady_clock::now();
    }
    // As transfer_all: at most this much per system call.
    return kMaxBytesPerWriteCall;
}

template <typename Stream>
void StreamConnection<Stream>::onWrite(const boost::system::error_code& error, std::size_t count) {
    writing_ = false;
    if (error || closed_) {
        close();
        data_.clearSendBuffers();
        return;
    }
    bytesSent_ += static_cast<int64_t>(count);
    data_.popSendBuffers(writingItems_);
    writingItems_ = 0;
    if (!data_.areSendBuffersEmpty()) {
        writeFirst();
        return;
    }
    if (reuseAfterDrain_) {
        startNextRequest();
        return;
    }
    if (finishing_) closeGracefully();
}

template <typename Stream>
void StreamConnection<Stream>::armWriteWatch(std::chrono::steady_clock::duration wait) {
    writeWatchArmed_ = true;
    auto self = this->shared_from_this();
    writeTimer_.expires_after(wait);
    writeTimer_.async_wait([self](const boost::system::error_code& error) {
        self->writeWatchArmed_ = false;
        if (error) return;
        guarded(
            "write deadline", [&] { self->onWriteWatch(); }, [&] { self->close(); });
    });
}

template <typename Stream>
void StreamConnection<Stream>::onWriteWatch() {
    // Nothing queued: the watch ends; the next write starts a new one.
    if (closed_ || !writing_) return;
    const auto still = std::chrono::steady_clock::now() - lastWriteProgress_;
    if (still >= settings_.writeTimeout) {
        // What the kernel still holds for this client would trickle out
        // just as slowly: a reset drops it with the connection.
        boost::system::error_code ignored;
        getSocket().set_option(asio::socket_base::linger(true, 0), ignored);
        close();
        return;
    }
    armWriteWatch(settings_.writeTimeout - still);
}

template <typename Stream>
void StreamConnection<Stream>::setRequestPath(const std::string& path) {
    requestPath_ = path;
    startTime_ = nowSeconds();
}

template <typename Stream>
void StreamConnection<Stream>::closeGracefully() {
    if constexpr (kTls) {
        // A TLS close notification marks the end of a reply that has no
        // Content-Length; the exchange is bounded, then the socket closes.
        if (closed_ || !data_.complete) {
            close();
            return;
        }
        auto self = this->shared_from_this();
        timer_.expires_after(kTlsShutdownTimeout);
        timer_.async_wait([self](const boost::system::error_code& error) {
            if (!error) self->close();
        });
        finishing_ = true;
        shuttingDown_ = true;
        stream_.async_shutdown([self](const boost::system::error_code&) { self->close(); });
    } else {
        if (answeringError_ && !closed_) {
            linger();
            return;
        }
        close();
    }
}

template <typename Stream>
void StreamConnection<Stream>::linger() {
    if (lingering_) return;
    lingering_ = true;
    shuttingDown_ = true;
    // The reply is out: end the sending side, then read and drop what the
    // client still sends until it closes or the linger time is over.
    boost::system::error_code ignored;
    getSocket().shutdown(asio::socket_base::shutdown_send, ignored);
    auto self = this->shared_from_this();
    timer_.expires_after(settings_.lingerTimeout);
    timer_.async_wait([self](const boost::system::error_code& error) {
        if (!error) self->close();
    });
    lingerBuffer_ = std::make_unique<char[]>(kLingerBufferSize);
    discardRead();
}

template <typename Stream>
void StreamConnection<Stream>::discardRead() {
    if (closed_) return;
    auto self = this->shared_from_this();
    stream_.async_read_some(asio::buffer(lingerBuffer_.get(), kLingerBufferSize),
                            [self](const boost::system::error_code& error, std::size_t) {
                                if (error) {
                                    self->close();
                                    return;
                                }
                                self->discardRead();
                            });
}

template <typename Stream>
void StreamConnection<Stream>::close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    writeTimer_.cancel();
    boost::system::error_code ignored;
    getSocket().cancel(ignored);
    getSocket().close(ignored);
    if (IConnectionDelegate* delegate = delegate_) {
        delegate_ = nullptr;
        try {
            delegate->onClose(this->shared_from_this());
        } catch (...) {
            // Reached from the destructor, where shared_from_this() fails.
        }
    }
    // A pending write still refers to its item; it completes with an error
    // and clears the queue then.
    if (!writing_) data_.clearSendBuffers();
}

template class StreamConnection<tcp::socket>;
template class StreamConnection<TlsStream>;
template class StreamConnection<LocalSocket>;

}  // namespace QVLib::HttpServer
