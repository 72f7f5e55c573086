// Requests per second and 99th-percentile latency of a small JSON reply, 50
// concurrent clients of one address (ab -n 20000 -c 50), over HTTP one
// request per connection and kept alive (ab -k), and over HTTPS: our servers
// beside a minimal Boost.Beast server that sends the same reply bytes. Each
// server runs one I/O thread, as the service does, with its default caps.
// Counters: the medians of requests per second and of the 99th-percentile
// time (ms) as ab reports them; the ratio of time per request, ours / Beast
// (below 1 we are faster); and the requests each side left unserved (failed,
// or never made because a reset connection ended ab's run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "server/common/Responder.h"
#include "server/common/Server.h"
#include "server/direct/Connection.h"
#include "server/direct/HttpsConnection.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr const char* kBody = "{\n    \"success\": \"true\",\n    \"message\": \"ok\"\n}\n";
constexpr int kRequests = 20000;
constexpr int kConcurrency = 50;

class JsonDelegate : public QVLib::HttpServer::IServerDelegate {
  public:
    void handleRequest(QVLib::HttpServer::Request&, QVLib::HttpServer::IConnectionPtr connection) override {
        QVLib::HttpServer::Responder(connection).sendJson(kBody);
    }
};

// --- The Beast server, after Beast's asynchronous HTTP(S) server example ----

template <typename Stream>
class BeastSession : public std::enable_shared_from_this<BeastSession<Stream>> {
  public:
    template <typename... Args>
    explicit BeastSession(Args&&... args) : stream_(std::forward<Args>(args)...) {}

    void run() {
        if constexpr (kTls) {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) self->read();
                                    });
        } else {
            read();
        }
    }

  private:
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

    void read() {
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
        http::async_read(stream_, buffer_, request_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             self->write();
                         });
    }
    // Keeps the connection when the request asks for it (ab -k), else
    // answers one request per connection.
    void write() {
        response_ = {};
        response_.version(request_.version());
        response_.result(http::status::ok);
        response_.set(http::field::content_type, "application/json");
        response_.body() = kBody;
        response_.keep_alive(request_.keep_alive());
        response_.prepare_payload();
        http::async_write(stream_, response_,
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec && self->response_.keep_alive()) {
                                  self->request_ = {};
                                  return self->read();
                              }
                              self->close();
                          });
    }
    void close() {
        if constexpr (kTls) {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                beast::error_code ignored;
                beast::get_lowest_layer(self->stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
            });
        } else {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    Stream stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    http::response<http::string_body> response_;
};

class BeastListener : public std::enable_shared_from_this<BeastListener> {
  public:
    BeastListener(asio::io_context& io, std::shared_ptr<asio::ssl::context> tls)
        : io_(io), acceptor_(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), tls_(std::move(tls)) {}
    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    void accept() {
        acceptor_.async_accept(io_, [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
            if (!ec) {
                if (self->tls_) {
                    std::make_shared<BeastSession<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket),
                                                                                         *self->tls_)
                        ->run();
                } else {
                    std::make_shared<BeastSession<beast::tcp_stream>>(std::move(socket))->run();
                }
            }
            self->accept();
        });
    }

  private:
    asio::io_context& io_;
    tcp::acceptor acceptor_;
    std::shared_ptr<asio::ssl::context> tls_;
};

// --- Servers on their own threads, and the load --------------------------

struct ServerThread {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
    void start() {
        thread = std::thread([this] { io.run(); });
    }
    ~ServerThread() {
        guard.reset();
        io.stop();
        if (thread.joinable()) thread.join();
    }
};

struct Servers {
    Servers() {
        folder = std::filesystem::temp_directory_path() / "qv_server_bench_tls";
        tls = QVLib::HttpServer::TlsServerContext::create({folder.string(), ""});
        auto delegate = std::make_shared<JsonDelegate>();
        ours = std::make_shared<QVLib::HttpServer::Server>(
            oursThread.io, delegate, std::make_shared<QVLib::HttpServer::ConnectionFactory>(), 0, false,
            oursPort, QVLib::HttpServer::ServerOptions::withClock(QVLib::makeSystemClock()));
        oursTls = std::make_shared<QVLib::HttpServer::Server>(
            oursTlsThread.io, delegate, std::make_shared<QVLib::HttpServer::HttpsConnectionFactory>(tls), 0,
            false, oursTlsPort, QVLib::HttpServer::ServerOptions::withClock(QVLib::makeSystemClock()));
        ours->start();
        oursTls->start();
        beastPlain = std::make_shared<BeastListener>(beastThread.io, nullptr);
        beastTls = std::make_shared<BeastListener>(beastTlsThread.io, tls);
        beastPlain->accept();
        beastTls->accept();
        for (ServerThread* t : {&oursThread, &oursTlsThread, &beastThread, &beastTlsThread}) t->start();
    }
    std::filesystem::path folder;
    std::shared_ptr<asio::ssl::context> tls;
    ServerThread oursThread, oursTlsThread, beastThread, beastTlsThread;
    uint16_t oursPort = 0, oursTlsPort = 0;
    std::shared_ptr<QVLib::HttpServer::Server> ours, oursTls;
    std::shared_ptr<BeastListener> beastPlain, beastTls;
};

