#include "server/fastcgi/FcgiConnection.h"

#include <algorithm>
#include <exception>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"

namespace QVLib::FcgiServer {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The parameter in which the web server names its client (RFC 3875 section
// 4.1.8): the request's remote address when given, so that logins are
// throttled per client rather than per web server.
constexpr const char* kRemoteAddressParameter = "REMOTE_ADDR";

bool holdsLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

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

}  // namespace

std::shared_ptr<Connection> Connection::create(asio::io_context& io,
                                               HttpServer::IConnectionDelegate* delegate,
                                               const HttpServer::ConnectionSettings& settings) {
    return std::shared_ptr<Connection>(new Connection(io, delegate, settings));
}

Connection::Connection(asio::io_context& io, HttpServer::IConnectionDelegate* delegate,
                       const HttpServer::ConnectionSettings& settings)
    : socket_(io), requestTimer_(io), writeTimer_(io), delegate_(delegate), settings_(settings) {}

Connection::~Connection() {
    try {
        // Called back from here, a delegate could not take a reference.
        delegate_ = nullptr;
        close();
    } catch (...) {
    }
}

void Connection::start() {
    // Until the first byte, then until the whole request, both counted from
    // the accept.
    const auto accepted = std::chrono::steady_clock::now();
    requestTimer_.expires_at(accepted + settings_.firstByteTimeout);
    auto self = shared_from_this();
    requestTimer_.async_wait([self, accepted](const boost::system::error_code& error) {
        if (error || self->closed_ || self->handedOn_) return;
        if (self->reader_.begun() || self->reader_.pendingBytes() > 0) {
            const auto deadline = accepted + self->settings_.requestTimeout;
            if (std::chrono::steady_clock::now() < deadline) {
                self->requestTimer_.expires_at(deadline);
                self->requestTimer_.async_wait([self](const boost::system::error_code& again) {
                    if (!again && !self->closed_ && !self->handedOn_) self->close();
                });
                return;
            }
        }
        self->close();
    });
    readBuffer_.resize(kReadSize);
    startRead();
}

void Connection::startRead() {
    if (closed_ || reading_) return;
    reading_ = true;
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(readBuffer_),
                            [self](const boost::system::error_code& error, std::size_t count) {
                                self->reading_ = false;
                                guarded(
                                    "fcgi read", [&] { self->onRead(error, count); }, [&] { self->close(); });
                            });
}

void Connection::onRead(const boost::system::error_code& error, std::size_t count) {
    if (lingering_) {
        if (error) {
            close();
        } else {
            startRead();
        }
        return;
    }
    if (error) {
        if (error == asio::error::operation_aborted || closed_) return;
        // A web server that has sent its whole request may close its side
        // while the reply is still going out.
        if (error == asio::error::eof && handedOn_) return;
        reportError(error);
        close();
        return;
    }
    // A refused request's rest is read until its reply is out, then dropped.
    if (refused_) {
        startRead();
        return;
    }
    switch (reader_.add(readBuffer_.data(), count)) {
        case RequestReader::State::NeedMore:
            break;
        case RequestReader::State::Complete:
            if (!handedOn_) onRequestComplete();
            break;
        case RequestReader::State::Aborted:
            finish();
            return;
        case RequestReader::State::Malformed:
            logInputError(__FILE__, __LINE__, "malformed FastCGI record", "");
            reportError(std::make_error_code(std::errc::invalid_argument));
            close();
            return;
        case RequestReader::State::ParamsTooLarge:
            refuse(431);
            return;
        case RequestReader::State::BodyTooLarge:
            refuse(413);
            return;
    }
    // After the request, reading goes on only to see an abort or the close.
    startRead();
}

void Connection::onRequestComplete() {
    handedOn_ = true;
    requestTimer_.cancel();
    HttpServer::Request& request = reader_.request();
    boost::system::error_code endpointError;
    const tcp::endpoint peer = socket_.remote_endpoint(endpointError);
    const tcp::endpoint local = endpointError ? tcp::endpoint() : socket_.local_endpoint(endpointError);
    if (endpointError) {
        close();
        return;
    }
    const auto named = request.headers.find(kRemoteAddressParameter);
    request.remoteAddress =
        named != request.headers.end() && !named->second.empty() ? named->second : peer.address().to_string();
    request.localAddress = local.address().to_string();
    if (delegate_) delegate_->onRequest(shared_from_this(), request);
}

void Connection::refuse(int status) {
    handedOn_ = true;
    refused_ = true;
    requestTimer_.cancel();
    sendAndClose(status, {{"Content-Length", "0"}}, {});
    startRead();
}

void Connection::linger() {
    lingering_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    auto self = shared_from_this();
    requestTimer_.expires_after(settings_.lingerTimeout);
    requestTimer_.async_wait([self](const boost::system::error_code& error) {
        if (!error) self->close();
    });
    startRead();
}

