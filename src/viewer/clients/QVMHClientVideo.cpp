// The recorder client's recorded playback: each playback runs one
// recorded-video source of the camera behind a QVMHRecReader. Live video
// is opened by the caller on the camera itself, so its operations answer -1.

#include <algorithm>
#include <utility>

#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/streams/QVUniversalVideoSource.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/clients/QVMHRecReader.h"
#include "viewer/log/Logger.h"

namespace Viewer {

using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

// The stream holds its delegate with shared ownership; this holds the
// reader weakly, so reader and stream make no cycle.
class ReaderForwarder final : public Bridge::QVInputStreamDelegate {
  public:
    explicit ReaderForwarder(std::weak_ptr<QVMHRecReader> reader) : reader_(std::move(reader)) {}
    void inputStreamOnSample(Bridge::QVInputStreamProtocol& stream, QVLib::VideoSample* sample) override {
        if (const auto reader = reader_.lock()) reader->inputStreamOnSample(stream, sample);
    }
    void inputStreamOnConnectionLost(Bridge::QVInputStreamProtocol& stream) override {
        if (const auto reader = reader_.lock()) reader->inputStreamOnConnectionLost(stream);
    }

  private:
    std::weak_ptr<QVMHRecReader> reader_;
};

}  // namespace

// ---- QVMHRecReader ----

std::shared_ptr<QVMHRecReader> QVMHRecReader::initWithStream(
    std::shared_ptr<Bridge::QVInputStreamProtocol> stream, const NvrVideoDelegatePtr& receiver) {
    if (!stream) return nullptr;
    std::shared_ptr<QVMHRecReader> reader(new QVMHRecReader());
    reader->vstream_ = std::move(stream);
    reader->delegate_ = receiver;
    reader->vstream_->setDelegate(std::make_shared<ReaderForwarder>(reader));
    return reader;
}

QVMHRecReader::~QVMHRecReader() {
    if (vstream_) vstream_->setDelegate(nullptr);
}

int QVMHRecReader::start() {
    return vstream_ ? vstream_->startStream() : -1;
}

void QVMHRecReader::stop() {
    const auto stream = std::exchange(vstream_, nullptr);
    if (!stream) return;
    stream->stopStream();
    stream->setDelegate(nullptr);
}

int QVMHRecReader::setReadingPaused(bool paused) {
    return vstream_ ? vstream_->setReadingPaused(paused) : -1;
}

void QVMHRecReader::inputStreamOnSample(Bridge::QVInputStreamProtocol& /*stream*/,
                                        QVLib::VideoSample* sample) {
    if (const auto receiver = delegate_.lock()) receiver->nvrSample(sample);
}

void QVMHRecReader::inputStreamOnConnectionLost(Bridge::QVInputStreamProtocol& /*stream*/) {
    if (const auto receiver = delegate_.lock()) receiver->nvrReachedEOSWithError(-1);
}

// ---- The client's video operations ----

Container* QVMHClient::cameraWithId(int cameraId) const {
    const Container* c = container();
    if (!c) return nullptr;
    const std::string id = std::to_string(cameraId);
    for (Container* child : c->getChildren())
        if (child->getParam(ParamName::Id, Inherit::Yes) == id) return child;
    return nullptr;
}

int QVMHClient::startLiveVideo(int /*cameraId*/, const NvrVideoDelegatePtr& /*receiver*/) {
    return -1;
}

int QVMHClient::stopLiveVideo(int /*cameraId*/, const NvrVideoDelegatePtr& /*receiver*/) {
    return -1;
}

int QVMHClient::setPlaybackSpeed(float /*speed*/, int /*cameraId*/, const NvrVideoDelegatePtr& /*receiver*/) {
    return -1;
}

int QVMHClient::startPlaybackVideo(int cameraId, const NvrVideoDelegatePtr& receiver,
                                   const Bridge::RecordedSpan& span, double speed,
                                   std::chrono::seconds timelapse, int timezoneId) {
    Container* camera = cameraWithId(cameraId);
    if (!camera) {
        QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__, "unknown camera", cameraId);
        return -1;
    }
    const Bridge::VideoSourceContext context{loaderFactory_, timers_, timeParserFactory_};
    auto source = Bridge::QVUniversalVideoSource::recStreamWithCamera(context, QVLib::AutoContainer(camera),
                                                                      span, speed, timelapse, timezoneId);
    auto reader = QVMHRecReader::initWithStream(std::move(source), receiver);
    if (!reader) return -1;
    recReaders_.push_back(reader);
    reader->start();
    return 0;
}

namespace {

template <class Readers>
auto readerOf(Readers& readers, const NvrVideoDelegatePtr& receiver) {
    return std::find_if(readers.begin(), readers.end(), [&](const auto& reader) {
        const NvrVideoDelegatePtr held = reader->delegate();
        return held && held == receiver;
    });
}

}  // namespace

int QVMHClient::holdPlaybackVideo(int /*cameraId*/, const NvrVideoDelegatePtr& receiver, bool held) {
    const auto found = readerOf(recReaders_, receiver);
    return found == recReaders_.end() ? -1 : (*found)->setReadingPaused(held);
}

int QVMHClient::stopPlaybackVideo(int /*cameraId*/, const NvrVideoDelegatePtr& receiver) {
    const auto found = readerOf(recReaders_, receiver);
    if (found == recReaders_.end()) return -1;
    const std::shared_ptr<QVMHRecReader> reader = *found;
    recReaders_.erase(found);
    reader->stop();
    return 0;
}

}  // namespace Viewer
