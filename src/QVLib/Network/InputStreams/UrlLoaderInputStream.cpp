#include "QVLib/Network/InputStreams/UrlLoaderInputStream.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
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

QVLib::Analytics::Overlays parseOverlays(const std::string& text) {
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
        QVLib::logError(__FILE__, __LINE__, "parseOverlays", e.what());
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
                                           std::chrono::milliseconds reconnectDelay)
    : mainRequest_(std::move(mainRequest)),
      preRequest_(std::move(preRequest)),
      videoParser_(std::move(videoParser)),
      ioService_(ioService),
      delegate_(std::move(delegate)),
      reconnectDelay_(reconnectDelay) {}

UrlLoaderInputStream::~UrlLoaderInputStream() {
    close();
}

int UrlLoaderInputStream::start() {
    stop();
    if (state_ == InputStreamStateClosed) return 0;
    state_ = InputStreamStateConnecting;
    reader_.restart();
    connect();
    return 0;
}

int UrlLoaderInputStream::stop() {
    // Every run has its own number, so that work begun by a delegate call of
    // an earlier run (which may have stopped or restarted the stream) goes no
    // further.
    ++run_;
    retryTimer_.cancel();
    if (preLoader_) {
        preLoader_->close();
        preLoader_.reset();
    }
    if (mainLoader_) {
        mainLoader_->close();
        mainLoader_.reset();
    }
    if (state_ != InputStreamStateClosed) state_ = InputStreamStateStopped;
    return 0;
}

void UrlLoaderInputStream::close() {
    stop();
    state_ = InputStreamStateClosed;
    delegate_.reset();
    mainRequest_.reset();
    preRequest_.reset();
    videoParser_.reset();
}

void UrlLoaderInputStream::connect() {
    if (!isRunning() || !mainRequest_) return;
    // One connection at a time: a reconnect ends whatever the last attempt
    // left running, and that loader's late callbacks are ignored.
    if (preLoader_) {
        preLoader_->close();
        preLoader_.reset();
    }
    if (mainLoader_) {
        mainLoader_->close();
        mainLoader_.reset();
    }
    reader_.newResponse();
    if (!preRequest_) {
        loadMain();
        return;
    }
    try {
        preLoader_ = preRequest_->load(shared_from_this(), 0, nullptr);
    } catch (const std::exception& e) {
        QVLib::logError(__FILE__, __LINE__, "connect", e.what());
        scheduleReconnect();
    }
}

void UrlLoaderInputStream::loadMain() {
    if (!isRunning() || !mainRequest_) return;
    try {
        mainLoader_ = mainRequest_->load(shared_from_this(), 0, nullptr);
    } catch (const std::exception& e) {
        QVLib::logError(__FILE__, __LINE__, "connect", e.what());
        scheduleReconnect();
    }
}

void UrlLoaderInputStream::urlLoaderComplete(IUrlLoaderPtr loader) {
    if (!loader) return;
    if (loader == preLoader_) {
        preRequestComplete(loader);
    } else if (loader == mainLoader_) {
        mainResponseEnded(loader);
    }
    // Any other loader belongs to an attempt that has been replaced.
}

void UrlLoaderInputStream::preRequestComplete(const IUrlLoaderPtr& loader) {
    preLoader_.reset();
    if (!isRunning() || !mainRequest_) return;
    if (videoParser_) {
        const QVLib::CircularBuffer* buffer = loader->getReceivedData();
        std::vector<std::pair<QVLib::ParamName, std::string>> params;
        if (buffer) {
            const uint8_t* begin = buffer->getReadPointer();
            videoParser_->parse(begin, begin + buffer->getSize(), params);
        }
        for (const auto& [name, value] : params) mainRequest_->setParam(name, value);
    }
    loadMain();
}