std::error_code Connection::sendHead(int status, const HttpServer::HeadFields& fields) {
    if (closed_ || ended_ || !reader_.begun()) return std::make_error_code(std::errc::connection_aborted);
    if (status < 100 || status > 599) return std::make_error_code(std::errc::invalid_argument);
    std::string head;
    // A CGI response head (RFC 3875 section 6.3.3): without a Status field
    // the web server answers 200.
    if (status != 200) head += "Status: " + std::to_string(status) + "\r\n";
    for (const auto& [name, value] : fields) {
        if (name.empty() || name.find(':') != std::string::npos || holdsLineBreakOrNul(name) ||
            holdsLineBreakOrNul(value))
            return std::make_error_code(std::errc::invalid_argument);
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    // One record carries the whole head; a longer one is refused rather
    // than cut where the web server would read it as two heads' worth.
    if (head.size() > kMaxContentLength) return std::make_error_code(std::errc::invalid_argument);
    std::vector<uint8_t> record;
    appendRecord(record, kStdout, reader_.requestId(), head);
    queue(std::move(record));
    return {};
}

std::error_code Connection::send(const std::vector<HttpServer::ByteRange>& ranges) {
    if (closed_ || ended_ || !reader_.begun()) return std::make_error_code(std::errc::connection_aborted);
    std::size_t total = 0;
    for (const HttpServer::ByteRange& range : ranges) total += range.size;
    // Nothing to send; an empty STDOUT record would end the output instead.
    if (total == 0) return {};
    std::string content;
    content.reserve(total);
    for (const HttpServer::ByteRange& range : ranges)
        content.append(static_cast<const char*>(range.data), range.size);
    std::vector<uint8_t> records;
    records.reserve(total + (total / kMaxStdoutContent + 1) * (kHeaderSize + 8));
    appendStdout(records, reader_.requestId(), content);
    queue(std::move(records));
    return {};
}

void Connection::finish() {
    if (closed_ || ended_) return;
    if (!reader_.begun()) {
        // No request to end: nothing to say.
        close();
        return;
    }
    ended_ = true;
    requestTimer_.cancel();
    std::vector<uint8_t> end;
    appendRecord(end, kStdout, reader_.requestId(), {});
    appendRecord(end, kEndRequest, reader_.requestId(), endRequestBody());
    queue(std::move(end));
}

void Connection::queue(std::vector<uint8_t> bytes) {
    queue_.push_back(std::move(bytes));
    if (!writing_) writeFirst();
}

void Connection::writeFirst() {
    writing_ = true;
    writeBuffers_.clear();
    writingItems_ = std::min(queue_.size(), kMaxItemsPerWrite);
    for (std::size_t i = 0; i < writingItems_; ++i) writeBuffers_.emplace_back(asio::buffer(queue_[i]));
    auto self = shared_from_this();
    writeDeadline_ = std::chrono::steady_clock::now() + settings_.writeTimeout;
    writeTimer_.expires_at(writeDeadline_);
    writeTimer_.async_wait([self](const boost::system::error_code& error) {
        // A deadline of a write that has completed meanwhile is not this one.
        if (error || !self->writing_ || std::chrono::steady_clock::now() < self->writeDeadline_) return;
        self->close();
    });
    asio::async_write(socket_, writeBuffers_, [self](const boost::system::error_code& error, std::size_t) {
        guarded(
            "fcgi write", [&] { self->onWrite(error); }, [&] { self->close(); });
    });
}

void Connection::onWrite(const boost::system::error_code& error) {
    writing_ = false;
    writeTimer_.cancel();
    if (error || closed_) {
        close();
        queue_.clear();
        return;
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(writingItems_));
    writingItems_ = 0;
    if (!queue_.empty()) {
        writeFirst();
        return;
    }
    if (!ended_) return;
    if (refused_) {
        linger();
    } else {
        close();
    }
}

void Connection::reportError(std::error_code error) {
    if (delegate_) delegate_->onError(shared_from_this(), error);
}

void Connection::close() {
    if (closed_) return;
    closed_ = true;
    requestTimer_.cancel();
    writeTimer_.cancel();
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    socket_.close(ignored);
    if (HttpServer::IConnectionDelegate* delegate = delegate_) {
        delegate_ = nullptr;
        try {
            delegate->onClose(shared_from_this());
        } catch (...) {
            // Reached from the destructor, where shared_from_this() fails.
        }
    }
    // A pending write still refers to its items; it completes with an
    // error and clears the queue then.
    if (!writing_) queue_.clear();
}

HttpServer::IServerConnectionPtr ConnectionFactory::createConnection(
    asio::io_context& io, HttpServer::IConnectionDelegate* delegate,
    const HttpServer::ConnectionSettings& settings) {
    return Connection::create(io, delegate, settings);
}

}  // namespace QVLib::FcgiServer
