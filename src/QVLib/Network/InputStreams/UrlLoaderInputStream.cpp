#include "QVLib/Network/InputStreams/UrlLoaderInputStream.h"

#include <boost/system/error_code.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network::InputStreams {

using QVLib::Network::Client::IUrlLoaderPtr;

namespace {

std::mutex& overlaysParserMutex() {
    static std::mutex mutex;
    return mutex;
}

UrlLoaderInputStream::OverlaysParser& overlaysParser() {
    static UrlLoaderInputStream::OverlaysParser parser;
    return parser;
}

QVLib::Analytics::Overlays parseOverlays(const std::string& text,
                                         const std::function<void(const char*)>& onFailure) {
    if (text.empty()) return {};
    UrlLoaderInputStream::OverlaysParser parser;
    {
        std::lock_guard lock(overlaysParserMutex());
        parser = overlaysParser();
    }
    if (!parser) return {};
    try {
        return parser(text);
    } catch (const std::exception& e) {
        onFailure(e.what());
        return {};
    }
}

}  // namespace

void UrlLoaderInputStream::setOverlaysParser(OverlaysParser parser) {
    std::lock_guard lock(overlaysParserMutex());
    overlaysParser() = std::move(parser);
}

UrlLoaderInputStream::UrlLoaderInputStream(ConfiguredLoaderFactoryPtr mainRequest,
                                           IInputStreamDelegatePtr delegate,
                                           ConfiguredLoaderFactoryPtr preRequest,
                                           QVLib::Network::Parser::IInitVideoParserPtr videoParser,
                                           boost::asio::io_context* ioService,
                                           std::chrono::milliseconds reconnectDelay,
                                           std::chrono::milliseconds maxRefusalDelay)
    : BaseUrlLoaderInputStream(std::move(mainRequest), std::move(delegate), std::move(preRequest),
                               std::move(videoParser), ioService),
      reconnectDelay_(reconnectDelay),
      refusals_(reconnectDelay, maxRefusalDelay),
      reader_(clock_) {}

void UrlLoaderInputStream::runStarting() {
    reader_.restart();
    reader_.setClock(clock_);
    refusals_.reset();
}

void UrlLoaderInputStream::attemptStarting() {
    reader_.newResponse();
    picturesThisAttempt_ = 0;
    attemptStartedAt_ = clock_->monotonicNow();
}

std::chrono::milliseconds UrlLoaderInputStream::nextPictureDelay() const {
    const QVLib::Container* camera = mainRequest_ ? mainRequest_->getContainer() : nullptr;
    const int framesPerSecond =
        camera ? camera->getParamInt(QVLib::ParamName::FramesPerSecond, Inherit::Yes) : 0;
    return delayAfterPicture(kNextPictureDelay, framesPerSecond, clock_->monotonicNow() - attemptStartedAt_);
}

void UrlLoaderInputStream::readPreResponse(const QVLib::CircularBuffer* buffer) {
    if (videoParser_ && buffer) applyVideoParser(buffer->getReadPointer(), buffer->getSize());
}

void UrlLoaderInputStream::mainResponseComplete(const IUrlLoaderPtr& loader) {
    const IInputStreamDelegatePtr delegate = delegate_.lock();
    if (!delegate || !isRunning()) return;
    const IInputStreamPtr self = shared_from_this();
    const uint64_t run = run_;
    const int status = loader->getStatus();

    if (delegate->wantsResponse(self, loader)) {
        if (run != run_) return;
        if (isAuthFailureStatus(status)) {
            QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(loader->getUrl()), status);
            delegate->inputStreamAccessDenied(self, status);
        } else if (status > 0) {
            // A whole answer of any other status: its receiver reads what it
            // says (a 429's Retry-After, a refusal's reason).
            delegate->inputStreamResponse(self, loader);
        } else {
            delegate->inputStreamDisconnected(self);
        }
        // A stream used this way delivers one response only.
        close();
        return;
    }

    // A reply of bare pictures that brought some and ended is how a camera
    // answers with a snapshot: the camera is there and keeps delivering, so
    // the stream stays connected and asks for the next picture. A multipart
    // stream that ends has ended.
    if (state_ == InputStreamStateConnected && picturesThisAttempt_ > 0 &&
        loader->getMultipartBoundary().empty()) {
        scheduleReconnect(nextPictureDelay());
        return;
    }
    if (state_ == InputStreamStateConnected) {
        state_ = InputStreamStateConnecting;
        delegate->inputStreamDisconnected(self);
    } else if (status != 0 && isAuthFailureStatus(status)) {
        QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(loader->getUrl()), status);
        accessDenied(delegate, status);
        return;
    } else {
        delegate->inputStreamDisconnected(self);
    }
    if (run == run_) scheduleReconnect(reconnectDelay_);
}

