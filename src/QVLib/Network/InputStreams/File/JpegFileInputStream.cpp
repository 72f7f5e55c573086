#include "QVLib/Network/InputStreams/File/JpegFileInputStream.h"

#include <utility>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/File/FileStreamFolders.h"
#include "QVLib/Util/File.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/Time.h"

namespace QVLib::Network::InputStreams {

namespace {

// Status reported when the file cannot be read, as an HTTP camera would
// refuse a request.
constexpr int kFileUnreadableStatus = 401;

}  // namespace

JpegFileInputStream::JpegFileInputStream(IInputStreamDelegatePtr delegate, QVLib::Container* camera,
                                         FileStreamDelays delays)
    : path_(camera ? camera->getParam(QVLib::ParamName::StreamUri, true) : std::string()),
      delegate_(std::move(delegate)),
      delays_(delays) {}

JpegFileInputStream::~JpegFileInputStream() {
    close();
}

int JpegFileInputStream::start() {
    stop();
    if (state_ == InputStreamStateClosed) return 0;
    state_ = InputStreamStateConnecting;
    std::string resolved;
    if (!FileStreamFolders::resolveAllowed(path_, resolved)) {
        // Nothing read earlier may be served once the path is refused.
        data_.clear();
    } else {
        std::vector<uint8_t> bytes;
        const int rc = QVLib::File::readFile(resolved, bytes);
        if (rc == 0) {
            data_ = std::move(bytes);
        } else {
            // An earlier read, if any, is kept: a file that went away goes on
            // being shown as it was.
            QVLib::logError(__FILE__, __LINE__, "readFile " + QVLib::Util::redact(path_), rc);
        }
    }
    requestAfterDelay(delays_.first);
    return 0;
}

int JpegFileInputStream::stop() {
    ++run_;
    timer_.cancel();
    if (state_ != InputStreamStateClosed) state_ = InputStreamStateStopped;
    return 0;
}

void JpegFileInputStream::close() {
    stop();
    delegate_.reset();
    state_ = InputStreamStateClosed;
}

void JpegFileInputStream::requestAfterDelay(std::chrono::milliseconds delay) {
    if (state_ != InputStreamStateConnecting && state_ != InputStreamStateConnected) return;
    const QVLib::Network::Client::BoostIoServicePtr io =
        QVLib::Network::Client::AsioUrlLoaderFactory::instance().getService();
    if (!io) {
        QVLib::logError(__FILE__, __LINE__, "requestAfterDelay", "no I/O service");
        return;
    }
    std::shared_ptr<JpegFileInputStream> self = shared_from_this();
    timer_.arm(*io, delay, [self](bool expired) { self->onTimer(expired); });
}

void JpegFileInputStream::onTimer(bool expired) {
    if (!expired) return;
    if (state_ != InputStreamStateConnecting && state_ != InputStreamStateConnected) return;
    requestNextSample();
}

void JpegFileInputStream::requestNextSample() {
    const IInputStreamDelegatePtr delegate = delegate_;
    if (!delegate || (state_ != InputStreamStateConnecting && state_ != InputStreamStateConnected)) return;
    const IInputStreamPtr self = shared_from_this();
    const uint64_t run = run_;

    AutoVideoSample sample;
    if (!data_.empty()) {
        // A new sample every time: consumers may keep and change what they get.
        sample = VideoSample::createJpegFromBuffer(data_.data(), data_.size());
        if (!sample) {
            delegate->inputStreamDisconnected(self);
            return;
        }
        sample->setTime(Time::toCFAbsoluteTime(Time::getCurrentTicks()));
    }
    if (state_ == InputStreamStateConnecting) {
        if (!sample) {
            delegate->inputStreamAccessDenied(self, kFileUnreadableStatus);
            return;
        }
        state_ = InputStreamStateConnected;
        delegate->inputStreamConnected(self, sample);
        if (run != run_) return;
    }
    if (!sample) return;
    delegate->inputStreamSample(self, sample);
    if (run == run_) requestAfterDelay(delays_.period);
}

}  // namespace QVLib::Network::InputStreams
