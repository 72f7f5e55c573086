#include "QVLib/Network/Client/UrlLoader/HttpLoaderParser.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network::Client {

namespace {

// Content-Length must fit, with the head, into the int expected length.
constexpr uint64_t kMaxContentLength = static_cast<uint64_t>(INT_MAX) - HttpLoaderParser::kMaxHeadSize;

bool isLineBreak(char c) {
    return c == '\r' || c == '\n';
}

std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool startsWith(const char* data, std::size_t size, std::string_view prefix) {
    return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

// The lines of a head: split at CR LF, a lone LF or a lone CR (RFC 9112
// section 2.2 lets a recipient accept a bare LF as a line terminator).
std::vector<std::string_view> splitHeadLines(const char* begin, const char* end) {
    std::vector<std::string_view> lines;
    const char* lineStart = begin;
    for (const char* p = begin; p < end; ++p) {
        if (!isLineBreak(*p)) continue;
        lines.emplace_back(lineStart, static_cast<std::size_t>(p - lineStart));
        if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
        lineStart = p + 1;
    }
    if (lineStart < end) lines.emplace_back(lineStart, static_cast<std::size_t>(end - lineStart));
    return lines;
}

// A Content-Length value (RFC 9110 section 8.6): decimal digits; a list of
// identical values, as some intermediaries send, counts as one value.
std::optional<uint64_t> parseContentLength(const std::string& value) {
    std::optional<uint64_t> result;
    std::size_t pos = 0;
    while (pos <= value.size()) {
        std::size_t comma = value.find(',', pos);
        if (comma == std::string::npos) comma = value.size();
        std::size_t b = pos, e = comma;
        while (b < e && (value[b] == ' ' || value[b] == '\t')) ++b;
        while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
        if (b == e) return std::nullopt;
        uint64_t n = 0;
        for (std::size_t i = b; i < e; ++i) {
            const char c = value[i];
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<uint64_t>(c - '0');
            if (n > kMaxContentLength) return std::nullopt;
        }
        if (result && *result != n) return std::nullopt;
        result = n;
        pos = comma + 1;
    }
    return result;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

HttpLoaderParser::HttpLoaderParser() : CircularBuffer(kBufferMaxSize, kBufferMinFreeSize, 0) {
    reset();
}

void HttpLoaderParser::reset() {
    isChunked_ = false;
    isMultipart_ = false;
    areResponseHeadersComplete_ = false;
    lastChunkRead_ = false;
    firstChunkSeen_ = false;
    expectedLength_ = 0;
    error_ = kHttpParseOk;
    headScanned_ = 0;
    headLineStart_ = 0;
    clear();
    boundary_.clear();
}

int HttpLoaderParser::fail(int error) {
    error_ = error;
    return error;
}

int HttpLoaderParser::parse(QVLib::CircularBuffer& raw) {
    if (error_ != kHttpParseOk) return error_;
    if (!areResponseHeadersComplete_) {
        const int rc = parseHead(raw);
        if (rc != kHttpParseOk) return fail(rc);
        if (!areResponseHeadersComplete_) return kHttpParseOk;
    } else if (!isChunked_) {
        // The head of a plain response is read once; the loader counts the
        // body itself.
        return kHttpParseNotExpected;
    }
    if (isChunked_) {
        const int rc = parseChunks(raw);
        if (rc != kHttpParseOk) return fail(rc);
    }
    return kHttpParseOk;
}

int HttpLoaderParser::parseHead(QVLib::CircularBuffer& raw) {
    const char* data = reinterpret_cast<const char*>(raw.getReadPointer());
    const std::size_t size = raw.getSize();

    // An RTSP reply read through this parser counts as complete as soon as 8
    // bytes are there; it is recognised once 10 bytes are in, however the
    // first reads were cut.
    if (startsWith(data, size, "RTSP/1.0")) {
        if (size < 10) return kHttpParseOk;
        expectedLength_ = 8;
        areResponseHeadersComplete_ = true;
        return kHttpParseOk;
    }
    if (size < 8) return kHttpParseOk;
    if (!startsWith(data, size, "HTTP/1.")) {
        // Not an HTTP/1.x response: no status, no length; read to the end.
        areResponseHeadersComplete_ = true;
        return kHttpParseOk;
    }

    const std::size_t scan = std::min(size, kMaxHeadSize);
    // Forms of the empty line are at most 4 bytes long; one that started
    // earlier would have been found by the previous call.
    const std::size_t resume = headScanned_ > 4 ? headScanned_ - 4 : 0;
    if (resume > scan) return kHttpParseOk;  // the caller consumed from the raw buffer: nothing new
    const char* bodyStart = nullptr;
    const char* headEnd = QVLib::findHeaderEnd(data + resume, scan - resume, &bodyStart);
    if (headEnd == nullptr) {
        // A NUL stops the search for good; no HTTP head holds one.
        if (std::memchr(data + resume, '\0', scan - resume) != nullptr) return kHttpParseBadHeadByte;
        for (std::size_t i = std::max(resume, headScanned_); i < scan; ++i) {
            if (!isLineBreak(data[i])) continue;
            if (i - headLineStart_ > kMaxLineLength) return kHttpParseLineTooLong;
            headLineStart_ = i + 1;
        }
        headScanned_ = scan;
        if (scan - headLineStart_ > kMaxLineLength) return kHttpParseLineTooLong;
        if (size >= kMaxHeadSize) return kHttpParseHeadTooLarge;
        return kHttpParseOk;
    }
    const int rc = readHead(data, headEnd, bodyStart);
    if (rc != kHttpParseOk) return rc;

    const std::size_t headLength = static_cast<std::size_t>(bodyStart - data);
    areResponseHeadersComplete_ = true;
    if (isChunked_) {
        // The head, with any further line ends, moves into this buffer; the
        // de-chunked body will follow it.
        std::size_t end = headLength;
        while (end < size && isLineBreak(data[end])) ++end;
        clear();
        if (write(data, end) != CircularBuffer::kOk) return kHttpParseBodyTooLarge;
        raw.consume(end);
    } else if (isMultipart_) {
        // The multipart reader wants the raw buffer to begin with the body.
        raw.consume(headLength);
        CircularBuffer::reset();
    } else {
        CircularBuffer::reset();
    }
    return kHttpParseOk;
}

int HttpLoaderParser::readHead(const char* data, const char* headEnd, const char* bodyStart) {
    const std::vector<std::string_view> lines = splitHeadLines(data, headEnd);
    for (const std::string_view& line : lines)
        if (line.size() > kMaxLineLength) return kHttpParseLineTooLong;

    bool chunked = false;
    bool multipart = false;
    std::optional<uint64_t> contentLength;
    bool badContentLength = false;
    std::string boundary = boundary_;
    bool haveBoundary = false;
    std::map<std::string, std::string> headers;

    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string name, value;
        if (QVLib::splitPair(std::string(lines[i]), ":", name, value) != 0 || name.empty()) continue;
        const std::string lower = toLower(name);
        if (lower == "transfer-encoding") {
            if (toLower(value) == "chunked") chunked = true;
        } else if (lower == "content-length") {
            // RFC 9110 section 8.6: several differing values make the framing
            // invalid.
            const auto length = parseContentLength(value);
            if (!length || (contentLength && *contentLength != *length))
                badContentLength = true;
            else
                contentLength = length;
        } else if (lower == "content-type") {
            if (toLower(value).rfind("multipart", 0) == 0) multipart = true;
            // The first boundary parameter of this header wins (RFC 2046
            // section 5.1.1).
            bool found = false;
            std::size_t pos = 0;
            while (!found && pos <= value.size()) {
                std::size_t semi = value.find(';', pos);
                if (semi == std::string::npos) semi = value.size();
                std::string pName, pValue;
                if (QVLib::splitPair(value.substr(pos, semi - pos), "=", pName, pValue) == 0 &&
                    toLower(pName) == "boundary") {
                    if (!pValue.empty() && (pValue.front() == '"' || pValue.front() == '\''))
                        pValue.erase(0, 1);
                    if (!pValue.empty() && (pValue.back() == '"' || pValue.back() == '\'')) pValue.pop_back();
                    boundary = pValue;
                    haveBoundary = found = true;
                }
                pos = semi + 1;
            }
        }
        headers[name] = value;
    }

    int expected = 0;
    if (!chunked && !multipart) {
        // RFC 9112 section 6.3: an invalid Content-Length is an unrecoverable
        // framing error (a chunked coding overrides it, a multipart body is
        // read to the end).
        if (badContentLength) return kHttpParseBadContentLength;
        if (contentLength && *contentLength != 0)
            expected = static_cast<int>(*contentLength + static_cast<uint64_t>(bodyStart - data));
    }

    // Nothing is stored before the whole head has been accepted.
    if (!lines.empty()) QVLib::parseHttpStatus(std::string(lines[0]), status_);
    for (auto& [name, value] : headers) headers_[name] = std::move(value);
    isChunked_ = chunked;
    isMultipart_ = multipart;
    if (haveBoundary) boundary_ = boundary;
    expectedLength_ = expected;
    return kHttpParseOk;
}

// Chunked transfer coding, RFC 9112 section 7.1:
//   chunk = chunk-size [ chunk-ext ] CRLF chunk-data CRLF
//   last-chunk = 1*("0") [ chunk-ext ] CRLF
// Bare CR or LF line ends are accepted too. The trailer section after the last
// chunk stays in the raw buffer.
int HttpLoaderParser::parseChunks(QVLib::CircularBuffer& raw) {
    while (!lastChunkRead_ && raw.getSize() != 0) {
        const char* data = reinterpret_cast<const char*>(raw.getReadPointer());
        const std::size_t size = raw.getSize();

        if (!firstChunkSeen_ && isLineBreak(data[0])) {
            // More line ends after the head: they belong with the head.
            std::size_t n = 0;
            while (n < size && isLineBreak(data[n])) ++n;
            if (write(data, n) != CircularBuffer::kOk) return kHttpParseBodyTooLarge;
            raw.consume(n);
            continue;
        }

        // The chunk-size line.
        const std::size_t lineScan = std::min(size, kMaxChunkLineLength + 1);
        std::size_t lineEnd = 0;
        while (lineEnd < lineScan && !isLineBreak(data[lineEnd])) ++lineEnd;
        if (lineEnd == lineScan) {
            if (lineScan > kMaxChunkLineLength) return kHttpParseChunkLineTooLong;
            return kHttpParseOk;  // wait for the line end
        }
        std::size_t pos = 0;
        while (pos < lineEnd && (data[pos] == ' ' || data[pos] == '\t')) ++pos;
        const std::size_t digitsStart = pos;
        uint64_t chunkSize = 0;
        for (; pos < lineEnd && hexValue(data[pos]) >= 0; ++pos) {
            chunkSize = chunkSize * 16 + static_cast<uint64_t>(hexValue(data[pos]));
            if (chunkSize > kMaxChunkSize) return kHttpParseChunkTooLarge;
        }
        if (pos == digitsStart) return kHttpParseBadChunkSize;
        // After the digits only blanks and chunk extensions may follow.
        if (pos < lineEnd && data[pos] != ';' && data[pos] != ' ' && data[pos] != '\t')
            return kHttpParseBadChunkSize;
        firstChunkSeen_ = true;

        if (chunkSize == 0) {
            // Last chunk: the response is complete with what this buffer holds.
            lastChunkRead_ = true;
            expectedLength_ = static_cast<int>(getSize());
            return kHttpParseOk;
        }

        std::size_t dataStart = lineEnd + 1;
        if (data[lineEnd] == '\r') {
            if (lineEnd + 1 >= size) return kHttpParseOk;  // CR LF or a lone CR: need one more byte
            if (data[lineEnd + 1] == '\n') dataStart = lineEnd + 2;
        }

        // The chunk data and the line end after it.
        if (size - dataStart <= chunkSize) return kHttpParseOk;
        const std::size_t dataEnd = dataStart + static_cast<std::size_t>(chunkSize);
        std::size_t next = dataEnd + 1;
        if (data[dataEnd] == '\r') {
            if (dataEnd + 1 >= size) return kHttpParseOk;
            if (data[dataEnd + 1] == '\n') next = dataEnd + 2;
        } else if (data[dataEnd] != '\n') {
            return kHttpParseBadChunkEnd;
        }

        if (write(data + dataStart, static_cast<std::size_t>(chunkSize)) != CircularBuffer::kOk)
            return kHttpParseBodyTooLarge;
        raw.consume(next);
    }
    return kHttpParseOk;
}

void parseResponseHead(HttpResponseHead& head, const uint8_t* bytes, std::size_t size, int& error) {
    head.status = 0;
    head.headers.clear();
    head.body.clear();
    if (bytes == nullptr || size == 0) {
        error = -1;
        return;
    }
    const char* data = reinterpret_cast<const char*>(bytes);
    const char* bodyStart = nullptr;
    const char* headEnd =
        QVLib::findHeaderEnd(data, std::min(size, HttpLoaderParser::kMaxHeadSize), &bodyStart);
    if (headEnd == nullptr) {
        error = -2;
        return;
    }
    const std::vector<std::string_view> lines = splitHeadLines(data, headEnd);
    std::vector<std::string> statusLines;
    if (!lines.empty()) statusLines.emplace_back(lines[0]);
    int status = 0;
    const int rc = QVLib::parseHttpStatusLines(statusLines, status);
    if (rc != 0) {
        error = rc;
        return;
    }
    head.status = status;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string name, value;
        if (QVLib::splitPair(std::string(lines[i]), ":", name, value) != 0) continue;
        if (name.empty() || value.empty()) continue;
        head.headers.emplace_back(std::move(name), std::move(value));
    }
    head.body.assign(reinterpret_cast<const uint8_t*>(bodyStart), bytes + size);
    error = 0;
}

void parseResponseHead(HttpResponseHead& head, const QVLib::CircularBuffer& buffer, int& error) {
    parseResponseHead(head, buffer.getReadPointer(), buffer.getSize(), error);
}

}  // namespace QVLib::Network::Client
