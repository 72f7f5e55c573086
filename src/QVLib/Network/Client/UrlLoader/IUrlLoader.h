#pragma once

// Asynchronous HTTP, HTTPS and raw TCP requests. Loaders are made by
// AsioUrlLoaderFactory, run on the shared I/O context and report through a
// delegate. Every method of a loader and every delegate call happens on the
// thread that runs that I/O context; loaders have no locks.
//
// Ownership: the delegate owns the loader; a loader holds its delegate
// weakly, and one whose delegate is gone closes itself at its next read.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}
namespace boost::system {
class error_code;
}

namespace QVLib {
class CircularBuffer;
}

namespace QVLib::Network::Client {

class IUrlLoader;
class IUrlLoaderDelegate;

using IUrlLoaderPtr = std::shared_ptr<IUrlLoader>;
using IUrlLoaderDelegatePtr = std::shared_ptr<IUrlLoaderDelegate>;
using BoostIoServicePtr = std::shared_ptr<boost::asio::io_context>;

// The maker of URL loaders (AsioUrlLoaderFactory.h), one per runtime.
class AsioUrlLoaderFactory;
using AsioUrlLoaderFactoryPtr = std::shared_ptr<AsioUrlLoaderFactory>;

// Period of the inactivity tick of the loaders (their owner may give another).
inline constexpr std::chrono::milliseconds kInactivityTickPeriod{3000};
// Time an HTTP or HTTPS response head may take in all, from the end of the
// request to its empty line: the inactivity tick alone lets a server that
// sends a byte now and then hold a loader for ever. Longer than the silence
// limit of the tick (11 periods, 33 seconds), which still ends a server that
// sends nothing.
inline constexpr std::chrono::milliseconds kResponseHeadTimeout{60000};
// Time a one-shot response may take in all, from the end of the request to
// the end of its body, the retry with credentials included: a server that
// trickles a body a byte at a time is not ended by the tick or the head's
// deadline. A stream (a multipart body, or a body of pictures, video,
// audio or bytes without a length) has no such end and runs while it is
// read, watched by the tick; a body without a length that names no type at
// all is not a stream and has this deadline too.
inline constexpr std::chrono::milliseconds kRequestTimeout{120000};

class IUrlLoader {
  public:
    virtual int getId() const = 0;
    virtual void* getUserData() const = 0;
    virtual bool isClosed() const = 0;
    // HTTP(S): the de-chunked body buffer for chunked responses, else the raw
    // receive buffer. TCP: the receive buffer. Delegates may consume from the
    // front; the loader only appends.
    virtual QVLib::CircularBuffer* getReceivedData() const = 0;
    // The boundary of a multipart response, else an empty string.
    virtual const std::string& getMultipartBoundary() const = 0;
    virtual std::string getUrl() const = 0;
    // 0 with the local address and port; -1 when there is no socket yet.
    // Throws boost::system::system_error when the socket cannot tell.
    virtual int getLocalEndpoint(std::string& address, int& port) const = 0;
    virtual bool areResponseHeadersComplete() const = 0;
    // Status code of the response (0 before the status line is parsed).
    virtual int getStatus() const = 0;
    // Ends the conversation; no delegate call follows. Never throws.
    virtual void close() = 0;
    virtual const std::map<std::string, std::string>& getResponseHeaders() const = 0;
    // TCP loader: queues bytes for sending, returns 0 (-1 on bad arguments or
    // when closed). HTTP(S) loaders: does nothing and returns -1.
    virtual int write(const char* in_buffer, int len) = 0;
    // TCP loader: the connection wakes its reader only once at least bytes
    // wait (SO_RCVLOWAT; 1 is every byte), so a steady stream is taken in
    // fewer, larger reads. The end of the stream and errors still wake it.
    // 0; -1 when the loader has no such setting, is closed or the system
    // refuses it.
    virtual int setReceiveLowWatermark(int /*bytes*/) { return -1; }
    // HTTP(S) loaders: while paused no further read is started, so the
    // connection's receive window fills and the sender waits (TCP's own flow
    // control); the inactivity tick rests meanwhile, as the silence is ours.
    // Resuming starts the read that was held back. 0; -1 when the loader has
    // no such setting.
    virtual int setReadingPaused(bool /*paused*/) { return -1; }

    virtual ~IUrlLoader() = default;
};

class IUrlLoaderDelegate {
  public:
    // The response is complete (expected length reached or the peer ended
    // the stream). The loader closes itself right after (HTTP and HTTPS).
    virtual void urlLoaderComplete(IUrlLoaderPtr loader) = 0;
    // The request failed; the loader closes itself right after. Failures the
    // loader detects itself (buffer full, inactivity) carry a zero code.
    virtual void urlLoaderFailed(IUrlLoaderPtr loader, const boost::system::error_code& error) = 0;
    // TCP loader only: the connection is made.
    virtual void urlLoaderConnected(IUrlLoaderPtr /*loader*/) {}
    // More bytes are in getReceivedData() (HTTP(S): once the head is complete).
    virtual void urlLoaderReceivedData(IUrlLoaderPtr /*loader*/) {}
    // HTTP(S), multipart body only: before a read, while the receive buffer
    // is empty, the loader asks where the next bytes may go instead (null:
    // into the receive buffer; `room`: at most this many). With `lead` set,
    // the read puts its first `lead` bytes into the receive buffer and only
    // the following ones there. A read that used the place is reported with
    // urlLoaderReceivedDirect (`bytes`: those at the place), not
    // urlLoaderReceivedData: the delegate reads any lead bytes from
    // getReceivedData() and may append there bytes of the place it does not
    // take. The place must stay valid until that call or until the loader is
    // closed.
    virtual uint8_t* urlLoaderDirectTarget(IUrlLoaderPtr /*loader*/, uint64_t& room, uint64_t& lead) {
        room = 0;
        lead = 0;
        return nullptr;
    }
    virtual void urlLoaderReceivedDirect(IUrlLoaderPtr /*loader*/, uint64_t /*bytes*/) {}

    virtual ~IUrlLoaderDelegate() = default;
};

}  // namespace QVLib::Network::Client
