#include "QVLib/Util/StringUtils.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <Poco/URI.h>

#include "QVLib/Util/HeaderEnd.h"
#include "QVLib/Util/Log.h"

namespace QVLib {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr int kBase64Pad = 64;
constexpr int kBase64Invalid = 100;

bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Without the blanks (isBlank) at both ends.
std::string_view trimBlanks(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

bool isSpace(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Every locale classifies ASCII alike; only other bytes need asking.
    if (byte < 0x80) return isBlank(byte);
    return std::isspace(byte) != 0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Fills `buffer` from the kernel's random source; false when none answers.
bool fillRandom(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (done == size) return true;

    // Kernels without getrandom(2): the random device itself.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    return done == size;
}

// A value in [0, bound) without modulo bias: draws whose value falls in the
// incomplete last block of `bound` values are rejected and drawn again.
bool uniformIndex(std::uint32_t bound, std::uint32_t& value) {
    const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound + 1) % bound;  // largest accepted draw
    for (;;) {
        std::uint32_t draw;
        if (!fillRandom(&draw, sizeof draw)) return false;
        if (draw <= limit) {
            value = draw % bound;
            return true;
        }
    }
}

// RFC 3986 section 3.1: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool isValidScheme(const std::string& s) {
    if (s.empty() || !isAlpha(s[0])) return false;
    for (char c : s)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// A host may not hold blanks or control bytes: they would end up in a
// request line or a Host header.
bool isValidHostText(const std::string& host) {
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

// Port text: empty (default) or 1-5 digits up to 65535.
bool parsePort(const std::string& text, int defaultPort, int& port) {
    if (text.empty()) {
        port = defaultPort;
        return true;
    }
    if (text.size() > 5 || !isDigits(text)) return false;
    const int value = std::stoi(text);
    if (value > 65535) return false;
    port = value;
    return true;
}

}  // namespace

std::string base64Encode(const void* data, std::size_t count) {
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    if (!in || count == 0) return out;
    out.reserve((count + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        out += kBase64Alphabet[b0 >> 2];
        out += kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += kBase64Alphabet[((b1 & 15) << 2) | (b2 >> 6)];
        out += kBase64Alphabet[b2 & 63];
    }
    if (count - i == 2) {
        const unsigned b0 = in[i], b1 = in[i + 1];
        out += kBase64Alphabet[b0 >> 2];
        out += kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += kBase64Alphabet[(b1 & 15) << 2];
        out += '=';
    } else if (count - i == 1) {
        const unsigned b0 = in[i];
        out += kBase64Alphabet[b0 >> 2];
        out += kBase64Alphabet[(b0 & 3) << 4];
        out += "==";
    }
    return out;
}

int base64CharIndex(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return kBase64Pad;
    return kBase64Invalid;
}

// RFC 4648 section 4, with the relaxations of section 3.2 (padding may be
// left out) and 3.3 (white space, as in MIME line breaks, is skipped). Any
// other character outside the alphabet makes the whole text invalid.
namespace {

// The decoder of base64Decode over a byte range, appending to `out` (a
// vector or a string of bytes). False for invalid text; `out` may then hold
// part of the bytes.
// What each byte is to the decoder: its index in the alphabet followed by
// "=" (base64CharIndex), kBase64Skip for white space (isBlank), or
// kBase64Invalid.
constexpr std::uint8_t kBase64Skip = 101;
constexpr std::array<std::uint8_t, 256> kBase64Bytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        int value = kBase64Invalid;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        if (c >= '0' && c <= '9') value = c - '0' + 52;
        if (c == '+') value = 62;
        if (c == '/') value = 63;
        if (c == '=') value = kBase64Pad;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') value = kBase64Skip;
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(value);
    }
    return table;
}();

template <typename Out>
bool decodeBase64(std::string_view text, Out& out) {
    // Written through a pointer into room for the most the text can hold,
    // then cut to what it held.
    const std::size_t start = out.size();
    out.resize(start + text.size() / 4 * 3 + 2);
    auto* write = reinterpret_cast<std::uint8_t*>(out.data()) + start;
    std::uint32_t group = 0;  // up to four 6-bit values
    int inGroup = 0;
    int padding = 0;
    for (const char ch : text) {
        const std::uint8_t index = kBase64Bytes[static_cast<unsigned char>(ch)];
        if (index < kBase64Pad) {
            if (padding > 0) return false;  // data after padding
            group = (group << 6) | index;
            if (++inGroup == 4) {
                *write++ = static_cast<std::uint8_t>(group >> 16);
                *write++ = static_cast<std::uint8_t>(group >> 8);
                *write++ = static_cast<std::uint8_t>(group);
                group = 0;
                inGroup = 0;
            }
        } else if (index == kBase64Pad) {
            ++padding;
        } else if (index != kBase64Skip) {
            return false;
        }
    }

    // A tail of 2 or 3 characters carries 1 or 2 bytes; 1 character is not
    // a whole byte. Padding, when present, completes the last group exactly.
    if (inGroup == 1) return false;
    if (padding > 0 && (inGroup == 0 || inGroup + padding != 4)) return false;
    if (inGroup == 2) {
        *write++ = static_cast<std::uint8_t>(group >> 4);
    } else if (inGroup == 3) {
        *write++ = static_cast<std::uint8_t>(group >> 10);
        *write++ = static_cast<std::uint8_t>(group >> 2);
    }
    out.resize(static_cast<std::size_t>(write - reinterpret_cast<std::uint8_t*>(out.data())));
    return true;
}

}  // namespace

std::vector<std::uint8_t> base64Decode(const char* text) {
    std::vector<std::uint8_t> out;
    if (!text) return out;
    if (!decodeBase64(std::string_view(text), out)) return {};
    return out;
}

std::vector<std::uint8_t> base64Decode(const std::string& text) {
    // A NUL inside the string would end a C-string walk early and silently
    // drop the rest; it is not a Base64 character.
    if (text.find('\0') != std::string::npos) return {};
    return base64Decode(text.c_str());
}

bool base64DecodeTo(std::string_view text, std::string& out) {
    out.clear();
    // NUL is outside the alphabet, so the decoder refuses it like any other.
    if (decodeBase64(text, out)) return true;
    out.clear();
    return false;
}

std::string toHex(const void* data, int count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    if (!data || count <= 0) return out;
    const auto* in = static_cast<const unsigned char*>(data);
    out.reserve(static_cast<std::size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        out += kDigits[in[i] >> 4];
        out += kDigits[in[i] & 15];
    }
    return out;
}

std::vector<std::string> split(const std::string& text, const char* separator) {
    const char* sep = separator ? separator : "";
    if (std::strlen(sep) != 1) logError(__FILE__, __LINE__, "expected 1 character", separator);
    std::vector<std::string> parts;
    boost::algorithm::split(parts, text, boost::algorithm::is_any_of(sep),
                            boost::algorithm::token_compress_off);
    return parts;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start) lines.emplace_back(text, start, stop - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

int splitPair(std::string_view text, std::string_view separator, std::string_view& left,
              std::string_view& right) {
    if (separator.size() == 1) return splitPair(text, separator[0], left, right);
    // An empty separator counts as found at the start.
    const std::size_t pos = text.find(separator);
    if (pos == std::string_view::npos) return -1;
    left = trimBlanks(text.substr(0, pos));
    const std::size_t rest = pos + separator.size();
    right = rest < text.size() ? trimBlanks(text.substr(rest)) : std::string_view();
    return 0;
}

int splitPair(const std::string& text, const std::string& separator, std::string& left, std::string& right) {
    std::string_view l, r;
    if (splitPair(std::string_view(text), std::string_view(separator), l, r) != 0) return -1;
    left.assign(l.data(), l.size());
    right.assign(r.data(), r.size());
    return 0;
}

std::vector<std::string> splitAtSpaceRuns(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        if (i > begin) fields.push_back(text.substr(begin, i - begin));
    }
    return fields;
}

std::size_t splitAtSpaceRuns(std::string_view text, std::string_view* fields, std::size_t max) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        if (i > begin) {
            if (count < max) fields[count] = text.substr(begin, i - begin);
            ++count;
        }
    }
    return count;
}

