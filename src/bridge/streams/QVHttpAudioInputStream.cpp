#include "bridge/streams/QVHttpAudioInputStream.h"

#include <algorithm>

#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/VideoSample.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"

namespace Bridge {

// The loader's delegate, reaching the stream weakly.
class QVHttpBaseInputStream::LoaderProxy final : public QVUrlLoaderCallback {
  public:
    explicit LoaderProxy(std::weak_ptr<QVHttpBaseInputStream> stream) : stream_(std::move(stream)) {}
    void urlLoaderComplete(QVIObjCUrlLoader& loader) override {
        if (auto stream = stream_.lock()) stream->urlLoaderComplete(loader);
    }
    void urlLoaderDidFailWithError(QVIObjCUrlLoader& loader, const LoaderError& /*error*/) override {
        if (auto stream = stream_.lock()) stream->urlLoaderDidFailWithError(loader);
    }
    void urlLoaderDidReceiveData(QVIObjCUrlLoader& loader) override {
        if (auto stream = stream_.lock()) {
            if (&loader == stream->loader_.get()) stream->urlLoaderDidReceiveData(loader);
        }
    }

  private:
    std::weak_ptr<QVHttpBaseInputStream> stream_;
};

QVHttpBaseInputStream::QVHttpBaseInputStream(std::shared_ptr<const QVUrlLoaderFactory> loaders,
                                             std::shared_ptr<Platform::ITimerService> timers)
    : timers_(std::move(timers)), loaders_(std::move(loaders)), restartCall_(*timers_) {}

QVHttpBaseInputStream::~QVHttpBaseInputStream() {
    restartCall_.cancel();
    stopRequest();
}

int QVHttpBaseInputStream::setUrl(const std::string& url, const Credentials& creds, bool useStreaming) {
    url_ = url;
    credentials_ = creds;
    useStreaming_ = useStreaming;
    reconnectionTimeoutInSeconds_ = kInitialReconnectionTimeoutSeconds;
    return 0;
}

void QVHttpBaseInputStream::stopRequest() {
    if (!loader_) return;
    UrlLoaderPtr loader = std::move(loader_);
    loader->clearDelegate();
    loader->cancel();
}

int QVHttpBaseInputStream::startStream() {
    stopRequest();
    QVLib::Request request;
    request.url = url_;
    request.mode = QVLib::Request::ModeOne;
    request.method = QVLib::Request::MethodGet;
    loader_ = loaders_->rawLoaderWithCredentials(credentials_, request,
                                                 std::make_shared<LoaderProxy>(weak_from_this()), 0);
    if (loader_) loader_->connect();
    return 0;
}

int QVHttpBaseInputStream::stopStream() {
    restartCall_.cancel();
    stopRequest();
    return 0;
}

void QVHttpBaseInputStream::processConnectionLoss() {
    stopRequest();
    restartCall_.start(std::chrono::seconds(reconnectionTimeoutInSeconds_), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->startStream();
    });
    if (reconnectionTimeoutInSeconds_ <= kReconnectionGrowthLimitSeconds) ++reconnectionTimeoutInSeconds_;
}

void QVHttpBaseInputStream::urlLoaderComplete(QVIObjCUrlLoader& loader) {
    if (&loader != loader_.get()) return;
    if (useStreaming_) {
        processConnectionLoss();
    } else {
        stopRequest();
    }
}

void QVHttpBaseInputStream::urlLoaderDidFailWithError(QVIObjCUrlLoader& loader) {
    if (&loader != loader_.get()) return;
    processConnectionLoss();
}

std::shared_ptr<QVHttpAudioInputStream> QVHttpAudioInputStream::initWithBytesPerSample(
    int bytesPerSample, std::shared_ptr<const QVUrlLoaderFactory> loaders,
    std::shared_ptr<Platform::ITimerService> timers) {
    return std::make_shared<QVHttpAudioInputStream>(bytesPerSample, std::move(loaders), std::move(timers));
}

QVHttpAudioInputStream::QVHttpAudioInputStream(int bytesPerSample,
                                               std::shared_ptr<const QVUrlLoaderFactory> loaders,
                                               std::shared_ptr<Platform::ITimerService> timers)
    : QVHttpBaseInputStream(std::move(loaders), std::move(timers)),
      bytesPerSample_(std::max(1, bytesPerSample)) {}

void QVHttpAudioInputStream::urlLoaderDidReceiveData(QVIObjCUrlLoader& loader) {
    auto self = shared_from_this();
    const auto size = static_cast<std::size_t>(bytesPerSample_);
    std::size_t taken = 0;
    const std::vector<uint8_t>& data = loader.totalData();
    while (data.size() - taken >= size) {
        QVLib::AutoVideoSample sample = QVLib::VideoSample::createAudioSample(data.data() + taken, size);
        taken += size;
        if (!sample) continue;
        sample->setTime(timers_->clock().now().getCFAbsoluteTime());
        reconnectionTimeoutInSeconds_ = kInitialReconnectionTimeoutSeconds;
        if (auto delegate = delegate_) delegate->inputStreamOnSample(*this, sample.get());
        // The delegate may have stopped the stream.
        if (&loader != loader_.get()) return;
    }
    loader.removeDataBeginning(taken);
}

}  // namespace Bridge
