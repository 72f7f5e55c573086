#include "server/unix/UnixHttpServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "server/common/Server.h"

namespace QVLib::HttpServer {

namespace asio = boost::asio;
using LocalProtocol = asio::local::stream_protocol;

namespace {

constexpr mode_t kSocketMode = 0600;
// Write access for the group or others.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

[[noreturn]] void fail(const std::string& path, std::error_code error, const char* what) {
    logError(__FILE__, __LINE__, std::string("unix socket ") + what + ": " + error.message(), path);
    throw std::system_error(error, what);
}

std::error_code lastError() {
    return {errno, std::system_category()};
}

// The folder of `path` must be a real folder (not a link) of this user that
// no one else may write: nobody else can then put a file or a link at the
// path, nor swap the folder.
void checkFolder(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) fail(path, lastError(), "folder");
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & kWritableByOthers) != 0)
        fail(path, std::make_error_code(std::errc::permission_denied), "folder not private");
}

}  // namespace

ILocalServerConnectionPtr UnixConnectionFactory::createConnection(asio::io_context& io,
                                                                  IConnectionDelegate* delegate,
                                                                  const ConnectionSettings& settings) {
    return UnixConnection::create(io, delegate, settings);
}

std::shared_ptr<UnixConnection> UnixConnection::create(asio::io_context& io, IConnectionDelegate* delegate,
                                                       const ConnectionSettings& settings) {
    return std::shared_ptr<UnixConnection>(new UnixConnection(io, delegate, settings));
}

UnixHttpServer::UnixHttpServer(asio::io_context& io, const std::string& path,
                               std::shared_ptr<IServerDelegate> delegate,
                               std::shared_ptr<UnixConnectionFactory> factory, UnixServerOptions options)
    : io_(io),
      path_(path),
      delegate_(std::move(delegate)),
      factory_(std::move(factory)),
      options_(std::move(options)),
      acceptor_(io),
      acceptPauseTimer_(io) {
    if (!delegate_ || !factory_) fail(path, std::make_error_code(std::errc::invalid_argument), "no delegate");
    if (path.empty() || path.size() > UnixServerOptions::kMaxPathLength)
        fail(path, std::make_error_code(std::errc::filename_too_long), "path");
    checkFolder(path);
    // A socket left by an earlier run is replaced; any other file stays.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            fail(path, std::make_error_code(std::errc::file_exists), "path taken");
        if (::unlink(path.c_str()) != 0) fail(path, lastError(), "stale socket");
    }
    boost::system::error_code error;
    acceptor_.open(LocalProtocol(), error);
    if (error) fail(path, {error.value(), std::system_category()}, "open");
    // The file bind makes takes the socket's mode (less the umask) on
    // Linux: owner-only from the start, with no moment open to others.
    ::fchmod(acceptor_.native_handle(), kSocketMode);
    acceptor_.bind(LocalProtocol::endpoint(path), error);
    if (error) {
        acceptor_.close(error);
        fail(path, {error.value(), std::system_category()}, "bind");
    }
    struct stat made {};
    if (::chmod(path.c_str(), kSocketMode) != 0 || ::lstat(path.c_str(), &made) != 0) {
        const std::error_code modeError = lastError();
        acceptor_.close(error);
        ::unlink(path.c_str());
        fail(path, modeError, "mode");
    }
    socketDevice_ = made.st_dev;
    socketInode_ = made.st_ino;
    acceptor_.listen(UnixServerOptions::kBacklog, error);
    if (error) {
        acceptor_.close(error);
        removeSocketFile();
        fail(path, {error.value(), std::system_category()}, "listen");
    }
}

UnixHttpServer::~UnixHttpServer() {
    *alive_ = false;
    try {
        stop();
    } catch (...) {
    }
}

void UnixHttpServer::start() {
    if (stopped_) return;
    startAccept();
}

void UnixHttpServer::stop() {
    if (stopped_) return;
    stopped_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    acceptPauseTimer_.cancel();
    std::vector<ILocalServerConnectionPtr> live;
    live.reserve(connections_.size());
    for (auto& [key, connection] : connections_) live.push_back(connection);
    connections_.clear();
    for (const ILocalServerConnectionPtr& connection : live) {
        connection->clearDelegate();
        connection->finish();
    }
    removeSocketFile();
}

void UnixHttpServer::removeSocketFile() {
    struct stat status {};
    if (socketInode_ == 0 || ::lstat(path_.c_str(), &status) != 0) return;
    if (status.st_dev == socketDevice_ && status.st_ino == socketInode_) ::unlink(path_.c_str());
    socketInode_ = 0;
}

void UnixHttpServer::startAccept() {
    ILocalServerConnectionPtr connection;
    try {
        connection = factory_->createConnection(io_, this, options_.connection);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, "create connection");
        return;
    }
    if (!connection) {
        logError(__FILE__, __LINE__, "zero socket", path_);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    acceptor_.async_accept(connection->getSocket(),
                           [this, alive, connection](const boost::system::error_code& error) {
                               if (alive.expired()) return;
                               onAccept(error, connection);
                           });
}

void UnixHttpServer::onAccept(const boost::system::error_code& error,
                              const ILocalServerConnectionPtr& connection) {
    if (stopped_ || !acceptor_.is_open()) return;
    if (isResourceExhaustion(error)) {
        refusalLog_.note(std::chrono::steady_clock::now(), "unix socket accepting paused", error.message());
        std::weak_ptr<bool> alive = alive_;
        acceptPauseTimer_.expires_after(options_.acceptPause);
        acceptPauseTimer_.async_wait([this, alive](const boost::system::error_code& waitError) {
            if (alive.expired() || waitError || stopped_) return;
            startAccept();
        });
        return;
    }
    if (!error) {
        if (connections_.size() >= options_.maxConnections) {
            refusalLog_.note(std::chrono::steady_clock::now(), "unix socket connection over the cap closed",
                             path_);
            connection->clearDelegate();
            connection->abort();
        } else {
            connections_[connection.get()] = connection;
            try {
                connection->start();
            } catch (const std::exception& e) {
                logError(__FILE__, __LINE__, e, "unix socket start");
                connections_.erase(connection.get());
            }
        }
    }
    startAccept();
}

void UnixHttpServer::onError(IConnectionPtr, std::error_code) {}

void UnixHttpServer::onRequest(IConnectionPtr connection, Request& request) {
    request.connectionKind = factory_->name();
    // Nothing may escape into the I/O loop: a failing delegate costs this
    // request its reply, never the service thread.
    try {
        delegate_->handleRequest(request, connection);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, Util::redact(request.url));
        connection->finish();
    } catch (...) {
        logError(__FILE__, __LINE__, "request handler failed", Util::redact(request.url));
        connection->finish();
    }
}

void UnixHttpServer::onClose(IConnectionPtr connection) {
    connections_.erase(connection.get());
}

}  // namespace QVLib::HttpServer
