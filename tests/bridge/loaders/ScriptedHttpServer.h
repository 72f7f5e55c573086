// A loopback HTTP server on a port of the system's choice that answers each
// request with what the test scripted for its path, on a thread of its own.
// A handler writes the whole answer itself, so it may send a body in
// blocks, stream without end (until the client goes or the server stops),
// or send nothing at all.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Bridge::Testing {

class ScriptedHttpServer {
  public:
    // Writes to the client; false once it is gone or the server stops.
    class Connection {
      public:
        Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
        bool send(const std::string& bytes) {
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                if (stopping_) return false;
                const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return false;
                sent += static_cast<std::size_t>(n);
            }
            return true;
        }
        bool stopping() const { return stopping_; }

      private:
        int fd_;
        const std::atomic<bool>& stopping_;
    };
    // The request head as received, and the connection to answer on.
    using Handler = std::function<void(const std::string& head, Connection& out)>;

    ScriptedHttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(fd_, 64) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedHttpServer() {
        stopping_ = true;
        thread_.join();
        for (std::thread& worker : workers_) worker.join();
        ::close(fd_);
    }
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void on(const std::string& path, Handler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        handlers_[path] = std::move(handler);
    }
    std::vector<std::string> heads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heads_;
    }

    static std::string response(int status, const std::string& type, const std::string& body,
                                const std::string& extra = "") {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra +
               "\r\n" + body;
    }

  private:
    void serve() {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            workers_.emplace_back([this, client] { answer(client); });
        }
    }
    void answer(int client) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && !stopping_) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t start = head.find(' ') + 1;
        std::string path = head.substr(start, head.find(' ', start) - start);
        path = path.substr(0, path.find('?'));
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            heads_.push_back(head);
            auto it = handlers_.find(path);
            if (it != handlers_.end()) handler = it->second;
        }
        Connection out(client, stopping_);
        if (handler) {
            handler(head, out);
        } else {
            out.send(response(404, "text/plain", "none"));
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }

    int fd_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<std::string> heads_;
    std::thread thread_;
    std::vector<std::thread> workers_;
};

}  // namespace Bridge::Testing