void UrlLoaderInputStream::accessDenied(IInputStreamDelegatePtr delegate, int status) {
    const uint64_t run = run_;
    if (refusals_.refused()) delegate->inputStreamAccessDenied(shared_from_this(), status);
    if (run == run_) scheduleReconnect(refusals_.delay());
}

void UrlLoaderInputStream::scheduleReconnect(std::chrono::milliseconds delay) {
    if (!isRunning()) return;
    armTimer(delay, [this](bool expired) { onReconnectTimer(expired); });
}

void UrlLoaderInputStream::onReconnectTimer(bool expired) {
    if (!expired) {
        if (mainRequest_)
            QVLib::logError(__FILE__, __LINE__, "reconnect wait cancelled",
                            QVLib::Util::redact(mainRequest_->getRequest().url));
        return;
    }
    connect();
}

void UrlLoaderInputStream::urlLoaderReceivedData(IUrlLoaderPtr loader) {
    // Only the current video response is read; a pre-request's reply is read
    // whole when it completes.
    if (!loader || loader != mainLoader_ || !isRunning() || delegate_.expired()) return;
    processData(loader);
}

uint8_t* UrlLoaderInputStream::urlLoaderDirectTarget(IUrlLoaderPtr loader, uint64_t& room, uint64_t& lead) {
    room = 0;
    lead = 0;
    // The reader's pending picture (or read-ahead storage) stays put until
    // its bytes are reported or the reader starts over, which happens only
    // after this loader is closed (stop() and connect() close the loaders
    // first).
    if (!loader || !isCurrent(loader) || loader->getMultipartBoundary().empty()) return nullptr;
    if (uint8_t* target = reader_.getDirectTarget(room)) return target;
    return reader_.getReadAheadTarget(lead, room);
}

void UrlLoaderInputStream::urlLoaderReceivedDirect(IUrlLoaderPtr loader, uint64_t bytes) {
    if (!loader || !isCurrent(loader)) return;
    MultipartSampleReader::Part part;
    if (!reader_.isReadingAhead()) {
        reader_.commitDirect(bytes, part);
        if (part.sample) deliverSample(part.sample, part.overlays);
        return;
    }
    // The read began with the next part's head, in the receive buffer: the
    // reader takes it first, then accounts what was read ahead.
    const uint64_t run = run_;
    processData(loader);
    if (run != run_ || !isCurrent(loader)) return;
    const uint8_t* rest = nullptr;
    uint64_t restSize = 0;
    reader_.commitReadAhead(bytes, part, rest, restSize);
    if (restSize != 0) {
        // Bytes the picture did not keep follow what the buffer holds.
        QVLib::CircularBuffer* buffer = loader->getReceivedData();
        if (!buffer ||
            buffer->write(rest, static_cast<std::size_t>(restSize)) != QVLib::CircularBuffer::kOk) {
            QVLib::logError(__FILE__, __LINE__, "multipart stream: receive buffer full",
                            QVLib::Util::redact(loader->getUrl()));
            loader->close();
            urlLoaderFailed(loader, {});
            return;
        }
    }
    if (part.sample) {
        deliverSample(part.sample, part.overlays);
        if (run != run_ || !isCurrent(loader)) return;
    }
    if (restSize != 0) processData(loader);
}

