// A listener on 127.0.0.1 driven by its own service thread, a stub server
// delegate, and a blocking client for scripted exchanges.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "server/common/Responder.h"
#include "server/common/Server.h"

namespace QVTest {

// Records each request and answers it as `reply` says (default: "{}").
class StubDelegate : public QVLib::HttpServer::IServerDelegate {
  public:
    using Reply = std::function<void(QVLib::HttpServer::Request&, QVLib::HttpServer::IConnectionPtr)>;

    void handleRequest(QVLib::HttpServer::Request& request,
                       QVLib::HttpServer::IConnectionPtr connection) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        if (reply) {
            reply(request, connection);
        } else {
            QVLib::HttpServer::Responder(connection).sendJson("{}");
        }
    }
    std::vector<QVLib::HttpServer::Request> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    Reply reply;

  private:
    mutable std::mutex mutex_;
    std::vector<QVLib::HttpServer::Request> requests_;
};

// A service thread running `io`; everything on the server runs there.
class ServiceThread {
  public:
    ServiceThread() : guard_(io.get_executor()), thread_([this] { io.run(); }) {}
    ~ServiceThread() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        guard_.reset();
        io.stop();
        thread_.join();
    }
    // Runs `f` on the service thread and waits for it.
    template <typename F>
    void run(F&& f) {
        std::promise<void> done;
        boost::asio::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
    boost::asio::io_context io;

  private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// A blocking TCP client with a receive time limit.
class Client {
  public:
    explicit Client(uint16_t port, int timeoutMs = 5000) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool write(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Everything until the peer closes; nullopt when the time limit passed.
    std::optional<std::string> readToEnd() {
        std::string out;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return out;
            if (n < 0) {
                if (errno == ECONNRESET) return out;
                return std::nullopt;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    bool connected = false;

  private:
    int fd_ = -1;
};

}  // namespace QVTest
