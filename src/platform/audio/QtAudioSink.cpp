#include "platform/audio/QtAudioSink.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"

namespace QVLib::Platform {

namespace {

// The queued buffers, read by QAudioSink in pull mode. A buffer read to its
// end is handed back through the event loop, never from inside readData,
// so the owner may queue the next one at once. A stop drops what is queued
// and every hand-back still on its way.
class BufferQueueDevice final : public QIODevice {
  public:
    explicit BufferQueueDevice(IAudioSink::BufferDone done) : done_(std::move(done)) {}

    void push(int32_t index, const uint8_t* bytes, size_t size) {
        std::lock_guard lock(mutex_);
        queue_.push_back({index, std::vector<uint8_t>(bytes, bytes + size), 0});
    }
    void clear() {
        std::lock_guard lock(mutex_);
        queue_.clear();
        ++generation_;
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        std::lock_guard lock(mutex_);
        qint64 n = 0;
        for (const auto& b : queue_) n += static_cast<qint64>(b.bytes.size() - b.read);
        return n + QIODevice::bytesAvailable();
    }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        std::vector<int32_t> finished;
        uint64_t generation;
        qint64 copied = 0;
        {
            std::lock_guard lock(mutex_);
            generation = generation_;
            while (copied < maxSize && !queue_.empty()) {
                Buffer& b = queue_.front();
                const size_t n = std::min(static_cast<size_t>(maxSize - copied), b.bytes.size() - b.read);
                std::memcpy(data + copied, b.bytes.data() + b.read, n);
                b.read += n;
                copied += static_cast<qint64>(n);
                if (b.read == b.bytes.size()) {
                    finished.push_back(b.index);
                    queue_.pop_front();
                }
            }
        }
        for (const int32_t index : finished) {
            QMetaObject::invokeMethod(
                this,
                [this, index, generation] {
                    {
                        std::lock_guard lock(mutex_);
                        if (generation != generation_) return;
                    }
                    done_(index);
                },
                Qt::QueuedConnection);
        }
        return copied;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    struct Buffer {
        int32_t index;
        std::vector<uint8_t> bytes;
        size_t read;
    };
    IAudioSink::BufferDone done_;
    mutable std::mutex mutex_;
    std::deque<Buffer> queue_;
    uint64_t generation_ = 0;
};

class QtAudioSink final : public IAudioSink {
  public:
    QtAudioSink(const QAudioDevice& device, const QAudioFormat& format, BufferDone done)
        : buffers_(std::move(done)), sink_(device, format) {
        buffers_.open(QIODevice::ReadOnly);
    }
    ~QtAudioSink() override { stop(); }

    int32_t start() override {
        sink_.start(&buffers_);
        if (sink_.error() != QAudio::NoError) {
            logError(QVLib::LogTag::Audio, __FILE__, __LINE__, "QAudioSink::start",
                     static_cast<int>(sink_.error()));
            return -1;
        }
        return 0;
    }
    void stop() override {
        sink_.stop();
        buffers_.clear();
    }
    int32_t enqueue(int32_t index, const uint8_t* bytes, size_t size) override {
        buffers_.push(index, bytes, size);
        // A sink that ran dry went idle; new data wakes it.
        if (sink_.state() == QAudio::IdleState) sink_.resume();
        return 0;
    }

  private:
    BufferQueueDevice buffers_;
    QAudioSink sink_;
};

}  // namespace

bool haveAudioOutput() {
    return !QMediaDevices::defaultAudioOutput().isNull();
}

std::unique_ptr<IAudioSink> makeQtAudioSink(const Codecs::Audio::PcmFormat& pcm,
                                            IAudioSink::BufferDone done) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return nullptr;
    QAudioFormat format;
    format.setSampleRate(static_cast<int>(pcm.sampleRate));
    format.setChannelCount(pcm.channels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        logError(QVLib::LogTag::Audio, __FILE__, __LINE__, "audio format not supported",
                 device.description().toStdString());
        return nullptr;
    }
    return std::make_unique<QtAudioSink>(device, format, std::move(done));
}

AudioSinkFactory qtAudioSinkFactory() {
    return [](const Codecs::Audio::PcmFormat& format, IAudioSink::BufferDone done) {
        return makeQtAudioSink(format, std::move(done));
    };
}

}  // namespace QVLib::Platform
