#include "bridge/streams/QVVideoStream.h"

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/loaders/QVObjCAsioLoaderStream.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"

namespace Bridge {

// The delegate of the stream's loaders: it reaches the stream through a weak
// reference, so a loader never keeps a stream alive and a loader's late
// news for a gone stream is dropped.
class QVVideoStream::LoaderProxy final : public QVUrlLoaderCallback, public QVUrlLoaderStreamCallback {
  public:
    explicit LoaderProxy(std::weak_ptr<QVVideoStream> stream) : stream_(std::move(stream)) {}
    void urlLoaderComplete(QVIObjCUrlLoader& loader) override {
        if (auto stream = stream_.lock()) stream->urlLoaderComplete(loader);
    }
    void urlLoaderDidFailWithError(QVIObjCUrlLoader& loader, const LoaderError& /*error*/) override {
        if (auto stream = stream_.lock()) stream->urlLoaderDidFailWithError(loader);
    }
    void urlLoaderGotSample(QVIObjCUrlLoader& loader, QVLib::VideoSample* sample) override {
        if (auto stream = stream_.lock()) stream->urlLoaderGotSample(loader, sample);
    }
    void urlLoaderGotError(QVIObjCUrlLoader& loader, int code, const char* message) override {
        if (auto stream = stream_.lock()) stream->urlLoaderGotError(loader, code, message);
    }

  private:
    std::weak_ptr<QVVideoStream> stream_;
};

std::shared_ptr<QVVideoStream> QVVideoStream::create(QVVideoStreamCallback* delegate,
                                                     std::shared_ptr<const QVUrlLoaderFactory> loaders,
                                                     std::shared_ptr<Platform::ITimerService> timers) {
    return std::make_shared<QVVideoStream>(delegate, std::move(loaders), std::move(timers));
}

QVVideoStream::QVVideoStream(QVVideoStreamCallback* delegate,
                             std::shared_ptr<const QVUrlLoaderFactory> loaders,
                             std::shared_ptr<Platform::ITimerService> timers)
    : delegate_(delegate),
      loaders_(std::move(loaders)),
      timers_(std::move(timers)),
      runCall_(*timers_),
      pictureCall_(*timers_) {}

QVVideoStream::~QVVideoStream() {
    runCall_.cancel();
    pictureCall_.cancel();
    if (videoLoader_) {
        videoLoader_->clearDelegate();
        videoLoader_->cancel();
    }
}

template <class F>
void QVVideoStream::later(Platform::DelayedCall& call, std::chrono::milliseconds delay, F action) {
    call.start(delay, [weak = weak_from_this(), action]() {
        if (auto self = weak.lock()) action(*self);
    });
}

void QVVideoStream::setVideoUrl(const std::string& url) {
    videoUrl_ = url;
    if (videoLoader_) videoLoader_->setStringRequest(url);
    delayInMs_ = kDefaultDelayInMs;
}

void QVVideoStream::setCreds(const Credentials* creds) {
    credentials_ = creds ? *creds : Credentials();
}

int QVVideoStream::sendCommand(const std::string& command) {
    QVLib::logInfo(QVLib::LogTag::Bridge, __FILE__, __LINE__, "vscmd", command);
    return 0;
}

int QVVideoStream::run() {
    QVLib::SlowOperationTimer slow(__FILE__, __LINE__, "run");
    if (isStopped_) return 0;
    if (delegate_ && !delegate_->videoStreamMayConnect(*this)) {
        later(runCall_, kPostponedRunDelay, [](QVVideoStream& self) { self.run(); });
        return 0;
    }
    stopRequest();
    videoLoader_ = makeLoader();
    if (!videoLoader_) return 0;
    if (readingPaused_) videoLoader_->setReadingPaused(true);
    videoLoader_->connect();
    runningState_ = kRunning;
    return -1;
}

int QVVideoStream::setReadingPaused(bool paused) {
    readingPaused_ = paused;
    if (!videoLoader_) return useStreaming_ ? 0 : -1;
    return videoLoader_->setReadingPaused(paused);
}

UrlLoaderPtr QVVideoStream::makeLoader() {
    proxy_ = std::make_shared<LoaderProxy>(weak_from_this());
    UrlLoaderPtr loader;
    if (useStreaming_) {
        loader = loaders_->loaderStreamWithCredentials(credentials_, proxy_, proxy_, 0, camera_);
    } else {
        QVLib::Request request;
        request.url = videoUrl_;
        request.mode = QVLib::Request::ModeOne;
        request.method = QVLib::Request::MethodGet;
        // The URL is filled already: no Container fills it again.
        loader = loaders_->loaderWithCredentials(credentials_, request, proxy_, 0, nullptr);
    }
    if (!loader) return nullptr;
    loader->setBodyString(videoBody_.empty() ? std::nullopt : std::optional<std::string>(videoBody_));
    loader->setStringRequest(videoUrl_);
    if (videoHeaders_) {
        HeaderMap headers = *videoHeaders_;
        if (camera_) {
            for (auto& [name, value] : headers) value = QVLib::Container::expandTemplate(camera_, value);
        }
        loader->setHeaders(std::move(headers));
    } else {
        loader->setHeaders(std::nullopt);
    }
    return loader;
}

void QVVideoStream::stopRequest() {
    QVLib::SlowOperationTimer slow(__FILE__, __LINE__, "stop");
    runningState_ = kStopped;
    pictureCall_.cancel();
    if (videoLoader_) {
        UrlLoaderPtr loader = std::move(videoLoader_);
        loader->clearDelegate();
        loader->cancel();
    }
    proxy_.reset();
    lastTimestamp_ = -1;
}

int QVVideoStream::stop() {
    isStopped_ = true;
    runCall_.cancel();
    stopRequest();
    return 0;
}

int QVVideoStream::pause() {
    runningState_ = kPaused;
    return 0;
}

void QVVideoStream::reportLoss() {
    if (delegate_) delegate_->videoStreamProcessSample(*this, nullptr);
}

void QVVideoStream::urlLoaderGotSample(QVIObjCUrlLoader& loader, QVLib::VideoSample* sample) {
    if (&loader != videoLoader_.get()) {
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "VSPV: video stream mismatch 2", "");
        return;
    }
    if (!sample) return;
    if (timeParser_ && sample->getType() == QVLib::VideoSample::kJpeg) {
        double time = 0;
        if (timeParser_->parseStreamTime(nullptr, 0, sample->getData(), sample->getSize(), &time) == 0) {
            lastTimestamp_ = time;
            sample->setTime(time);
        }
    }
    if (delegate_) delegate_->videoStreamProcessSample(*this, sample);
}