std::string trimSpace(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string getFirstLine(const char* begin, const char* end) {
    if (!begin || !end) return {};
    for (const char* p = begin; p < end; ++p)
        if (*p == '\0' || *p == '\r' || *p == '\n') return std::string(begin, p);
    return {};
}

std::string findPrefix(const std::string& text, const std::vector<std::string>& list) {
    for (const auto& entry : list)
        if (entry.compare(0, text.size(), text) == 0 && entry.size() >= text.size()) return entry;
    return {};
}

int toInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;  // saturate; keep consuming digits
        }
    }
    if (negative) return value > INT_MAX ? INT_MIN : -static_cast<int>(value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

bool isDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!isDigit(c)) return false;
    return true;
}

bool containsSpace(const std::string& text) {
    for (char c : text)
        if (isBlank(static_cast<unsigned char>(c))) return true;
    return false;
}

int parseHttpStatus(const std::string& statusLine, int& status) {
    if (statusLine.size() < 10) return -1;
    if (statusLine.compare(0, 7, "HTTP/1.") != 0) return -2;
    // As scanf(" %d") from the 9th byte: blanks, an optional sign, digits.
    std::size_t i = 8;
    while (i < statusLine.size() && isBlank(static_cast<unsigned char>(statusLine[i]))) ++i;
    bool negative = false;
    if (i < statusLine.size() && (statusLine[i] == '+' || statusLine[i] == '-'))
        negative = statusLine[i++] == '-';
    if (i >= statusLine.size() || !isDigit(statusLine[i])) return -3;
    long long value = 0;
    for (; i < statusLine.size() && isDigit(statusLine[i]); ++i) {
        value = value * 10 + (statusLine[i] - '0');
        if (value > INT_MAX) return -3;
    }
    status = negative ? -static_cast<int>(value) : static_cast<int>(value);
    return 0;
}

