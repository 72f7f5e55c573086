// Expansion of request templates from a Container and its ancestors.
//
// Forms, N a parameter id in plain decimal:
//   {N}        the value of N, from the Container or the nearest ancestor holding it
//   {N+1}      atoi(value of N) + 1
//   {pN}       as {N}, starting one level up per "p"
//   [?N ...?]  the body when N is present (with inheritance), else nothing
//   {10100}    a process-wide counter;  {10101}  Base64(own user ":" own password)
//   {lN} {lxN} length of the whole result (this placeholder included) + N
//   "{15}://{3}:{9}" at the start becomes "{10008}" when 10008 is present.
// Placeholders that nothing fills stay as written. The WS-Security
// placeholders {10102}, {10012} and {10011} are left to the request writer.
//
// Values are inserted in one pass and never searched again, and each is
// encoded for where it lands (TemplateEncoding).

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>

#include <boost/uuid/detail/sha1.hpp>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/TextForms.h"

namespace QVLib {

namespace {

constexpr ParamName kUserName = static_cast<ParamName>(11);
constexpr ParamName kPassword = static_cast<ParamName>(12);
constexpr ParamName kBaseAddress = static_cast<ParamName>(10008);
constexpr int kCounterId = 10100;
constexpr int kCredentialsId = 10101;
constexpr std::string_view kStandardPrefix = "{15}://{3}:{9}";
constexpr std::string_view kBaseAddressPlaceholder = "{10008}";

// Process-wide counter behind {10100}; 0 at start, so the first use gives 1.
std::atomic<uint32_t> g_counter{0};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isSubDelim(unsigned char c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

bool isGenDelim(unsigned char c) {
    switch (c) {
        case ':':
        case '/':
        case '?':
        case '#':
        case '[':
        case ']':
        case '@':
            return true;
        default:
            return false;
    }
}

void appendEscape(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// True when text[i] is "%" followed by two hexadecimal digits.
bool isValidEscape(std::string_view text, std::size_t i) {
    return i + 2 < text.size() && text[i] == '%' && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2]);
}

// Text that may stand in a URL as it is (RFC 3986 section 2): unreserved and
// reserved characters and valid percent escapes stay, every other byte
// (blanks, controls, bytes above 127, "%" without two hex digits, and
// " < > \ ^ ` { | }) is percent-encoded.
void appendUrlText(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%' ? isValidEscape(text, i) : (isUnreserved(c) || isGenDelim(c) || isSubDelim(c)))
            out += static_cast<char>(c);
        else
            appendEscape(out, c);
    }
}

// The parameters that hold a path a camera reported, which may span segments.
bool isReportedPath(int id) {
    return id == static_cast<int>(ParamName::StreamUri) || id == static_cast<int>(ParamName::SnapshotUri);
}

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// The byte a valid escape at text[i] stands for.
unsigned char escapedByte(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
}

// An encoded "/" or "\" would separate segments on servers that decode before
// they split the path.
bool isEncodedSeparator(std::string_view text, std::size_t i) {
    if (!isValidEscape(text, i)) return false;
    const unsigned char c = escapedByte(text, i);
    return c == '/' || c == '\\';
}

// "." or ".." (RFC 3986 section 3.3), also with its dots percent-encoded.
bool isDotSegment(std::string_view segment) {
    int dots = 0;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '.') {
            ++dots;
        } else if (isValidEscape(segment, i) && escapedByte(segment, i) == '.') {
            ++dots;
            i += 2;
        } else {
            return false;
        }
    }
    return dots == 1 || dots == 2;
}

