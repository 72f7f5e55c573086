#include "QVLib/Network/InputStreams/BaseUrlLoaderInputStream.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Util/Log.h"

namespace QVLib::Network::InputStreams {

using QVLib::Network::Client::IUrlLoaderPtr;

BaseUrlLoaderInputStream::BaseUrlLoaderInputStream(ConfiguredLoaderFactoryPtr mainRequest,
                                                   IInputStreamDelegatePtr delegate,
                                                   ConfiguredLoaderFactoryPtr preRequest,
                                                   QVLib::Network::Parser::IInitVideoParserPtr videoParser,
                                                   boost::asio::io_context* ioService)
    : mainRequest_(std::move(mainRequest)),
      preRequest_(std::move(preRequest)),
      videoParser_(std::move(videoParser)),
      delegate_(std::move(delegate)),
      // Without a context of its own the stream waits on its loaders'.
      ioService_(ioService != nullptr || !mainRequest_ ? ioService
                                                       : mainRequest_->getLoaders()->getService().get()) {
    // Until set, the stream runs on its loaders' clock.
    if (mainRequest_) clock_ = mainRequest_->getLoaders()->getClock();
}

BaseUrlLoaderInputStream::~BaseUrlLoaderInputStream() {
    close();
}

int BaseUrlLoaderInputStream::start() {
    clock_ = QVLib::requireClock(clock_, "BaseUrlLoaderInputStream");
    stop();
    if (state_ == InputStreamStateClosed) return 0;
    state_ = InputStreamStateConnecting;
    runStarting();
    connect();
    return 0;
}

int BaseUrlLoaderInputStream::stop() {
    // Every run has its own number, so that work begun by a delegate call of
    // an earlier run (which may have stopped or restarted the stream) goes no
    // further.
    ++run_;
    timer_.cancel();
    closeLoaders();
    if (state_ != InputStreamStateClosed) state_ = InputStreamStateStopped;
    return 0;
}

void BaseUrlLoaderInputStream::close() {
    stop();
    state_ = InputStreamStateClosed;
    delegate_.reset();
    mainRequest_.reset();
    preRequest_.reset();
    videoParser_.reset();
}

void BaseUrlLoaderInputStream::setReadingPaused(bool paused) {
    readingPaused_ = paused;
    if (mainLoader_) mainLoader_->setReadingPaused(paused);
}

std::chrono::milliseconds BaseUrlLoaderInputStream::delayAfterPicture(
    std::chrono::milliseconds afterPicture, int framesPerSecond,
    std::chrono::steady_clock::duration sinceAttemptStart) {
    if (framesPerSecond <= 0) return afterPicture;
    // Rounded up, so the rate is never exceeded.
    const std::chrono::milliseconds period((1000 + framesPerSecond - 1) / framesPerSecond);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(sinceAttemptStart);
    if (spent >= period) return afterPicture;
    return std::max(afterPicture, period - spent);
}

void BaseUrlLoaderInputStream::closeLoaders() {
    if (preLoader_) {
        preLoader_->close();
        preLoader_.reset();
    }
    if (mainLoader_) {
        mainLoader_->close();
        mainLoader_.reset();
    }
}

void BaseUrlLoaderInputStream::connect() {
    if (!isRunning() || !mainRequest_) return;
    // One attempt at a time: a new one ends whatever the last attempt left
    // running, and that loader's late callbacks are ignored.
    closeLoaders();
    attemptStarting();
    if (!preRequest_) {
        loadMain();
        return;
    }
    try {
        preLoader_ = preRequest_->load(shared_from_this(), 0, nullptr);
    } catch (const std::exception& e) {
        QVLib::logError(__FILE__, __LINE__, "connect", e.what());
        retryAfterFailure();
    }
}

void BaseUrlLoaderInputStream::loadMain() {
    if (!isRunning() || !mainRequest_) return;
    try {
        mainLoader_ = mainRequest_->load(shared_from_this(), 0, nullptr);
        if (mainLoader_ && readingPaused_) mainLoader_->setReadingPaused(true);
    } catch (const std::exception& e) {
        QVLib::logError(__FILE__, __LINE__, "connect", e.what());
        retryAfterFailure();
    }
}

void BaseUrlLoaderInputStream::urlLoaderComplete(IUrlLoaderPtr loader) {
    if (!loader) return;
    if (loader == preLoader_) {
        preRequestComplete(loader);
    } else if (loader == mainLoader_) {
        mainLoader_.reset();
        mainResponseComplete(loader);
    }
    // Any other loader belongs to an attempt that has been replaced.
}

void BaseUrlLoaderInputStream::preRequestComplete(const IUrlLoaderPtr& loader) {
    preLoader_.reset();
    if (!isRunning() || !mainRequest_) return;
    readPreResponse(loader->getReceivedData());
    loadMain();
}

void BaseUrlLoaderInputStream::applyVideoParser(const uint8_t* begin, uint64_t size) {
    std::vector<std::pair<QVLib::ParamName, std::string>> params;
    videoParser_->parse(begin, begin + size, params);
    for (const auto& [name, value] : params) mainRequest_->setParam(name, value);
}

void BaseUrlLoaderInputStream::urlLoaderFailed(IUrlLoaderPtr loader,
                                               const boost::system::error_code& /*error*/) {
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

void BaseUrlLoaderInputStream::connectionLost() {
    const IInputStreamDelegatePtr delegate = delegate_.lock();
    if (!delegate || !isRunning()) return;
    const uint64_t run = run_;
    state_ = InputStreamStateConnecting;
    delegate->inputStreamDisconnected(shared_from_this());
    if (run == run_) retryAfterFailure();
}

void BaseUrlLoaderInputStream::armTimer(std::chrono::milliseconds delay,
                                        std::function<void(bool expired)> handler) {
    // Weak: a pending wait must not keep a stream that its owner dropped
    // (the stream's destructor cancels the wait; its handler then finds
    // nothing).
    timer_.armOn(ioService_, delay, [weak = weak_from_this(), handler = std::move(handler)](bool expired) {
        if (const auto self = weak.lock()) handler(expired);
    });
}

}  // namespace QVLib::Network::InputStreams
