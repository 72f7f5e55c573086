#include "QVLib/Network/InputStreams/UrlLoaderOneResponseInputStream.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <exception>
#include <utility>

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
    : BaseUrlLoaderInputStream(std::move(mainRequest), std::move(delegate), std::move(preRequest),
                               std::move(videoParser), nullptr),
      delays_(delays),
      refusals_(delays.afterFailure, delays.maxAfterRefusal) {}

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

void UrlLoaderOneResponseInputStream::readPreResponse(const QVLib::CircularBuffer* buffer) {
    const uint8_t* begin = buffer ? buffer->getReadPointer() : nullptr;
    const uint64_t size = buffer ? buffer->getSize() : 0;
    if (videoParser_) {
        if (begin) applyVideoParser(begin, size);
    } else if (begin) {
        std::string path;
        if (findImagePath(std::string(reinterpret_cast<const char*>(begin), size), path))
            mainRequest_->setParam(QVLib::ParamName::StreamUri, path);
    }
}

void UrlLoaderOneResponseInputStream::mainResponseComplete(const IUrlLoaderPtr& loader) {
    const IInputStreamDelegatePtr delegate = delegate_.lock();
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
        // The camera let us in: a later refusal is news again.
        refusals_.reset();
        sample->setTime(clock_->now().getCFAbsoluteTime());
        if (state_ != InputStreamStateConnected) {
            state_ = InputStreamStateConnected;
            delegate->inputStreamConnected(self, sample);
            if (run != run_) return;
        }
        delegate->inputStreamSample(self, sample);
        if (run != run_ || !mainRequest_) return;
        // The camera's frame rate is read at every picture, so a changed
        // setting holds from the next poll on.
        const QVLib::Container* camera = mainRequest_->getContainer();
        const int framesPerSecond =
            camera ? camera->getParamInt(QVLib::ParamName::FramesPerSecond, Inherit::Yes) : 0;
        scheduleRequest(delayAfterPicture(delays_.afterPicture, framesPerSecond,
                                          clock_->monotonicNow() - attemptStartedAt_));
        return;
    }

    const char* text = reinterpret_cast<const char*>(data);
    const std::string firstLine =
        text ? getFirstLine(text, text + std::min(size, kStatusLineScan)) : std::string();
    int status = 0;
    if (parseHttpStatus(firstLine, status) == 0 && isAuthFailureStatus(status)) {
        QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(loader->getUrl()), firstLine);
        if (refusals_.refused()) delegate->inputStreamAccessDenied(self, status);
        if (run == run_) scheduleRequest(refusals_.delay());
        return;
    }
    state_ = InputStreamStateConnecting;
    delegate->inputStreamDisconnected(self);
    if (run == run_) scheduleRequest(delays_.afterFailure);
}

void UrlLoaderOneResponseInputStream::scheduleRequest(std::chrono::milliseconds delay) {
    if (!isRunning()) return;
    armTimer(delay, [this](bool expired) { onRequestTimer(expired); });
}

void UrlLoaderOneResponseInputStream::onRequestTimer(bool expired) {
    // A cancelled wait belongs to a poll chain that stop() or a restart has
    // ended; only the current wait may go on polling.
    if (!expired) return;
    connect();
}

}  // namespace QVLib::Network::InputStreams
