// Plays camera audio: decodes G.711 or G.726 samples to PCM and keeps an
// audio output fed with a fixed set of buffers, silence where nothing has
// arrived. At most kMaxPendingSamples wait (older ones are dropped) and a gap
// of more than kRestartGap restarts the output, so the delay stays bounded.
//
// Threads: everything, the output's buffer hand-back included, runs on the
// owner's thread (the viewer's main thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "media/Codecs/Audio/AudioDecoders.h"
#include "media/Graphs/AudioSink.h"

namespace QVLib {

class QVAudioRenderOutputStream {
  public:
    static constexpr int32_t kBufferCount = 7;
    static constexpr size_t kMaxPendingSamples = 10;
    static constexpr std::chrono::milliseconds kRestartGap{1000};

    // G.711 mu-law: buffers of 2 x bytesPerPacket bytes. Null when the
    // output cannot be made or started (logged).
    static std::unique_ptr<QVAudioRenderOutputStream> initG711(int32_t bytesPerPacket,
                                                               const AudioSinkFactory& sinks,
                                                               std::shared_ptr<IClock> clock);
    // G.726: bytesPerPacket x 8 / bits code words a packet, which must come
    // out whole ("initG726 - whole number of samples required"); buffers of
    // twice that many bytes. Null on failure (logged).
    static std::unique_ptr<QVAudioRenderOutputStream> initG726(int32_t bytesPerPacket, int32_t bits,
                                                               const AudioSinkFactory& sinks,
                                                               std::shared_ptr<IClock> clock);
    ~QVAudioRenderOutputStream();
    QVAudioRenderOutputStream(const QVAudioRenderOutputStream&) = delete;
    QVAudioRenderOutputStream& operator=(const QVAudioRenderOutputStream&) = delete;

    // Queues an audio sample for playing. 0.
    int32_t addSample(const AutoVideoSample& sample);
    // Stops the output at once; nothing is played afterwards.
    void stop();
    int32_t flush() { return 0; }

    size_t getBufferBytes() const { return bufferBytes_; }
    size_t getPendingSamples() const { return samples_.size(); }

  private:
    QVAudioRenderOutputStream(int32_t bytesPerPacket, size_t bufferBytes, std::shared_ptr<IClock> clock);
    int32_t initAudioQueue(const AudioSinkFactory& sinks);
    void bufferCallback(int32_t index);
    void restartOnInterruption();
    void deliverAll();
    // False when the output refused the buffer.
    bool deliverFront(int32_t index);
    bool enqueue(int32_t index, const char* what);

    std::unique_ptr<IAudioSink> queue_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<bool> queued_;
    std::deque<int32_t> emptyList_;
    std::deque<AutoVideoSample> samples_;
    std::unique_ptr<Codecs::Audio::G726Decoder> decoder_;
    std::optional<Codecs::Audio::G711Decoder> g711decoder_;
    int32_t bytesPerPacket_;
    size_t bufferBytes_;
    std::shared_ptr<IClock> clock_;
    std::optional<std::chrono::steady_clock::time_point> lastAddTime_;
    bool isRestarting_ = false;
    bool isStopped_ = false;
};

// The source of a camera's audio samples that a graph listens to (an HTTP
// audio stream cut into packets of the codec's size).
class IAudioInputStreamDelegate {
  public:
    virtual ~IAudioInputStreamDelegate() = default;
    virtual void inputStreamOnSample(const AutoVideoSample& sample) = 0;
    virtual void inputStreamOnConnectionLost() = 0;
};

class IAudioInputStream {
  public:
    virtual ~IAudioInputStream() = default;
    // Null detaches the delegate.
    virtual void setDelegate(IAudioInputStreamDelegate* delegate) = 0;
    virtual void startStream() = 0;
    virtual void stopStream() = 0;
};

// Couples an output stream to an audio input stream, or to samples its
// owner pushes (the audio parts of a recorder's live stream).
class QVAudioRenderGraph final : public IAudioInputStreamDelegate {
  public:
    // Bytes of one audio packet.
    static constexpr int32_t kPacketBytes = 240;
    // Codec numbers: 0 G.711; 1, 2, 3 G.726 of 4, 3 and 2 bits.
    static constexpr int32_t kCodecG711 = 0;
    static constexpr int32_t kCodecG726Bits4 = 1;
    static constexpr int32_t kCodecG726Bits3 = 2;
    static constexpr int32_t kCodecG726Bits2 = 3;

    // Fed through inputStreamOnSample by the owner. Null for an unknown
    // codec ("QVAudioRenderGraph::init - wrong codec") or when the output
    // cannot be made.
    static std::unique_ptr<QVAudioRenderGraph> initWithCodec(int32_t codec, const AudioSinkFactory& sinks,
                                                             std::shared_ptr<IClock> clock);
    // Listens to `input` (made for kPacketBytes a sample) and starts it.
    static std::unique_ptr<QVAudioRenderGraph> initWithInput(std::unique_ptr<IAudioInputStream> input,
                                                             int32_t codec, const AudioSinkFactory& sinks,
                                                             std::shared_ptr<IClock> clock);
    ~QVAudioRenderGraph() override { close(); }

    void inputStreamOnSample(const AutoVideoSample& sample) override;
    void inputStreamOnConnectionLost() override {}
    // Detaches from and stops the input, stops the output, releases both.
    void close();

  private:
    QVAudioRenderGraph() = default;
    std::unique_ptr<IAudioInputStream> inStream_;
    std::unique_ptr<QVAudioRenderOutputStream> outStream_;
};

}  // namespace QVLib
