#include "QVLib/Network/Client/UrlLoader/BaseUrlLoader.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <stdexcept>

#include "QVLib/Network/Client/UrlLoader/HttpRequestWriter.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network::Client {

namespace {

const std::string kEmptyString;

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

boost::asio::io_context& contextOf(const BoostIoServicePtr& ioService) {
    if (!ioService) throw std::invalid_argument("delegate");
    return *ioService;
}

}  // namespace

BaseUrlLoader::BaseUrlLoader(Transport& transport, IUrlLoaderDelegatePtr delegateIn,
                             const QVLib::HttpServer::Request& requestIn, BoostIoServicePtr ioServiceIn,
                             int idIn, void* userDataIn, std::chrono::milliseconds tickPeriodIn,
                             std::chrono::milliseconds headTimeoutIn)
    : delegate(delegateIn),
      id(idIn),
      userData(userDataIn),
      request(requestIn),
      ioService(std::move(ioServiceIn)),
      resolver(contextOf(ioService)),
      receiveBuffer(kReceiveBufferMaxSize, kReceiveBufferMinFree),
      tick(tickPeriodIn, kMaxSilentTicks),
      headTimeout(headTimeoutIn),
      transport_(transport) {
    if (!delegateIn) throw std::invalid_argument("delegate");
}

QVLib::CircularBuffer* BaseUrlLoader::getReceivedData() {
    return parser.isChunked() ? static_cast<QVLib::CircularBuffer*>(&parser) : &receiveBuffer;
}

const std::string& BaseUrlLoader::getMultipartBoundary() const {
    return parser.isMultipart() ? parser.getMultipartBoundary() : kEmptyString;
}

std::string BaseUrlLoader::loggableUrl() const {
    return QVLib::Util::redact(request.getLoggableUrl());
}

BaseUrlLoader::ReadTarget BaseUrlLoader::readTarget() {
    directRead_ = false;
    directLead_ = 0;
    const IUrlLoaderDelegatePtr current = delegate.lock();
    if (current && parser.areResponseHeadersComplete() && parser.isMultipart() && !parser.isChunked() &&
        receiveBuffer.isEmpty()) {
        uint64_t room = 0;
        uint64_t lead = 0;
        if (uint8_t* target = current->urlLoaderDirectTarget(transport_.self(), room, lead);
            target != nullptr && room != 0 && lead <= receiveBuffer.getFreeSize()) {
            // One read fills both in turn (scattered over a TCP socket; a TLS
            // stream fills the first and the next read goes on).
            directRead_ = true;
            directLead_ = lead;
            return {
                boost::asio::mutable_buffer(receiveBuffer.getWritePointer(), static_cast<std::size_t>(lead)),
                boost::asio::mutable_buffer(target, static_cast<std::size_t>(room))};
        }
    }
    return {boost::asio::mutable_buffer(receiveBuffer.getWritePointer(),
                                        static_cast<std::size_t>(receiveBuffer.getFreeSize())),
            boost::asio::mutable_buffer()};
}

void BaseUrlLoader::onRead(const boost::system::error_code& error, std::size_t bytes) {
    tick.noteActivity();
    if (closed) return;
    // Nobody is listening any more (the delegate went without closing us):
    // end the conversation instead of reading for no one.
    if (delegate.expired()) {
        transport_.closeLoader();
        return;
    }
    if (directRead_) {
        directRead_ = false;
        onDirectRead(error, bytes);
        return;
    }
    if (error) {
        if (!transport_.isEndOfStream(error)) {
            fail(error);
            return;
        }
        if (takeReadBytes(bytes)) complete();
        return;
    }

    if (!takeReadBytes(bytes)) return;
    if (parser.areResponseHeadersComplete()) {
        stopHeadDeadline();
        if (checkAuthenticationRetry()) {
            transport_.restart();
            return;
        }
        if (isStreamResponse()) stopRequestDeadline();
        const IUrlLoaderDelegatePtr current = delegate.lock();
        if (current) current->urlLoaderReceivedData(transport_.self());
    }
    if (closed) return;
    // A chunked response ends at its last chunk, whatever its reader has
    // already taken out of the buffer.
    const int expected = parser.getExpectedLength();
    if (parser.isLastChunkRead() ||
        (expected != 0 && getReceivedData()->getSize() >= static_cast<uint64_t>(expected))) {
        complete();
    } else {
        readNext();
    }
}

