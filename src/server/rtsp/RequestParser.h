// Parsing of one RTSP request head (RFC 2326 section 6) out of the bytes a
// connection has received. Pure: no socket, no state beyond its arguments,
// so the fuzz target and the tests drive it directly.
//
// Threads: any; the caller owns every argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QVLib/Network/Http/HttpRequest.h"

namespace QVLib::RtspServer {

struct RequestLimits {
    // What one request (head and body) may take of the receive buffer.
    static constexpr std::size_t kMaxRequestBytes = 65536;
    // Header lines of one head.
    static constexpr std::size_t kMaxHeaderLines = 128;
};

enum class ParseStatus {
    kIncomplete,  // no whole request yet: read more
    kInvalid,     // not an RTSP/1.0 request that can be served: close
    kComplete,    // `request` holds it; `consumed` bytes belong to it
};

struct ParseResult {
    ParseStatus status = ParseStatus::kIncomplete;
    // The head, the body and the blank characters after them.
    std::size_t consumed = 0;
    // Header lines skipped as malformed, for the log.
    std::vector<std::string> rejectedLines;
};

// Parses the request at the start of [data, data + size) into `request`,
// which is reset first: nothing of an earlier request stays in it. The
// request line must be three tokens ending in "RTSP/1.0" with a URL that
// QVLib::parseUrl takes; the URL's path goes to `queryString`. Malformed
// header lines and malformed Basic credentials are skipped and listed. A
// Content-Length that is not a decimal number, or a request larger than
// kMaxRequestBytes, is invalid; a body is read and kept in `request.body`.
ParseResult parseRequest(const char* data, std::size_t size, HttpServer::Request& request);

}  // namespace QVLib::RtspServer
