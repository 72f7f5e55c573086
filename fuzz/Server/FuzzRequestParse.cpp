// The request parser on received bytes, whole and cut at every byte: each cut
// must give the same outcome and the same request as the bytes in one piece,
// and a complete request's body never holds more than Content-Length bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../Bitstream/QuietLog.h"
#include "server/direct/ConnectionData.h"

using QVLib::HttpServer::ConnectionData;
using Result = ConnectionData::ParseResult;

namespace {

// Feeds `bytes` in two pieces split at `cut`; the first result that is not
// NeedMore, or NeedMore.
Result feed(ConnectionData& data, std::string_view bytes, std::size_t cut) {
    Result result = Result::NeedMore;
    for (const std::string_view piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
        if (piece.empty()) continue;
        if (data.receiveBuffer.write(piece.data(), piece.size()) != QVLib::CircularBuffer::kOk) std::abort();
        result = data.parse();
        if (result != Result::NeedMore) return result;
    }
    return result;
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
    const Result wholeResult = feed(whole, bytes, size);
    if (wholeResult == Result::Complete) {
        if (whole.contentLength < 0 ||
            whole.request.body.size() != static_cast<std::size_t>(whole.contentLength))
            std::abort();
    }
    for (std::size_t cut = 1; cut < size; ++cut) {
        ConnectionData pieces;
        const Result result = feed(pieces, bytes, cut);
        // A piece that ends a request early is still a Complete request, the
        // same one.
        if (result != wholeResult) std::abort();
        if (result == Result::Complete && !sameRequest(whole, pieces)) std::abort();
    }
    return 0;
}
