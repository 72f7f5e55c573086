#include "bridge/audio/QVHttpAudioGraph.h"

#include <utility>

#include "QVLib/Container/VideoSample.h"
#include "bridge/streams/QVHttpAudioInputStream.h"

namespace Bridge {

// The stream's delegate (the stream keeps it shared); forwards to the graph
// while one listens.
class QVHttpAudioGraphInput::Relay final : public QVInputStreamDelegate {
  public:
    void inputStreamOnSample(QVInputStreamProtocol& /*stream*/, QVLib::VideoSample* sample) override {
        if (target && sample) target->inputStreamOnSample(QVLib::AutoVideoSample(sample));
    }
    void inputStreamOnConnectionLost(QVInputStreamProtocol& /*stream*/) override {
        if (target) target->inputStreamOnConnectionLost();
    }

    QVLib::IAudioInputStreamDelegate* target = nullptr;
};

QVHttpAudioGraphInput::QVHttpAudioGraphInput(std::shared_ptr<QVHttpAudioInputStream> stream)
    : stream_(std::move(stream)), relay_(std::make_shared<Relay>()) {
    if (stream_) stream_->setDelegate(relay_);
}

QVHttpAudioGraphInput::~QVHttpAudioGraphInput() {
    relay_->target = nullptr;
    if (!stream_) return;
    stream_->setDelegate(nullptr);
    stream_->stopStream();
}

void QVHttpAudioGraphInput::setDelegate(QVLib::IAudioInputStreamDelegate* delegate) {
    relay_->target = delegate;
}

void QVHttpAudioGraphInput::startStream() {
    if (stream_) stream_->startStream();
}

void QVHttpAudioGraphInput::stopStream() {
    if (stream_) stream_->stopStream();
}

std::unique_ptr<QVLib::QVAudioRenderGraph> makeHttpAudioGraph(
    const std::string& url, const Credentials& creds, int32_t codec,
    std::shared_ptr<const QVUrlLoaderFactory> loaders, std::shared_ptr<Platform::ITimerService> timers,
    const QVLib::AudioSinkFactory& sinks, std::shared_ptr<QVLib::IClock> clock) {
    auto stream = QVHttpAudioInputStream::initWithBytesPerSample(QVLib::QVAudioRenderGraph::kPacketBytes,
                                                                 std::move(loaders), std::move(timers));
    stream->setUrl(url, creds, true);
    // The graph checks the codec and makes its output before it starts the
    // input, so a refused graph never sends a request.
    return QVLib::QVAudioRenderGraph::initWithInput(
        std::make_unique<QVHttpAudioGraphInput>(std::move(stream)), codec, sinks, std::move(clock));
}

}  // namespace Bridge