// A reported path whose "/" may stay: non-empty segments, none a dot segment.
bool isPlainMultiSegmentPath(std::string_view value) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = value.find('/', start);
        const std::string_view segment = value.substr(start, slash - start);
        if (segment.empty() || isDotSegment(segment)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Where in a URL the next byte lands.
enum class UrlPart { Start, Authority, Path, Query };

// Classifies the end of the URL written so far (RFC 3986 section 3).
UrlPart urlPartAtEnd(std::string_view url) {
    if (url.empty()) return UrlPart::Start;
    std::size_t pos = url.find_first_of("/?#");
    if (pos == std::string_view::npos) return UrlPart::Authority;
    if (url[pos] == '/' && pos > 0 && url[pos - 1] == ':') {
        if (pos + 1 >= url.size()) return UrlPart::Start;  // "scheme:/" so far
        if (url[pos + 1] == '/') {
            pos = url.find_first_of("/?#", pos + 2);
            if (pos == std::string_view::npos) return UrlPart::Authority;
        }
    }
    if (url.find_first_of("?#", pos) != std::string_view::npos) return UrlPart::Query;
    return UrlPart::Path;
}

// One value in the path: see TemplateEncoding::Url.
void appendPathValue(std::string& out, std::string_view value, int id) {
    const bool keepSlashes = isReportedPath(id) && isPlainMultiSegmentPath(value);
    std::size_t segmentStart = 0;
    while (segmentStart <= value.size()) {
        // Each part between "/" is looked at on its own, so that a dot
        // segment has its dots encoded also where the "/" around it are.
        std::size_t segmentEnd = value.find('/', segmentStart);
        if (segmentEnd == std::string_view::npos) segmentEnd = value.size();
        const std::string_view segment = value.substr(segmentStart, segmentEnd - segmentStart);
        const bool dotSegment = isDotSegment(segment);
        for (std::size_t i = 0; i < segment.size(); ++i) {
            const auto c = static_cast<unsigned char>(segment[i]);
            bool keep;
            if (c == '%') {
                keep = isValidEscape(segment, i) && !isEncodedSeparator(segment, i);
            } else if (c == '.') {
                keep = !dotSegment;
            } else {
                keep = isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
            }
            if (keep)
                out += static_cast<char>(c);
            else
                appendEscape(out, c);
        }
        if (segmentEnd == value.size()) break;
        if (keepSlashes)
            out += '/';
        else
            appendEscape(out, '/');
        segmentStart = segmentEnd + 1;
    }
}

void appendUnreservedOnly(std::string& out, std::string_view value) {
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c))
            out += ch;
        else
            appendEscape(out, c);
    }
}

void appendUrlValue(std::string& out, std::string_view value, int id) {
    switch (urlPartAtEnd(out)) {
        case UrlPart::Start:
            // A value that begins the URL is itself a URL or its beginning.
            appendUrlText(out, value);
            return;
        case UrlPart::Authority:
            for (const char ch : value) {
                const auto c = static_cast<unsigned char>(ch);
                if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '[' || c == ']')
                    out += ch;
                else
                    appendEscape(out, c);
            }
            return;
        case UrlPart::Path:
            appendPathValue(out, value, id);
            return;
        case UrlPart::Query:
            appendUnreservedOnly(out, value);
            return;
    }
}

// RFC 8259 sections 3 and 6: a number, true, false or null.
bool isJsonScalar(std::string_view v) {
    if (v == "true" || v == "false" || v == "null") return true;
    std::size_t i = 0;
    if (i < v.size() && v[i] == '-') ++i;
    if (i >= v.size() || !isDigit(v[i])) return false;
    if (v[i] == '0') {
        ++i;
    } else {
        while (i < v.size() && isDigit(v[i])) ++i;
    }
    if (i < v.size() && v[i] == '.') {
        const std::size_t start = ++i;
        while (i < v.size() && isDigit(v[i])) ++i;
        if (i == start) return false;
    }
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < v.size() && isDigit(v[i])) ++i;
        if (i == start) return false;
    }
    return i == v.size();
}

// Follows the JSON text written so far to tell whether its end is inside a
// string. Inserted values never change that state (they are escaped inside a
// string and complete tokens outside one), so the scan only moves forward.
class JsonStringTracker {
  public:
    bool insideStringAtEnd(std::string_view text) {
        for (; scanned_ < text.size(); ++scanned_) {
            const char c = text[scanned_];
            if (escaped_) {
                escaped_ = false;
            } else if (inString_ && c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                inString_ = !inString_;
            }
        }
        return inString_;
    }

  private:
    std::size_t scanned_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
};

// A placeholder {p..pN} or {p..pN+1} starting at text[start] == '{'.
struct Placeholder {
    int levelsUp = 0;
    int id = 0;
    bool plusOne = false;
    std::size_t end = 0;  // one past the closing "}"
};

