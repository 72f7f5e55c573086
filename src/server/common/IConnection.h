// The interfaces that tie the HTTP servers together: who serves requests
// (IServerDelegate), who hears of a connection's events (IConnectionDelegate)
// and one server connection of any transport (IConnection).
//
// Threads: every operation runs on the recorder service thread that runs the
// I/O context; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "QVLib/Network/Http/HttpRequest.h"

namespace QVLib::HttpServer {

class IConnection;
using IConnectionPtr = std::shared_ptr<IConnection>;

// One byte range of a send; the bytes are copied when they are queued.
struct ByteRange {
    ByteRange(const void* d, std::size_t n) : data(d), size(n) {}
    ByteRange(std::string_view text) : data(text.data()), size(text.size()) {}  // NOLINT
    const void* data;
    std::size_t size;
};

// Ordered name/value pairs of a response head.
using HeadFields = std::vector<std::pair<std::string, std::string>>;

class IServerDelegate {
  public:
    // Serves one complete request. The delegate may change the request and
    // keep the connection for as long as it writes the reply.
    virtual void handleRequest(Request& request, IConnectionPtr connection) = 0;
    virtual ~IServerDelegate() = default;
};

class IConnectionDelegate {
  public:
    // Handshake or read failed, or the request was malformed.
    virtual void onError(IConnectionPtr connection, std::error_code error) = 0;
    // One complete request has arrived.
    virtual void onRequest(IConnectionPtr connection, Request& request) = 0;
    // The connection has closed its socket (called once).
    virtual void onClose(IConnectionPtr connection) = 0;
    // The reply is out and the connection stays open for the client's next
    // request, which is not complete yet.
    virtual void onIdle(IConnectionPtr) {}
    virtual ~IConnectionDelegate() = default;
};

class IConnection {
  public:
    virtual ~IConnection() = default;

    // Begins serving the accepted socket.
    virtual void start() = 0;
    // Ends the reply: closes now when nothing is queued, otherwise once the
    // queue has drained; a reply whose head gave its length, to a client
    // that keeps the connection, leaves it open for the next request instead.
    virtual void finish() = 0;
    // Closes now, dropping what is still queued: for a client that takes
    // nothing. A connection without a socket of its own just finishes.
    virtual void abort() { finish(); }
    // Queues the response head of `status` (one of 200, 301, 307, 400, 401,
    // 403, 404, 413, 415, 429, 431, 501, 503) and `fields`; std::errc::invalid_argument for
    // any other status.
    virtual std::error_code sendHead(int status, const HeadFields& fields) = 0;
    // Queues the ranges as one send item; std::errc::connection_aborted once
    // the connection is closed. Ranges of zero total length are ignored.
    virtual std::error_code send(const std::vector<ByteRange>& ranges) = 0;
    // As send of one range, but the bytes may be queued without a copy:
    // `owner` keeps them alive, and the caller leaves them unchanged, until
    // the connection lets go of it (written, dropped, or closed). This form
    // copies them.
    virtual std::error_code sendHeld(std::shared_ptr<const void> owner, const void* data, std::size_t size) {
        (void)owner;
        return send({ByteRange(data, size)});
    }
    // sendHead, send of the body, finish; the result of send.
    virtual std::error_code sendAndClose(int status, const HeadFields& fields,
                                         const std::vector<ByteRange>& body) {
        if (const std::error_code headError = sendHead(status, fields)) {
            finish();
            return headError;
        }
        const std::error_code result = send(body);
        finish();
        return result;
    }
    virtual bool canSend() const { return true; }
    virtual bool isClosed() const = 0;
    // Send items still queued, the one being written included.
    virtual std::size_t getSendQueueLength() const = 0;
    // Remembers the path for the slow-connection log and restarts its clock.
    virtual void setRequestPath(const std::string& path) = 0;
};

}  // namespace QVLib::HttpServer
