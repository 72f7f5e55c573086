#pragma once

// State and response handling shared by the HTTP and HTTPS loaders: what a
// loader stores, when the delegate hears what, the inactivity tick, the single
// authentication retry and failure. Implementation header (includes Asio):
// only the loaders and their tests include it.
//
// Threads: everything runs on the thread of the shared I/O context.

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "QVLib/Network/Client/UrlLoader/HttpLoaderParser.h"
#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Network/Client/UrlLoader/HttpRequestWriter.h"
#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/Client/UrlLoader/InactivityTick.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Log.h"

namespace QVLib::Network::Client {

class BaseUrlLoader {
  public:
    // What a loader's transport does for the shared algorithms.
    class Transport {
      public:
        // A strong reference to the loader, for delegate calls and handlers.
        virtual IUrlLoaderPtr self() = 0;
        // Starts the next read into readTarget().
        virtual void readSome() = 0;
        // Authentication retry: drop the connection and start the request again.
        virtual void restart() = 0;
        // The inactivity limit is reached; called right before the failure.
        virtual void dropForInactivity() = 0;
        // The loader's close().
        virtual void closeLoader() = 0;
        // Errors of a read that end the response normally.
        virtual bool isEndOfStream(const boost::system::error_code& error) const = 0;

      protected:
        ~Transport() = default;
    };

    // Receive buffer: 16 MiB kept at most, 4 KiB free for every read.
    static constexpr uint64_t kReceiveBufferMaxSize = 16 * 1024 * 1024;
    static constexpr uint64_t kReceiveBufferMinFree = 4096;
    // A silent response fails at the tick after this many silent ticks.
    static constexpr int kMaxSilentTicks = 10;
    // The status line is looked for in this many bytes, the head in this many.
    static constexpr std::size_t kStatusScanBytes = 100;
    static constexpr std::size_t kHeadScanBytes = 10240;
    static constexpr std::size_t kMinStatusBytes = 13;

    // Throws std::invalid_argument("delegate") when delegate or ioService is null.
    BaseUrlLoader(Transport& transport, IUrlLoaderDelegatePtr delegate,
                  const QVLib::HttpServer::Request& request, BoostIoServicePtr ioService, int id,
                  void* userData, std::chrono::milliseconds tickPeriod,
                  std::chrono::milliseconds headTimeout = kResponseHeadTimeout);

    BaseUrlLoader(const BaseUrlLoader&) = delete;
    BaseUrlLoader& operator=(const BaseUrlLoader&) = delete;

    // The steps the HTTP and HTTPS loaders share over their stream (a TCP
    // socket or a TLS stream). sendRequest writes the request, arms the
    // tick and starts reading; onRefused runs before the failure of a
    // request that cannot be written.
    template <class AsyncStream, class OnRefused>
    void sendRequest(AsyncStream& stream, int defaultPort, OnRefused onRefused);
    // Starts the next read into readTarget().
    template <class AsyncStream>
    void readSomeFrom(AsyncStream& stream);

    // Where the next read goes: the delegate's direct target for a
    // multipart body when it offers one and the receive buffer is empty
    // (behind the lead bytes it wants in the receive buffer), else the
    // receive buffer's free space.
    using ReadTarget = std::array<boost::asio::mutable_buffer, 2>;
    ReadTarget readTarget();
    // A read of n bytes into the last readTarget() ended.
    void onRead(const boost::system::error_code& error, std::size_t bytes);
    // The response is complete (or the retry takes over).
    void complete();
    // Reports a failure and closes. reason names failures the loader detects
    // itself (their error code may be zero).
    void fail(const boost::system::error_code& error, const char* reason = nullptr);
    // Reports a failure asynchronously (from start(), before the creator has
    // the loader in hand).
    void postFailure(const boost::system::error_code& error, const char* reason);

    // Answers yes at most once per loader: the response is an authentication
    // failure carrying a Basic or Digest challenge that we can answer.
    bool checkAuthenticationRetry();

    // Arms the inactivity tick when none is armed, and the response head's
    // deadline (both start once the request is written).
    void armTick();
    // Stops both (the request's deadline runs on across a retry).
    void stopTick();

