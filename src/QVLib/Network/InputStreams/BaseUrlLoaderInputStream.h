#pragma once

// What the input streams that read a camera over HTTP share: a main request
// and an optional pre-request whose reply fills parameters of the main one,
// the loaders of the current attempt, one wait before the next attempt, and
// the start, stop and close rules of the stream states. The subclasses decide
// what a reply means and when the next attempt comes.
//
// Threads: every method, loader callback and timer callback runs on the
// shared I/O thread (AsioUrlLoaderFactory::getService()); no lock. Loaders and
// the wait hold the stream weakly; the stream's destructor closes its loaders
// and cancels the wait, so dropping the stream without close() ends it too.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QVLib/Network/InputStreams/DelayTimer.h"
#include "QVLib/Network/InputStreams/IInputStream.h"
#include "QVLib/Util/Clock.h"

namespace QVLib {
class CircularBuffer;
}

namespace QVLib::Network::InputStreams {

using ConfiguredLoaderFactoryPtr = std::shared_ptr<QVLib::Network::Client::ConfiguredLoaderFactory>;

class BaseUrlLoaderInputStream : public IInputStream,
                                 public QVLib::Network::Client::IUrlLoaderDelegate,
                                 public std::enable_shared_from_this<BaseUrlLoaderInputStream> {
  public:
    ~BaseUrlLoaderInputStream() override;

    BaseUrlLoaderInputStream(const BaseUrlLoaderInputStream&) = delete;
    BaseUrlLoaderInputStream& operator=(const BaseUrlLoaderInputStream&) = delete;

    // Stops any previous run, state Connecting, connects. Returns 0.
    int start() override;
    // Closes the running loaders and cancels the wait; state Stopped.
    // Returns 0.
    int stop() override;
    InputStreamState getState() override { return state_; }
    // stop(), then drops the delegate and the requests; state Closed.
    void close() override;
    // Holds the main request's reading, this attempt's and the next ones'.
    void setReadingPaused(bool paused) override;

    // The wait after a reply that held a picture: afterPicture, stretched so
    // that attempts started sinceAttemptStart apart keep to framesPerSecond
    // (no cap when it is 0 or less).
    static std::chrono::milliseconds delayAfterPicture(std::chrono::milliseconds afterPicture,
                                                       int framesPerSecond,
                                                       std::chrono::steady_clock::duration sinceAttemptStart);

    // The clock that dates the samples (the owner's; its loaders' until set).
    void setClock(std::shared_ptr<QVLib::IClock> clock) {
        clock_ = QVLib::requireClock(std::move(clock), "BaseUrlLoaderInputStream");
    }

    // Completions and failures of the current attempt's loaders; those of a
    // replaced attempt are ignored.
    void urlLoaderComplete(QVLib::Network::Client::IUrlLoaderPtr loader) override;
    void urlLoaderFailed(QVLib::Network::Client::IUrlLoaderPtr loader,
                         const boost::system::error_code& error) override;

  protected:
    // mainRequest: the request that brings the pictures; preRequest and
    // videoParser may be null. ioService: the I/O context of the wait (not
    // owned); null for the one of mainRequest's loaders. State Stopped.
    BaseUrlLoaderInputStream(ConfiguredLoaderFactoryPtr mainRequest, IInputStreamDelegatePtr delegate,
                             ConfiguredLoaderFactoryPtr preRequest,
                             QVLib::Network::Parser::IInitVideoParserPtr videoParser,
                             boost::asio::io_context* ioService);

    // start() calls this before the first connection of a run, connect()
    // before every attempt.
    virtual void runStarting() {}
    virtual void attemptStarting() {}
    // The complete reply of the pre-request (its buffer may be null): fills
    // parameters of the main request. The main request is loaded next.
    virtual void readPreResponse(const QVLib::CircularBuffer* buffer) = 0;
    // The main loader completed; it is no longer the current one, and it
    // closes itself after this call.
    virtual void mainResponseComplete(const QVLib::Network::Client::IUrlLoaderPtr& loader) = 0;
    // Arms the next attempt after a lost or failed one.
    virtual void retryAfterFailure() = 0;

    // Nothing unless running. Ends whatever the last attempt left running
    // (its late callbacks are then ignored), then loads the pre-request when
    // there is one, else the main request.
    void connect();
    void loadMain();
    // The loss of a connection: Connecting, inputStreamDisconnected, retry.
    void connectionLost();
    // Hands [begin, begin + size) to the video parser and stores every
    // parameter it found in the main request. Needs a video parser.
    void applyVideoParser(const uint8_t* begin, uint64_t size);
    // Arms the stream's one wait (cancelling the one before); `handler` runs
    // on the I/O thread while the wait holds the stream.
    void armTimer(std::chrono::milliseconds delay, std::function<void(bool expired)> handler);
    bool isRunning() const {
        return state_ == InputStreamStateConnecting || state_ == InputStreamStateConnected;
    }

    ConfiguredLoaderFactoryPtr mainRequest_;
    ConfiguredLoaderFactoryPtr preRequest_;
    QVLib::Network::Client::IUrlLoaderPtr mainLoader_;
    QVLib::Network::Client::IUrlLoaderPtr preLoader_;
    QVLib::Network::Parser::IInitVideoParserPtr videoParser_;
    IInputStreamDelegateWeakPtr delegate_;  // weak: the delegate owns the stream
    InputStreamState state_ = InputStreamStateStopped;
    // Counts stop() calls: work that began before a delegate call goes on
    // only while the number is unchanged.
    uint64_t run_ = 0;
    std::shared_ptr<QVLib::IClock> clock_;
    bool readingPaused_ = false;

  private:
    void preRequestComplete(const QVLib::Network::Client::IUrlLoaderPtr& loader);
    void closeLoaders();

    boost::asio::io_context* ioService_;
    DelayTimer timer_;
};

}  // namespace QVLib::Network::InputStreams