int parseHttpStatusLines(const std::vector<std::string>& lines, int& status) {
    if (lines.empty()) return -1;
    return parseHttpStatus(lines.front(), status);
}

bool isAuthFailureStatus(int status) {
    return status == 401 || status == 403 || status == 405;
}

const char* findHeaderEnd(const char* data, std::size_t count, const char** bodyStart) {
    bool nulFound = false;
    return detail::scanHeaderEnd(data, count, bodyStart, nulFound, [](std::size_t) {});
}

const char* findHeaderEnd(const char* begin, const char* end, const char** bodyStart) {
    if (!begin || !end || end < begin) return nullptr;
    return findHeaderEnd(begin, static_cast<std::size_t>(end - begin), bodyStart);
}

int findLineBounds(const char* data, int length, const char*& start, const char*& end) {
    if (!data || length <= 0) return -1;
    int i = 0;
    while (i < length && isBlank(static_cast<unsigned char>(data[i]))) ++i;
    if (i >= length) return -1;
    start = data + i;
    for (; i < length; ++i) {
        if (data[i] == '\r' || data[i] == '\n') {
            end = data + i;
            return 0;
        }
    }
    return -2;
}

// RFC 3986 section 3.2: the authority follows "//" and ends at the next "/",
// "?" or "#". Only inside it are the user information ("@") and the port
// (":") looked for, so a ":" or "@" in a path or query changes nothing.
int parseUrl(const std::string& url, std::string& scheme, std::string& host, std::string& path, int& port,
             int defaultPort) {
    std::string outScheme = "http";
    std::size_t authorityStart = 0;
    const std::size_t firstDelimiter = url.find_first_of("/?#");
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd != std::string::npos &&
        (firstDelimiter == std::string::npos || schemeEnd < firstDelimiter)) {
        outScheme = url.substr(0, schemeEnd);
        if (!isValidScheme(outScheme)) return -1;
        authorityStart = schemeEnd + 3;
    }

    std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = url.size();
    std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);

    // User information never leaves this function. A password may itself
    // hold an unescaped "@", so the host starts after the last one.
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);

    std::string outHost;
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        // RFC 3986 section 3.2.2: IP-literal = "[" ... "]", then ":" port.
        const std::size_t close = authority.find(']');
        if (close == std::string::npos || close < 2) return -1;
        outHost = authority.substr(0, close + 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return -1;
            portText = after.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        outHost = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
        if (outHost.find_first_of("[]") != std::string::npos) return -1;
    }
    if (outHost.empty() || !isValidHostText(outHost)) return -1;

    int outPort = defaultPort;
    if (!parsePort(portText, defaultPort, outPort)) return -1;

    scheme = std::move(outScheme);
    host = std::move(outHost);
    path = url.substr(authorityEnd);
    port = outPort;
    return 0;
}