    // Whether the response, its head complete, is a stream: a multipart
    // body, or a body of pictures, video, audio or bytes without a length,
    // chunked or running until the server closes. A body of no stated type
    // is not one.
    bool isStreamResponse() const;

    // Releases the delegate and marks the loader closed.
    void markClosed();

    // IUrlLoader::setReadingPaused.
    void setReadingPaused(bool paused);
    // Starts the next read, or holds it back while reading is paused.
    void readNext();

    // The data a delegate sees: the de-chunked buffer for chunked responses.
    QVLib::CircularBuffer* getReceivedData();
    const std::string& getMultipartBoundary() const;

    // The URL for log lines: password removed, user information and tokens masked.
    std::string loggableUrl() const;

    // Members (the loaders read and write them directly).
    bool closed = false;
    // Weak: the delegate owns the loader, never the other way round. A
    // delegate that is gone hears nothing, and the loader's own handlers end
    // once its owner's close() (or destructor) has cancelled them.
    std::weak_ptr<IUrlLoaderDelegate> delegate;
    int id;
    void* userData;
    QVLib::HttpServer::Request request;
    bool retried = false;
    BoostIoServicePtr ioService;
    boost::asio::ip::tcp::resolver resolver;
    boost::asio::streambuf requestBuffer;
    QVLib::CircularBuffer receiveBuffer;
    std::string host;
    int port = 0;
    InactivityTick tick;
    // The response head fails the request when it is not complete this long
    // after the request was written; empty while not armed.
    std::chrono::milliseconds headTimeout;
    std::shared_ptr<boost::asio::steady_timer> headTimer;
    // A one-shot response fails when it has not ended this long after the
    // request was first written (kRequestTimeout); the owner sets it before
    // the request starts. Stopped once the head shows a stream.
    std::chrono::milliseconds requestTimeout = kRequestTimeout;
    std::shared_ptr<boost::asio::steady_timer> requestTimer;
    HttpLoaderParser parser;
    // Dates what the request carries at send time (WS-Security Created); the
    // owner's, set before the request starts.
    std::shared_ptr<QVLib::IClock> clock;

  private:
    // Commits the bytes of a read to the receive buffer and parses what the
    // parser still has to see. False, after fail(), when the buffer is full
    // or the response is malformed.
    bool takeReadBytes(std::size_t bytes);
    void stopHeadDeadline();
    void stopRequestDeadline();
    void onDirectRead(const boost::system::error_code& error, std::size_t bytes);
    void armInactivityTick();

    Transport& transport_;
    bool readingPaused_ = false;
    // A read is due and waits for the pause to end.
    bool readHeld_ = false;
    // The pause stopped a running inactivity tick.
    bool tickStopped_ = false;
    // The read under way goes to the delegate's direct target, after this
    // many lead bytes into the receive buffer.
    bool directRead_ = false;
    uint64_t directLead_ = 0;
};

template <class AsyncStream, class OnRefused>
void BaseUrlLoader::sendRequest(AsyncStream& stream, int defaultPort, OnRefused onRefused) {
    int result = kWriteRequestOk;
    try {
        result = writeHttpRequest(requestBuffer, request, defaultPort, *clock);
    } catch (const std::exception& exception) {
        QVLib::logError(__FILE__, __LINE__, exception, loggableUrl());
        onRefused();
        fail({});
        return;
    }
    if (result != kWriteRequestOk) {
        onRefused();
        fail(make_error_code(boost::system::errc::invalid_argument), describeWriteRequestResult(result));
        return;
    }
    boost::asio::async_write(
        stream, requestBuffer,
        [this, self = transport_.self()](const boost::system::error_code& error, std::size_t) {
            if (closed) return;
            if (error) {
                fail(error);
                return;
            }
            armTick();
            readNext();
        });
}

template <class AsyncStream>
void BaseUrlLoader::readSomeFrom(AsyncStream& stream) {
    const ReadTarget target = readTarget();
    if (boost::asio::buffer_size(target) == 0) {
        fail({}, "receive buffer full");
        return;
    }
    stream.async_read_some(
        target, [this, self = transport_.self()](const boost::system::error_code& error, std::size_t bytes) {
            onRead(error, bytes);
        });
}

}  // namespace QVLib::Network::Client
