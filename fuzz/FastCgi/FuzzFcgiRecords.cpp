// The FastCGI request reader on received bytes, whole and in pieces: every
// way of cutting them must give the same outcome and the same request as
// the bytes in one piece, and the reader never holds more than one
// unfinished record beside the newest piece. The pairs of a PARAMS content
// that decodes must encode back to the same pairs.
//
// The pieces: one byte at a time (every record boundary and every cut
// inside a header, a length or a value), and pieces of sizes drawn from the
// input itself, so that a finding replays.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../Bitstream/QuietLog.h"
#include "server/fastcgi/FcgiRecords.h"

using QVLib::FcgiServer::RequestReader;
using State = RequestReader::State;

namespace {

constexpr std::size_t kMaxDrawnPiece = 97;

struct Outcome {
    State state;
    std::string method, url, query, body, user, password;
    std::size_t params;
};

Outcome outcomeOf(RequestReader& reader) {
    Outcome outcome{reader.state(), {}, {}, {}, {}, {}, {}, 0};
    if (reader.state() == State::Complete) {
        QVLib::HttpServer::Request& request = reader.request();
        outcome.method = request.method;
        outcome.url = request.url;
        outcome.query = request.queryString;
        outcome.body = request.body;
        outcome.user = request.userName;
        outcome.password = request.password;
        outcome.params = request.headers.size();
    }
    return outcome;
}

bool same(const Outcome& a, const Outcome& b) {
    return a.state == b.state && a.method == b.method && a.url == b.url && a.query == b.query &&
           a.body == b.body && a.user == b.user && a.password == b.password && a.params == b.params;
}

// Feeds the bytes in pieces of the sizes `pieceSize` gives.
template <typename PieceSize>
Outcome feedInPieces(const uint8_t* data, std::size_t size, PieceSize pieceSize) {
    RequestReader reader;
    std::size_t at = 0;
    std::size_t index = 0;
    while (at < size) {
        const std::size_t piece = std::min(size - at, pieceSize(index++));
        reader.add(data + at, piece);
        if (reader.pendingBytes() > QVLib::FcgiServer::kMaxRecordSize + piece) std::abort();
        at += piece;
    }
    return outcomeOf(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RequestReader whole;
    whole.add(data, size);
    const Outcome expected = outcomeOf(whole);

    if (!same(feedInPieces(data, size, [](std::size_t) { return std::size_t{1}; }), expected)) std::abort();
    const Outcome drawn = feedInPieces(data, size, [&](std::size_t index) {
        return size == 0 ? std::size_t{1} : 1 + data[index % size] % kMaxDrawnPiece;
    });
    if (!same(drawn, expected)) std::abort();

    std::vector<std::pair<std::string, std::string>> pairs;
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    if (QVLib::FcgiServer::decodePairs(content, pairs)) {
        std::string encoded;
        for (const auto& [name, value] : pairs) QVLib::FcgiServer::appendPair(encoded, name, value);
        std::vector<std::pair<std::string, std::string>> again;
        if (!QVLib::FcgiServer::decodePairs(encoded, again) || again != pairs) std::abort();
    }
    return 0;
}
