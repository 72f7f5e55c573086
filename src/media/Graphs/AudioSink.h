// The audio output that camera audio is played through: a queue of buffers
// of 16-bit PCM, each handed back once played. The viewer's implementation
// is Qt Multimedia's (platform/audio); tests use a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "media/Codecs/Audio/AudioDecoders.h"

namespace QVLib {

class IAudioSink {
  public:
    // Called with a buffer's index once it has been played, on the thread
    // that owns the sink (the viewer's main thread).
    using BufferDone = std::function<void(int32_t bufferIndex)>;

    virtual ~IAudioSink() = default;
    // Starts playing: 0, or a negative code when the output cannot start.
    virtual int32_t start() = 0;
    // Stops at once: whatever is queued is dropped and not handed back.
    virtual void stop() = 0;
    // Queues a copy of the bytes as buffer `index`: 0, or a negative code.
    virtual int32_t enqueue(int32_t index, const uint8_t* bytes, size_t size) = 0;
};

// Makes the output for a PCM format; null when there is none (no device).
using AudioSinkFactory =
    std::function<std::unique_ptr<IAudioSink>(const Codecs::Audio::PcmFormat&, IAudioSink::BufferDone)>;

}  // namespace QVLib
