#include "media/Graphs/QVAudioRenderOutputStream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "QVLib/Util/Log.h"

namespace QVLib {

QVAudioRenderOutputStream::QVAudioRenderOutputStream(int32_t bytesPerPacket, size_t bufferBytes,
                                                     std::shared_ptr<IClock> clock)
    : bytesPerPacket_(bytesPerPacket), bufferBytes_(bufferBytes), clock_(std::move(clock)) {
    clock_ = QVLib::requireClock(std::move(clock_), "QVAudioRenderOutputStream");
}

QVAudioRenderOutputStream::~QVAudioRenderOutputStream() {
    stop();
    // The output goes first: it must not hand a buffer back to a stream
    // being destroyed.
    queue_.reset();
}

std::unique_ptr<QVAudioRenderOutputStream> QVAudioRenderOutputStream::initG711(
    int32_t bytesPerPacket, const AudioSinkFactory& sinks, std::shared_ptr<IClock> clock) {
    if (bytesPerPacket <= 0) return nullptr;
    std::unique_ptr<QVAudioRenderOutputStream> out(new QVAudioRenderOutputStream(
        bytesPerPacket, 2 * static_cast<size_t>(bytesPerPacket), std::move(clock)));
    out->g711decoder_.emplace();
    if (out->initAudioQueue(sinks) != 0) return nullptr;
    return out;
}

std::unique_ptr<QVAudioRenderOutputStream> QVAudioRenderOutputStream::initG726(
    int32_t bytesPerPacket, int32_t bits, const AudioSinkFactory& sinks, std::shared_ptr<IClock> clock) {
    if (bytesPerPacket <= 0 || bits <= 0 || (bytesPerPacket * 8) % bits != 0) {
        logError(__FILE__, __LINE__, "initG726 - whole number of samples required",
                 "(bytes:" + std::to_string(bytesPerPacket) + ", bits:" + std::to_string(bits) + ")");
        return nullptr;
    }
    const int32_t codeWords = bytesPerPacket * 8 / bits;
    std::unique_ptr<QVAudioRenderOutputStream> out(
        new QVAudioRenderOutputStream(bytesPerPacket, 2 * static_cast<size_t>(codeWords), std::move(clock)));
    out->decoder_ = Codecs::Audio::G726Decoder::create(bits, codeWords);
    if (!out->decoder_) {
        logError(__FILE__, __LINE__, "initG726 - no decoder", bits);
        return nullptr;
    }
    if (out->initAudioQueue(sinks) != 0) return nullptr;
    return out;
}

int32_t QVAudioRenderOutputStream::initAudioQueue(const AudioSinkFactory& sinks) {
    queue_ =
        sinks ? sinks(Codecs::Audio::PcmFormat{}, [this](int32_t index) { bufferCallback(index); }) : nullptr;
    if (!queue_) {
        logError(__FILE__, __LINE__, "AudioQueueNewOutput", -1);
        return -1;
    }
    buffers_.assign(kBufferCount, std::vector<uint8_t>(bufferBytes_, 0));
    queued_.assign(kBufferCount, false);
    for (int32_t i = 0; i < kBufferCount; ++i) emptyList_.push_back(i);
    if (const int32_t rc = queue_->start(); rc != 0) {
        logError(__FILE__, __LINE__, "AudioQueueStart", rc);
        return -3;
    }
    return 0;
}

int32_t QVAudioRenderOutputStream::addSample(const AutoVideoSample& sample) {
    if (!sample) return 0;
    samples_.push_back(sample);
    while (samples_.size() > kMaxPendingSamples) samples_.pop_front();
    restartOnInterruption();
    deliverAll();
    return 0;
}

void QVAudioRenderOutputStream::stop() {
    if (isStopped_) return;
    isStopped_ = true;
    if (queue_) queue_->stop();
}

void QVAudioRenderOutputStream::restartOnInterruption() {
    const auto now = clock_->monotonicNow();
    if (lastAddTime_ && now - *lastAddTime_ > kRestartGap && !isStopped_) {
        logError(__FILE__, __LINE__, "aq reset", "");
        isRestarting_ = true;
        queue_->stop();
        emptyList_.clear();
        for (int32_t i = 0; i < kBufferCount; ++i) {
            emptyList_.push_back(i);
            queued_[static_cast<size_t>(i)] = false;
        }
        if (const int32_t rc = queue_->start(); rc != 0) logError(__FILE__, __LINE__, "AudioQueueStart", rc);
        isRestarting_ = false;
    }
    lastAddTime_ = now;
}

void QVAudioRenderOutputStream::bufferCallback(int32_t index) {
    // A buffer dropped by a stop is already back in the list: a late
    // hand-back of it is ignored.
    if (index < 0 || index >= kBufferCount || !queued_[static_cast<size_t>(index)]) return;
    queued_[static_cast<size_t>(index)] = false;
    emptyList_.push_back(index);
    deliverAll();
}

void QVAudioRenderOutputStream::deliverAll() {
    if (isRestarting_ || isStopped_) return;
    while (!emptyList_.empty()) {
        const int32_t index = emptyList_.front();
        emptyList_.pop_front();
        bool ok;
        if (!samples_.empty()) {
            ok = deliverFront(index);
        } else {
            auto& buffer = buffers_[static_cast<size_t>(index)];
            std::fill(buffer.begin(), buffer.end(), 0);
            ok = enqueue(index, "AudioQueueEnqueueBuffer2");
        }
        // A refused buffer waits for the next sample or hand-back.
        if (!ok) {
            emptyList_.push_front(index);
            return;
        }
    }
}

bool QVAudioRenderOutputStream::deliverFront(int32_t index) {
    AutoVideoSample sample = samples_.front();
    samples_.pop_front();
    auto& buffer = buffers_[static_cast<size_t>(index)];
    std::fill(buffer.begin(), buffer.end(), 0);
    auto* pcm = reinterpret_cast<int16_t*>(buffer.data());
    const size_t pcmSamples = buffer.size() / sizeof(int16_t);
    const uint8_t* codes = sample->getData();
    const size_t size = codes ? static_cast<size_t>(sample->getSize()) : 0;
    // One packet fills one buffer; the rest of a longer sample fills the next.
    const size_t used = std::min(size, static_cast<size_t>(bytesPerPacket_));
    if (decoder_) {
        if (decoder_->decode(codes, used, pcm, pcmSamples) < 0)
            logError(__FILE__, __LINE__, "aq callback", -1);
    } else {
        g711decoder_->decode(codes, pcm, std::min(used, pcmSamples));
    }
    if (size > used) {
        AutoVideoSample rest = VideoSample::createAudioSample(codes + used, size - used);
        if (rest) {
            rest->copyTimeFrom(sample);
            samples_.push_front(rest);
        }
    }
    return enqueue(index, "AudioQueueEnqueueBuffer");
}

bool QVAudioRenderOutputStream::enqueue(int32_t index, const char* what) {
    auto& buffer = buffers_[static_cast<size_t>(index)];
    const int32_t rc = queue_->enqueue(index, buffer.data(), buffer.size());
    if (rc != 0) {
        logError(__FILE__, __LINE__, what, rc);
        return false;
    }
    queued_[static_cast<size_t>(index)] = true;
    return true;
}

std::unique_ptr<QVAudioRenderGraph> QVAudioRenderGraph::initWithCodec(int32_t codec,
                                                                      const AudioSinkFactory& sinks,
                                                                      std::shared_ptr<IClock> clock) {
    std::unique_ptr<QVAudioRenderOutputStream> out;
    switch (codec) {
        case kCodecG711:
            out = QVAudioRenderOutputStream::initG711(kPacketBytes, sinks, std::move(clock));
            break;
        case kCodecG726Bits4:
            out = QVAudioRenderOutputStream::initG726(kPacketBytes, 4, sinks, std::move(clock));
            break;
        case kCodecG726Bits3:
            out = QVAudioRenderOutputStream::initG726(kPacketBytes, 3, sinks, std::move(clock));
            break;
        case kCodecG726Bits2:
            out = QVAudioRenderOutputStream::initG726(kPacketBytes, 2, sinks, std::move(clock));
            break;
        default:
            logError(__FILE__, __LINE__, "QVAudioRenderGraph::init - wrong codec", codec);
            return nullptr;
    }
    if (!out) return nullptr;
    std::unique_ptr<QVAudioRenderGraph> graph(new QVAudioRenderGraph());
    graph->outStream_ = std::move(out);
    return graph;
}

std::unique_ptr<QVAudioRenderGraph> QVAudioRenderGraph::initWithInput(
    std::unique_ptr<IAudioInputStream> input, int32_t codec, const AudioSinkFactory& sinks,
    std::shared_ptr<IClock> clock) {
    if (!input) return nullptr;
    auto graph = initWithCodec(codec, sinks, std::move(clock));
    if (!graph) return nullptr;
    graph->inStream_ = std::move(input);
    graph->inStream_->setDelegate(graph.get());
    graph->inStream_->startStream();
    return graph;
}

void QVAudioRenderGraph::inputStreamOnSample(const AutoVideoSample& sample) {
    if (outStream_) outStream_->addSample(sample);
}

void QVAudioRenderGraph::close() {
    if (inStream_) {
        inStream_->setDelegate(nullptr);
        inStream_->stopStream();
        inStream_.reset();
    }
    if (outStream_) {
        outStream_->stop();
        outStream_.reset();
    }
}

}  // namespace QVLib
