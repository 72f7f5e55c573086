#include "server/rtsp/Connection.h"

#include <algorithm>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "server/rtsp/RequestParser.h"

namespace QVLib::RtspServer {

namespace {

const char* reasonPhrase(int status) {
    // RFC 2326 section 7.1.1.
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Request Entity Too Large";
        case 454:
            return "Session Not Found";
        case 461:
            return "Unsupported transport";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return nullptr;
    }
}

}  // namespace

std::shared_ptr<Connection> Connection::create(boost::asio::io_context& io,
                                               HttpServer::IConnectionDelegate* delegate,
                                               const HttpServer::ConnectionSettings& settings) {
    return std::shared_ptr<Connection>(new Connection(io, delegate, settings));
}

Connection::Connection(boost::asio::io_context& io, HttpServer::IConnectionDelegate* delegate,
                       const HttpServer::ConnectionSettings& settings)
    : socket_(io),
      headTimer_(io),
      writeTimer_(io),
      delegate_(delegate),
      settings_(settings),
      buffer_(kReceiveBufferMax, kReceiveBufferMinFree, kReceiveBufferInitial) {}

Connection::~Connection() = default;

void Connection::start() {
    armHeadTimer(settings_.firstByteTimeout);
    startRead();
}

void Connection::armHeadTimer(std::chrono::milliseconds wait) {
    headTimerArmed_ = true;
    headTimer_.expires_after(wait);
    headTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (error || self->closed_ || !self->headTimerArmed_) return;
        self->close();
    });
}

void Connection::startRead() {
    if (closed_ || finishing_ || reading_) return;
    // What the buffer can still take; a request that fills it can never be
    // served.
    const uint64_t room = std::min<uint64_t>(buffer_.getFreeSize(), kReceiveBufferMax - buffer_.getSize());
    if (room == 0) {
        close();
        return;
    }
    reading_ = true;
    socket_.async_read_some(boost::asio::buffer(buffer_.getWritePointer(), static_cast<std::size_t>(room)),
                            [self = shared_from_this()](const boost::system::error_code& error,
                                                        std::size_t count) { self->onRead(error, count); });
}

void Connection::onRead(const boost::system::error_code& error, std::size_t count) {
    reading_ = false;
    if (error == boost::asio::error::operation_aborted || closed_) return;
    if (error) {
        // The client went away or the socket failed: nothing more can come,
        // and what it was playing must end.
        if (delegate_ != nullptr && error != boost::asio::error::eof)
            delegate_->onError(shared_from_this(), error);
        close();
        return;
    }
    if (buffer_.commitWrite(count) != CircularBuffer::kOk) {
        close();
        return;
    }
    if (!processBuffer()) return;
    startRead();
}

bool Connection::processBuffer() {
    while (!closed_ && !finishing_ && !buffer_.isEmpty()) {
        const char* data = reinterpret_cast<const char*>(buffer_.getReadPointer());
        const ParseResult result = parseRequest(data, static_cast<std::size_t>(buffer_.getSize()), request_);
        if (result.status == ParseStatus::kInvalid) {
            close();
            return false;
        }
        if (result.status == ParseStatus::kIncomplete) {
            if (!headTimerArmed_) armHeadTimer(settings_.headTimeout);
            return true;
        }
        for (const std::string& line : result.rejectedLines)
            logError(__FILE__, __LINE__, Util::redact(request_.url), Util::redact(line));
        buffer_.consume(result.consumed);
        headTimerArmed_ = false;
        headTimer_.cancel();
        if (delegate_ != nullptr) delegate_->onRequest(shared_from_this(), request_);
    }
    return !closed_;
}

