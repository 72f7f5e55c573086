#pragma once

// The input stream of one long-lived HTTP response carrying pictures or
// samples (request mode 1): a camera's MJPEG stream as a multipart response,
// a camera's stream of bare JPEG pictures, or the recorder's own multipart
// sample stream with H.264 and audio parts. It sends an optional pre-request
// (a live-session request whose reply fills parameters of the video request),
// then the video request, cuts the response into samples and reconnects on
// its own a fixed delay after any loss, for as long as it is started; while
// the camera refuses the credentials the delay grows and the refusal is
// reported once. A camera that answers with bare pictures and ends its reply,
// as a snapshot camera answers every request with one picture, is asked again
// at once and stays connected: it keeps delivering pictures.
//
// Threads: every method, loader callback and timer callback runs on the
// shared I/O thread (AsioUrlLoaderFactory::getService()); no lock. Loaders and
// the reconnect wait hold the stream weakly (BaseUrlLoaderInputStream).

#include <chrono>
#include <functional>
#include <string>

#include "QVLib/Network/InputStreams/BaseUrlLoaderInputStream.h"
#include "QVLib/Network/InputStreams/MultipartSampleReader.h"
#include "QVLib/Network/InputStreams/RefusalBackoff.h"

namespace QVLib::Network::InputStreams {

class UrlLoaderInputStream : public BaseUrlLoaderInputStream {
  public:
    // Delay between a loss and the next connection attempt.
    static constexpr std::chrono::milliseconds kReconnectDelay{5000};
    // While the camera refuses the credentials, the delay doubles from
    // kReconnectDelay up to this, and only the first refusal is reported
    // (RefusalBackoff).
    static constexpr std::chrono::milliseconds kMaxRefusalDelay = RefusalBackoff::kDefaultMaxDelay;
    // After a reply of bare pictures that ended, the next request follows
    // this soon (no sooner than the camera's FramesPerSecond allows).
    static constexpr std::chrono::milliseconds kNextPictureDelay{25};
    // After a read of a multipart body, the bytes left in the receive buffer
    // are moved to its front when there are at most this many.
    static constexpr uint64_t kCompactAtMost = 4096;

    // Reads the JSON text of a part's X-Overlays header. The media layer that
    // owns the overlay format registers it at start; until then overlay
    // headers are ignored.
    using OverlaysParser = std::function<QVLib::Analytics::Overlays(const std::string& json)>;
    static void setOverlaysParser(OverlaysParser parser);

    // mainRequest: the video request; preRequest and videoParser may be null.
    // ioService is the shared I/O context (not owned). State Stopped.
    UrlLoaderInputStream(ConfiguredLoaderFactoryPtr mainRequest, IInputStreamDelegatePtr delegate,
                         ConfiguredLoaderFactoryPtr preRequest,
                         QVLib::Network::Parser::IInitVideoParserPtr videoParser,
                         boost::asio::io_context* ioService,
                         std::chrono::milliseconds reconnectDelay = kReconnectDelay,
                         std::chrono::milliseconds maxRefusalDelay = kMaxRefusalDelay);

    // start() also forgets the boundary and the media-type part.

    void urlLoaderReceivedData(QVLib::Network::Client::IUrlLoaderPtr loader) override;
    // The rest of a picture whose length is known goes straight into the
    // sample's storage (MultipartSampleReader::getDirectTarget); between
    // pictures the reader reads ahead into the next one's
    // (MultipartSampleReader::getReadAheadTarget).
    uint8_t* urlLoaderDirectTarget(QVLib::Network::Client::IUrlLoaderPtr loader, uint64_t& room,
                                   uint64_t& lead) override;
    void urlLoaderReceivedDirect(QVLib::Network::Client::IUrlLoaderPtr loader, uint64_t bytes) override;

    // The H.264 format announced by the stream; null before one arrived.
    const MediaTypePtr& getMediaType() const { return reader_.getMediaType(); }

  private:
    void runStarting() override;
    void attemptStarting() override;
    void readPreResponse(const QVLib::CircularBuffer* buffer) override;
    void mainResponseComplete(const QVLib::Network::Client::IUrlLoaderPtr& loader) override;
    void retryAfterFailure() override { scheduleReconnect(reconnectDelay_); }
    void scheduleReconnect(std::chrono::milliseconds delay);
    // A refusal of the credentials: reported when it is the first of the
    // outage, then the next attempt after the growing delay.
    void accessDenied(IInputStreamDelegatePtr delegate, int status);
    void onReconnectTimer(bool expired);
    void processData(const QVLib::Network::Client::IUrlLoaderPtr& loader);
    void deliverSample(const AutoVideoSample& sample, const std::string& overlays);
    void logOverlayFailure(const char* what);
    // Still delivering from this loader after a delegate call?
    bool isCurrent(const QVLib::Network::Client::IUrlLoaderPtr& loader) const;

    // The wait before asking a camera that ended its reply of bare pictures
    // for the next ones.
    std::chrono::milliseconds nextPictureDelay() const;

    std::chrono::milliseconds reconnectDelay_;
    RefusalBackoff refusals_;
    // Pictures delivered from the current attempt's reply, and when the
    // attempt began on the stream's clock.
    uint64_t picturesThisAttempt_ = 0;
    std::chrono::steady_clock::time_point attemptStartedAt_{};
    MultipartSampleReader reader_;
    // Unreadable overlays come with every part of a broken sender: the first
    // is logged, the rest at most once a second with their count.
    static constexpr std::chrono::milliseconds kOverlayLogInterval{1000};
    std::chrono::steady_clock::time_point lastOverlayLog_{};
    bool overlayLogged_ = false;
    uint64_t overlayFailuresUnlogged_ = 0;
};

}  // namespace QVLib::Network::InputStreams
