// The audio graph of a camera whose audio comes on a URL of its own: an HTTP
// audio input stream cut into packets of the graph's size, played through
// the media layer's audio graph.
//
// Threads: main thread only, like the stream and the graph.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bridge/loaders/UrlLoader.h"
#include "media/Graphs/QVAudioRenderOutputStream.h"

namespace Platform {
class ITimerService;
}

namespace Bridge {

class QVHttpAudioInputStream;
class QVUrlLoaderFactory;

// The media layer's view of an HTTP audio input stream: what the stream
// delivers goes to the graph that listens; losses stay with the stream,
// which restarts by itself.
class QVHttpAudioGraphInput final : public QVLib::IAudioInputStream {
  public:
    explicit QVHttpAudioGraphInput(std::shared_ptr<QVHttpAudioInputStream> stream);
    // Detaches from the stream and stops it.
    ~QVHttpAudioGraphInput() override;
    QVHttpAudioGraphInput(const QVHttpAudioGraphInput&) = delete;
    QVHttpAudioGraphInput& operator=(const QVHttpAudioGraphInput&) = delete;

    void setDelegate(QVLib::IAudioInputStreamDelegate* delegate) override;
    void startStream() override;
    void stopStream() override;

    const std::shared_ptr<QVHttpAudioInputStream>& stream() const { return stream_; }

  private:
    class Relay;
    std::shared_ptr<QVHttpAudioInputStream> stream_;
    std::shared_ptr<Relay> relay_;
};

// Makes the graph: an audio input stream of QVAudioRenderGraph::kPacketBytes
// a sample for the URL and credentials with streaming on, played as codec
// (QVAudioRenderGraph's codec numbers) and started at once. Null, with
// nothing requested, for an unknown codec ("QVAudioRenderGraph::init -
// wrong codec") or when the audio output cannot be made (both logged).
std::unique_ptr<QVLib::QVAudioRenderGraph> makeHttpAudioGraph(
    const std::string& url, const Credentials& creds, int32_t codec,
    std::shared_ptr<const QVUrlLoaderFactory> loaders, std::shared_ptr<Platform::ITimerService> timers,
    const QVLib::AudioSinkFactory& sinks, std::shared_ptr<QVLib::IClock> clock);

}  // namespace Bridge
