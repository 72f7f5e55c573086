// A listener on 127.0.0.1 driven by its own service thread, a stub server
// delegate, and a blocking client for scripted exchanges.
#pragma once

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
#include "support/TcpClient.h"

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

using Client = TcpClient;

// A started listener on its own service thread, stopped on destruction. On
// a port the system picks unless `wantedPort` is given; `retryOtherPorts` as
// the server takes it.
struct TestListener {
    explicit TestListener(std::shared_ptr<QVLib::HttpServer::IConnectionFactory> factory,
                          QVLib::HttpServer::ServerOptions options = {}, uint16_t wantedPort = 0,
                          bool retryOtherPorts = false) {
        if (!options.clock) options.clock = QVLib::makeSystemClock();
        server = std::make_shared<QVLib::HttpServer::Server>(
            service.io, delegate, std::move(factory), wantedPort, retryOtherPorts, port, std::move(options));
        service.run([&] { server->start(); });
    }
    ~TestListener() {
        service.run([&] { server->stop(); });
        service.stop();
    }
    std::size_t connections() {
        std::size_t n = 0;
        service.run([&] { n = server->connectionCount(); });
        return n;
    }
    std::size_t pending() {
        std::size_t n = 0;
        service.run([&] { n = server->connections().pendingCount(); });
        return n;
    }
    ServiceThread service;
    std::shared_ptr<StubDelegate> delegate = std::make_shared<StubDelegate>();
    uint16_t port = 0;
    std::shared_ptr<QVLib::HttpServer::Server> server;
};

}  // namespace QVTest
