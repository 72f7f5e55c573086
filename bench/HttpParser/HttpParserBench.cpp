// The loaders' response parser against Boost.Beast's response parser, both on
// the same bytes, delivered the way a socket delivers them: 4 KiB reads
// copied into each side's receive buffer. Every iteration parses one whole
// response with a new parser, as every loader has its own.
//
// Each case runs as "<case>/ours" and "<case>/beast", and as "<case>/paired",
// which alternates short timed blocks of both sides (see runPaired). The
// program interleaves the repetitions of all benchmarks (random
// interleaving), and at the end prints the median time of each side and the
// ratio ours / beast, for the separate runs and for the paired blocks.
// Defaults (overridable on the command line): 41 short repetitions of at
// least 0.05 s each, so that a burst of load elsewhere moves few of them.

#include <benchmark/benchmark.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/HttpLoaderParser.h"
#include "QVLib/Util/CircularBuffer.h"

namespace {

namespace http = boost::beast::http;
using QVLib::CircularBuffer;
using QVLib::Network::Client::HttpLoaderParser;

constexpr std::size_t kReadSize = 4096;
// The loaders' receive buffer (BaseUrlLoader).
constexpr uint64_t kReceiveMaxSize = 16 * 1024 * 1024;
constexpr uint64_t kReceiveMinFree = 4096;
// Limits given to Beast, matching ours: a 64 KiB head, a 1 MiB body.
constexpr std::size_t kHeadLimit = 64 * 1024;
constexpr std::size_t kBodyLimit = 1024 * 1024;

// A camera's reply: status line, 10 headers, and the body.
std::string headLines() {
    return "HTTP/1.1 200 OK\r\n"
           "Date: Sun, 13 Dec 2026 17:52:39 GMT\r\n"
           "Server: webcam-httpd/2.4\r\n"
           "Cache-Control: no-cache, no-store, must-revalidate\r\n"
           "Pragma: no-cache\r\n"
           "Expires: 0\r\n"
           "Connection: close\r\n"
           "Content-Type: application/xml; charset=\"UTF-8\"\r\n"
           "X-Frame-Options: SAMEORIGIN\r\n"
           "Access-Control-Allow-Origin: *\r\n";
}

std::string body(std::size_t size) {
    std::string out;
    out.reserve(size);
    const std::string line = "<param name=\"Image.I0.Appearance.Resolution\" value=\"1920x1080\"/>\n";
    while (out.size() < size) out += line;
    out.resize(size);
    return out;
}

// 10 headers (the 10th is Content-Length), 1 KiB body.
std::string smallResponse() {
    const std::string b = body(1024);
    return headLines() + "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
}

// 10 headers (the 10th is Transfer-Encoding), a body of `size` bytes in
// chunks of `chunk` bytes.
std::string chunkedResponse(std::size_t size, std::size_t chunk) {
    const std::string b = body(size);
    std::string out = headLines() + "Transfer-Encoding: chunked\r\n\r\n";
    char line[32];
    for (std::size_t pos = 0; pos < b.size(); pos += chunk) {
        const std::size_t n = std::min(chunk, b.size() - pos);
        std::snprintf(line, sizeof line, "%zx\r\n", n);
        out += line;
        out.append(b, pos, n);
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

struct Case {
    std::string name;
    std::string response;
    std::size_t bodySize;
    // Whether our side also asks for the header map. The loaders never do;
    // only a caller that wants the headers does (Beast always builds its
    // field list).
    bool readHeaders = false;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"Small10Headers1KiB", smallResponse(), 1024},
        {"Small10Headers1KiBMapRead", smallResponse(), 1024, true},
        {"ChunkedJustUnder1MiB", chunkedResponse(kBodyLimit - 1024, 8192), kBodyLimit - 1024},
    };
    return all;
}

// Our side, as BaseUrlLoader drives it. Returns the presented bytes (head and
// body) when the response is complete, else 0.
std::size_t parseOurs(const std::string& response, CircularBuffer& raw, bool readHeaders) {
    HttpLoaderParser parser;
    raw.clear();
    const char* data = response.data();
    for (std::size_t pos = 0; pos < response.size();) {
        const std::size_t n = std::min(kReadSize, response.size() - pos);
        if (raw.write(data + pos, n) != 0) return 0;
        pos += n;
        if (!parser.areResponseHeadersComplete() || parser.isChunked()) {
            if (parser.parse(raw) < 0) return 0;
        }
        const CircularBuffer& presented = parser.isChunked() ? parser : raw;
        const int expected = parser.getExpectedLength();
        if (expected != 0 && presented.getSize() >= static_cast<uint64_t>(expected)) {
            if (readHeaders) benchmark::DoNotOptimize(parser.getResponseHeaders().size());
            return static_cast<std::size_t>(expected);
        }
    }
    return 0;
}

// The body our side presents: what follows the head (checked once, outside
// the timing).
std::size_t ourBodySize(const std::string& response) {
    CircularBuffer raw(kReceiveMaxSize, kReceiveMinFree);
    HttpLoaderParser parser;
    if (raw.write(response.data(), response.size()) != 0 || parser.parse(raw) < 0) return 0;
    const CircularBuffer& presented = parser.isChunked() ? parser : raw;
    const std::string all =
        presented.toString().substr(0, static_cast<std::size_t>(parser.getExpectedLength()));
    const std::size_t headEnd = all.find("\r\n\r\n");
    if (parseOurs(response, raw, false) != all.size() || headEnd == std::string::npos) return 0;
    return all.size() - headEnd - 4;
}

// Beast's side: the same reads into a flat buffer, put() until done.
std::size_t parseBeast(const std::string& response, boost::beast::flat_buffer& input) {
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.header_limit(kHeadLimit);
    parser.body_limit(kBodyLimit);
    input.clear();
    const char* data = response.data();
    boost::beast::error_code error;
    for (std::size_t pos = 0; pos < response.size() && !parser.is_done();) {
        const std::size_t n = std::min(kReadSize, response.size() - pos);
        auto space = input.prepare(n);
        std::memcpy(space.data(), data + pos, n);
        input.commit(n);
        pos += n;
        while (input.size() != 0 && !parser.is_done()) {
            const std::size_t used = parser.put(input.data(), error);
            input.consume(used);
            if (error == http::error::need_more) {
                error = {};
                break;
            }
            if (error) return 0;
        }
    }
    if (!parser.is_done()) return 0;
    benchmark::DoNotOptimize(parser.get().base());
    return parser.get().body().size();
}

void runOurs(benchmark::State& state, const Case* c) {
    CircularBuffer raw(kReceiveMaxSize, kReceiveMinFree);
    if (ourBodySize(c->response) != c->bodySize) {
        state.SkipWithError("our parser gave a wrong body size");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(parseOurs(c->response, raw, c->readHeaders));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->response.size()));
}