void BaseUrlLoader::onDirectRead(const boost::system::error_code& error, std::size_t bytes) {
    if (bytes > 0) {
        const uint64_t lead = std::min<uint64_t>(bytes, directLead_);
        if (lead > 0 && receiveBuffer.commitWrite(lead) != QVLib::CircularBuffer::kOk) {
            fail({}, "receive buffer full");
            return;
        }
        const IUrlLoaderDelegatePtr current = delegate.lock();
        if (current) current->urlLoaderReceivedDirect(transport_.self(), bytes - lead);
        if (closed) return;
    }
    if (!error) {
        readNext();
    } else if (transport_.isEndOfStream(error)) {
        complete();
    } else {
        fail(error);
    }
}

bool BaseUrlLoader::takeReadBytes(std::size_t bytes) {
    if (bytes > 0 && receiveBuffer.commitWrite(bytes) != QVLib::CircularBuffer::kOk) {
        fail({}, "receive buffer full");
        return false;
    }
    if (!parser.areResponseHeadersComplete() || parser.isChunked()) {
        if (parser.parse(receiveBuffer) < 0) {
            fail({}, "malformed response");
            return false;
        }
    }
    return true;
}

void BaseUrlLoader::complete() {
    if (closed) return;
    if (checkAuthenticationRetry()) {
        transport_.restart();
        return;
    }
    const IUrlLoaderDelegatePtr current = delegate.lock();
    if (current) current->urlLoaderComplete(transport_.self());
    transport_.closeLoader();
}

void BaseUrlLoader::fail(const boost::system::error_code& error, const char* reason) {
    if (closed) return;
    if (reason) {
        QVLib::logError(__FILE__, __LINE__, reason, loggableUrl());
    } else if (error) {
        QVLib::logError(__FILE__, __LINE__, loggableUrl(), error);
    }
    const IUrlLoaderDelegatePtr current = delegate.lock();
    if (current) current->urlLoaderFailed(transport_.self(), error);
    transport_.closeLoader();
}

void BaseUrlLoader::postFailure(const boost::system::error_code& error, const char* reason) {
    IUrlLoaderPtr self = transport_.self();
    boost::asio::post(*ioService, [this, self, error, reason] { fail(error, reason); });
}

bool BaseUrlLoader::checkAuthenticationRetry() {
    if (retried) return false;
    retried = true;
    // The head of a chunked response has moved to the front of the parser's
    // buffer; the received data holds it whatever frames the body.
    const QVLib::CircularBuffer& received = *getReceivedData();
    const uint64_t size = received.getSize();
    if (size < kMinStatusBytes) return false;
    const char* data = reinterpret_cast<const char*>(received.getReadPointer());

    int status = 0;
    const std::string statusText(data, std::min<uint64_t>(kStatusScanBytes, size));
    if (QVLib::parseHttpStatus(statusText, status) != 0 || !QVLib::isAuthFailureStatus(status)) return false;

    const char* headEnd = QVLib::findHeaderEnd(data, std::min<uint64_t>(kHeadScanBytes, size));
    if (!headEnd) return false;

    // Of the challenges offered, answer the first usable Digest one, else a
    // Basic one (RFC 7235 section 2.1 lets the client pick the strongest).
    const std::string chosen = chooseChallenge(QVLib::splitLines(std::string(data, headEnd)));
    if (!chosen.empty()) request.challenge = chosen;
    if (!isBasicChallenge(request.challenge) && !isDigestChallenge(request.challenge)) return false;

    receiveBuffer.clear();
    parser.reset();
    requestBuffer.consume(requestBuffer.size());
    return true;
}

