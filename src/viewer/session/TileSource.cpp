#include "viewer/session/TileSource.h"

#include <utility>

#include "viewer/session/TileSourceReceivers.h"

namespace Viewer {

TileSource::TileSource(Handlers handlers)
    : handlers_(std::move(handlers)),
      clientReceiver_(std::make_shared<ClientReceiver>(&handlers_)),
      streamReceiver_(std::make_shared<StreamReceiver>(&handlers_)) {}

TileSource::~TileSource() {
    clientReceiver_->detach();
    streamReceiver_->detach();
    if (inputStream_) {
        inputStream_->setDelegate(nullptr);
        inputStream_->stopStream();
    }
}

bool TileSource::startClientLive(IQVStreamingClient& client, int cameraId) {
    renewForwarder();
    if (client.startLiveVideo(cameraId, forwarder_) == 0) return true;
    forwarder_.reset();
    return false;
}

void TileSource::startDirect(InputStreamPtr stream) {
    if (inputStream_) inputStream_->setDelegate(nullptr);
    inputStream_ = std::move(stream);
    if (!inputStream_) return;
    inputStream_->setDelegate(streamReceiver_);
    inputStream_->startStream();
}

int TileSource::startClientPlayback(IQVStreamingClient& client, int cameraId,
                                    const Bridge::RecordedSpan& span, double speed) {
    if (!forwarder_) return -1;
    return client.startPlaybackVideo(cameraId, forwarder_, span, speed, std::chrono::seconds{0}, 0);
}

void TileSource::setPlaybackSpeed(IQVStreamingClient& client, float speed, int cameraId) {
    if (forwarder_) client.setPlaybackSpeed(speed, cameraId, forwarder_);
}

void TileSource::stop(IQVStreamingClient* client, int cameraId, bool live) {
    if (inputStream_) inputStream_->stopStream();
    if (!forwarder_) return;
    if (client != nullptr) {
        if (live)
            client->stopLiveVideo(cameraId, forwarder_);
        else
            client->stopPlaybackVideo(cameraId, forwarder_);
    }
    forwarder_.reset();
}

void TileSource::dropDirect() {
    if (!inputStream_) return;
    inputStream_->setDelegate(nullptr);
    inputStream_.reset();
}

void TileSource::renewForwarder() {
    forwarder_ = std::make_shared<QVDONvrLiveVideoDelegateImpl>(clientReceiver_);
}

}  // namespace Viewer
