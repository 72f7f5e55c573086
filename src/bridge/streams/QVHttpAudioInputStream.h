// The viewer's plain HTTP input stream, and the audio stream built on it.
//
// QVHttpBaseInputStream keeps one request to a fixed URL running and
// restarts it after every loss with a growing delay (2 s, then 1 s more per
// loss up to 30 s; a delivered sample brings it back to 2 s). Losses are not
// reported: the stream retries for as long as it lives.
// QVHttpAudioInputStream cuts the raw bytes of a camera's audio (G.711 or
// G.726 without framing) into audio samples of a fixed size.
//
// Threads: main thread only; the restart is a delayed call on the timer
// service.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "bridge/loaders/UrlLoader.h"
#include "bridge/streams/InputStream.h"
#include "platform/core/Timers.h"

namespace Bridge {

class QVUrlLoaderFactory;

class QVHttpBaseInputStream : public QVInputStreamProtocol,
                              public std::enable_shared_from_this<QVHttpBaseInputStream> {
  public:
    static constexpr int kInitialReconnectionTimeoutSeconds = 2;
    // The delay grows by a second while it is at most this.
    static constexpr int kReconnectionGrowthLimitSeconds = 29;

    QVHttpBaseInputStream(std::shared_ptr<const QVUrlLoaderFactory> loaders,
                          std::shared_ptr<Platform::ITimerService> timers);
    ~QVHttpBaseInputStream() override;
    QVHttpBaseInputStream(const QVHttpBaseInputStream&) = delete;
    QVHttpBaseInputStream& operator=(const QVHttpBaseInputStream&) = delete;

    // Stores copies; the restart delay becomes 2 s. Returns 0.
    int setUrl(const std::string& url, const Credentials& creds, bool useStreaming) override;
    // (Re)starts the request; 0.
    int startStream() override;
    // Stops the request and cancels a pending restart; 0.
    int stopStream() override;
    void setDelegate(InputStreamDelegatePtr delegate) override { delegate_ = std::move(delegate); }
    int getState() override { return -1; }
    void delayedStart() {}

    int reconnectionTimeoutInSeconds() const { return reconnectionTimeoutInSeconds_; }
    bool restartPending() const { return restartCall_.pending(); }
    const UrlLoaderPtr& loader() const { return loader_; }

  protected:
    virtual void urlLoaderDidReceiveData(QVIObjCUrlLoader& /*loader*/) {}
    void processConnectionLoss();
    InputStreamDelegatePtr delegate_;
    UrlLoaderPtr loader_;
    int reconnectionTimeoutInSeconds_ = kInitialReconnectionTimeoutSeconds;
    std::shared_ptr<Platform::ITimerService> timers_;

  private:
    class LoaderProxy;
    void urlLoaderComplete(QVIObjCUrlLoader& loader);
    void urlLoaderDidFailWithError(QVIObjCUrlLoader& loader);
    void stopRequest();

    std::shared_ptr<const QVUrlLoaderFactory> loaders_;
    std::string url_;
    bool useStreaming_ = false;
    Credentials credentials_;
    Platform::DelayedCall restartCall_;
};

class QVHttpAudioInputStream final : public QVHttpBaseInputStream {
  public:
    // The audio graph's sample size.
    static constexpr int kDefaultBytesPerSample = 240;

    static std::shared_ptr<QVHttpAudioInputStream> initWithBytesPerSample(
        int bytesPerSample, std::shared_ptr<const QVUrlLoaderFactory> loaders,
        std::shared_ptr<Platform::ITimerService> timers);
    QVHttpAudioInputStream(int bytesPerSample, std::shared_ptr<const QVUrlLoaderFactory> loaders,
                           std::shared_ptr<Platform::ITimerService> timers);

    int bytesPerSample() const { return bytesPerSample_; }

  protected:
    void urlLoaderDidReceiveData(QVIObjCUrlLoader& loader) override;

  private:
    const int bytesPerSample_;
};

}  // namespace Bridge
