#include "server/rtsp/RequestParser.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>

#include "QVLib/Util/StringUtils.h"

namespace QVLib::RtspServer {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Pieces of `text` between runs of blank characters.
std::vector<std::string_view> splitAtBlanks(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        if (i > start) tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Field names compare without regard to ASCII case (RFC 2326 section 4.2).
bool sameName(std::string_view a, std::string_view b) {
    const HttpServer::FieldNameLess less;
    return !less(a, b) && !less(b, a);
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// "Basic <base64 of user:password>" (RFC 2617 section 2). The decoded text
// is split at runs of ":"; anything but two parts is refused.
bool parseBasic(std::string_view value, std::string& user, std::string& password) {
    const std::vector<std::string_view> tokens = splitAtBlanks(value);
    if (tokens.size() != 2 || upper(tokens[0]) != "BASIC") return false;
    const std::vector<uint8_t> decoded = base64Decode(std::string(tokens[1]));
    const std::string text(decoded.begin(), decoded.end());
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ':') ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ':') ++i;
        if (i > start) parts.push_back(text.substr(start, i - start));
    }
    if (parts.size() != 2) return false;
    user = parts[0];
    password = parts[1];
    return true;
}

}  // namespace

ParseResult parseRequest(const char* data, std::size_t size, HttpServer::Request& request) {
    ParseResult result;
    if (data == nullptr) return result;
    // Blank characters between requests are skipped (the CR LF a client
    // may send after a body, keep-alive line ends).
    std::size_t skipped = 0;
    while (skipped < size && isBlank(data[skipped])) ++skipped;
    if (skipped == size) return result;
    data += skipped;
    size -= skipped;
    const std::size_t window =
        size < RequestLimits::kMaxRequestBytes ? size : RequestLimits::kMaxRequestBytes;
    const char* bodyStart = nullptr;
    const char* headEnd = findHeaderEnd(data, window, &bodyStart);
    if (headEnd == nullptr) {
        // No head holds a NUL byte, and one that does not end within the
        // limit never will.
        if (std::memchr(data, '\0', window) != nullptr || size >= RequestLimits::kMaxRequestBytes)
            result.status = ParseStatus::kInvalid;
        return result;
    }

    request = HttpServer::Request();
    result.status = ParseStatus::kInvalid;
    const std::string_view head(data, static_cast<std::size_t>(headEnd - data));

    // Lines end at every CR and at every LF, each on its own; the empty
    // pieces between a CR and its LF are skipped as lines without ":".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= head.size(); ++i) {
        if (i == head.size() || head[i] == '\r' || head[i] == '\n') {
            lines.push_back(head.substr(start, i - start));
            start = i + 1;
        }
    }
    if (lines.size() > RequestLimits::kMaxHeaderLines * 2 + 1) return result;

    // Request line: Method SP Request-URI SP RTSP-Version (section 6.1).
    const std::vector<std::string_view> tokens = splitAtBlanks(lines[0]);
    if (tokens.size() != 3 || tokens[2] != "RTSP/1.0") return result;
    request.method = std::string(tokens[0]);
    request.url = std::string(tokens[1]);
    request.role = 1;
    std::string scheme, host, path;
    int port = 0;
    if (parseUrl(request.url, scheme, host, path, port, 554) != 0) return result;
    request.queryString = path;

    int64_t contentLength = 0;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        if (line.empty()) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            result.rejectedLines.emplace_back(line);
            continue;
        }
        const std::string name(line.substr(0, colon));
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        if (value.empty()) {
            result.rejectedLines.emplace_back(line);
            continue;
        }
        request.headers[name] = std::string(value);
        if (sameName(name, "Authorization")) {
            if (!parseBasic(value, request.userName, request.password))
                result.rejectedLines.emplace_back(line);
        } else if (sameName(name, "Content-Length")) {
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), contentLength);
            if (error != std::errc() || end != value.data() + value.size() || contentLength < 0)
                return result;
        }
    }

    const std::size_t headBytes = static_cast<std::size_t>(bodyStart - data);
    if (contentLength > static_cast<int64_t>(RequestLimits::kMaxRequestBytes - headBytes)) return result;
    const std::size_t total = headBytes + static_cast<std::size_t>(contentLength);
    if (size < total) {
        result.status = ParseStatus::kIncomplete;
        return result;
    }
    request.body.assign(bodyStart, static_cast<std::size_t>(contentLength));
    std::size_t consumed = total;
    while (consumed < size && isBlank(data[consumed])) ++consumed;
    result.consumed = skipped + consumed;
    result.status = ParseStatus::kComplete;
    return result;
}

}  // namespace QVLib::RtspServer