void BaseUrlLoader::armTick() {
    if (closed) return;
    if (!headTimer && !parser.areResponseHeadersComplete()) {
        headTimer = std::make_shared<boost::asio::steady_timer>(*ioService, headTimeout);
        IUrlLoaderPtr self = transport_.self();
        std::shared_ptr<boost::asio::steady_timer> timer = headTimer;
        timer->async_wait([this, self, timer](const boost::system::error_code& error) {
            // A deadline stopped (or replaced by a retry) may still deliver an expiry.
            if (timer != headTimer || error == boost::asio::error::operation_aborted || closed) return;
            headTimer.reset();
            transport_.dropForInactivity();
            fail({}, "response head not complete in time");
        });
    }
    if (!requestTimer) {
        requestTimer = std::make_shared<boost::asio::steady_timer>(*ioService, requestTimeout);
        IUrlLoaderPtr self = transport_.self();
        std::shared_ptr<boost::asio::steady_timer> timer = requestTimer;
        timer->async_wait([this, self, timer](const boost::system::error_code& error) {
            if (timer != requestTimer || error == boost::asio::error::operation_aborted || closed) return;
            requestTimer.reset();
            transport_.dropForInactivity();
            fail({}, "response not complete in time");
        });
    }
    if (!tick.isArmed() && !readingPaused_) armInactivityTick();
}

void BaseUrlLoader::armInactivityTick() {
    tick.arm(*ioService, transport_.self(), [this] {
        if (closed) return;
        transport_.dropForInactivity();
        fail({}, "no data received");
    });
}

void BaseUrlLoader::readNext() {
    if (closed) return;
    if (readingPaused_) {
        readHeld_ = true;
        return;
    }
    transport_.readSome();
}

void BaseUrlLoader::setReadingPaused(bool paused) {
    if (closed || paused == readingPaused_) return;
    readingPaused_ = paused;
    if (paused) {
        // The silence that follows is the owner's, not the server's.
        tickStopped_ = tick.isArmed();
        tick.stop();
        return;
    }
    // The tick runs again where it ran, or would have begun meanwhile (a
    // read is due only once the request is written).
    if (tickStopped_ || readHeld_) armInactivityTick();
    tickStopped_ = false;
    if (!readHeld_) return;
    readHeld_ = false;
    transport_.readSome();
}

void BaseUrlLoader::stopHeadDeadline() {
    if (!headTimer) return;
    headTimer->cancel();
    headTimer.reset();
}

void BaseUrlLoader::stopRequestDeadline() {
    if (!requestTimer) return;
    requestTimer->cancel();
    requestTimer.reset();
}

bool BaseUrlLoader::isStreamResponse() const {
    if (parser.isMultipart()) return true;
    if (parser.getExpectedLength() != 0) return false;
    const auto& headers = parser.getResponseHeaders();
    std::string type;
    for (const auto& [name, value] : headers) {
        if (lowerAscii(name) == "content-type") type = lowerAscii(value);
    }
    type.erase(0, type.find_first_not_of(" \t"));
    // A body that names no type is no stream: it runs under the request's
    // deadline like any one-shot answer, or a server that trickles bytes
    // without saying what they are would hold the loader for ever.
    return type.starts_with("image/") || type.starts_with("video/") || type.starts_with("audio/") ||
           type.starts_with("application/octet-stream");
}

void BaseUrlLoader::stopTick() {
    stopHeadDeadline();
    tick.stop();
}

void BaseUrlLoader::markClosed() {
    closed = true;
    stopTick();
    stopRequestDeadline();
    resolver.cancel();
    delegate.reset();
}

}  // namespace QVLib::Network::Client
