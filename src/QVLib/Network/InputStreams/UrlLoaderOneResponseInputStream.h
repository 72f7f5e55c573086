#pragma once

// The input stream of cameras that give one JPEG picture per HTTP request
// (request mode 2). It polls the snapshot request, makes one sample of each
// reply, asks for the next picture a short delay after a good reply and a
// long one after a bad reply (longer and longer, with one report, while the
// camera refuses the credentials). A camera whose settings name a frame rate
// (FramesPerSecond) is never polled faster than that rate, however fast it
// answers: the polls then start at least one frame period apart. Before every snapshot it can send a
// pre-request whose reply supplies part of the snapshot URL, either through
// the driver's video parser or from the picture path in an HTML page.
//
// Threads: every method, loader callback and timer callback runs on the
// shared I/O thread (AsioUrlLoaderFactory::getService()); no lock. Loaders and
// the poll wait hold the stream weakly (BaseUrlLoaderInputStream).

#include <chrono>
#include <string>

#include "QVLib/Network/InputStreams/BaseUrlLoaderInputStream.h"
#include "QVLib/Network/InputStreams/RefusalBackoff.h"

namespace QVLib::Network::InputStreams {

// Delays of the snapshot polling.
struct OneResponseDelays {
    // After a reply that held a picture.
    std::chrono::milliseconds afterPicture{25};
    // After a reply without picture or a failed request.
    std::chrono::milliseconds afterFailure{10000};
    // While the camera refuses the credentials the delay doubles from
    // afterFailure up to this, and only the first refusal is reported
    // (RefusalBackoff).
    std::chrono::milliseconds maxAfterRefusal = RefusalBackoff::kDefaultMaxDelay;
};

class UrlLoaderOneResponseInputStream : public BaseUrlLoaderInputStream {
  public:
    using Delays = OneResponseDelays;

    // mainRequest: the snapshot request; preRequest and videoParser may be
    // null. State Stopped.
    UrlLoaderOneResponseInputStream(ConfiguredLoaderFactoryPtr mainRequest, IInputStreamDelegatePtr delegate,
                                    ConfiguredLoaderFactoryPtr preRequest,
                                    QVLib::Network::Parser::IInitVideoParserPtr videoParser,
                                    Delays delays = Delays());

    // The picture path named by the first `img src="../path"` element of an
    // HTML page (without the "../"); false when there is none.
    static bool findImagePath(const std::string& html, std::string& path);

  private:
    // The pre-request's reply supplies part of the snapshot URL.
    void runStarting() override { refusals_.reset(); }
    // Notes when the attempt (pre-request and snapshot) began, on the
    // stream's clock.
    void attemptStarting() override { attemptStartedAt_ = clock_->monotonicNow(); }
    void readPreResponse(const QVLib::CircularBuffer* buffer) override;
    // One reply: a sample, or a refusal or loss; then the next poll.
    void mainResponseComplete(const QVLib::Network::Client::IUrlLoaderPtr& loader) override;
    void retryAfterFailure() override { scheduleRequest(delays_.afterFailure); }
    void scheduleRequest(std::chrono::milliseconds delay);
    void onRequestTimer(bool expired);

    Delays delays_;
    RefusalBackoff refusals_;
    std::chrono::steady_clock::time_point attemptStartedAt_{};
};

}  // namespace QVLib::Network::InputStreams
