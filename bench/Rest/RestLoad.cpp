// The two halves of the REST benchmark (run.sh):
//
//   qv_rest_load load PORT PATH AUTH CONNECTIONS SECONDS
//       HTTP/1.1 keep-alive load on 127.0.0.1:PORT: CONNECTIONS connections,
//       each sending GET PATH (with "Authorization: AUTH" when AUTH is not
//       "-") and the next request as soon as the reply is in, for SECONDS.
//       Prints "rps <requests per second> p99_ms <99th percentile latency>
//       errors <failed or short replies> closes <connections the server
//       closed>". One thread, as wrk with -t1.
//   qv_rest_load peer BODY_FILE CONTENT_TYPE
//       A minimal Boost.Beast HTTP/1.1 server on one I/O thread, after
//       Beast's asynchronous server example, answering every request with
//       the bytes of BODY_FILE and keeping the connection as the request
//       allows. Prints "port <port>" and serves until stdin closes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// --- The load -----------------------------------------------------------

struct Totals {
    std::vector<double> latenciesMs;
    std::size_t errors = 0;
    std::size_t closes = 0;
    bool stopping = false;
};

class LoadConnection : public std::enable_shared_from_this<LoadConnection> {
  public:
    LoadConnection(asio::io_context& io, tcp::endpoint to, const std::string& request, Totals& totals)
        : socket_(io), to_(to), request_(request), totals_(totals) {}

    void start() {
        socket_ = tcp::socket(socket_.get_executor());
        socket_.async_connect(to_, [self = shared_from_this()](const boost::system::error_code& error) {
            if (error) {
                ++self->totals_.errors;
                return;
            }
            self->socket_.set_option(tcp::no_delay(true));
            self->send();
        });
    }

  private:
    void send() {
        if (totals_.stopping) return;
        sentAt_ = Clock::now();
        asio::async_write(socket_, asio::buffer(request_),
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              if (error) return self->reconnect();
                              self->readHead();
                          });
    }
    void readHead() {
        asio::async_read_until(
            socket_, buffer_, "\r\n\r\n",
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t headSize) {
                if (error) return self->reconnect();
                self->onHead(headSize);
            });
    }
    void onHead(std::size_t headSize) {
        std::string head(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + headSize);
        buffer_.consume(headSize);
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        const std::size_t at = lower.find("\r\ncontent-length:");
        if (head.rfind("HTTP/1.1 200", 0) != 0 || at == std::string::npos) {
            ++totals_.errors;
            return reconnect();
        }
        closing_ = lower.find("\r\nconnection: close") != std::string::npos;
        const std::size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
        const std::size_t have = buffer_.size();
        if (have >= length) return onBody(length);
        asio::async_read(
            socket_, buffer_, asio::transfer_exactly(length - have),
            [self = shared_from_this(), length](const boost::system::error_code& error, std::size_t) {
                if (error) {
                    ++self->totals_.errors;
                    return self->reconnect();
                }
                self->onBody(length);
            });
    }
    void onBody(std::size_t length) {
        buffer_.consume(length);
        if (!totals_.stopping)
            totals_.latenciesMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - sentAt_).count());
        if (closing_) return reconnect();
        send();
    }
    void reconnect() {
        if (totals_.stopping) return;
        ++totals_.closes;
        boost::system::error_code ignored;
        socket_.close(ignored);
        buffer_.consume(buffer_.size());
        start();
    }

    tcp::socket socket_;
    tcp::endpoint to_;
    const std::string& request_;
    Totals& totals_;
    asio::streambuf buffer_;
    Clock::time_point sentAt_;
    bool closing_ = false;
};

int runLoad(int port, const std::string& path, const std::string& auth, int connections, double seconds) {
    asio::io_context io(1);
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (auth != "-") request += "Authorization: " + auth + "\r\n";
    request += "\r\n";
    Totals totals;
    const tcp::endpoint to(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    std::vector<std::shared_ptr<LoadConnection>> all;
    for (int i = 0; i < connections; ++i) {
        all.push_back(std::make_shared<LoadConnection>(io, to, request, totals));
        all.back()->start();
    }
    const auto begin = Clock::now();
    asio::steady_timer timer(io);
    timer.expires_after(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    timer.async_wait([&](const boost::system::error_code&) {
        totals.stopping = true;
        io.stop();
    });
    io.run();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    std::vector<double>& l = totals.latenciesMs;
    std::sort(l.begin(), l.end());
    const double p99 = l.empty() ? 0 : l[std::min(l.size() - 1, l.size() * 99 / 100)];
    std::printf("rps %.0f p99_ms %.2f errors %zu closes %zu\n", static_cast<double>(l.size()) / elapsed, p99,
                totals.errors, totals.closes);
    return l.empty() ? 1 : 0;
}

// --- The Beast peer -----------------------------------------------------

std::string gBody;
std::string gContentType;

class PeerSession : public std::enable_shared_from_this<PeerSession> {
  public:
    explicit PeerSession(tcp::socket socket) : stream_(std::move(socket)) {}
    void read() {
        request_ = {};
        stream_.expires_after(std::chrono::seconds(30));
        http::async_read(stream_, buffer_, request_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             self->write();
                         });
    }

  private:
    void write() {
        response_ = {};
        response_.version(11);
        response_.result(http::status::ok);
        response_.set(http::field::content_type, gContentType);
        response_.body() = gBody;
        response_.keep_alive(request_.keep_alive());
        response_.prepare_payload();
        http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || !self->response_.keep_alive()) return self->close();
            self->read();
        });
    }
    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    http::response<http::string_body> response_;
};

void accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([&acceptor](beast::error_code ec, tcp::socket socket) {
        if (!ec) std::make_shared<PeerSession>(std::move(socket))->read();
        accept(acceptor);
    });
}

int runPeer(const std::string& bodyFile, const std::string& contentType) {
    std::ifstream in(bodyFile, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", bodyFile.c_str());
        return 2;
    }
    gBody.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    gContentType = contentType;
    asio::io_context io(1);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.listen(4096);
    accept(acceptor);
    std::printf("port %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
    std::fflush(stdout);
    std::thread server([&] { io.run(); });
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    io.stop();
    server.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "load" && argc == 7)
        return runLoad(std::atoi(argv[2]), argv[3], argv[4], std::atoi(argv[5]), std::atof(argv[6]));
    if (mode == "peer" && argc == 4) return runPeer(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: qv_rest_load load PORT PATH AUTH CONNECTIONS SECONDS\n"
                 "       qv_rest_load peer BODY_FILE CONTENT_TYPE\n");
    return 2;
}
