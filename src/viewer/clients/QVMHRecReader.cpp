#include "viewer/clients/QVMHRecReader.h"

#include <utility>

namespace Viewer {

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

}  // namespace Viewer