bool UrlLoaderInputStream::isCurrent(const IUrlLoaderPtr& loader) const {
    return loader == mainLoader_ && isRunning() && !delegate_.expired();
}

void UrlLoaderInputStream::processData(const IUrlLoaderPtr& loader) {
    QVLib::CircularBuffer* buffer = loader->getReceivedData();
    if (!buffer) return;
    const IInputStreamPtr self = shared_from_this();
    const uint64_t run = run_;
    const std::string& boundary = loader->getMultipartBoundary();
    const bool multipart = !boundary.empty();
    if (multipart) reader_.takeBoundary(boundary);

    if (reader_.shouldCheckStatus(multipart) && buffer->getSize() > 0) {
        const char* front = reinterpret_cast<const char*>(buffer->getReadPointer());
        const uint64_t scan = std::min<uint64_t>(buffer->getSize(), MultipartSampleReader::kStatusLineScan);
        int status = 0;
        if (parseHttpStatus(getFirstLine(front, front + scan), status) == 0 && isAuthFailureStatus(status)) {
            // The refusal is reported here; the rest of that response carries
            // nothing of use, so it is not read to its end.
            mainLoader_.reset();
            loader->close();
            accessDenied(delegate_.lock(), status);
            return;
        }
    }

    if (multipart) {
        for (;;) {
            MultipartSampleReader::Part part;
            const uint64_t consumed = reader_.processPart(buffer->getReadPointer(), buffer->getSize(), part);
            if (consumed == 0) break;
            buffer->consume(consumed);
            if (part.sample) {
                deliverSample(part.sample, part.overlays);
                if (run != run_ || !isCurrent(loader)) return;
            }
        }
        // Pictures are taken as they arrive, so little is left here. Moving
        // it to the front now (no read is under way between two reads) costs
        // next to nothing and keeps the buffer from moving a whole read there
        // once its free space runs short; the reader counts from the front.
        if (buffer->getSize() <= kCompactAtMost) buffer->compact();
        return;
    }

    AutoVideoSample sample;
    const uint64_t consumed = reader_.processBareJpeg(buffer->getReadPointer(), buffer->getSize(), sample);
    if (consumed > 0) buffer->consume(consumed);
    if (sample) deliverSample(sample, std::string());
}

void UrlLoaderInputStream::logOverlayFailure(const char* what) {
    const auto now = clock_->monotonicNow();
    if (overlayLogged_ && now - lastOverlayLog_ < kOverlayLogInterval) {
        ++overlayFailuresUnlogged_;
        return;
    }
    std::string comment = std::string("multipart stream: ") + what;
    if (overlayFailuresUnlogged_ != 0) comment += " (" + std::to_string(overlayFailuresUnlogged_) + " more)";
    QVLib::logError(__FILE__, __LINE__, "parseOverlays", comment);
    overlayLogged_ = true;
    lastOverlayLog_ = now;
    overlayFailuresUnlogged_ = 0;
}

void UrlLoaderInputStream::deliverSample(const AutoVideoSample& sample, const std::string& overlays) {
    const IInputStreamDelegatePtr delegate = delegate_.lock();
    if (!delegate || !sample) return;
    sample->setOverlays(parseOverlays(overlays, [this](const char* what) { logOverlayFailure(what); }));
    const IInputStreamPtr self = shared_from_this();
    const uint64_t run = run_;
    // The camera let us in: a later refusal is news again.
    refusals_.reset();
    ++picturesThisAttempt_;
    if (state_ != InputStreamStateConnected) {
        state_ = InputStreamStateConnected;
        delegate->inputStreamConnected(self, sample);
        if (run != run_ || delegate_.expired()) return;
    }
    delegate->inputStreamSample(self, sample);
}

}  // namespace QVLib::Network::InputStreams
