#pragma once

// Incremental reader of an HTTP/1.x response (RFC 9112) as it arrives in a URL
// loader's receive buffer, and a one-shot splitter of a complete response.
//
// HttpLoaderParser finds the status line and the header block once, takes the
// status, the headers, Content-Length, the chunked transfer coding and the
// multipart boundary from them, tells the loader how long the whole response
// is (getExpectedLength) and removes the chunked framing into its own buffer
// (the parser itself is that buffer). What a loader presents as received data:
//
//   response                  buffer                                  expected length
//   plain, Content-Length N   raw: head + body as received            head length + N
//   plain, no length          raw: head + body as received            0 (complete at end of stream)
//   chunked                   parser: head (+ line ends), de-chunked  parser size at the last chunk
//                             body (moved over as it arrives)
//   multipart Content-Type    raw: the body only (head consumed)      0
//
// Every length is checked against what is held, and the sizes below are
// limits: input that breaks them makes parse() return a negative code (and
// every later call returns it too); the loader then fails the response.
//
// Threads: used on the loader's thread only (the I/O thread); no lock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Util/CircularBuffer.h"

namespace QVLib::Network::Client {

// Result codes of HttpLoaderParser::parse (0: nothing wrong, maybe waiting for
// more bytes).
enum HttpParseError : int {
    kHttpParseOk = 0,
    kHttpParseHeadTooLarge = -1,      // no end of head within kMaxHeadSize bytes
    kHttpParseLineTooLong = -2,       // a head line longer than kMaxLineLength
    kHttpParseBadHeadByte = -3,       // a NUL byte inside the head
    kHttpParseBadContentLength = -4,  // Content-Length not a decimal number, too large, or two that differ
    kHttpParseBadChunkSize = -5,      // chunk-size line does not start with a hexadecimal number
    kHttpParseChunkLineTooLong = -6,  // chunk-size line (with extensions) longer than kMaxChunkLineLength
    kHttpParseChunkTooLarge = -7,     // chunk size above kMaxChunkSize
    kHttpParseBadChunkEnd = -8,       // chunk data not followed by a line end
    kHttpParseBodyTooLarge = -9,      // de-chunked body held in the buffer above kMaxBodySize
    kHttpParseNotExpected = -10,  // parse() called after a complete head of a response that is not chunked
};

namespace detail {
class LineEnds;
}

class HttpLoaderParser : public QVLib::CircularBuffer {
  public:
    // Limits on what a peer may send.
    static constexpr std::size_t kMaxHeadSize = 64 * 1024;        // status line + headers + empty line
    static constexpr std::size_t kMaxLineLength = 8 * 1024;       // one status or header line
    static constexpr std::size_t kMaxChunkLineLength = 4 * 1024;  // chunk-size line with its extensions
    static constexpr uint64_t kMaxBodySize = 1024 * 1024;         // de-chunked body held at a time
    static constexpr uint64_t kMaxChunkSize = kMaxBodySize;
    // The de-chunking buffer holds the head (with the line ends that follow
    // it) and the body.
    static constexpr uint64_t kBufferMaxSize = kMaxBodySize + kMaxHeadSize;
    static constexpr uint64_t kBufferMinFreeSize = 4096;

    HttpLoaderParser();
    ~HttpLoaderParser() override;
    HttpLoaderParser(const HttpLoaderParser&) = default;
    HttpLoaderParser& operator=(const HttpLoaderParser&) = default;

    // Back to "head pending": clears the chunked and multipart flags, the
    // expected length, the buffer, the boundary and any error. The status and
    // the header map are kept (the next head overwrites the status and adds
    // to the map). Called before an authentication retry.
    void reset();

    // Reads what it can from the loader's raw receive buffer. Call after every
    // read while the head is not complete or while the response is chunked.
    // Consumes from `raw` what it has taken over (the head of a chunked or
    // multipart response, every complete chunk). Returns kHttpParseOk or a
    // negative HttpParseError; an error is sticky until reset().
    int parse(QVLib::CircularBuffer& raw);

    bool areResponseHeadersComplete() const { return areResponseHeadersComplete_; }
    bool isChunked() const { return isChunked_; }
    bool isMultipart() const { return isMultipart_; }
    // The last chunk has been read (chunked responses only).
    bool isLastChunkRead() const { return lastChunkRead_; }
    // Total length at which the presented received data is complete; 0 when
    // the response does not tell (read until the peer closes).
    int getExpectedLength() const { return expectedLength_; }
    int getStatus() const { return status_; }
    // The boundary parameter of a multipart Content-Type (quotes removed);
    // empty when there is none.
    const std::string& getMultipartBoundary() const { return boundary_; }
    // Every header line of the head(s): name as received -> trimmed value; a
    // repeated name keeps the last value. Few callers ever ask, so the map is
    // filled at the first call after a head, from a copy of that head.
    const std::map<std::string, std::string>& getResponseHeaders() const {
        if (pendingCount_ != 0) fillHeaders();
        return headers_;
    }
    int getError() const { return error_; }

  private:
    // Where the de-chunking stands between two reads.
    enum class ChunkState { kSizeLine, kData, kDataEnd };

    int parseHead(QVLib::CircularBuffer& raw);
    int readHead(const char* data, const char* headEnd, const char* bodyStart,
                 const detail::LineEnds& lineEnds);
    int parseChunks(QVLib::CircularBuffer& raw);
    int fail(int error);
    // Moves the fields of the last head into the header map.
    void fillHeaders() const;

    // A header field of the last head, as offsets into headText_.
    struct PendingField {
        uint32_t nameAt;
        uint32_t nameSize;
        uint32_t valueAt;
        uint32_t valueSize;
    };

    bool isChunked_ = false;
    bool isMultipart_ = false;
    bool areResponseHeadersComplete_ = false;
    bool lastChunkRead_ = false;
    int expectedLength_ = 0;
    int status_ = 0;
    int error_ = kHttpParseOk;
    // Progress of the search for the end of the head, so that a head that
    // arrives in many small reads is not scanned again from its start.
    std::size_t headScanned_ = 0;
    std::size_t headLineStart_ = 0;
    bool firstChunkSeen_ = false;
    ChunkState chunkState_ = ChunkState::kSizeLine;
    uint64_t chunkLeft_ = 0;  // data bytes of the current chunk still to come
    uint64_t bodySize_ = 0;   // de-chunked body bytes so far
    std::string boundary_;
    // The map, and the fields of the last head not yet in it (in the order
    // received; the first kInlineFields without an allocation). Filled on
    // demand by a const accessor, hence mutable; the parser is used on one
    // thread only.
    static constexpr std::size_t kInlineFields = 32;
    mutable std::map<std::string, std::string> headers_;
    mutable std::string headText_;
    mutable std::size_t pendingCount_ = 0;
    mutable PendingField pendingInline_[kInlineFields];
    mutable std::vector<PendingField> pendingMore_;
};

// A complete response split into its parts.
struct HttpResponseHead {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, repeated names kept
    std::vector<uint8_t> body;
};

// Splits a complete response: error 0 on success; -1 empty buffer or a status
// line shorter than 10 bytes; -2 no end of head within
// HttpLoaderParser::kMaxHeadSize bytes, or a status line not beginning
// "HTTP/1."; -3 no status code. On an error the headers and body stay empty.
void parseResponseHead(HttpResponseHead& head, const uint8_t* data, std::size_t size, int& error);
void parseResponseHead(HttpResponseHead& head, const QVLib::CircularBuffer& buffer, int& error);

}  // namespace QVLib::Network::Client
