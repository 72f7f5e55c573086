// Keeps one video request of a camera or recorder running for its delegate
// and turns what the loaders deliver into a flow of samples: one long
// multipart response (streaming) or one request per picture (polling). A
// failed request restarts with a growing delay and is reported as a lost
// connection (a null sample); the end of a streaming response is reported
// as the end of the stream.
//
// Threads: main thread only; delays run on the given timer service.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "bridge/loaders/UrlLoader.h"
#include "bridge/streams/InputStream.h"
#include "platform/core/Timers.h"

namespace QVLib {
class Container;
}

namespace Bridge {

class QVUrlLoaderFactory;
class QVVideoStream;

class QVVideoStreamCallback {
  public:
    virtual ~QVVideoStreamCallback() = default;
    // A sample; null means the connection was lost.
    virtual void videoStreamProcessSample(QVVideoStream& stream, QVLib::VideoSample* sample) = 0;
    virtual void videoStreamError(QVVideoStream& stream, int errorCode, const char* errorMessage) = 0;
    virtual void videoStreamEOS(QVVideoStream& stream) = 0;
    // Asked before every start; false postpones it.
    virtual bool videoStreamMayConnect(QVVideoStream& stream) = 0;
};

class QVVideoStream final : public std::enable_shared_from_this<QVVideoStream> {
  public:
    enum RunningState { kRunning = 0, kPaused = 1, kStopped = 2 };
    static constexpr int kInitialReconnectionTimeoutSeconds = 3;
    static constexpr int kReconnectionStepSeconds = 2;
    // The timeout grows while it is at most this.
    static constexpr int kReconnectionGrowthLimitSeconds = 19;
    static constexpr int kDefaultDelayInMs = 50;
    static constexpr std::chrono::milliseconds kPostponedRunDelay{2000};
    static constexpr std::chrono::milliseconds kNoPictureRetryDelay{2000};

    // The delegate is not owned: it owns the stream and outlives it.
    static std::shared_ptr<QVVideoStream> create(QVVideoStreamCallback* delegate,
                                                 std::shared_ptr<const QVUrlLoaderFactory> loaders,
                                                 std::shared_ptr<Platform::ITimerService> timers);
    QVVideoStream(QVVideoStreamCallback* delegate, std::shared_ptr<const QVUrlLoaderFactory> loaders,
                  std::shared_ptr<Platform::ITimerService> timers);
    ~QVVideoStream();
    QVVideoStream(const QVVideoStream&) = delete;
    QVVideoStream& operator=(const QVVideoStream&) = delete;

    // -1 when a request was started; 0 when stopped or postponed.
    int run();
    // Stops for good; later runs, scheduled ones included, do nothing.
    int stop();
    // Picture polling stops after the current picture.
    int pause();
    // Holds (true) or releases the samples of a streaming request
    // (QVIObjCUrlLoader::setReadingPaused), this one's and the next run's.
    // 0; -1 when the loader cannot hold.
    int setReadingPaused(bool paused);

    void setVideoUrl(const std::string& url);
    void setCreds(const Credentials* creds);
    void setUseStreaming(bool streaming) { useStreaming_ = streaming; }
    bool useStreaming() const { return useStreaming_; }
    void setVideoHeaders(std::optional<HeaderMap> headers) { videoHeaders_ = std::move(headers); }
    void setVideoBody(std::string body) { videoBody_ = std::move(body); }
    // Not owned: fills header values and lends its certificate pin.
    void setCamera(const QVLib::Container* camera) { camera_ = camera; }
    void setStreamTimeParser(std::unique_ptr<IQVStreamTimeStampParser> parser) {
        timeParser_ = std::move(parser);
    }
    void setDelegate(QVVideoStreamCallback* delegate) { delegate_ = delegate; }
    int sendPtzCommand(const std::string& /*command*/) { return -1; }
    int sendCommand(const std::string& command);
    bool acceptsPtzCommands() const { return false; }

    int runningState() const { return runningState_; }
    int reconnectionTimeout() const { return reconnectionTimeoutSeconds_; }
    double lastTimestamp() const { return lastTimestamp_; }
    const UrlLoaderPtr& videoLoader() const { return videoLoader_; }

  private:
    class LoaderProxy;
    friend class LoaderProxy;
    void stopRequest();
    UrlLoaderPtr makeLoader();
    void connectNewPictureLoader();
    void reportLoss();
    void urlLoaderComplete(QVIObjCUrlLoader& loader);
    void urlLoaderDidFailWithError(QVIObjCUrlLoader& loader);
    void urlLoaderGotSample(QVIObjCUrlLoader& loader, QVLib::VideoSample* sample);
    void urlLoaderGotError(QVIObjCUrlLoader& loader, int code, const char* message);
    void processPicture(QVIObjCUrlLoader& loader);
    template <class F>
    void later(Platform::DelayedCall& call, std::chrono::milliseconds delay, F action);

    QVVideoStreamCallback* delegate_;
    const std::shared_ptr<const QVUrlLoaderFactory> loaders_;
    const std::shared_ptr<Platform::ITimerService> timers_;
    Platform::DelayedCall runCall_;
    Platform::DelayedCall pictureCall_;
    UrlLoaderPtr videoLoader_;
    std::shared_ptr<LoaderProxy> proxy_;
    int runningState_ = kStopped;
    bool isStopped_ = false;
    std::string videoUrl_;
    bool useStreaming_ = false;
    Credentials credentials_;
    std::optional<HeaderMap> videoHeaders_;
    std::string videoBody_;
    const QVLib::Container* camera_ = nullptr;
    std::unique_ptr<IQVStreamTimeStampParser> timeParser_;
    int reconnectionTimeoutSeconds_ = kInitialReconnectionTimeoutSeconds;
    int delayInMs_ = kDefaultDelayInMs;
    double lastTimestamp_ = -1;
    bool readingPaused_ = false;
};

}  // namespace Bridge
