// The receiving ends of a tile source: what a client or a stream calls. They
// hand each call to the source's handlers and never call back into a client.
#include <utility>

#include "viewer/session/TileSource.h"
#include "viewer/session/TileSourceReceivers.h"

namespace Viewer {

void QVDONvrLiveVideoDelegateImpl::nvrSample(QVLib::VideoSample* sample) {
    if (const auto owner = owner_.lock()) owner->nvrSample(sample);
}

void QVDONvrLiveVideoDelegateImpl::nvrReachedEOSWithError(int error) {
    if (const auto owner = owner_.lock()) owner->nvrReachedEOSWithError(error);
}

void TileSource::ClientReceiver::nvrSample(QVLib::VideoSample* sample) {
    if (handlers_ != nullptr && handlers_->sample) handlers_->sample(sample);
}

void TileSource::ClientReceiver::nvrReachedEOSWithError(int error) {
    if (handlers_ != nullptr && handlers_->recordedEnded) handlers_->recordedEnded(error);
}

void TileSource::StreamReceiver::inputStreamOnSample(Bridge::QVInputStreamProtocol&,
                                                     QVLib::VideoSample* sample) {
    if (handlers_ != nullptr && handlers_->sample) handlers_->sample(sample);
}

}  // namespace Viewer
