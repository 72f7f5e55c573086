// HTTP response parser on arbitrary replies. The first input byte chooses how
// the rest is cut into reads. Checks:
// - nothing is read outside the buffers (AddressSanitizer);
// - the outcome does not depend on how the reply was cut into reads: the same
//   verdict (error or not) and, without an error, the same status, flags,
//   expected length, headers and presented bytes;
// - a response framed by Content-Length ends where QVLib::findHeaderEnd puts
//   the end of its head, plus that length;
// - the one-shot splitter agrees with itself on its own output.
#include <cstdint>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/HttpLoaderParser.h"
#include "QVLib/Util/StringUtils.h"

namespace {

using QVLib::CircularBuffer;
using namespace QVLib::Network::Client;

struct Outcome {
    bool failed = false;
    int status = 0;
    bool headComplete = false;
    bool chunked = false;
    bool multipart = false;
    bool complete = false;
    int expectedLength = 0;
    std::string presented;
    std::string boundary;
    std::map<std::string, std::string> headers;

    bool operator==(const Outcome&) const = default;
};

// Feeds the reply in reads of the given sizes (cycled), as a loader does.
// With `consume`, a delegate drops the front of the presented bytes after
// every read (the multipart reader does that).
Outcome run(const uint8_t* data, std::size_t size, const std::vector<std::size_t>& reads, bool consume) {
    CircularBuffer raw(16u << 20, 4096);
    HttpLoaderParser parser;
    Outcome out;
    std::size_t pos = 0;
    std::size_t readIndex = 0;
    while (true) {
        const std::size_t n = std::min(size - pos, reads[readIndex++ % reads.size()]);
        if (n != 0 && raw.write(data + pos, n) != 0) std::abort();
        pos += n;
        if (!parser.areResponseHeadersComplete() || parser.isChunked()) {
            const int rc = parser.parse(raw);
            if (rc > 0) std::abort();
            if (rc < 0) {
                if (parser.getError() != rc || parser.parse(raw) != rc) std::abort();
                out.failed = true;
                break;
            }
        }
        CircularBuffer& presented = parser.isChunked() ? static_cast<CircularBuffer&>(parser) : raw;
        if (parser.getExpectedLength() < 0) std::abort();
        if (parser.getExpectedLength() != 0 &&
            presented.getSize() >= static_cast<uint64_t>(parser.getExpectedLength())) {
            out.complete = true;
            break;
        }
        if (consume && parser.areResponseHeadersComplete() && presented.getSize() > 1)
            presented.consume(presented.getSize() / 2);
        if (pos == size) break;
    }
    out.status = parser.getStatus();
    out.headComplete = parser.areResponseHeadersComplete();
    out.chunked = parser.isChunked();
    out.multipart = parser.isMultipart();
    out.expectedLength = parser.getExpectedLength();
    out.presented = (parser.isChunked() ? static_cast<const CircularBuffer&>(parser) : raw).toString();
    if (out.complete) out.presented.resize(static_cast<std::size_t>(out.expectedLength));
    out.boundary = parser.getMultipartBoundary();
    out.headers = parser.getResponseHeaders();
    return out;
}

// The parser finds the end of the head with a scanner of its own; it must
// agree with the shared one on every input.
void checkHeadLength(const uint8_t* data, std::size_t size, const Outcome& whole) {
    if (whole.failed || !whole.headComplete || whole.chunked || whole.multipart || whole.expectedLength == 0)
        return;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.rfind("HTTP/1.", 0) != 0) return;  // RTSP: a fixed length
    const std::string* length = nullptr;
    for (const auto& [name, value] : whole.headers) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower != "content-length") continue;
        if (length != nullptr) return;  // several spellings of the name
        length = &value;
    }
    if (length == nullptr || !QVLib::isDigits(*length) || length->size() > 9) return;
    const char* bodyStart = nullptr;
    const char* headEnd =
        QVLib::findHeaderEnd(text.data(), std::min(text.size(), HttpLoaderParser::kMaxHeadSize), &bodyStart);
    if (headEnd == nullptr) std::abort();
    if (whole.expectedLength != std::atoi(length->c_str()) + static_cast<int>(bodyStart - text.data()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;

    const Outcome whole = run(data, size, {size == 0 ? 1 : size}, false);
    checkHeadLength(data, size, whole);
    const std::vector<std::size_t> reads = {static_cast<std::size_t>(mode % 13) + 1,
                                            static_cast<std::size_t>(mode / 13) + 1, 1};
    const Outcome cut = run(data, size, reads, false);
    if (whole.failed != cut.failed) std::abort();
    if (!whole.failed && !(whole == cut)) std::abort();
    run(data, size, reads, true);

    HttpResponseHead head;
    int error = 99;
    parseResponseHead(head, data, size, error);
    if (error > 0 || error < -3) std::abort();
    if (error != 0 && (!head.headers.empty() || !head.body.empty())) std::abort();
    if (head.body.size() > size) std::abort();
    return 0;
}
