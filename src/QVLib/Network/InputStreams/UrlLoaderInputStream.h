#pragma once

// The input stream of one long-lived HTTP response carrying pictures or
// samples (request mode 1): a camera's MJPEG stream as a multipart response,
// a camera's stream of bare JPEG pictures, or the recorder's own multipart
// sample stream with H.264 and audio parts. It sends an optional pre-request
// (a live-session request whose reply fills parameters of the video request),
// then the video request, cuts the response into samples and reconnects on
// its own a fixed delay after any loss, for as long as it is started.
//
// Threads: every method, loader callback and timer callback runs on the
// shared I/O thread (AsioUrlLoaderFactory::getService()); no lock. Loaders and
// the reconnect wait hold the stream strongly, so it outlives them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QVLib/Network/InputStreams/DelayTimer.h"
#include "QVLib/Network/InputStreams/IInputStream.h"
#include "QVLib/Network/InputStreams/MultipartSampleReader.h"

namespace QVLib::Network::InputStreams {

using ConfiguredLoaderFactoryPtr = std::shared_ptr<QVLib::Network::Client::ConfiguredLoaderFactory>;

class UrlLoaderInputStream : public IInputStream,
                             public QVLib::Network::Client::IUrlLoaderDelegate,
                             public std::enable_shared_from_this<UrlLoaderInputStream> {
  public:
    // Delay between a loss and the next connection attempt.
    static constexpr std::chrono::milliseconds kReconnectDelay{5000};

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
                         std::chrono::milliseconds reconnectDelay = kReconnectDelay);
    ~UrlLoaderInputStream() override;

    UrlLoaderInputStream(const UrlLoaderInputStream&) = delete;
    UrlLoaderInputStream& operator=(const UrlLoaderInputStream&) = delete;

    // Stops any previous run, forgets the boundary and the media-type part,
    // state Connecting, connects. Returns 0.
    int start() override;
    // Closes the running loaders and cancels the reconnect wait; state
    // Stopped. Returns 0.
    int stop() override;
    InputStreamState getState() override { return state_; }
    // stop(), then drops the delegate and the requests; state Closed.
    void close() override;

    void urlLoaderComplete(QVLib::Network::Client::IUrlLoaderPtr loader) override;
    void urlLoaderFailed(QVLib::Network::Client::IUrlLoaderPtr loader,
                         const boost::system::error_code& error) override;
    void urlLoaderReceivedData(QVLib::Network::Client::IUrlLoaderPtr loader) override;

    // The H.264 format announced by the stream; null before one arrived.
    const MediaTypePtr& getMediaType() const { return reader_.getMediaType(); }

  private:
    void connect();
    void loadMain();
    void preRequestComplete(const QVLib::Network::Client::IUrlLoaderPtr& loader);
    void mainResponseEnded(const QVLib::Network::Client::IUrlLoaderPtr& loader);
    // The loss of a connection: Connecting, inputStreamDisconnected, retry.
    void connectionLost();
    void scheduleReconnect();
    void onReconnectTimer(bool expired);
    void processData(const QVLib::Network::Client::IUrlLoaderPtr& loader);
    void deliverSample(const AutoVideoSample& sample, const std::string& overlays);
    // Still delivering from this loader after a delegate call?
    bool isCurrent(const QVLib::Network::Client::IUrlLoaderPtr& loader) const;
    bool isRunning() const {
        return state_ == InputStreamStateConnecting || state_ == InputStreamStateConnected;
    }

    ConfiguredLoaderFactoryPtr mainRequest_;
    ConfiguredLoaderFactoryPtr preRequest_;
    QVLib::Network::Client::IUrlLoaderPtr mainLoader_;
    QVLib::Network::Client::IUrlLoaderPtr preLoader_;
    QVLib::Network::Parser::IInitVideoParserPtr videoParser_;
    boost::asio::io_context* ioService_;
    IInputStreamDelegatePtr delegate_;
    InputStreamState state_ = InputStreamStateStopped;
    // Counts stop() calls: work that began before a delegate call goes on
    // only while the number is unchanged.
    uint64_t run_ = 0;
    DelayTimer retryTimer_;
    std::chrono::milliseconds reconnectDelay_;
    MultipartSampleReader reader_;
};

}  // namespace QVLib::Network::InputStreams