std::optional<Placeholder> readPlaceholder(std::string_view text, std::size_t start) {
    Placeholder ph;
    std::size_t i = start + 1;
    while (i < text.size() && text[i] == 'p') {
        ++ph.levelsUp;
        ++i;
    }
    const std::size_t digits = i;
    int64_t id = 0;
    while (i < text.size() && isDigit(text[i])) {
        id = id * 10 + (text[i] - '0');
        if (id > INT32_MAX) return std::nullopt;
        ++i;
    }
    // Ids are matched only in their plain decimal form: "{05}" is no placeholder.
    if (i == digits || (text[digits] == '0' && i - digits > 1)) return std::nullopt;
    if (text.substr(i, 2) == "+1") {
        ph.plusOne = true;
        i += 2;
    }
    if (i >= text.size() || text[i] != '}') return std::nullopt;
    ph.id = static_cast<int>(id);
    ph.end = i + 1;
    return ph;
}

// atoi without undefined behaviour on overflow: blanks, a sign, digits.
int64_t readLeadingInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT32_MAX + 1LL);
    value = negative ? -value : value;
    return std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
}

bool isSendTimeId(int id) {
    return id == kCredentialsId || id == 10102 || id == 10012 || id == 10011;
}

// Offsets of the send-time placeholders in a text, ascending.
void findSendTimePlaceholders(std::string_view text, std::vector<std::size_t>& offsets) {
    for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
        for (std::string_view placeholder : kSendTimePlaceholders) {
            if (text.substr(at, placeholder.size()) == placeholder) offsets.push_back(at);
        }
    }
}

class Expander {
  public:
    // sendTimePlaceholders, when not null, receives the offsets of the
    // send-time placeholders the template wrote and nothing filled.
    Expander(const Container& container, TemplateEncoding encoding,
             std::vector<std::size_t>* sendTimePlaceholders = nullptr)
        : container_(container), encoding_(encoding), sendTimePlaceholders_(sendTimePlaceholders) {}

    std::string run(std::string_view text) {
        std::string out;
        out.reserve(text.size() + 64);
        bool lengthSeen = false;
        std::size_t lengthAt = 0;
        std::string_view lengthSpec;
        std::size_t i = 0;
        while (i < text.size()) {
            if (text[i] == '{') {
                if (!lengthSeen && i + 1 < text.size() && text[i + 1] == 'l') {
                    // Only the first "{l" is a length placeholder, and only when a
                    // "}" follows somewhere.
                    const std::size_t close = text.find('}', i + 2);
                    if (close != std::string_view::npos) {
                        lengthSeen = true;
                        lengthAt = out.size();
                        lengthSpec = text.substr(i, close + 1 - i);
                        i = close + 1;
                        continue;
                    }
                }
                if (auto ph = readPlaceholder(text, i)) {
                    if (auto value = resolve(*ph)) {
                        appendValue(out, *value, ph->id);
                        i = ph->end;
                        continue;
                    }
                    // A URL never carries them: its braces are encoded.
                    if (sendTimePlaceholders_ && encoding_ != TemplateEncoding::Url && ph->levelsUp == 0 &&
                        !ph->plusOne && isSendTimeId(ph->id)) {
                        sendTimePlaceholders_->push_back(out.size());
                        out.append(text.substr(i, ph->end - i));
                        i = ph->end;
                        continue;
                    }
                }
            }
            appendLiteral(out, text, i);
            ++i;
        }
        if (lengthSeen) {
            const std::size_t before = out.size();
            insertLength(out, lengthAt, lengthSpec);
            if (sendTimePlaceholders_) {
                for (std::size_t& offset : *sendTimePlaceholders_) {
                    if (offset >= lengthAt) offset += out.size() - before;
                }
            }
        }
        return out;
    }

  private:
    void appendValue(std::string& out, std::string_view value, int id) {
        switch (encoding_) {
            case TemplateEncoding::Url:
                appendUrlValue(out, value, id);
                return;
            case TemplateEncoding::Xml:
                // XML 1.0 character data (section 2.4) and attribute values.
                QVLib::appendEscapedMarkup(out, value, QVLib::MarkupForm::Xml);
                return;
            case TemplateEncoding::Json:
                if (json_.insideStringAtEnd(out)) {
                    appendJsonStringContent(out, value);
                } else if (isJsonScalar(value)) {
                    out.append(value);
                } else {
                    out += '"';
                    appendJsonStringContent(out, value);
                    out += '"';
                }
                return;
            case TemplateEncoding::Form:
                appendUnreservedOnly(out, value);
                return;
            case TemplateEncoding::Raw:
                break;
        }
        out.append(value);
    }

