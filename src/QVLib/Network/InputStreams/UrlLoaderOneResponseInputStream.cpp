#include "QVLib/Network/InputStreams/UrlLoaderOneResponseInputStream.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/Time.h"

namespace QVLib::Network::InputStreams {

using QVLib::Network::Client::IUrlLoaderPtr;

namespace {

// The status line is looked for within this many bytes of a reply.
constexpr uint64_t kStatusLineScan = 100;

}  // namespace

UrlLoaderOneResponseInputStream::UrlLoaderOneResponseInputStream(
    ConfiguredLoaderFactoryPtr mainRequest, IInputStreamDelegatePtr delegate,
    ConfiguredLoaderFactoryPtr preRequest, QVLib::Network::Parser::IInitVideoParserPtr videoParser,
    Delays delays)
    : mainRequest_(std::move(mainRequest)),
      preRequest_(std::move(preRequest)),
      videoParser_(std::move(videoParser)),
      delegate_(std::move(delegate)),
      delays_(delays) {}

UrlLoaderOneResponseInputStream::~UrlLoaderOneResponseInputStream() {
    close();
}

int UrlLoaderOneResponseInputStream::start() {
    stop();
    if (state_ == InputStreamStateClosed) return 0;
    state_ = InputStreamStateConnecting;
    connect();
    return 0;
}

int UrlLoaderOneResponseInputStream::stop() {
    ++run_;
    requestTimer_.cancel();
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

void UrlLoaderOneResponseInputStream::close() {
    stop();
    state_ = InputStreamStateClosed;
    delegate_.reset();
    mainRequest_.reset();
    preRequest_.reset();
    videoParser_.reset();
}

void UrlLoaderOneResponseInputStream::connect() {
    if (!isRunning() || !mainRequest_) return;
    // One request at a time: whatever the last poll left running is ended,
    // and its late callbacks are ignored.
    if (preLoader_) {
        preLoader_->close();
        preLoader_.reset();
    }
    if (mainLoader_) {
        mainLoader_->close();
        mainLoader_.reset();
    }
    if (!preRequest_) {
        loadMain();
        return;
    }
    try {
        preLoader_ = preRequest_->load(shared_from_this(), 0, nullptr);
    } catch (const std::exception& e) {
        QVLib::logError(__FILE__, __LINE__, "connect", e.what());
        scheduleRequest(delays_.afterFailure);
    }
}

void UrlLoaderOneResponseInputStream::loadMain() {
    if (!isRunning() || !mainRequest_) return;
    try {
        mainLoader_ = mainRequest_->load(shared_from_this(), 0, nullptr);
    } catch (const std::exception& e) {
        QVLib::logError(__FILE__, __LINE__, "connect", e.what());
        scheduleRequest(delays_.afterFailure);
    }
}

bool UrlLoaderOneResponseInputStream::findImagePath(const std::string& html, std::string& path) {
    // img, blanks, src = "../<path>"
    static const boost::regex kImageSource(R"re(img[\s]+src\s*=\s*"\.\./([^"]*))re", boost::regex::perl);
    try {
        boost::smatch match;
        if (!boost::regex_search(html, match, kImageSource)) return false;
        path = match[1].matched ? match[1].str() : std::string();
        return true;
    } catch (const std::exception& e) {
        // The regex library gives up on pathological input rather than
        // running without bound.
        QVLib::logError(__FILE__, __LINE__, "findImagePath", e.what());
        return false;
    }
}

void UrlLoaderOneResponseInputStream::urlLoaderComplete(IUrlLoaderPtr loader) {
    if (!loader) return;
    if (loader == preLoader_) {
        preRequestComplete(loader);
    } else if (loader == mainLoader_) {
        replyComplete(loader);
    }
    // Any other loader belongs to a poll that has been replaced.
}

void UrlLoaderOneResponseInputStream::preRequestComplete(const IUrlLoaderPtr& loader) {
    preLoader_.reset();
    if (!isRunning() || !mainRequest_) return;
    const QVLib::CircularBuffer* buffer = loader->getReceivedData();
    const uint8_t* begin = buffer ? buffer->getReadPointer() : nullptr;
    const uint64_t size = buffer ? buffer->getSize() : 0;
    if (videoParser_) {
        std::vector<std::pair<QVLib::ParamName, std::string>> params;
        if (begin) videoParser_->parse(begin, begin + size, params);
        for (const auto& [name, value] : params) mainRequest_->setParam(name, value);
    } else if (begin) {
        std::string path;
        if (findImagePath(std::string(reinterpret_cast<const char*>(begin), size), path))
            mainRequest_->setParam(QVLib::ParamName::StreamUri, path);
    }
    loadMain();
}

void UrlLoaderOneResponseInputStream::replyComplete(const IUrlLoaderPtr& loader) {
    // The loader closes itself after this call.
    mainLoader_.reset();
    const IInputStreamDelegatePtr delegate = delegate_;
    if (!isRunning() || !delegate) return;
    const IInputStreamPtr self = shared_from_this();
    const uint64_t run = run_;

    const QVLib::CircularBuffer* buffer = loader->getReceivedData();
    const uint8_t* data = buffer ? buffer->getReadPointer() : nullptr;
    const uint64_t size = buffer ? buffer->getSize() : 0;
    // The buffer still begins with the status line and the head, which the
    // picture search passes over.
    const AutoVideoSample sample = data ? VideoSample::createJpegFromBuffer(data, size) : AutoVideoSample();
    if (sample) {
        sample->setTime(Time::toCFAbsoluteTime(Time::getCurrentTicks()));
        if (state_ != InputStreamStateConnected) {
            state_ = InputStreamStateConnected;
            delegate->inputStreamConnected(self, sample);
            if (run != run_) return;
        }
        delegate->inputStreamSample(self, sample);
        if (run == run_) scheduleRequest(delays_.afterPicture);
        return;
    }

    const char* text = reinterpret_cast<const char*>(data);
    const std::string firstLine =
        text ? getFirstLine(text, text + std::min(size, kStatusLineScan)) : std::string();
    int status = 0;
    if (parseHttpStatus(firstLine, status) == 0 && isAuthFailureStatus(status)) {
        QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(loader->getUrl()), firstLine);
        delegate->inputStreamAccessDenied(self, status);
    } else {
        state_ = InputStreamStateConnecting;
        delegate->inputStreamDisconnected(self);
    }
    if (run == run_) scheduleRequest(delays_.afterFailure);
}

void UrlLoaderOneResponseInputStream::urlLoaderFailed(IUrlLoaderPtr loader,
                                                      const boost::system::error_code& /*error*/) {
    if (!loader) return;
    if (loader == preLoader_) {
        preLoader_.reset();
    } else if (loader == mainLoader_) {
        mainLoader_.reset();
    } else {
        return;
    }
    const IInputStreamDelegatePtr delegate = delegate_;
    if (!isRunning() || !delegate) return;
    const uint64_t run = run_;
    state_ = InputStreamStateConnecting;
    delegate->inputStreamDisconnected(shared_from_this());
    if (run == run_) scheduleRequest(delays_.afterFailure);
}

void UrlLoaderOneResponseInputStream::scheduleRequest(std::chrono::milliseconds delay) {
    if (!isRunning()) return;
    const QVLib::Network::Client::BoostIoServicePtr io =
        QVLib::Network::Client::AsioUrlLoaderFactory::instance().getService();
    if (!io) {
        QVLib::logError(__FILE__, __LINE__, "scheduleRequest", "no I/O service");
        return;
    }
    std::shared_ptr<UrlLoaderOneResponseInputStream> self = shared_from_this();
    requestTimer_.arm(*io, delay, [self](bool expired) { self->onRequestTimer(expired); });
}

void UrlLoaderOneResponseInputStream::onRequestTimer(bool expired) {
    // A cancelled wait belongs to a poll chain that stop() or a restart has
    // ended; only the current wait may go on polling.
    if (!expired) return;
    connect();
}

}  // namespace QVLib::Network::InputStreams