void UrlLoaderInputStream::mainResponseEnded(const IUrlLoaderPtr& loader) {
    // The loader closes itself after this call.
    mainLoader_.reset();
    const IInputStreamDelegatePtr delegate = delegate_;
    if (!delegate || !isRunning()) return;
    const IInputStreamPtr self = shared_from_this();
    const uint64_t run = run_;
    const int status = loader->getStatus();

    if (delegate->wantsResponse(self, loader)) {
        if (run != run_) return;
        if (status == 200) {
            delegate->inputStreamResponse(self, loader);
        } else if (isAuthFailureStatus(status)) {
            QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(loader->getUrl()), status);
            delegate->inputStreamAccessDenied(self, status);
        } else {
            delegate->inputStreamDisconnected(self);
        }
        // A stream used this way delivers one response only.
        close();
        return;
    }

    if (state_ == InputStreamStateConnected) {
        state_ = InputStreamStateConnecting;
        delegate->inputStreamDisconnected(self);
    } else if (status != 0 && isAuthFailureStatus(status)) {
        QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(loader->getUrl()), status);
        delegate->inputStreamAccessDenied(self, status);
    } else {
        delegate->inputStreamDisconnected(self);
    }
    if (run == run_) scheduleReconnect();
}

void UrlLoaderInputStream::urlLoaderFailed(IUrlLoaderPtr loader, const boost::system::error_code& /*error*/) {
    if (!loader) return;
    if (loader == preLoader_) {
        preLoader_.reset();
    } else if (loader == mainLoader_) {
        mainLoader_.reset();
    } else {
        return;
    }
    connectionLost();
}

void UrlLoaderInputStream::connectionLost() {
    const IInputStreamDelegatePtr delegate = delegate_;
    if (!delegate || !isRunning()) return;
    const uint64_t run = run_;
    state_ = InputStreamStateConnecting;
    delegate->inputStreamDisconnected(shared_from_this());
    if (run == run_) scheduleReconnect();
}

void UrlLoaderInputStream::scheduleReconnect() {
    if (!isRunning()) return;
    boost::asio::io_context* io = ioService_;
    QVLib::Network::Client::BoostIoServicePtr shared;
    if (!io) {
        shared = QVLib::Network::Client::AsioUrlLoaderFactory::instance().getService();
        io = shared.get();
    }
    if (!io) {
        QVLib::logError(__FILE__, __LINE__, "scheduleReconnect", "no I/O service");
        return;
    }
    std::shared_ptr<UrlLoaderInputStream> self = shared_from_this();
    retryTimer_.arm(*io, reconnectDelay_, [self](bool expired) { self->onReconnectTimer(expired); });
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
    if (!loader || loader != mainLoader_ || !isRunning() || !delegate_) return;
    processData(loader);
}

bool UrlLoaderInputStream::isCurrent(const IUrlLoaderPtr& loader) const {
    return loader == mainLoader_ && isRunning() && delegate_ != nullptr;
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
            const IInputStreamDelegatePtr delegate = delegate_;
            delegate->inputStreamAccessDenied(self, status);
            if (run == run_) scheduleReconnect();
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
        return;
    }

    AutoVideoSample sample;
    const uint64_t consumed = reader_.processBareJpeg(buffer->getReadPointer(), buffer->getSize(), sample);
    if (consumed > 0) buffer->consume(consumed);
    if (sample) deliverSample(sample, std::string());
}

void UrlLoaderInputStream::deliverSample(const AutoVideoSample& sample, const std::string& overlays) {
    const IInputStreamDelegatePtr delegate = delegate_;
    if (!delegate || !sample) return;
    sample->setOverlays(parseOverlays(overlays));
    const IInputStreamPtr self = shared_from_this();
    const uint64_t run = run_;
    if (state_ != InputStreamStateConnected) {
        state_ = InputStreamStateConnected;
        delegate->inputStreamConnected(self, sample);
        if (run != run_ || !delegate_) return;
    }
    delegate->inputStreamSample(self, sample);
}

}  // namespace QVLib::Network::InputStreams
