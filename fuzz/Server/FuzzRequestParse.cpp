// The request parser on received bytes, whole and in pieces: each way of
// cutting them must give the same outcome and the same request as the bytes
// in one piece, and a complete request's body never holds more than
// Content-Length bytes.
//
// The pieces: one byte at a time (every boundary at once, the parser
// resuming after each byte), pieces of sizes drawn from the input itself (so
// a finding replays), and two pieces cut where a parser keeps state across
// reads: near both ends and around the end of the head. A fresh parser per
// cut position made each input cost a parser per byte, and the target too
// slow to search.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "../Bitstream/QuietLog.h"
#include "server/direct/ConnectionData.h"

using QVLib::HttpServer::ConnectionData;
using Result = ConnectionData::ParseResult;

namespace {

// Feeds `bytes` in pieces that end at the ascending `cuts` and at the end;
// the first result that is not NeedMore, or NeedMore.
Result feed(ConnectionData& data, std::string_view bytes, const std::vector<std::size_t>& cuts) {
    Result result = Result::NeedMore;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : bytes.size();
        if (to <= from) continue;
        if (data.receiveBuffer.write(bytes.data() + from, to - from) != QVLib::CircularBuffer::kOk)
            std::abort();
        from = to;
        result = data.parse();
        if (result != Result::NeedMore) return result;
    }
    return result;
}

// Two-piece cuts at each end and around the end of the head. Each cut
// costs a parser (its receive buffer made and cleared): the byte-at-a-time
// feed already resumes at every boundary, so these few cover a first piece
// that holds nearly all of the bytes.
constexpr std::size_t kEdgeCuts = 1;
constexpr std::size_t kAroundHeadEnd = 1;
// Ways of cutting into pieces of drawn sizes, and the largest such piece.
constexpr int kDrawnSplits = 1;
constexpr std::size_t kMaxDrawnPiece = 64;

std::vector<std::size_t> twoPieceCuts(std::string_view bytes) {
    const std::size_t size = bytes.size();
    std::vector<std::size_t> cuts;
    const auto add = [&](std::size_t cut) {
        if (cut > 0 && cut < size) cuts.push_back(cut);
    };
    for (std::size_t i = 1; i <= kEdgeCuts; ++i) {
        add(i);
        add(size >= i ? size - i : 0);
    }
    for (const std::string_view end : {std::string_view("\r\n\r\n"), std::string_view("\n\n")}) {
        const std::size_t at = bytes.find(end);
        if (at == std::string_view::npos) continue;
        for (std::size_t cut = at > kAroundHeadEnd ? at - kAroundHeadEnd : 1;
             cut <= at + end.size() + kAroundHeadEnd; ++cut)
            add(cut);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

bool sameRequest(const ConnectionData& a, const ConnectionData& b) {
    return a.request.method == b.request.method && a.request.url == b.request.url &&
           a.request.queryString == b.request.queryString && a.request.headers == b.request.headers &&
           a.request.userName == b.request.userName && a.request.password == b.request.password &&
           a.request.body == b.request.body && a.contentLength == b.contentLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ConnectionData whole;
    const Result wholeResult = feed(whole, bytes, {});
    if (wholeResult == Result::Complete) {
        if (whole.contentLength < 0 ||
            whole.request.body.size() != static_cast<std::size_t>(whole.contentLength))
            std::abort();
    }
    const auto check = [&](const std::vector<std::size_t>& cuts) {
        ConnectionData pieces;
        const Result result = feed(pieces, bytes, cuts);
        // A piece that ends a request early is still a Complete request, the
        // same one.
        if (result != wholeResult) std::abort();
        if (result == Result::Complete && !sameRequest(whole, pieces)) std::abort();
    };
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 1; cut < size; ++cut) cuts.push_back(cut);
    check(cuts);
    // FNV-1a of the input draws the piece sizes.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    for (int split = 0; split < kDrawnSplits; ++split) {
        cuts.clear();
        for (std::size_t at = 0;;) {
            hash = hash * 6364136223846793005ull + 1442695040888963407ull;
            at += 1 + (hash >> 33) % kMaxDrawnPiece;
            if (at >= size) break;
            cuts.push_back(at);
        }
        // No cut: the bytes in one piece, already parsed.
        if (!cuts.empty()) check(cuts);
    }
    for (const std::size_t cut : twoPieceCuts(bytes)) check({cut});
    return 0;
}
