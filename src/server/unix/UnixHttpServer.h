// The recorder's HTTP API on a Unix-domain socket, for local clients: the
// listener, its connection (the plain HTTP connection over a local socket,
// whose requests carry the remote address "127.0.0.1") and the factory
// that makes them ("UNIX"). Nothing in the service creates either.
//
// The socket file is made with mode 0600 in a folder that only the
// service's user may write (the folder is checked, never created or
// changed), and removed again by stop() or the destructor. A file already
// at the path is removed only when it is a socket (one left by an earlier
// run); anything else there is an error.
//
// Threads: constructed, started and stopped on the recorder service thread;
// every completion runs there too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/common/ConnectionLimits.h"
#include "server/common/IServerConnection.h"
#include "server/common/StretchLog.h"
#include "server/direct/StreamConnection.h"

namespace QVLib::HttpServer {

class UnixConnection final : public StreamConnection<LocalSocket> {
  public:
    static std::shared_ptr<UnixConnection> create(boost::asio::io_context& io, IConnectionDelegate* delegate,
                                                  const ConnectionSettings& settings = {});

  private:
    UnixConnection(boost::asio::io_context& io, IConnectionDelegate* delegate,
                   const ConnectionSettings& settings)
        : StreamConnection(io, delegate, settings) {}
};

using ILocalServerConnectionPtr = std::shared_ptr<ILocalServerConnection>;

class UnixConnectionFactory {
  public:
    UnixConnectionFactory() = default;
    UnixConnectionFactory(const UnixConnectionFactory&) = delete;
    UnixConnectionFactory& operator=(const UnixConnectionFactory&) = delete;
    virtual ~UnixConnectionFactory() = default;
    virtual ILocalServerConnectionPtr createConnection(boost::asio::io_context& io,
                                                       IConnectionDelegate* delegate,
                                                       const ConnectionSettings& settings);
    std::string name() const { return "UNIX"; }
};

struct UnixServerOptions {
    // The longest socket path taken (the sun_path of the most restrictive
    // systems, less its terminating NUL).
    static constexpr std::size_t kMaxPathLength = 103;
    static constexpr int kBacklog = 128;
    // With the process out of file descriptors, accepting pauses this long.
    static constexpr std::chrono::milliseconds kAcceptPause{500};

    std::chrono::milliseconds acceptPause = kAcceptPause;
    // Live connections at most; one more is closed at its accept.
    std::size_t maxConnections = ConnectionLimits{}.maxConnections;
    ConnectionSettings connection;
};

class UnixHttpServer final : private IConnectionDelegate {
  public:
    // Listens on `path`. Throws std::system_error (logged first) when the
    // path is too long (filename_too_long), its folder is missing, not a
    // folder, or writable by anyone but this user (permission_denied), a
    // file other than a socket is at the path (file_exists), or the socket
    // cannot be made, bound or listened on; nothing is left listening then.
    UnixHttpServer(boost::asio::io_context& io, const std::string& path,
                   std::shared_ptr<IServerDelegate> delegate, std::shared_ptr<UnixConnectionFactory> factory,
                   UnixServerOptions options = {});
    ~UnixHttpServer() override;
    UnixHttpServer(const UnixHttpServer&) = delete;
    UnixHttpServer& operator=(const UnixHttpServer&) = delete;

    void start();
    // Closes the acceptor, finishes every connection and removes the socket
    // file.
    void stop();

    const std::string& path() const { return path_; }
    std::size_t connectionCount() const { return connections_.size(); }

  private:
    void startAccept();
    void onAccept(const boost::system::error_code& error, const ILocalServerConnectionPtr& connection);
    void removeSocketFile();

    void onError(IConnectionPtr connection, std::error_code error) override;
    void onRequest(IConnectionPtr connection, Request& request) override;
    void onClose(IConnectionPtr connection) override;

    boost::asio::io_context& io_;
    std::string path_;
    std::shared_ptr<IServerDelegate> delegate_;
    std::shared_ptr<UnixConnectionFactory> factory_;
    UnixServerOptions options_;
    boost::asio::local::stream_protocol::acceptor acceptor_;
    boost::asio::steady_timer acceptPauseTimer_;
    std::unordered_map<const IConnection*, ILocalServerConnectionPtr> connections_;
    // The socket file this server made, so that stop() removes that one
    // and not a file another process put at the path since.
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    bool stopped_ = false;
    // Set while this object lives: the completions that outlive it see it
    // cleared.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    StretchLog refusalLog_{std::chrono::milliseconds(60000)};
};

}  // namespace QVLib::HttpServer