void QVVideoStream::urlLoaderGotError(QVIObjCUrlLoader& /*loader*/, int code, const char* message) {
    stopRequest();
    if (delegate_) delegate_->videoStreamError(*this, code, message);
}

void QVVideoStream::urlLoaderComplete(QVIObjCUrlLoader& loader) {
    if (runningState_ == kStopped)
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "stream must be in running state", "");
    reconnectionTimeoutSeconds_ = kInitialReconnectionTimeoutSeconds;
    if (useStreaming_) {
        if (&loader != videoLoader_.get()) return;
        stopRequest();
        if (delegate_) delegate_->videoStreamEOS(*this);
        return;
    }
    if (loader.key() == 0) processPicture(loader);
}

void QVVideoStream::processPicture(QVIObjCUrlLoader& loader) {
    QVLib::SlowOperationTimer slow(__FILE__, __LINE__, "processVideo");
    reconnectionTimeoutSeconds_ = kInitialReconnectionTimeoutSeconds;
    if (&loader != videoLoader_.get()) {
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "VSPV: video stream mismatch", "");
        return;
    }
    const std::vector<uint8_t>& data = loader.totalData();
    QVLib::AutoVideoSample picture = QVLib::VideoSample::createJpegFromBuffer(data.data(), data.size());
    if (!picture) {
        // A new loader for the retry: the loader stream reports once only.
        later(pictureCall_, kNoPictureRetryDelay,
              [](QVVideoStream& self) { self.connectNewPictureLoader(); });
        reportLoss();
        return;
    }
    picture->setTime(lastTimestamp_);
    if (delegate_) delegate_->videoStreamProcessSample(*this, picture.get());
    if (runningState_ == kRunning) {
        later(pictureCall_, std::chrono::milliseconds(delayInMs_),
              [](QVVideoStream& self) { self.connectNewPictureLoader(); });
    }
}

void QVVideoStream::connectNewPictureLoader() {
    if (isStopped_ || runningState_ == kStopped || !videoLoader_) return;
    UrlLoaderPtr old = std::move(videoLoader_);
    old->clearDelegate();
    old->cancel();
    videoLoader_ = makeLoader();
    if (videoLoader_) videoLoader_->connect();
}

void QVVideoStream::urlLoaderDidFailWithError(QVIObjCUrlLoader& loader) {
    QVLib::SlowOperationTimer slow(__FILE__, __LINE__, "didFailWithError");
    if (&loader != videoLoader_.get()) return;
    const int state = runningState_;
    stopRequest();
    runningState_ = state;
    if (state == kRunning) {
        if (reconnectionTimeoutSeconds_ <= kReconnectionGrowthLimitSeconds) {
            reconnectionTimeoutSeconds_ += kReconnectionStepSeconds;
        }
        if (!isStopped_) {
            later(runCall_, std::chrono::seconds(reconnectionTimeoutSeconds_),
                  [](QVVideoStream& self) { self.run(); });
        }
    }
    reportLoss();
}

}  // namespace Bridge
