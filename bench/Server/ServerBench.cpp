// Requests per second and 99th-percentile latency of a small JSON reply, one
// request per connection, 50 concurrent clients (ab -n 20000 -c 50), over
// HTTP and HTTPS: our servers beside a minimal Boost.Beast server that sends
// the same reply bytes. Each server runs one I/O thread, as the service does.
// Counters: the medians of requests per second and of the 99th-percentile
// time (ms) as ab reports them, and the ratio ours / Beast.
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
    void write() {
        response_.version(11);
        response_.result(http::status::ok);
        response_.set(http::field::content_type, "application/json");
        response_.body() = kBody;
        response_.prepare_payload();
        http::async_write(
            stream_, response_,
            [self = this->shared_from_this()](beast::error_code, std::size_t) { self->close(); });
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
    double failed = 0;
    std::string error;
};

AbResult runAb(const std::string& url) {
    const std::string command =
        "ab -q -n " + std::to_string(kRequests) + " -c " + std::to_string(kConcurrency) + " " + url + " 2>&1";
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
void compare(benchmark::State& state, const std::string& ours, const std::string& beastUrl) {
    const char* env = std::getenv("QV_BENCH_ROUNDS");
    const int rounds = env ? std::max(1, std::atoi(env)) : 3;
    std::vector<double> oursRps, beastRps, oursP99, beastP99;
    double failed = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (const bool isOurs : {true, false}) {
                const AbResult r = runAb(isOurs ? ours : beastUrl);
                if (!r.error.empty()) {
                    state.SkipWithError(r.error.c_str());
                    return;
                }
                (isOurs ? oursRps : beastRps).push_back(r.requestsPerSecond);
                (isOurs ? oursP99 : beastP99).push_back(r.p99Ms);
                failed += r.failed;
            }
        }
    }
    state.counters["ours_req_per_s"] = median(oursRps);
    state.counters["beast_req_per_s"] = median(beastRps);
    state.counters["ratio"] = median(oursRps) / median(beastRps);
    state.counters["ours_p99_ms"] = median(oursP99);
    state.counters["beast_p99_ms"] = median(beastP99);
    state.counters["failed"] = failed;
}

std::string url(const char* scheme, uint16_t port) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/qvnvr/system";
}

void BM_Http(benchmark::State& state) {
    compare(state, url("http", servers().oursPort), url("http", servers().beastPlain->port()));
}
void BM_Https(benchmark::State& state) {
    compare(state, url("https", servers().oursTlsPort), url("https", servers().beastTls->port()));
}

}  // namespace

BENCHMARK(BM_Http)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Https)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