    void appendLiteral(std::string& out, std::string_view text, std::size_t i) const {
        if (encoding_ != TemplateEncoding::Url) {
            out += text[i];
            return;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%' ? isValidEscape(text, i) : (isUnreserved(c) || isGenDelim(c) || isSubDelim(c)))
            out += text[i];
        else
            appendEscape(out, c);
    }

    std::optional<std::string> resolve(const Placeholder& ph) {
        const Container* level = &container_;
        for (int up = 0; up < ph.levelsUp; ++up) {
            level = level->getParent();
            if (level == nullptr) return std::nullopt;
        }
        const auto id = static_cast<ParamName>(ph.id);
        std::string value;
        for (const Container* c = level; c != nullptr; c = c->getParent()) {
            if (c->getParamMap().tryGet(id, value)) {
                if (ph.plusOne) return std::to_string(readLeadingInt(value) + 1);
                return value;
            }
            // The computed placeholders are filled at the first level they reach.
            if (c == level && !ph.plusOne) {
                if (ph.id == kCounterId) return counterFor(ph.levelsUp);
                if (ph.id == kCredentialsId) {
                    const std::string credentials =
                        c->getParamMap().get(kUserName) + ":" + c->getParamMap().get(kPassword);
                    return base64Encode(credentials.data(), credentials.size());
                }
            }
        }
        return std::nullopt;
    }

    // All {10100} that one level fills share one number.
    std::string counterFor(int level) {
        auto it = counters_.find(level);
        if (it == counters_.end()) {
            const auto next = static_cast<int32_t>(g_counter.fetch_add(1, std::memory_order_relaxed) + 1);
            it = counters_.emplace(level, std::to_string(next)).first;
        }
        return it->second;
    }

    // The value is the length of the whole text with the placeholder still in
    // it, plus the placeholder's number, as a 32-bit int.
    static void insertLength(std::string& out, std::size_t at, std::string_view spec) {
        const bool hex = spec.size() > 2 && spec[2] == 'x';
        const std::string_view number = spec.substr(hex ? 3 : 2, spec.size() - (hex ? 4 : 3));
        const int64_t total = static_cast<int64_t>(out.size() + spec.size()) + readLeadingInt(number);
        const auto value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(total)));
        char text[16];
        if (hex)
            std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
        else
            std::snprintf(text, sizeof text, "%d", value);
        out.insert(at, text);
    }

    const Container& container_;
    TemplateEncoding encoding_;
    std::vector<std::size_t>* sendTimePlaceholders_;
    JsonStringTracker json_;
    std::map<int, std::string> counters_;
};

// Resolves the "[?N body?]" sections of the template in place. Only template
// text is looked at: no value has been inserted yet.
void resolveConditionalSections(const Container& container, std::string& text) {
    std::size_t searchFrom = 0;
    for (;;) {
        const std::size_t open = text.find("[?", searchFrom);
        if (open == std::string::npos) return;
        const std::size_t close = text.find("?]", open);
        if (close == std::string::npos) return;
        std::size_t digitsEnd = open + 2;
        int64_t id = 0;
        bool tooLarge = false;
        while (digitsEnd < text.size() && isDigit(text[digitsEnd])) {
            id = id * 10 + (text[digitsEnd] - '0');
            if (id > INT32_MAX) tooLarge = true, id = INT32_MAX;
            ++digitsEnd;
        }
        if (digitsEnd == open + 2) {
            // "[?" without a number is plain text; go on after its "?]".
            searchFrom = close;
            continue;
        }
        if (!tooLarge && container.hasParam(static_cast<ParamName>(id), Inherit::Yes) && digitsEnd <= close) {
            text.erase(close, 2);
            text.erase(open, digitsEnd - open);
        } else {
            text.erase(open, close + 2 - open);
        }
    }
}

}  // namespace

namespace {

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// name=value pairs joined by "&" (the names literal text), no blanks.
bool looksLikeForm(std::string_view text) {
    if (text.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals == 0 || equals == std::string_view::npos) return false;
        for (const char c : piece.substr(0, equals)) {
            if (!isUnreserved(static_cast<unsigned char>(c)) && c != '%' && c != '[' && c != ']')
                return false;
        }
        if (end == text.size()) return true;
        start = end + 1;
    }
}

}  // namespace

