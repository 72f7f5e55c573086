#include "bridge/streams/QVUniversalVideoSource.h"

#include <stdexcept>
#include <string>

#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Numbers.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/wrappers/RecordedSpan.h"

namespace Bridge {

namespace {
constexpr auto kSpeedParam = static_cast<QVLib::ParamName>(85);
constexpr auto kTimelapseParam = static_cast<QVLib::ParamName>(120);
constexpr auto kTimezoneParam = static_cast<QVLib::ParamName>(126);
}  // namespace

// The getLiveId loader's delegate, reaching the source weakly.
class QVUniversalVideoSource::LiveIdProxy final : public QVUrlLoaderCallback {
  public:
    explicit LiveIdProxy(std::weak_ptr<QVUniversalVideoSource> source) : source_(std::move(source)) {}
    void urlLoaderComplete(QVIObjCUrlLoader& loader) override {
        if (auto source = source_.lock()) source->liveIdComplete(loader);
    }
    void urlLoaderDidFailWithError(QVIObjCUrlLoader& loader, const LoaderError& /*error*/) override {
        if (auto source = source_.lock()) source->liveIdFailed(loader);
    }

  private:
    std::weak_ptr<QVUniversalVideoSource> source_;
};

std::shared_ptr<QVUniversalVideoSource> QVUniversalVideoSource::streamWithCamera(
    const VideoSourceContext& context, const QVLib::AutoContainer& camera) {
    if (!camera) return nullptr;
    return std::make_shared<QVUniversalVideoSource>(context, camera);
}

std::shared_ptr<QVUniversalVideoSource> QVUniversalVideoSource::recStreamWithCamera(
    const VideoSourceContext& context, const QVLib::AutoContainer& camera, const RecordedSpan& span,
    double speed, std::chrono::seconds timelapse, int timezoneId) {
    auto source = std::make_shared<QVUniversalVideoSource>(context, camera);
    source->setRecordedModeWithTime(span, speed, timelapse, timezoneId);
    return source;
}

QVUniversalVideoSource::QVUniversalVideoSource(VideoSourceContext context, QVLib::AutoContainer camera)
    : context_(std::move(context)), camera_(std::move(camera)), restartCall_(*context_.timers) {
    vstream_ = QVVideoStream::create(this, context_.loaders, context_.timers);
}

QVUniversalVideoSource::~QVUniversalVideoSource() {
    restartCall_.cancel();
    if (liveIdLoader_) {
        liveIdLoader_->clearDelegate();
        liveIdLoader_->cancel();
    }
    if (vstream_) {
        vstream_->stop();
        vstream_->setDelegate(nullptr);
    }
}

void QVUniversalVideoSource::setRecordedModeWithTime(const RecordedSpan& span, double speed,
                                                     std::chrono::seconds timelapse, int timezoneId) {
    isLive_ = false;
    span_ = span;
    speed_ = speed;
    timelapse_ = timelapse;
    timezoneId_ = timezoneId;
}

double QVUniversalVideoSource::now() const {
    return context_.timers->clock().now().getCFAbsoluteTime();
}

int QVUniversalVideoSource::startStream() {
    if (!vstream_) return -1;
    QVLib::IHttpApi* api = camera_ ? camera_->getApi() : nullptr;
    if (!api) {
        QVLib::logError(
            QVLib::LogTag::Bridge, __FILE__, __LINE__, "missing api",
            camera_ ? camera_->getParam(QVLib::ParamName::Name, QVLib::Inherit::No) : std::string());
        return -1;
    }
    const std::string name = camera_->getParam(QVLib::ParamName::Name, QVLib::Inherit::No);

    if (isLive_ && api->hasRequest(kGetLiveIdRequest)) {
        if (liveIdState_ == kLiveIdAsked) return 0;
        if (liveIdState_ == kLiveIdNotAsked) {
            QVLib::Request request;
            api->getRequest(kGetLiveIdRequest, request);
            liveIdLoader_ = context_.loaders->loaderWithRequest(
                request, std::make_shared<LiveIdProxy>(weak_from_this()), kGetLiveIdKey, camera_.get());
            liveIdState_ = kLiveIdAsked;
            if (liveIdLoader_) liveIdLoader_->connect();
            return 0;
        }
    }

    QVLib::Request request;
    std::string url;
    if (isLive_) {
        if (!api->getRequest(kLiveVideoRequest, request)) {
            QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, "missing getJpeg api", name);
            return -2;
        }
        url = QVLib::Container::expandTemplate(camera_.get(), request.url);
    } else {
        if (!api->getRequest(kRecordedVideoRequest, request)) {
            QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, "missing arGetJpegRecorded api", name);
            return -3;
        }
        QVLib::AutoContainer span = QVLib::Container::create(camera_.get());
        setSpanParams(*span, span_);
        // The recorder reads the speed with a full stop as the decimal mark,
        // whatever the user's locale.
        span->setParam(kSpeedParam, QVLib::formatFixed(speed_, 6));
        if (timelapse_.count() != 0) {
            span->setParamInt(kTimelapseParam, static_cast<int>(timelapse_.count()));
            span->setParamInt(kTimezoneParam, timezoneId_);
        }
        url = QVLib::Container::expandTemplate(span.get(), request.url);
    }

    Credentials creds;
    creds.user = camera_->getParam(QVLib::ParamName::UserName, QVLib::Inherit::Yes);
    creds.passw = camera_->getParam(QVLib::ParamName::Password, QVLib::Inherit::Yes);
    vstream_->setCreds(&creds);
    vstream_->setCamera(camera_.get());
    vstream_->setStreamTimeParser(context_.timeParserForApi ? context_.timeParserForApi(api) : nullptr);
    vstream_->setUseStreaming((request.mode & 1) != 0);
    vstream_->setVideoUrl(url);
    vstream_->setVideoHeaders(QVUrlLoaderFactory::headersForRequest(request, camera_.get()));
    vstream_->run();
    return 0;
}

