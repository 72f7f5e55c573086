#include "QVLib/Network/InputStreams/Factory/QVMStreamAdapter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network::Client {

using QVLib::Network::InputStreams::IInputStreamPtr;
using QVLib::Network::InputStreams::InitStreamParams;
using QVLib::Network::InputStreams::InputStreamFactory;

namespace {

// Removes every sample of a kind queued after the oldest anchor sample when
// there are `limit` or more of them; other samples keep their order.
template <class IsAnchor, class IsKind>
void dropAfterOldest(std::list<AutoVideoSample>& queue, std::size_t limit, IsAnchor isAnchor, IsKind isKind) {
    auto anchor = queue.begin();
    while (anchor != queue.end() && !isAnchor(*anchor)) ++anchor;
    if (anchor == queue.end()) return;
    std::size_t count = 0;
    for (auto it = std::next(anchor); it != queue.end(); ++it) count += isKind(*it) ? 1 : 0;
    if (count < limit) return;
    for (auto it = std::next(anchor); it != queue.end();) {
        it = isKind(*it) ? queue.erase(it) : std::next(it);
    }
}

}  // namespace

QVMStreamAdapter::QVMStreamAdapter(QVLib::Network::InputStreams::InputStreamFactoryPtr streams,
                                   QVMIStreamAdapterDelegate* delegate, const QVLib::Request& request,
                                   std::pair<std::string, std::string> credentials, int streaming,
                                   StreamCreator createStream)
    : streams_(std::move(streams)),
      service_(streams_ ? streams_->loaders()->getService() : nullptr),
      request_(request),
      userName_(std::move(credentials.first)),
      password_(std::move(credentials.second)),
      streaming_(streaming),
      createStream_(std::move(createStream)),
      delegate_(delegate) {
    if (!service_) throw std::invalid_argument("streams");
    if (!createStream_) {
        // The factory outlives every stream it made through this adapter.
        createStream_ = [factory = streams_](InitStreamParams& params) {
            return factory->createInputStream(params);
        };
    }
}

QVMStreamAdapter::~QVMStreamAdapter() {
    // Dropped without stop(): the stream holds the adapter only weakly, so
    // this runs; the stream itself belongs to the I/O thread, which ends it.
    IInputStreamPtr stream = std::move(stream_);
    if (!stream) return;
    boost::asio::post(*service_, [stream] { stream->close(); });
}

void QVMStreamAdapter::connect() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!delegate_) return;
    auto self = shared_from_this();
    boost::asio::post(*service_, [self] { self->onConnectPosted(); });
}

void QVMStreamAdapter::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = nullptr;
    auto self = shared_from_this();
    boost::asio::post(*service_, [self] { self->onStopPosted(); });
}

void QVMStreamAdapter::onConnectPosted() {
    ioThread_.check("QVMStreamAdapter::connect");
    IInputStreamPtr stream;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!delegate_ || stream_) return;
        QVLib::AutoContainer container = QVLib::Container::create();
        if (!userName_.empty() || !password_.empty()) {
            container->setParam(QVLib::ParamName::UserName, userName_);
            container->setParam(QVLib::ParamName::Password, password_);
        }
        InitStreamParams params;
        params.delegate = shared_from_this();
        params.container = container;
        params.request = &request_;
        params.rtspDriver = 0;
        try {
            stream = createStream_(params);
        } catch (const std::exception& error) {
            // An unsupported template must not end the I/O loop: the viewer
            // hears of it as a failed stream.
            QVLib::logError(__FILE__, __LINE__, error, "createInputStream");
        }
        if (!stream) {
            delegate_->adapterFailed();
            return;
        }
        stream_ = stream;
        // A new connection of a stream whose queue is still full.
        if (readingHeld_) stream->setReadingPaused(true);
    }
    // Outside the lock: a stream may report to this adapter from within start.
    stream->start();
}

void QVMStreamAdapter::onReleasePosted() {
    ioThread_.check("QVMStreamAdapter::popSample");
    IInputStreamPtr stream;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Held again meanwhile: the release is overtaken.
        if (readingHeld_) return;
        stream = stream_;
    }
    if (stream) stream->setReadingPaused(false);
}

void QVMStreamAdapter::onStopPosted() {
    ioThread_.check("QVMStreamAdapter::stop");
    IInputStreamPtr stream;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stream = std::move(stream_);
        stream_.reset();
    }
    if (!stream) return;
    stream->stop();
    // No delegate call reaches this adapter after it.
    stream->close();
}

QVLib::AutoVideoSample QVMStreamAdapter::popSample() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sampleQueue_.empty()) return {};
    QVLib::AutoVideoSample sample = std::move(sampleQueue_.front());
    sampleQueue_.pop_front();
    queuedBytes_ -= std::min<std::size_t>(queuedBytes_, static_cast<std::size_t>(sample->getSize()));
    if (readingHeld_ && queuedBytes_ <= kHoldReadingBytes / 2) {
        readingHeld_ = false;
        auto self = shared_from_this();
        boost::asio::post(*service_, [self] { self->onReleasePosted(); });
    }
    return sample;
}

std::size_t QVMStreamAdapter::getQueuedSampleCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sampleQueue_.size();
}

