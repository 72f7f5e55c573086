#pragma once

// Every source of media samples (an HTTP multipart or MJPEG stream, JPEG
// snapshot polling, an RTSP stream, a JPEG or movie file) sits behind
// IInputStream and reports to an IInputStreamDelegate. Owners create streams
// through the input-stream factory and hold them only through this interface.
//
// Threads: unless a stream says otherwise, every method is called, and every
// delegate call is made, on the thread that runs the shared I/O context
// (AsioUrlLoaderFactory::getService()).
//
// Ownership: the delegate usually owns the stream; the stream holds its
// delegate weakly and its loaders, sockets, parsers and timers hold the
// stream weakly or not at all. Dropping the last reference to a stream ends
// it (its destructor closes its connections and cancels its timers) whether
// or not close() was called. close() still ends delivery at once: no
// delegate call arrives after it.

#include <memory>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"

namespace QVLib::Network::InputStreams {

enum InputStreamState : int {
    InputStreamStateConnected = 0,   // samples are arriving
    InputStreamStateConnecting = 1,  // started; waiting for the first sample, or lost and retrying
    InputStreamStateStopped = 2,     // initial state; state after stop()
    InputStreamStateClosed = 3,      // state after close() of an HTTP or file stream
};

class IInputStream;
class IInputStreamDelegate;
using IInputStreamPtr = std::shared_ptr<IInputStream>;
using IInputStreamDelegatePtr = std::shared_ptr<IInputStreamDelegate>;
using IInputStreamDelegateWeakPtr = std::weak_ptr<IInputStreamDelegate>;

// Implementations also derive from std::enable_shared_from_this, are
// non-copyable and are always owned by an IInputStreamPtr.
class IInputStream {
  public:
    // Begins delivery; 0 when started. What a start on a stream that runs or
    // ran before does is the implementation's own.
    virtual int start() = 0;
    // Ends the current connection and cancels the stream's timers; returns 0.
    virtual int stop() = 0;
    virtual InputStreamState getState() = 0;
    // Stops the stream and drops the delegate: no delegate call follows.
    virtual void close() = 0;
    // Holds (true) or releases the reading of the stream's connection, for
    // a delegate that cannot take samples as fast as they come: while held,
    // nothing more is read and the sender waits; what was read already is
    // still delivered. The hold outlasts a reconnection. Streams that
    // cannot hold ignore it.
    virtual void setReadingPaused(bool /*paused*/) {}

    virtual ~IInputStream() = default;
};

// Each call receives the calling stream first.
class IInputStreamDelegate {
  public:
    // One sample, video or audio, with its time set.
    virtual void inputStreamSample(IInputStreamPtr stream, const QVLib::AutoVideoSample& sample) = 0;
    // The connection failed or was lost; the stream retries by itself unless
    // it was stopped or closed.
    virtual void inputStreamDisconnected(IInputStreamPtr stream) = 0;
    // The source refused the credentials (HTTP or RTSP status 401, 403, 405).
    virtual void inputStreamAccessDenied(IInputStreamPtr stream, int status) = 0;
    // The first sample after a start or after a loss; called right before
    // inputStreamSample for the same sample.
    virtual void inputStreamConnected(IInputStreamPtr stream, const QVLib::AutoVideoSample& sample) = 0;
    // Asked when the HTTP response of a multipart stream ends: does the
    // delegate want the completed response?
    virtual bool wantsResponse(IInputStreamPtr /*stream*/, QVLib::Network::Client::IUrlLoaderPtr /*loader*/) {
        return false;
    }
    // The completed response, handed over when wantsResponse said yes: 200,
    // or any other status but an authentication failure (the loader's
    // getStatus says which).
    virtual void inputStreamResponse(IInputStreamPtr /*stream*/,
                                     QVLib::Network::Client::IUrlLoaderPtr /*loader*/) {}

    virtual ~IInputStreamDelegate() = default;
};

}  // namespace QVLib::Network::InputStreams
