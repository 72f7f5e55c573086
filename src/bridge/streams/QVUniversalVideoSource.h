// The live or recorded video of one camera for any camera whose Container
// carries a device API (a camera driver, or the recorder API for a
// recorder's cameras): it fills the API's video request from the camera,
// runs it through a QVVideoStream and passes samples and lost connections
// on to its QVInputStreamDelegate.
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "bridge/wrappers/RecordedSpan.h"
#include "bridge/streams/InputStream.h"
#include "bridge/streams/QVVideoStream.h"
#include "platform/core/Timers.h"

namespace QVLib {
class IHttpApi;
}

namespace Bridge {

class QVUrlLoaderFactory;

// What every video source is made with.
struct VideoSourceContext {
    std::shared_ptr<const QVUrlLoaderFactory> loaders;
    std::shared_ptr<Platform::ITimerService> timers;
    // The time-stamp reader of a device API's pictures, or none.
    std::function<std::unique_ptr<IQVStreamTimeStampParser>(const QVLib::IHttpApi*)> timeParserForApi;
};

class QVUniversalVideoSource final : public QVInputStreamProtocol,
                                     public QVVideoStreamCallback,
                                     public std::enable_shared_from_this<QVUniversalVideoSource> {
  public:
    // Request ids of the device API.
    static constexpr int kGetLiveIdRequest = 116;
    static constexpr int kLiveVideoRequest = 101;
    static constexpr int kRecordedVideoRequest = 107;
    static constexpr int kGetLiveIdKey = 15;
    // Wait before a live source opens its stream again after the stream
    // ended, and before it asks again for a live id that failed.
    static constexpr std::chrono::milliseconds kLiveRestartDelay{3000};

    enum LiveIdState { kLiveIdNotAsked = 0, kLiveIdAsked = 1, kLiveIdAnswered = 2 };

    // None for no camera.
    static std::shared_ptr<QVUniversalVideoSource> streamWithCamera(const VideoSourceContext& context,
                                                                    const QVLib::AutoContainer& camera);
    // A recorded source of the span; a time-lapse step of 0 plays every
    // picture.
    static std::shared_ptr<QVUniversalVideoSource> recStreamWithCamera(const VideoSourceContext& context,
                                                                       const QVLib::AutoContainer& camera,
                                                                       const RecordedSpan& span, double speed,
                                                                       std::chrono::seconds timelapse,
                                                                       int timezoneId);

    QVUniversalVideoSource(VideoSourceContext context, QVLib::AutoContainer camera);
    ~QVUniversalVideoSource() override;

    void setRecordedModeWithTime(const RecordedSpan& span, double speed, std::chrono::seconds timelapse,
                                 int timezoneId);

    // 0 started or waiting for the live id; -1 no video stream or no device
    // API, -2 no live request (101), -3 no recorded request (107).
    int startStream() override;
    // Stops for good: a later startStream returns -1.
    int stopStream() override;
    void setDelegate(InputStreamDelegatePtr delegate) override { delegate_ = std::move(delegate); }
    int setUrl(const std::string& /*url*/, const Credentials& /*creds*/, bool /*useStreaming*/) override {
        return -1;
    }
    int getState() override { return -1; }
    int setReadingPaused(bool paused) override { return vstream_ ? vstream_->setReadingPaused(paused) : -1; }

    // QVVideoStreamCallback.
    void videoStreamProcessSample(QVVideoStream& stream, QVLib::VideoSample* sample) override;
    void videoStreamError(QVVideoStream& /*stream*/, int /*errorCode*/,
                          const char* /*errorMessage*/) override {}
    void videoStreamEOS(QVVideoStream& stream) override;
    bool videoStreamMayConnect(QVVideoStream& /*stream*/) override { return true; }

    bool isLive() const { return isLive_; }
    int liveIdState() const { return liveIdState_; }
    const std::shared_ptr<QVVideoStream>& videoStream() const { return vstream_; }

  private:
    class LiveIdProxy;
    void liveIdComplete(QVIObjCUrlLoader& loader);
    void liveIdFailed(QVIObjCUrlLoader& loader);
    void scheduleStart();
    double now() const;

    VideoSourceContext context_;
    QVLib::AutoContainer camera_;
    bool isLive_ = true;
    bool stopped_ = false;
    int liveIdState_ = kLiveIdNotAsked;
    InputStreamDelegatePtr delegate_;
    std::shared_ptr<QVVideoStream> vstream_;
    UrlLoaderPtr liveIdLoader_;
    Platform::DelayedCall restartCall_;
    RecordedSpan span_;
    double speed_ = 1.0;
    std::chrono::seconds timelapse_{0};
    int timezoneId_ = 0;
};

}  // namespace Bridge
