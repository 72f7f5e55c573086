#include "QVLib/Network/InputStreams/File/JpegFileInputStream.h"

#include <utility>

namespace QVLib::Network::InputStreams {

JpegFileInputStream::JpegFileInputStream(IInputStreamDelegatePtr delegate, QVLib::Container* camera,
                                         FileStreamDelays delays)
    : BaseFileInputStream(std::move(delegate), camera, delays) {}

void JpegFileInputStream::requestNextSample() {
    const IInputStreamDelegatePtr delegate = delegate_.lock();
    if (!delegate || !isRunning()) return;
    if (data_.empty()) {
        if (state_ == InputStreamStateConnecting)
            delegate->inputStreamAccessDenied(shared_from_this(), kUnreadableStatus);
        return;
    }
    // A new sample every time: consumers may keep and change what they get.
    const AutoVideoSample sample = VideoSample::createJpegFromBuffer(data_.data(), data_.size());
    if (!sample) {
        delegate->inputStreamDisconnected(shared_from_this());
        return;
    }
    deliverSample(delegate, sample);
}

}  // namespace QVLib::Network::InputStreams