void runBeast(benchmark::State& state, const Case* c) {
    boost::beast::flat_buffer input;
    if (parseBeast(c->response, input) != c->bodySize) {
        state.SkipWithError("Beast gave a wrong body size");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(parseBeast(c->response, input));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->response.size()));
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Both sides in alternating blocks of about the same length, each block
// timed on its own: a burst of load elsewhere on the machine falls on a
// neighbouring pair of blocks and cancels in their ratio. Reports the median
// time per response of each side and the median of the block ratios.
void runPaired(benchmark::State& state, const Case* c) {
    using Clock = std::chrono::steady_clock;
    CircularBuffer raw(kReceiveMaxSize, kReceiveMinFree);
    boost::beast::flat_buffer input;
    const int block = c->response.size() < 64 * 1024 ? 200 : 2;
    std::vector<double> ours, beast, ratios;
    bool oursFirst = true;
    const auto timeBlock = [&](auto&& parse) {
        const auto t0 = Clock::now();
        for (int i = 0; i < block; ++i) benchmark::DoNotOptimize(parse());
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / block;
    };
    const auto runOurs = [&] { return parseOurs(c->response, raw, c->readHeaders); };
    const auto runBeast = [&] { return parseBeast(c->response, input); };
    for (auto _ : state) {
        // The order alternates, so that neither side always runs with warm
        // caches left by the other.
        double o = 0, b = 0;
        if (oursFirst) {
            o = timeBlock(runOurs);
            b = timeBlock(runBeast);
        } else {
            b = timeBlock(runBeast);
            o = timeBlock(runOurs);
        }
        oursFirst = !oursFirst;
        ours.push_back(o);
        beast.push_back(b);
        ratios.push_back(o / b);
    }
    state.counters["ours_ns"] = median(ours);
    state.counters["beast_ns"] = median(beast);
    state.counters["ratio"] = median(ratios);
}

// Prints what the console reporter prints, keeps the medians, and ends with
// the table of pairs.
class PairReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            mediansNs_[run.run_name.function_name] = run.GetAdjustedRealTime();
            for (const char* counter : {"ours_ns", "beast_ns", "ratio"}) {
                const auto it = run.counters.find(counter);
                if (it != run.counters.end()) paired_[run.run_name.function_name][counter] = it->second.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-24s %14s %14s %8s\n", "case", "ours (ns)", "beast (ns)", "ratio");
        for (const Case& c : cases()) {
            const auto ours = mediansNs_.find(c.name + "/ours");
            const auto beast = mediansNs_.find(c.name + "/beast");
            if (ours == mediansNs_.end() || beast == mediansNs_.end()) continue;
            std::printf("%-24s %14.0f %14.0f %8.2f\n", c.name.c_str(), ours->second, beast->second,
                        ours->second / beast->second);
        }
        std::printf("\npaired blocks (medians)\n%-24s %14s %14s %8s\n", "case", "ours (ns)", "beast (ns)",
                    "ratio");
        for (const Case& c : cases()) {
            const auto it = paired_.find(c.name + "/paired");
            if (it == paired_.end()) continue;
            auto& v = it->second;
            std::printf("%-24s %14.0f %14.0f %8.2f\n", c.name.c_str(), v["ours_ns"], v["beast_ns"],
                        v["ratio"]);
        }
        std::fflush(stdout);
    }

  private:
    std::map<std::string, double> mediansNs_;
    std::map<std::string, std::map<std::string, double>> paired_;
};

}  // namespace

int main(int argc, char** argv) {
    for (const Case& c : cases()) {
        benchmark::RegisterBenchmark((c.name + "/ours").c_str(), runOurs, &c)->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark((c.name + "/beast").c_str(), runBeast, &c)->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark((c.name + "/paired").c_str(), runPaired, &c)
            ->Unit(benchmark::kMicrosecond);
    }
    // Defaults first, so that the caller's flags override them.
    std::vector<char*> args{argv[0]};
    std::string defaults[] = {"--benchmark_repetitions=41", "--benchmark_min_time=0.05",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true", "--benchmark_color=false"};
    for (std::string& d : defaults) args.push_back(d.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
