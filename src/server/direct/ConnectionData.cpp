#include "server/direct/ConnectionData.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::HttpServer {

namespace {

// The last bytes of a scanned range may start a terminator whose form needs
// the bytes that follow (CR LF CR LF is four bytes long).
constexpr std::size_t kTerminatorLookBehind = 3;

bool upperEquals(const std::string& text, const char* upper) {
    const std::size_t n = std::strlen(upper);
    if (text.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// Content-Length (RFC 9110 section 8.6): one or more decimal digits, no sign,
// a value that fits a signed 32-bit int.
bool parseContentLength(const std::string& text, int32_t& out) {
    if (text.empty() || text.size() > 10) return false;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool hasLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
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
            return receiveRoom() == 0 ? ParseResult::HeadTooLarge : ParseResult::NeedMore;
        }
        const ParseResult headResult = parseHead(data, static_cast<std::size_t>(end - data));
        if (headResult != ParseResult::Complete) return headResult;
        headParsed = true;
        receiveBuffer.consume(static_cast<uint64_t>(bodyStart - data));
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

ConnectionData::ParseResult ConnectionData::parseHead(const char* head, std::size_t size) {
    const std::vector<std::string> lines = splitLines(std::string(head, size));
    if (lines.empty()) return ParseResult::BadRequest;
    const std::vector<std::string> tokens = splitAtSpaceRuns(lines[0]);
    if (tokens.size() < 3) return ParseResult::BadRequest;
    request.method = tokens[0];
    request.url = tokens[1];
    const std::size_t question = request.url.find('?');
    if (question != std::string::npos) request.queryString = request.url.substr(question + 1);
    request.parseQuery();
    for (std::size_t i = 1; i < lines.size(); ++i) parseHeaderLine(lines[i]);
    if (badContentLength_) return ParseResult::BadRequest;
    return ParseResult::Complete;
}

void ConnectionData::parseHeaderLine(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
        logError(__FILE__, __LINE__, Util::redact(request.url), Util::redact(line));
        return;
    }
    std::string name = line.substr(0, colon);
    std::string value = trimSpace(line.substr(colon + 1));
    if (value.empty()) return;
    if (name == "Authorization") {
        // Only the scheme of a malformed value reaches the log.
        const std::vector<std::string> tokens = splitAtSpaceRuns(value);
        const std::string scheme = tokens.empty() ? std::string() : tokens[0];
        const std::string logged = "Authorization: " + scheme + " ***";
        if (tokens.size() != 2 || !upperEquals(tokens[0], "BASIC")) {
            logError(__FILE__, __LINE__, Util::redact(request.url), logged);
        } else {
            const std::vector<uint8_t> decoded = base64Decode(tokens[1]);
            const std::string text(decoded.begin(), decoded.end());
            // RFC 7617 section 2: the user id holds no ":", so the first ":"
            // ends it and the password may hold further colons.
            const std::size_t split = text.find(':');
            if (split == std::string::npos) {
                logError(__FILE__, __LINE__, Util::redact(request.url), logged);
            } else {
                request.userName = text.substr(0, split);
                request.password = text.substr(split + 1);
            }
        }
    } else if (name == "Content-Length") {
        if (!parseContentLength(value, contentLength)) badContentLength_ = true;
    }
    request.headers[std::move(name)] = std::move(value);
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
        case 404:
            return "404 Not Found";
        default:
            return nullptr;
    }
}

std::error_code ConnectionData::makeResponseHead(int status, const HeadFields& fields, std::string& out) {
    const char* text = statusText(status);
    if (!text) return std::make_error_code(std::errc::invalid_argument);
    std::string head = "HTTP/1.1 ";
    head += text;
    head += "\r\n";
    for (const auto& [name, value] : fields) {
        // A line break in a field would start a header of the caller's data.
        if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value))
            return std::make_error_code(std::errc::invalid_argument);
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    head += "\r\n";
    out = std::move(head);
    return {};
}

void ConnectionData::addSendBuffer(const std::vector<ByteRange>& ranges) {
    std::size_t total = 0;
    for (const ByteRange& range : ranges) total += range.size;
    SendBufferItem& item = sendBuffers_.emplace_back();
    // Appended range by range: a resize would first zero every byte that
    // the copy then overwrites.
    item.bytes.reserve(total);
    for (const ByteRange& range : ranges) {
        if (range.size == 0) continue;
        const auto* bytes = static_cast<const uint8_t*>(range.data);
        item.bytes.insert(item.bytes.end(), bytes, bytes + range.size);
    }
}

uint64_t ConnectionData::receiveRoom() {
    const uint64_t stored = receiveBuffer.getSize();
    if (stored >= kReceiveBufferMaxSize) return 0;
    return std::min(receiveBuffer.getFreeSize(), kReceiveBufferMaxSize - stored);
}

int64_t ConnectionData::firstSendBufferSize() const {
    return sendBuffers_.empty() ? -1 : static_cast<int64_t>(sendBuffers_.front().bytes.size());
}

void ConnectionData::popFirstSendBuffer() {
    if (!sendBuffers_.empty()) sendBuffers_.pop_front();
}

void ConnectionData::popSendBuffers(std::size_t count) {
    sendBuffers_.erase(sendBuffers_.begin(), sendBuffers_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                        count, sendBuffers_.size())));
}

}  // namespace QVLib::HttpServer