std::string makeUrl(const std::string& scheme, const std::string& host, int port) {
    return scheme + "://" + host + ":" + std::to_string(port);
}

std::string urlEncode(const std::string& text, const std::string& reserved) {
    std::string out;
    Poco::URI::encode(text, reserved, out);
    return out;
}

std::string urlDecode(const std::string& text) {
    std::string out;
    Poco::URI::decode(text, out, false);
    return out;
}

std::string randomString(int length, const std::string& alphabet) {
    std::string out;
    if (length <= 0 || alphabet.empty()) return out;
    if (alphabet.size() > UINT32_MAX) return out;
    out.reserve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        std::uint32_t index = 0;
        if (!uniformIndex(static_cast<std::uint32_t>(alphabet.size()), index)) {
            logError(__FILE__, __LINE__, "randomString", std::strerror(errno));
            return {};
        }
        out += alphabet[index];
    }
    return out;
}

std::string createUuidString() {
    unsigned char bytes[16];
    if (!fillRandom(bytes, sizeof bytes)) {
        logError(__FILE__, __LINE__, "createUuidString", std::strerror(errno));
        return {};
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant RFC 4122
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string formatDuration(int seconds, bool longUnits) {
    if (seconds < 0) return {};
    const char* day = longUnits ? " day(s)" : "d";
    const char* hour = longUnits ? " hour(s)" : "h";
    const char* minute = longUnits ? " minute(s)" : "m";
    const char* second = longUnits ? " second(s)" : "s";
    auto two = [](int a, const char* ua, int b, const char* ub) {
        return std::to_string(a) + ua + " " + std::to_string(b) + ub;
    };
    if (seconds < 60) return std::to_string(seconds) + second;
    if (seconds < 3600) return two(seconds / 60, minute, seconds % 60, second);
    if (seconds < 86400) return two(seconds / 3600, hour, (seconds / 60) % 60, minute);
    return two(seconds / 86400, day, (seconds / 3600) % 24, hour);
}

std::string formatPositional(const std::string& text, const std::vector<std::string>& values) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '{') {
            const std::size_t close = text.find('}', i + 1);
            if (close != std::string::npos && close > i + 1 && close - i - 1 <= 9) {
                const std::string number = text.substr(i + 1, close - i - 1);
                if (isDigits(number)) {
                    const unsigned long index = std::stoul(number);
                    // Only the plain decimal form counts: "{01}" is not "{1}".
                    if (index < values.size() && std::to_string(index) == number) {
                        out += values[index];
                        i = close + 1;
                        continue;
                    }
                }
            }
        }
        out += text[i++];
    }
    return out;
}

const uint8_t* findBytes(const uint8_t* data, int dataLength, const uint8_t* pattern, int patternLength) {
    if (data == nullptr || pattern == nullptr || dataLength <= 0 || patternLength <= 0 ||
        patternLength > dataLength)
        return nullptr;
    const auto* found = static_cast<const uint8_t*>(::memmem(
        data, static_cast<std::size_t>(dataLength), pattern, static_cast<std::size_t>(patternLength)));
    return found;
}

}  // namespace QVLib