Servers& servers() {
    static Servers s;
    return s;
}

struct AbResult {
    double requestsPerSecond = 0;
    double p99Ms = 0;
    // Requests ab counted as failed, and those it never made because it
    // gave up (a reset connection ends an ab run).
    double failed = 0;
    std::string error;
};

AbResult runAb(const std::string& url, bool keepAlive) {
    const std::string command = "ab -q " + std::string(keepAlive ? "-k " : "") + "-n " +
                                std::to_string(kRequests) + " -c " + std::to_string(kConcurrency) + " " +
                                url + " 2>&1";
    AbResult result;
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        result.error = "ab cannot be started";
        return result;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(Total of ([0-9]+) requests completed)"))) {
        // ab gave up part way: the rest of the requests were never served.
        result.failed = kRequests - std::stod(m[1]);
        return result;
    }
    if (!std::regex_search(out, m, std::regex(R"(Requests per second:\s+([0-9.]+))"))) {
        result.error = "no result from ab: " + out.substr(0, 300);
        return result;
    }
    result.requestsPerSecond = std::stod(m[1]);
    if (std::regex_search(out, m, std::regex(R"(\n\s*99%\s+([0-9]+))"))) result.p99Ms = std::stod(m[1]);
    if (std::regex_search(out, m, std::regex(R"(Failed requests:\s+([0-9]+))")))
        result.failed = std::stod(m[1]);
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Alternates the two servers for a number of rounds (QV_BENCH_ROUNDS, 3 by
// default), so that load from elsewhere on the machine falls on both alike,
// and reports the medians and the ratio ours / Beast.
void compare(benchmark::State& state, const std::string& ours, const std::string& beastUrl, bool keepAlive) {
    const char* env = std::getenv("QV_BENCH_ROUNDS");
    const int rounds = env ? std::max(1, std::atoi(env)) : 3;
    std::vector<double> oursRps, beastRps, oursP99, beastP99;
    double oursFailed = 0;
    double beastFailed = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (const bool isOurs : {true, false}) {
                const AbResult r = runAb(isOurs ? ours : beastUrl, keepAlive);
                if (!r.error.empty()) {
                    state.SkipWithError(r.error.c_str());
                    return;
                }
                (isOurs ? oursFailed : beastFailed) += r.failed;
                // A run ab gave up has no rate.
                if (r.requestsPerSecond == 0) continue;
                (isOurs ? oursRps : beastRps).push_back(r.requestsPerSecond);
                (isOurs ? oursP99 : beastP99).push_back(r.p99Ms);
            }
        }
    }
    state.counters["ours_req_per_s"] = median(oursRps);
    state.counters["beast_req_per_s"] = median(beastRps);
    state.counters["ratio"] = median(oursRps) > 0 ? median(beastRps) / median(oursRps) : 0;
    state.counters["ours_p99_ms"] = median(oursP99);
    state.counters["beast_p99_ms"] = median(beastP99);
    state.counters["ours_failed"] = oursFailed;
    state.counters["beast_failed"] = beastFailed;
}

std::string url(const char* scheme, uint16_t port) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/qvnvr/system";
}

void BM_Http(benchmark::State& state) {
    compare(state, url("http", servers().oursPort), url("http", servers().beastPlain->port()), false);
}
void BM_HttpKeepAlive(benchmark::State& state) {
    compare(state, url("http", servers().oursPort), url("http", servers().beastPlain->port()), true);
}
void BM_Https(benchmark::State& state) {
    compare(state, url("https", servers().oursTlsPort), url("https", servers().beastTls->port()), false);
}

}  // namespace

BENCHMARK(BM_Http)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpKeepAlive)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Https)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
