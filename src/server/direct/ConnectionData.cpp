#include "server/direct/ConnectionData.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::HttpServer {

namespace {

// The last bytes of a scanned range may start a terminator whose form needs
// the bytes that follow (CR LF CR LF is four bytes long).
constexpr std::size_t kTerminatorLookBehind = 3;

bool upperEquals(std::string_view text, const char* upper) {
    const std::size_t n = std::strlen(upper);
    if (text.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// RFC 9110 section 5.6.2: tchar, the characters of a token (a field name).
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Optional white space (RFC 9110 section 5.6.3) around a field value.
std::string_view trimOws(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Content-Length (RFC 9110 section 8.6): one or more decimal digits, no sign,
// a value that fits a signed 32-bit int. A list of identical values (what a
// proxy makes of repeated lines) stands for that value; a list of different
// ones is invalid.
bool parseContentLength(std::string_view text, int32_t& out) {
    bool any = false;
    int64_t first = -1;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = trimOws(text.substr(0, comma));
        if (item.empty() || item.size() > 10) return false;
        int64_t value = 0;
        for (const char c : item) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > std::numeric_limits<int32_t>::max()) return false;
        if (any && value != first) return false;
        first = value;
        any = true;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    out = static_cast<int32_t>(first);
    return true;
}

bool hasLineBreakOrNul(std::string_view text) {
    // One pass over the text (find_first_of would search the set for each byte).
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

ConnectionData::ConnectionData() : receiveBuffer(kReceiveBufferMaxSize, kReceiveBufferMinFree) {}

ConnectionData::ParseResult ConnectionData::parse() {
    if (complete) return ParseResult::AlreadyComplete;
    if (!headParsed) {
        const char* data = reinterpret_cast<const char*>(receiveBuffer.getReadPointer());
        const std::size_t size = static_cast<std::size_t>(receiveBuffer.getSize());
        // Resume where the last scan stopped: no terminator starts before
        // scanned_ - 3, and no NUL byte lies before scanned_.
        const std::size_t from = scanned_ > kTerminatorLookBehind ? scanned_ - kTerminatorLookBehind : 0;
        const char* bodyStart = nullptr;
        const char* end = findHeaderEnd(data + from, size - from, &bodyStart);
        const std::size_t nulSearchEnd = end ? static_cast<std::size_t>(end - data) : size;
        // A NUL byte can never belong to a head; waiting for more would only
        // hold the connection until the buffer is full.
        if (nulSearchEnd > scanned_ && std::memchr(data + scanned_, '\0', nulSearchEnd - scanned_))
            return ParseResult::BadRequest;
        if (!end) {
            scanned_ = size;
            return size > kMaxHeadSize ? ParseResult::HeadTooLarge : ParseResult::NeedMore;
        }
        if (static_cast<std::size_t>(bodyStart - data) > kMaxHeadSize) return ParseResult::HeadTooLarge;
        const ParseResult headResult = parseHead(data, static_cast<std::size_t>(end - data));
        if (headResult != ParseResult::Complete) return headResult;
        headParsed = true;
        receiveBuffer.consume(static_cast<uint64_t>(bodyStart - data));
        // Refused before a byte of it is read: the client learns at once.
        if (static_cast<uint64_t>(contentLength) > kMaxBodySize) return ParseResult::BodyTooLarge;
    }
    if (receiveBuffer.getSize() < static_cast<uint64_t>(static_cast<uint32_t>(contentLength)))
        return ParseResult::NeedMore;
    complete = true;
    if (contentLength > 0) {
        request.body.assign(reinterpret_cast<const char*>(receiveBuffer.getReadPointer()),
                            static_cast<std::size_t>(contentLength));
    }
    return ParseResult::Complete;
}

void ConnectionData::nextRequest() {
    if (complete && contentLength > 0) receiveBuffer.consume(static_cast<uint64_t>(contentLength));
    request = Request();
    headParsed = false;
    complete = false;
    contentLength = 0;
    scanned_ = 0;
    badContentLength_ = false;
    hasContentLength_ = false;
    hasTransferEncoding_ = false;
    httpVersion_ = HttpVersion::Other;
}

bool ConnectionData::clientKeepsAlive() const {
    bool close = false;
    bool keepAlive = false;
    // RFC 9110 section 7.6.1: a comma-separated list of case-insensitive
    // connection options.
    if (const auto it = request.headers.find("Connection"); it != request.headers.end()) {
        std::string_view rest = it->second;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view option = trimOws(rest.substr(0, comma));
            if (upperEquals(option, "CLOSE")) close = true;
            if (upperEquals(option, "KEEP-ALIVE")) keepAlive = true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (close) return false;
    if (httpVersion_ == HttpVersion::Http11) return true;
    return httpVersion_ == HttpVersion::Http10 && keepAlive;
}

ConnectionData::ParseResult ConnectionData::parseHead(const char* head, std::size_t size) {
    // RFC 9112 section 2.2: lines end in LF, with or without a CR before it;
    // a CR anywhere else is invalid. Empty lines before the request line are
    // ignored. Every line is checked before any field is taken in.
    std::string_view rest(head, size);
    const auto nextLine = [&rest](std::string_view& line) {
        const std::size_t lf = rest.find('\n');
        line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line.find('\r') == std::string_view::npos;
    };
    std::string_view requestLine;
    while (!rest.empty() && requestLine.empty()) {
        if (!nextLine(requestLine)) return ParseResult::BadRequest;
    }
    if (requestLine.empty()) return ParseResult::BadRequest;
    const std::string_view fieldLines = rest;
    for (std::string_view line; !rest.empty();) {
        if (!nextLine(line)) return ParseResult::BadRequest;
    }
    std::string_view tokens[3];
    if (splitAtSpaceRuns(requestLine, tokens, 3) < 3) return ParseResult::BadRequest;
    request.method.assign(tokens[0]);
    request.url.assign(tokens[1]);
    // RFC 9112 section 2.3; a version this server does not know closes the
    // connection after the reply.
    if (tokens[2] == "HTTP/1.1") {
        httpVersion_ = HttpVersion::Http11;
    } else if (tokens[2] == "HTTP/1.0") {
        httpVersion_ = HttpVersion::Http10;
    }
    const std::size_t question = request.url.find('?');
    if (question != std::string::npos) request.queryString = request.url.substr(question + 1);
    request.parseQuery();
    rest = fieldLines;
    for (std::string_view line; !rest.empty();) {
        nextLine(line);
        if (!parseHeaderLine(line)) return ParseResult::BadRequest;
    }
    if (badContentLength_) return ParseResult::BadRequest;
    if (hasTransferEncoding_) {
        // RFC 9112 section 6.1: Transfer-Encoding beside Content-Length is
        // how requests are smuggled past another reader of the stream, and a
        // transfer coding this server does not decode (it decodes none)
        // leaves the body's end unknown.
        return hasContentLength_ ? ParseResult::BadRequest : ParseResult::UnsupportedTransferCoding;
    }
    return ParseResult::Complete;
}

bool ConnectionData::parseHeaderLine(std::string_view line) {
    // RFC 9112 section 5: field-name ":" OWS field-value OWS. A line that
    // begins with white space (obsolete line folding, section 5.2), a line
    // without a colon and white space before the colon are all refused.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return false;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimOws(line.substr(colon + 1));
    if (upperEquals(name, "CONTENT-LENGTH")) {
        int32_t length = 0;
        if (!parseContentLength(value, length) || (hasContentLength_ && length != contentLength)) {
            badContentLength_ = true;
        } else {
            contentLength = length;
            hasContentLength_ = true;
        }
    } else if (upperEquals(name, "TRANSFER-ENCODING")) {
        hasTransferEncoding_ = true;
    }
    if (value.empty()) return true;
    if (upperEquals(name, "AUTHORIZATION")) parseAuthorization(value);
    const auto [it, inserted] = request.headers.try_emplace(std::string(name), value);
    if (!inserted) {
        it->second += ", ";
        it->second += value;
    }
    return true;
}

void ConnectionData::parseAuthorization(std::string_view value) {
    std::string_view tokens[2];
    const std::size_t count = splitAtSpaceRuns(value, tokens, 2);
    // Only the scheme of a malformed value reaches the log.
    const auto logged = [&] { return "Authorization: " + std::string(count > 0 ? tokens[0] : "") + " ***"; };
    if (count != 2 || !upperEquals(tokens[0], "BASIC")) {
        logInputError(__FILE__, __LINE__, Util::redact(request.url), logged(), &logScope_);
        return;
    }
    std::string& text = decodedCredentials_;
    base64DecodeTo(tokens[1], text);
    // RFC 7617 section 2: the user id holds no ":", so the first ":" ends it
    // and the password may hold further colons.
    const std::size_t split = text.find(':');
    if (split == std::string::npos) {
        logInputError(__FILE__, __LINE__, Util::redact(request.url), logged(), &logScope_);
    } else {
        request.userName.assign(text, 0, split);
        request.password.assign(text, split + 1);
    }
    // The password leaves no copy behind.
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

const char* ConnectionData::statusText(int status) {
    switch (status) {
        case 200:
            return "200 OK";
        case 301:
            return "301 Moved Permanently";
        case 307:
            return "307 Temporary Redirect";
        case 401:
            return "401 Authorization Required";
        case 400:
            return "400 Bad Request";
        case 403:
            return "403 Forbidden";
        case 404:
            return "404 Not Found";
        case 413:
            return "413 Content Too Large";
        case 415:
            return "415 Unsupported Media Type";
        case 429:
            return "429 Too Many Requests";
        case 431:
            return "431 Request Header Fields Too Large";
        case 501:
            return "501 Not Implemented";
        case 503:
            return "503 Service Unavailable";
        default:
            return nullptr;
    }
}

std::error_code ConnectionData::makeResponseHead(int status, const HeadFields& fields, std::string& out) {
    return makeResponseHead(status, fields, {}, out);
}

std::error_code ConnectionData::makeResponseHead(int status, const HeadFields& fields,
                                                 std::string_view connection, std::string& out) {
    const char* text = statusText(status);
    if (!text) return std::make_error_code(std::errc::invalid_argument);
    std::size_t size = 9 + std::strlen(text) + 2 + 2;
    for (const auto& [name, value] : fields) {
        // A line break in a field would start a header of the caller's data.
        if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value))
            return std::make_error_code(std::errc::invalid_argument);
        size += name.size() + 2 + value.size() + 2;
    }
    if (!connection.empty()) {
        if (hasLineBreakOrNul(connection)) return std::make_error_code(std::errc::invalid_argument);
        size += 12 + connection.size() + 2;
    }
    out.clear();
    out.reserve(size);
    out += "HTTP/1.1 ";
    out += text;
    out += "\r\n";
    const auto append = [&out](std::string_view name, std::string_view value) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    };
    for (const auto& [name, value] : fields) append(name, value);
    if (!connection.empty()) append("Connection", connection);
    out += "\r\n";
    return {};
}

void ConnectionData::addSendBuffer(const std::vector<ByteRange>& ranges) {
    addSendBuffer(ranges.data(), ranges.size());
}

void ConnectionData::addSendBuffer(const ByteRange* ranges, std::size_t count) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += ranges[i].size;
    SendBufferItem& item = sendBuffers_.emplace_back();
    item.bytes = std::move(spareSendBuffer_);
    item.bytes.clear();
    spareSendBuffer_ = {};
    // Appended range by range: a resize would first zero every byte that
    // the copy then overwrites.
    item.bytes.reserve(total);
    for (std::size_t i = 0; i < count; ++i) {
        if (ranges[i].size == 0) continue;
        const auto* bytes = static_cast<const uint8_t*>(ranges[i].data);
        item.bytes.insert(item.bytes.end(), bytes, bytes + ranges[i].size);
    }
}

void ConnectionData::addHeldSendBuffer(std::shared_ptr<const void> owner, const void* data,
                                       std::size_t size) {
    SendBufferItem& item = sendBuffers_.emplace_back();
    item.owner = std::move(owner);
    item.heldData = static_cast<const uint8_t*>(data);
    item.heldSize = size;
}

void ConnectionData::keepAsSpare(SendBufferItem& item) {
    if (item.bytes.capacity() > kSpareSendBufferMaxSize ||
        item.bytes.capacity() <= spareSendBuffer_.capacity())
        return;
    spareSendBuffer_ = std::move(item.bytes);
    spareSendBuffer_.clear();
}

void ConnectionData::clearSendBuffers() {
    for (SendBufferItem& item : sendBuffers_) keepAsSpare(item);
    sendBuffers_.clear();
}

uint64_t ConnectionData::receiveRoom() {
    const uint64_t stored = receiveBuffer.getSize();
    if (stored >= kReceiveBufferMaxSize) return 0;
    return std::min(receiveBuffer.getFreeSize(), kReceiveBufferMaxSize - stored);
}

int64_t ConnectionData::firstSendBufferSize() const {
    return sendBuffers_.empty() ? -1 : static_cast<int64_t>(sendBuffers_.front().size());
}

void ConnectionData::popFirstSendBuffer() {
    if (sendBuffers_.empty()) return;
    keepAsSpare(sendBuffers_.front());
    sendBuffers_.pop_front();
}

void ConnectionData::popSendBuffers(std::size_t count) {
    const auto end = sendBuffers_.begin() + static_cast<std::ptrdiff_t>(std::min(count, sendBuffers_.size()));
    for (auto it = sendBuffers_.begin(); it != end; ++it) keepAsSpare(*it);
    sendBuffers_.erase(sendBuffers_.begin(), end);
}

}  // namespace QVLib::HttpServer