TemplateEncoding templateEncodingForBody(const std::string& bodyTemplate, const std::string& contentType) {
    // RFC 9110 section 8.3.1: type "/" subtype, case-insensitive, then parameters.
    std::string mediaType = lowerCase(contentType.substr(0, contentType.find(';')));
    mediaType.erase(0, std::min(mediaType.find_first_not_of(" \t"), mediaType.size()));
    mediaType.erase(mediaType.find_last_not_of(" \t") + 1);
    if (mediaType == "application/json" || endsWith(mediaType, "+json")) return TemplateEncoding::Json;
    if (mediaType == "application/x-www-form-urlencoded") return TemplateEncoding::Form;
    if (mediaType == "text/xml" || mediaType == "application/xml" || endsWith(mediaType, "+xml")) {
        return TemplateEncoding::Xml;
    }

    const std::size_t first = bodyTemplate.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return TemplateEncoding::Raw;
    if (bodyTemplate[first] == '<') return TemplateEncoding::Xml;
    // "{" opens a JSON object only when a member name or "}" follows (else it
    // is a placeholder), "[" an array unless it opens a section ("[?").
    const std::size_t second = bodyTemplate.find_first_not_of(" \t\r\n", first + 1);
    const char next = second == std::string::npos ? '\0' : bodyTemplate[second];
    if ((bodyTemplate[first] == '{' && (next == '"' || next == '}')) ||
        (bodyTemplate[first] == '[' && bodyTemplate.compare(first, 2, "[?") != 0)) {
        return TemplateEncoding::Json;
    }
    if (looksLikeForm(bodyTemplate)) return TemplateEncoding::Form;
    return TemplateEncoding::Raw;
}

std::string sha1Base64(const std::string& a, const std::string& b, const std::string& c) {
    boost::uuids::detail::sha1 sha;
    sha.process_bytes(a.data(), a.size());
    sha.process_bytes(b.data(), b.size());
    sha.process_bytes(c.data(), c.size());
    boost::uuids::detail::sha1::digest_type words;
    sha.get_digest(words);
    unsigned char digest[20];
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = static_cast<unsigned char>(words[i] >> 24);
        digest[4 * i + 1] = static_cast<unsigned char>(words[i] >> 16);
        digest[4 * i + 2] = static_cast<unsigned char>(words[i] >> 8);
        digest[4 * i + 3] = static_cast<unsigned char>(words[i]);
    }
    return base64Encode(digest, sizeof digest);
}

std::string Container::expandTemplate(const Container* container, const std::string& text,
                                      TemplateEncoding encoding) {
    if (container == nullptr) return text;
    std::string working = text;
    std::string output;
    expandTemplateInPlace(container, working, output, encoding);
    return output;
}

namespace {

void expandWorkingText(const Container& container, std::string& working, std::string& output,
                       TemplateEncoding encoding, std::vector<std::size_t>* sendTimePlaceholders) {
    // A base address learned from the device replaces the standard
    // scheme-host-port prefix.
    if (working.compare(0, kStandardPrefix.size(), kStandardPrefix) == 0 &&
        container.hasParam(kBaseAddress, Inherit::Yes))
        working.replace(0, kStandardPrefix.size(), kBaseAddressPlaceholder);
    resolveConditionalSections(container, working);
    output = Expander(container, encoding, sendTimePlaceholders).run(working);
}

}  // namespace

int Container::expandTemplateInPlace(const Container* container, std::string& working, std::string& output,
                                     TemplateEncoding encoding) {
    if (container == nullptr) {
        output = working;
        return 0;
    }
    expandWorkingText(*container, working, output, encoding, nullptr);
    return 0;
}

std::string expandTemplate(const Container* container, const std::string& text, TemplateEncoding encoding,
                           std::vector<std::size_t>& sendTimePlaceholders) {
    sendTimePlaceholders.clear();
    if (container == nullptr) {
        findSendTimePlaceholders(text, sendTimePlaceholders);
        return text;
    }
    std::string working = text;
    std::string output;
    expandWorkingText(*container, working, output, encoding, &sendTimePlaceholders);
    return output;
}

// RFC 8259 section 7: the characters a JSON string must escape.
void appendJsonStringContent(std::string& out, std::string_view value) {
    static const char kHex[] = "0123456789abcdef";
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
}

}  // namespace QVLib