std::error_code Connection::sendHead(int status, const HttpServer::HeadFields& fields) {
    const char* reason = reasonPhrase(status);
    if (reason == nullptr) return std::make_error_code(std::errc::invalid_argument);
    std::string head = "RTSP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [name, value] : fields) {
        if (name.find_first_of("\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            return std::make_error_code(std::errc::invalid_argument);
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    return send({HttpServer::ByteRange(head)});
}

std::error_code Connection::send(const std::vector<HttpServer::ByteRange>& ranges) {
    if (closed_ || finishing_) return std::make_error_code(std::errc::connection_aborted);
    std::size_t total = 0;
    for (const HttpServer::ByteRange& range : ranges) total += range.size;
    std::string item;
    item.reserve(total);
    for (const HttpServer::ByteRange& range : ranges)
        item.append(static_cast<const char*>(range.data), range.size);
    return sendOwned(std::move(item));
}

std::error_code Connection::sendOwned(std::string&& item) {
    if (closed_ || finishing_) return std::make_error_code(std::errc::connection_aborted);
    if (item.empty()) return {};
    if (queuedBytes_ + item.size() > kMaxQueuedBytes) {
        logError(__FILE__, __LINE__, "RTSP client takes nothing, closed", static_cast<int>(queue_.size()));
        close();
        return std::make_error_code(std::errc::no_buffer_space);
    }
    queuedBytes_ += item.size();
    queue_.push_back(std::move(item));
    writeQueued();
    return {};
}

void Connection::writeQueued() {
    if (writing_ || closed_ || queue_.empty()) return;
    std::vector<boost::asio::const_buffer> buffers;
    writingItems_ = std::min(queue_.size(), kMaxItemsPerWrite);
    buffers.reserve(writingItems_);
    for (std::size_t i = 0; i < writingItems_; ++i) buffers.emplace_back(queue_[i].data(), queue_[i].size());
    writing_ = true;
    // A queue that does not move within the write deadline belongs to a
    // client that stopped reading.
    writeTimer_.expires_after(settings_.writeTimeout);
    writeTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (error || self->closed_ || !self->writing_) return;
        logError(__FILE__, __LINE__, "RTSP client stopped reading, closed",
                 static_cast<int>(self->queue_.size()));
        self->close();
    });
    boost::asio::async_write(socket_, buffers,
                             [self = shared_from_this()](const boost::system::error_code& error,
                                                         std::size_t count) { self->onWrite(error, count); });
}

void Connection::onWrite(const boost::system::error_code& error, std::size_t) {
    writing_ = false;
    writeTimer_.cancel();
    if (closed_) return;
    if (error) {
        if (error != boost::asio::error::operation_aborted && error != boost::asio::error::broken_pipe &&
            error != boost::asio::error::connection_reset)
            logError(__FILE__, __LINE__, "RTSP write failed", error);
        close();
        return;
    }
    for (std::size_t i = 0; i < writingItems_; ++i) {
        queuedBytes_ -= queue_.front().size();
        queue_.pop_front();
    }
    writingItems_ = 0;
    if (queue_.empty()) {
        if (finishing_) close();
        return;
    }
    writeQueued();
}

void Connection::finish() {
    if (closed_) return;
    finishing_ = true;
    if (!writing_ && queue_.empty()) close();
}

void Connection::close() {
    if (closed_) return;
    closed_ = true;
    headTimerArmed_ = false;
    headTimer_.cancel();
    writeTimer_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // A write still pending completes with operation_aborted and may not
    // find its bytes gone: they go with the connection.
    if (!writing_) {
        queue_.clear();
        queuedBytes_ = 0;
    }
    HttpServer::IConnectionDelegate* delegate = delegate_;
    delegate_ = nullptr;
    // The delegate may drop its reference; this call keeps the connection
    // alive until it returns.
    if (delegate != nullptr) delegate->onClose(shared_from_this());
}

HttpServer::IServerConnectionPtr ConnectionFactory::createConnection(
    boost::asio::io_context& io, HttpServer::IConnectionDelegate* delegate,
    const HttpServer::ConnectionSettings& settings) {
    return Connection::create(io, delegate, settings);
}

}  // namespace QVLib::RtspServer
