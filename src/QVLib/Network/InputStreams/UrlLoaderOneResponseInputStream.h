#pragma once

// The input stream of cameras that give one JPEG picture per HTTP request
// (request mode 2). It polls the snapshot request, makes one sample of each
// reply, asks for the next picture a short delay after a good reply and a
// long one after a bad reply. Before every snapshot it can send a
// pre-request whose reply supplies part of the snapshot URL, either through
// the driver's video parser or from the picture path in an HTML page.
//
// Threads: every method, loader callback and timer callback runs on the
// shared I/O thread (AsioUrlLoaderFactory::getService()); no lock. Loaders and
// the poll wait hold the stream strongly.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QVLib/Network/InputStreams/DelayTimer.h"
#include "QVLib/Network/InputStreams/IInputStream.h"
#include "QVLib/Network/InputStreams/UrlLoaderInputStream.h"

namespace QVLib::Network::InputStreams {

// Delays of the snapshot polling.
struct OneResponseDelays {
    // After a reply that held a picture.
    std::chrono::milliseconds afterPicture{25};
    // After a reply without picture or a failed request.
    std::chrono::milliseconds afterFailure{10000};
};

class UrlLoaderOneResponseInputStream : public IInputStream,
                                        public QVLib::Network::Client::IUrlLoaderDelegate,
                                        public std::enable_shared_from_this<UrlLoaderOneResponseInputStream> {
  public:
    using Delays = OneResponseDelays;

    // mainRequest: the snapshot request; preRequest and videoParser may be
    // null. State Stopped.
    UrlLoaderOneResponseInputStream(ConfiguredLoaderFactoryPtr mainRequest, IInputStreamDelegatePtr delegate,
                                    ConfiguredLoaderFactoryPtr preRequest,
                                    QVLib::Network::Parser::IInitVideoParserPtr videoParser,
                                    Delays delays = Delays());
    ~UrlLoaderOneResponseInputStream() override;

    UrlLoaderOneResponseInputStream(const UrlLoaderOneResponseInputStream&) = delete;
    UrlLoaderOneResponseInputStream& operator=(const UrlLoaderOneResponseInputStream&) = delete;

    // Stops any previous run, state Connecting, connects. Returns 0.
    int start() override;
    // Closes the running loaders and cancels the poll wait; state Stopped.
    // Returns 0.
    int stop() override;
    InputStreamState getState() override { return state_; }
    // stop(), then drops the delegate and the requests; state Closed.
    void close() override;

    void urlLoaderComplete(QVLib::Network::Client::IUrlLoaderPtr loader) override;
    void urlLoaderFailed(QVLib::Network::Client::IUrlLoaderPtr loader,
                         const boost::system::error_code& error) override;

    // The picture path named by the first `img src="../path"` element of an
    // HTML page (without the "../"); false when there is none.
    static bool findImagePath(const std::string& html, std::string& path);

  private:
    void connect();
    void loadMain();
    void preRequestComplete(const QVLib::Network::Client::IUrlLoaderPtr& loader);
    void replyComplete(const QVLib::Network::Client::IUrlLoaderPtr& loader);
    void scheduleRequest(std::chrono::milliseconds delay);
    void onRequestTimer(bool expired);
    bool isRunning() const {
        return state_ == InputStreamStateConnecting || state_ == InputStreamStateConnected;
    }

    ConfiguredLoaderFactoryPtr mainRequest_;
    ConfiguredLoaderFactoryPtr preRequest_;
    QVLib::Network::Client::IUrlLoaderPtr mainLoader_;
    QVLib::Network::Client::IUrlLoaderPtr preLoader_;
    QVLib::Network::Parser::IInitVideoParserPtr videoParser_;
    IInputStreamDelegatePtr delegate_;
    InputStreamState state_ = InputStreamStateStopped;
    // Counts stop() calls: work that began before a delegate call goes on
    // only while the number is unchanged.
    uint64_t run_ = 0;
    DelayTimer requestTimer_;
    Delays delays_;
};

}  // namespace QVLib::Network::InputStreams