int QVUniversalVideoSource::stopStream() {
    stopped_ = true;
    restartCall_.cancel();
    if (vstream_) {
        vstream_->stop();
        vstream_.reset();
    }
    return 0;
}

void QVUniversalVideoSource::liveIdComplete(QVIObjCUrlLoader& loader) {
    if (loader.key() != kGetLiveIdKey || !camera_) return;
    liveIdState_ = kLiveIdAnswered;
    startStream();
}

void QVUniversalVideoSource::liveIdFailed(QVIObjCUrlLoader& loader) {
    if (loader.key() != kGetLiveIdKey || stopped_) return;
    // Asked again later rather than waiting forever for an answer that
    // cannot come; the tile hears of the loss meanwhile.
    liveIdState_ = kLiveIdNotAsked;
    scheduleStart();
    auto self = shared_from_this();
    if (auto delegate = delegate_) delegate->inputStreamOnConnectionLost(*this);
}

void QVUniversalVideoSource::scheduleStart() {
    restartCall_.start(kLiveRestartDelay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        if (!self->vstream_)
            self->vstream_ = QVVideoStream::create(self.get(), self->context_.loaders, self->context_.timers);
        self->startStream();
    });
}

void QVUniversalVideoSource::videoStreamProcessSample(QVVideoStream& /*stream*/, QVLib::VideoSample* sample) {
    if (!camera_) throw std::logic_error("expected to have camera here");
    auto self = shared_from_this();
    if (sample) {
        if (sample->getTime() <= 0) sample->setTime(now());
        if (auto delegate = delegate_) delegate->inputStreamOnSample(*this, sample);
        return;
    }
    if (!isLive_ && vstream_) {
        // A recorded span is not retried: its stream stops at the first loss.
        vstream_->stop();
    }
    if (auto delegate = delegate_) delegate->inputStreamOnConnectionLost(*this);
}

void QVUniversalVideoSource::videoStreamEOS(QVVideoStream& /*stream*/) {
    QVLib::logInfo(QVLib::LogTag::Bridge, __FILE__, __LINE__, "EOS",
                   camera_ ? camera_->getParam(QVLib::ParamName::Name, QVLib::Inherit::No) : "");
    auto self = shared_from_this();
    if (isLive_) {
        // The live stream ended: a fresh stream opens after the delay.
        std::shared_ptr<QVVideoStream> ended = std::move(vstream_);
        if (ended) ended->stop();
        if (auto delegate = delegate_) delegate->inputStreamOnConnectionLost(*this);
        // The ended stream is held by its loader's callback until it returns.
        scheduleStart();
        return;
    }
    if (auto delegate = delegate_) delegate->inputStreamOnConnectionLost(*this);
}

}  // namespace Bridge