uint64_t QVMStreamAdapter::getDroppedSampleCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

bool QVMStreamAdapter::isCurrent(const IInputStreamPtr& stream) const {
    return delegate_ && stream && stream == stream_;
}

void QVMStreamAdapter::dropQueuedJpegs() {
    dropAfterOldest(
        sampleQueue_, kQueuedJpegLimit, [](const AutoVideoSample& s) { return s.getIsJpeg(); },
        [](const AutoVideoSample& s) { return s.getIsJpeg(); });
}

void QVMStreamAdapter::dropQueuedAudio() {
    dropAfterOldest(
        sampleQueue_, kQueuedAudioLimit, [](const AutoVideoSample& s) { return s.getIsAudio(); },
        [](const AutoVideoSample& s) { return s.getIsAudio(); });
}

void QVMStreamAdapter::dropQueuedH264() {
    dropAfterOldest(
        sampleQueue_, kQueuedH264Limit,
        [](const AutoVideoSample& s) { return s.getIsH264() && s.getIsKeyFrame(); },
        [](const AutoVideoSample& s) { return s.getIsH264(); });
}

bool QVMStreamAdapter::overBound() const {
    if (streaming_ != 0) return sampleQueue_.size() > kMaxQueuedSamples;
    return sampleQueue_.size() > 1 && queuedBytes_ > kMaxQueuedUntrimmedBytes;
}

void QVMStreamAdapter::inputStreamSample(IInputStreamPtr stream, const QVLib::AutoVideoSample& sample) {
    ioThread_.check("QVMStreamAdapter::inputStreamSample");
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isCurrent(stream) || !sample) return;
    if (streaming_ != 0) {
        if (sample.getIsJpeg()) {
            dropQueuedJpegs();
        } else if (sample.getIsAudio()) {
            dropQueuedAudio();
        } else if (sample.getIsH264() && sample.getIsKeyFrame()) {
            dropQueuedH264();
        }
    }
    sampleQueue_.push_back(sample);
    queuedBytes_ += static_cast<std::size_t>(sample->getSize());
    while (overBound()) {
        // Key frames go last: the H.264 trimming keeps the oldest one, and
        // nothing queued after a lost key frame can be decoded.
        auto victim = std::find_if(
            sampleQueue_.begin(), sampleQueue_.end(),
            [](const AutoVideoSample& queued) { return !(queued.getIsH264() && queued.getIsKeyFrame()); });
        if (victim == sampleQueue_.end()) victim = sampleQueue_.begin();
        queuedBytes_ -= std::min<std::size_t>(queuedBytes_, static_cast<std::size_t>((*victim)->getSize()));
        sampleQueue_.erase(victim);
        if (dropped_++ == 0 && streaming_ == 0)
            QVLib::logError(__FILE__, __LINE__, "viewer too slow for its stream, samples dropped",
                            std::to_string(queuedBytes_) + " bytes queued");
    }
    if (streaming_ == 0 && !readingHeld_ && queuedBytes_ > kHoldReadingBytes) {
        // Only a flag of the stream's loader: nothing calls back from it.
        readingHeld_ = true;
        stream->setReadingPaused(true);
    }
    delegate_->adapterHasSample();
}

void QVMStreamAdapter::inputStreamDisconnected(IInputStreamPtr stream) {
    ioThread_.check("QVMStreamAdapter::inputStreamDisconnected");
    std::lock_guard<std::mutex> lock(mutex_);
    if (isCurrent(stream)) delegate_->adapterFailed();
}

void QVMStreamAdapter::inputStreamAccessDenied(IInputStreamPtr stream, int status) {
    ioThread_.check("QVMStreamAdapter::inputStreamAccessDenied");
    std::lock_guard<std::mutex> lock(mutex_);
    if (isCurrent(stream)) delegate_->adapterFailedWithStatus(status);
}

void QVMStreamAdapter::inputStreamConnected(IInputStreamPtr /*stream*/,
                                            const QVLib::AutoVideoSample& /*sample*/) {}

bool QVMStreamAdapter::wantsResponse(IInputStreamPtr /*stream*/, IUrlLoaderPtr /*loader*/) {
    return streaming_ == 0;
}

void QVMStreamAdapter::inputStreamResponse(IInputStreamPtr stream, IUrlLoaderPtr loader) {
    ioThread_.check("QVMStreamAdapter::inputStreamResponse");
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isCurrent(stream)) return;
    const QVLib::CircularBuffer* received = loader ? loader->getReceivedData() : nullptr;
    if (!received || received->isEmpty()) {
        delegate_->adapterFailed();
        return;
    }
    const char* data = reinterpret_cast<const char*>(received->getReadPointer());
    const std::size_t size = static_cast<std::size_t>(received->getSize());
    const char* bodyStart = nullptr;
    if (!QVLib::findHeaderEnd(data, size, &bodyStart) || !bodyStart) {
        delegate_->adapterFailed();
        return;
    }
    delegate_->adapterResponse(loader->getStatus(), loader->getResponseHeaders(),
                               reinterpret_cast<const uint8_t*>(bodyStart),
                               static_cast<std::size_t>(data + size - bodyStart));
}

}  // namespace QVLib::Network::Client
