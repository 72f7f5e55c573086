#include "QVLib/Util/Redact.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "QVLib/Util/StringUtils.h"

namespace QVLib::Util {

namespace {

constexpr std::string_view kMask = "***";

std::mutex& secretsMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Longest first, so a secret that contains another is masked as a whole.
std::vector<std::string>& secrets() {
    static auto* list = new std::vector<std::string>;
    return *list;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string toLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool isAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

bool isNameChar(char c) {
    return isAlnum(c) || c == '_' || c == '-' || c == '.';
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool startsWith(std::string_view s, std::string_view head) {
    return s.size() >= head.size() && s.substr(0, head.size()) == head;
}

bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}

bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The words of a parameter name, in lower case: split at every character that
// is not a letter or digit and at the case changes of camel case
// ("userPwd" -> user, pwd; "APIKey" -> api, key).
std::vector<std::string> nameWords(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!isAlnum(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            continue;
        }
        const bool boundary = !word.empty() && isUpper(c) &&
                              (isLower(name[i - 1]) || isDigit(name[i - 1]) ||
                               (isUpper(name[i - 1]) && i + 1 < name.size() && isLower(name[i + 1])));
        if (boundary) {
            words.push_back(std::move(word));
            word.clear();
        }
        word += lower(c);
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Which names carry credentials.
enum class NameKind {
    Parameter,   // query and form parameters, JSON members, header names
    XmlElement,  // XML element names: "...Token" names ONVIF identifiers there
};

// Parameter names whose values are credentials. Parts of words that no
// ordinary name holds count wherever they appear ("userpwd", "client_secret");
// short or common ones only as whole words or at the ends of a name
// ("pass", "pw", "key" after a qualifier), so "bypass", "compass", "passage",
// "pwm", "keyframe" or "monkey" are left alone.
bool isSecretName(std::string_view name, NameKind kind = NameKind::Parameter) {
    const std::string n = toLower(name);
    static constexpr std::string_view kAnywhere[] = {
        "password", "passwd", "passwort", "passphrase", "passcode", "secret", "pwd", "pswd", "psw"};
    for (std::string_view part : kAnywhere)
        if (n.find(part) != std::string::npos) return true;
    if (endsWith(n, "authorization")) return true;
    // "pw" alone, at the end ("userpw", "newpw") or before a digit or
    // separator ("pw1", "pw_hash"); no English word ends in "pw".
    if (endsWith(n, "pw") || (startsWith(n, "pw") && (n.size() == 2 || !isLower(n[2])))) return true;
    // Compounds written in one word.
    static constexpr std::string_view kKeys[] = {"apikey",     "accesskey", "privatekey", "authkey",
                                                 "sessionkey", "appkey",    "clientkey",  "licensekey"};
    for (std::string_view part : kKeys)
        if (n.find(part) != std::string::npos) return true;
    if (kind == NameKind::Parameter && endsWith(n, "token")) return true;
    // Credentials as such, and session identifiers, which stand for a login
    // ("sid", "sessionId", "JSESSIONID", "PHPSESSID").
    static constexpr std::string_view kSessions[] = {"credential", "sessionid", "sessid"};
    for (std::string_view part : kSessions)
        if (n.find(part) != std::string::npos) return true;
    // "auth" alone: camera interfaces take Base64 "user:password" in it.
    // "key" alone names a key of a service or of a camera's encryption
    // ("?key=...", <Key>...</Key>); compounds ("keyframe", "hotkey") do not.
    if (n == "auth" || n == "key") return true;

    const std::vector<std::string> words = nameWords(name);
    static constexpr std::string_view kKeyQualifiers[] = {"api",        "access",  "private", "auth",
                                                          "session",    "app",     "client",  "license",
                                                          "encryption", "signing", "shared"};
    static constexpr std::string_view kLoginTokenQualifiers[] = {
        "access", "auth", "session", "refresh", "bearer", "id", "api", "csrf", "secret", "oauth", "login"};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // "pas" as a word: camera interfaces that shorten it ("loginPas").
        if (w == "pass" || w == "pas" || w == "pw") return true;
        if (kind == NameKind::Parameter && (w == "token" || w == "tokens")) return true;
        if (w == "sid") return true;
        if (w == "session" && i + 1 < words.size() && words[i + 1] == "id") return true;
        if (w == "key" && i > 0)
            for (std::string_view q : kKeyQualifiers)
                if (words[i - 1] == q) return true;
        // In XML too a token of a login is a secret (<AccessToken>), where
        // "...Token" otherwise names an identifier.
        if (w == "token" && i > 0)
            for (std::string_view q : kLoginTokenQualifiers)
                if (words[i - 1] == q) return true;
    }
    return false;
}

// The end of a run that starts at `begin`: the first white space or
// character of `stops`, or the end of the text.
std::size_t runEnd(const std::string& text, std::size_t begin, std::string_view stops) {
    std::size_t end = begin;
    while (end < text.size() && !isBlank(text[end]) && stops.find(text[end]) == std::string_view::npos) ++end;
    return end;
}

// The copy of a text in which chosen ranges are replaced by the mask; the
// ranges come in ascending order and do not overlap.
class MaskedCopy {
  public:
    explicit MaskedCopy(const std::string& text) : text_(text) {}

    // Replaces [begin, end) of the text.
    void mask(std::size_t begin, std::size_t end) {
        out_.append(text_, copied_, begin - copied_);
        out_ += kMask;
        copied_ = end;
    }
    // The end of the last range replaced; 0 before the first.
    std::size_t maskedUpTo() const { return copied_; }
    // The copy, with the rest of the text after the last range.
    std::string finish() {
        out_.append(text_, copied_, std::string::npos);
        return std::move(out_);
    }

  private:
    const std::string& text_;
    std::string out_;
    std::size_t copied_ = 0;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length of the text at `at` that spells `secret`, each character either
// as itself or percent-encoded (RFC 3986 section 2.1, either case of hex
// digits), a blank also as "+" (form encoding); 0 when it does not.
std::size_t secretMatch(std::string_view text, std::size_t at, std::string_view secret) {
    std::size_t j = at;
    for (const char c : secret) {
        if (j >= text.size()) return 0;
        if (text[j] == '%' && j + 2 < text.size()) {
            const int hi = hexValue(text[j + 1]);
            const int lo = hexValue(text[j + 2]);
            if (hi >= 0 && lo >= 0 && static_cast<char>(hi * 16 + lo) == c) {
                j += 3;
                continue;
            }
        }
        if (text[j] == c || (c == ' ' && text[j] == '+')) {
            ++j;
            continue;
        }
        return 0;
    }
    return j - at;
}

// Every occurrence of `secret`, raw or encoded, replaced by the mask.
std::string maskSecret(std::string_view text, std::string_view secret) {
    if (secret.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = secretMatch(text, i, secret);
        if (length > 0) {
            out += kMask;
            i += length;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Every occurrence of every registered secret, in one pass over the text:
// only a byte that can begin one (its first character, "%" of an encoded
// one, "+" for a blank) is tried against the secrets, longest first. A log
// line costs about the same however many secrets are registered.
void maskSecrets(std::string& text) {
    std::lock_guard<std::mutex> lock(secretsMutex());
    const std::vector<std::string>& list = secrets();
    if (list.empty()) return;
    std::array<bool, 256> begins{};
    begins[static_cast<unsigned char>('%')] = true;
    for (const std::string& secret : list) {
        begins[static_cast<unsigned char>(secret.front())] = true;
        if (secret.front() == ' ') begins[static_cast<unsigned char>('+')] = true;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        if (begins[static_cast<unsigned char>(text[i])]) {
            for (const std::string& secret : list)
                if ((length = secretMatch(text, i, secret)) > 0) break;
        }
        if (length > 0) {
            out += kMask;
            i += length;
        } else {
            out += text[i++];
        }
    }
    text = std::move(out);
}

// "X-Api-Key: abc" and other header lines whose name carries a credential
// (RFC 9110 section 5: "field-name: field-value"); the value runs to the end
// of its line.
std::string maskSecretHeaderLines(const std::string& text) {
    MaskedCopy out(text);
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find_first_of("\r\n", lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        std::size_t i = lineStart;
        while (i < lineEnd && (isAlnum(text[i]) || text[i] == '-' || text[i] == '_')) ++i;
        const std::size_t nameEnd = i;
        while (i < lineEnd && (text[i] == ' ' || text[i] == '\t')) ++i;
        const std::string_view name = std::string_view(text).substr(lineStart, nameEnd - lineStart);
        // Authorization lines keep their scheme name (maskAuthHeaders).
        const std::string lowerName = toLower(name);
        // Cookies carry sessions (RFC 6265 sections 4.1 and 4.2).
        const bool secret = lowerName == "cookie" || lowerName == "set-cookie" ||
                            (!endsWith(lowerName, "authorization") && isSecretName(name));
        if (!name.empty() && i < lineEnd && text[i] == ':' && secret) {
            ++i;
            while (i < lineEnd && (text[i] == ' ' || text[i] == '\t')) ++i;
            if (i < lineEnd) out.mask(i, lineEnd);
        }
        lineStart = lineEnd + 1;
    }
    return out.finish();
}

// The end of a header field value that starts at `from`: the end of its
// line, or of the last line continuing it (obs-fold, RFC 9112 section 5.2: a
// line break followed by a blank or tab).
std::size_t fieldValueEnd(const std::string& text, std::size_t from) {
    std::size_t end = text.find_first_of("\r\n", from);
    while (end != std::string::npos) {
        std::size_t next = end;
        if (text[next] == '\r') ++next;
        if (next < text.size() && text[next] == '\n') ++next;
        if (next >= text.size() || (text[next] != ' ' && text[next] != '\t')) break;
        end = text.find_first_of("\r\n", next);
    }
    return end == std::string::npos ? text.size() : end;
}

// "Authorization: Basic abc" -> "Authorization: Basic ***"; the value runs to
// the end of its line (RFC 9110 section 11: credentials and challenges are
// "auth-scheme [ token68 / #auth-param ]").
std::string maskAuthHeaders(const std::string& text) {
    static constexpr std::string_view kNames[] = {"authorization", "www-authenticate", "proxy-authenticate"};
    const std::string low = toLower(text);
    MaskedCopy out(text);
    std::size_t pos = 0;
    // Next match of each name at or after `pos`, searched again only when
    // passed, so the work stays linear in the text.
    std::size_t next[std::size(kNames)];
    std::fill(std::begin(next), std::end(next), std::size_t{0});
    bool searched[std::size(kNames)] = {};
    while (pos < text.size()) {
        std::size_t best = std::string::npos;
        std::size_t bestLen = 0;
        for (std::size_t n = 0; n < std::size(kNames); ++n) {
            if (!searched[n] || (next[n] != std::string::npos && next[n] < pos)) {
                std::size_t p = low.find(kNames[n], pos);
                while (p != std::string::npos && p > 0 && isAlnum(low[p - 1])) p = low.find(kNames[n], p + 1);
                next[n] = p;
                searched[n] = true;
            }
            if (next[n] < best) {
                best = next[n];
                bestLen = kNames[n].size();
            }
        }
        if (best == std::string::npos) break;
        std::size_t i = best + bestLen;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size() || text[i] != ':') {
            pos = best + bestLen;
            continue;
        }
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const std::size_t end = fieldValueEnd(text, i);
        if (end > i) {
            std::size_t valueStart = i;
            const std::size_t blank = std::string_view(text).substr(i, end - i).find_first_of(" \t");
            if (blank != std::string_view::npos) {
                // Keep the scheme name, mask what follows it.
                valueStart = i + blank + 1;
                while (valueStart < end && (text[valueStart] == ' ' || text[valueStart] == '\t'))
                    ++valueStart;
            }
            if (valueStart < end) out.mask(valueStart, end);
        }
        pos = end;
    }
    return out.finish();
}

bool isToken68Char(char c) {
    return isAlnum(c) || std::string_view("-._~+/=").find(c) != std::string_view::npos;
}

// The shortest bearer token masked outside a header line; shorter words
// after "Bearer" are more likely prose than a credential.
constexpr std::size_t kMinLooseBearerToken = 16;

// Whether Base64 `text` decodes to "user-id:password" (RFC 7617 section 2).
bool isBasicCredentials(std::string_view text) {
    const std::vector<std::uint8_t> bytes = base64Decode(std::string(text));
    return std::find(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(':')) != bytes.end();
}

// Credentials of an Authorization value logged without its header name
// ("Basic YWRtaW46c2VjcmV0" in a list of headers or a message): Basic
// credentials when they decode to "user:password", a bearer token (RFC 6750
// section 2.1) when it is long enough to be one. The scheme name is kept.
std::string maskSchemeCredentials(const std::string& text) {
    static constexpr std::string_view kSchemes[] = {"basic", "bearer"};
    const std::string low = toLower(text);
    MaskedCopy out(text);
    std::size_t i = 0;
    while (i < low.size()) {
        const std::size_t next = low.find('b', i);
        if (next == std::string::npos) break;
        i = next + 1;
        if (next > 0 && isAlnum(low[next - 1])) continue;
        for (std::string_view scheme : kSchemes) {
            if (low.compare(next, scheme.size(), scheme) != 0) continue;
            std::size_t start = next + scheme.size();
            if (start >= low.size() || !isSpaceOrTab(low[start])) break;
            while (start < low.size() && isSpaceOrTab(low[start])) ++start;
            std::size_t end = start;
            while (end < low.size() && isToken68Char(text[end])) ++end;
            i = std::max(i, end);
            // 'realm="x"' is a parameter of a challenge, not credentials.
            if (end == start || (end < low.size() && text[end] == '"')) break;
            const std::string_view value = std::string_view(text).substr(start, end - start);
            const bool credentials =
                scheme == "basic" ? isBasicCredentials(value) : value.size() >= kMinLooseBearerToken;
            if (credentials && start >= out.maskedUpTo()) out.mask(start, end);
            break;
        }
    }
    return out.finish();
}

// How the markup of an XML text is written: as itself, or escaped once
// inside another XML or HTML text ("&lt;Password&gt;").
struct Markup {
    std::string_view open;   // "<"
    std::string_view close;  // ">"
};

// <Password>x</Password>, <wsse:Password Type="...">x</wsse:Password>, and
// other elements whose name carries a credential (<tt:Secret>, <ApiKey>)
std::string maskXmlPasswords(const std::string& text, Markup markup) {
    MaskedCopy out(text);
    std::size_t pos = 0;
    while ((pos = text.find(markup.open, pos)) != std::string::npos) {
        std::size_t i = pos + markup.open.size();
        const std::size_t nameStart = i;
        while (i < text.size() && (isNameChar(text[i]) || text[i] == ':')) ++i;
        std::string_view name(text.data() + nameStart, i - nameStart);
        const std::size_t colon = name.rfind(':');
        const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
        pos = pos + 1;
        if (!isSecretName(local, NameKind::XmlElement)) continue;
        // The start tag ends before the next "<"; looking no further keeps
        // the work linear.
        const std::size_t nextOpen = std::min(text.find(markup.open, i), text.size());
        const std::size_t found = std::string_view(text).substr(i, nextOpen - i).find(markup.close);
        if (found == std::string_view::npos) {
            if (nextOpen == text.size()) break;
            continue;
        }
        const std::size_t tagEnd = i + found;
        if (text[tagEnd - 1] == '/') continue;  // <Password/>
        const std::size_t contentStart = tagEnd + markup.close.size();
        std::size_t contentEnd;
        if (text.compare(contentStart, 9, "<![CDATA[") == 0) {
            const std::size_t cdataEnd = text.find("]]>", contentStart);
            contentEnd = cdataEnd == std::string::npos ? text.size() : cdataEnd + 3;
        } else {
            contentEnd = std::min(text.find(markup.open, contentStart), text.size());
        }
        if (contentEnd > contentStart) out.mask(contentStart, contentEnd);
        pos = contentEnd;
    }
    return out.finish();
}

bool isHostChar(char c) {
    return isAlnum(c) || c == '.' || c == '-' || c == '_' || c == '%' || c == '~';
}

// "host", "host:port", "[v6]:port" or nothing (RFC 3986 section 3.2.2).
bool isHostPort(std::string_view authority) {
    std::size_t i = 0;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        i = close + 1;
    } else {
        while (i < authority.size() && isHostChar(authority[i])) ++i;
    }
    if (i == authority.size()) return true;
    if (authority[i] != ':') return false;
    for (++i; i < authority.size(); ++i)
        if (!isDigit(authority[i])) return false;
    return true;
}

// Where a host that follows an "@" may end.
bool endsHost(char c) {
    return isBlank(c) || std::string_view("/:?#\"'<>,;)]").find(c) != std::string_view::npos;
}

// The "@" in [from, limit) that ends user information: one that a host
// follows, the last such before the first blank (a password may hold "@"),
// else the first such on the line. npos when there is none.
std::size_t findHostAt(const std::string& text, std::size_t from, std::size_t limit) {
    const std::string_view range = std::string_view(text).substr(0, limit);
    std::size_t blank = from;
    while (blank < limit && !isBlank(text[blank])) ++blank;
    std::size_t chosen = std::string::npos;
    for (std::size_t at = range.find('@', from); at != std::string_view::npos; at = range.find('@', at + 1)) {
        std::size_t h = at + 1;
        while (h < limit && isHostChar(text[h])) ++h;
        if (h == at + 1 || (h < limit && !endsHost(text[h]))) continue;
        if (at > blank) return chosen != std::string::npos ? chosen : at;
        chosen = at;
    }
    return chosen;
}

// RFC 3986 section 3.2.1: "scheme://userinfo@host". The user information
// ends at the last "@" of the authority; "user:pass@" keeps the user name.
// User information typed into a URL by hand may hold characters that would
// end the authority ("/", "?", "#", a blank): when what stands after
// "scheme://" cannot be read as a plain host and port, the user information
// runs to the first "@" that a host follows, on the same line. A plain host
// followed by a path is never read that way, so an "@" in a path or query
// ("http://host/q?mail=a@b.c") is left alone.
// The longest user information looked for past the end of a plain authority.
constexpr std::size_t kMaxLooseUserInfo = 256;

std::string maskUrlUserInfo(const std::string& text) {
    MaskedCopy out(text);
    std::size_t pos = 0;
    while ((pos = text.find("://", pos)) != std::string::npos) {
        const std::size_t start = pos + 3;
        const std::size_t tightEnd = runEnd(text, start, "\"'<>");
        // Each run is looked at once, so the work stays linear in the text.
        pos = std::max(tightEnd, start);
        if (start < out.maskedUpTo()) continue;
        std::size_t authorityEnd = text.find_first_of("/?#", start);
        if (authorityEnd == std::string::npos || authorityEnd > tightEnd) authorityEnd = tightEnd;
        const std::string_view authority = std::string_view(text).substr(start, authorityEnd - start);

        std::size_t at = std::string::npos;
        bool loose = false;
        bool hostPort = false;
        if (const std::size_t found = authority.rfind('@'); found != std::string_view::npos) {
            at = start + found;
        } else {
            hostPort = isHostPort(authority);
            const bool pathFollows = authorityEnd == tightEnd || text[authorityEnd] == '/';
            if (hostPort && pathFollows) continue;
            // A host and port before "?" or "#" may still be the start of
            // user information ("admin:12#34@cam"), but not across a blank.
            std::size_t limit = std::min(tightEnd, start + kMaxLooseUserInfo);
            if (!hostPort) {
                const std::size_t window = std::min(text.size(), start + kMaxLooseUserInfo);
                limit = start;
                while (limit < window &&
                       std::string_view("\r\n\"'<>").find(text[limit]) == std::string_view::npos)
                    ++limit;
            }
            at = findHostAt(text, start, limit);
            loose = true;
        }
        if (at == std::string::npos || at == start) continue;
        const std::string_view userInfo = std::string_view(text).substr(start, at - start);
        const std::size_t colon = userInfo.find(':');
        const std::string_view user = userInfo.substr(0, colon);
        if (loose) {
            // A user name holds no path or blank; a user name alone, no
            // parameter either.
            if (user.find_first_of("/ \t") != std::string_view::npos) continue;
            if (colon == std::string_view::npos && user.find_first_of("=&") != std::string_view::npos)
                continue;
            // After a plain host and port, "?name=value" is a query.
            if (hostPort && userInfo.find('=') != std::string_view::npos) continue;
        }
        const std::size_t maskFrom = colon != std::string_view::npos ? start + colon + 1 : start;
        if (at > maskFrom) out.mask(maskFrom, at);  // keeps the "@"
        pos = std::max(pos, at + 1);
    }
    return out.finish();
}

// A network-path reference (RFC 3986 section 4.2: "//admin:secret@cam/x",
// a URL without its scheme) where a value or a word begins. Its authority
// is taken as written, to the first "/", "?", "#" or blank.
std::string maskNetworkPathUserInfo(const std::string& text) {
    MaskedCopy out(text);
    std::size_t pos = 0;
    while ((pos = text.find("//", pos)) != std::string::npos) {
        const std::size_t start = pos + 2;
        const bool begins = pos == 0 || isBlank(text[pos - 1]) ||
                            std::string_view("\"'=(<[,").find(text[pos - 1]) != std::string_view::npos;
        const std::size_t end = runEnd(text, start, "\"'<>/?#");
        pos = std::max(end, start);
        if (!begins || start < out.maskedUpTo()) continue;
        const std::string_view authority = std::string_view(text).substr(start, end - start);
        const std::size_t at = authority.rfind('@');
        if (at == std::string_view::npos || at == 0) continue;
        const std::size_t colon = authority.substr(0, at).find(':');
        const std::size_t maskFrom = colon == std::string_view::npos ? 0 : colon + 1;
        if (at > maskFrom) out.mask(start + maskFrom, start + at);
    }
    return out.finish();
}

// Finds `what` (lower case, e.g. "%40") or the plain character it encodes
// in [from, limit) of the lower-case text; npos when absent.
std::size_t findEncoded(const std::string& low, std::size_t from, std::size_t limit, std::string_view what,
                        char plain) {
    for (std::size_t i = from; i < limit; ++i) {
        if (low[i] == plain) return i;
        if (i + what.size() <= limit && low.compare(i, what.size(), what) == 0) return i;
    }
    return std::string::npos;
}

// How a URL is written when it is escaped as a whole inside another text:
// its "://", "/", "@" and ":" (each lower case), and the characters that end it.
struct EscapedUrl {
    std::string_view separator;
    std::string_view slash;
    std::string_view at;
    std::string_view colon;
    std::string_view stops;
};

// A URL percent-encoded as a whole inside another one
// ("?next=http%3A%2F%2Fadmin%3Asecret%40cam%2F").
constexpr EscapedUrl kPercentEncodedUrl{"%3a%2f%2f", "%2f", "%40", "%3a", "\"'<>&"};
// A URL in a JSON string whose writer escapes "/" (RFC 8259 section 7
// allows "\/"): "rtsp:\/\/admin:secret@cam\/live".
constexpr EscapedUrl kJsonEscapedUrl{":\\/\\/", "\\/", "\\u0040", "\\u003a", "\"'<>"};

// The user information of an escaped URL ends at the last "@", plain or
// escaped, before the path.
std::string maskEscapedUrlUserInfo(const std::string& text, const EscapedUrl& form) {
    const std::string low = toLower(text);
    MaskedCopy out(text);
    std::size_t pos = 0;
    while ((pos = low.find(form.separator, pos)) != std::string::npos) {
        const std::size_t start = pos + form.separator.size();
        const std::size_t end = runEnd(text, start, form.stops);
        pos = std::max(end, start);
        std::size_t authorityEnd = findEncoded(low, start, end, form.slash, '/');
        if (authorityEnd == std::string::npos) authorityEnd = end;
        std::size_t at = std::string::npos;
        for (std::size_t i = findEncoded(low, start, authorityEnd, form.at, '@'); i != std::string::npos;
             i = findEncoded(low, i + 1, authorityEnd, form.at, '@'))
            at = i;
        if (at == std::string::npos || at == start || start < out.maskedUpTo()) continue;
        const std::size_t colon = findEncoded(low, start, at, form.colon, ':');
        std::size_t maskFrom = start;
        if (colon != std::string::npos) maskFrom = colon + (text[colon] == ':' ? 1 : form.colon.size());
        if (at > maskFrom) out.mask(maskFrom, at);
    }
    return out.finish();
}

// Whether a name=value pair at `at` is a parameter of Digest credentials
// (RFC 7616 section 3.4), whose "response" is a hash of the password that
// can be guessed offline: its line also holds a nonce or a user name.
class DigestLines {
  public:
    explicit DigestLines(const std::string& low) : low_(low) {}
    bool isDigestLine(std::size_t at) {
        if (lineEnd_ == std::string::npos || at >= lineEnd_ || at < lineStart_) {
            const std::size_t before = low_.rfind('\n', at);
            lineStart_ = before == std::string::npos ? 0 : before + 1;
            lineEnd_ = std::min(low_.find('\n', at), low_.size());
            const std::string_view line = std::string_view(low_).substr(lineStart_, lineEnd_ - lineStart_);
            isDigest_ = line.find("nonce=") != std::string_view::npos ||
                        line.find("username=") != std::string_view::npos;
        }
        return isDigest_;
    }

  private:
    const std::string& low_;
    std::size_t lineStart_ = 0;
    std::size_t lineEnd_ = std::string::npos;
    bool isDigest_ = false;
};

bool isParameterNameChar(char c) {
    // "user[password]" names a member of a form's structured field; a name
    // may be percent-encoded as a whole or in part ("pass%77ord").
    return isNameChar(c) || c == '[' || c == ']' || c == '%';
}

// A parameter name with its percent-encoded octets decoded (RFC 3986
// section 2.1); a "%" not followed by two hex digits stays as it is.
std::string decodedName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size()) {
            const int hi = hexValue(name[i + 1]);
            const int lo = hexValue(name[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += name[i];
    }
    return out;
}

// name=value in query strings, form bodies and header parameters; also
// "name = value" as settings are written.
std::string maskNameValue(const std::string& text) {
    const std::string low = toLower(text);
    DigestLines digest(low);
    MaskedCopy out(text);
    std::size_t pos = 0;
    while ((pos = text.find('=', pos)) != std::string::npos) {
        const std::size_t eq = pos;
        pos = eq + 1;
        std::size_t nameEnd = eq;
        while (nameEnd > 0 && isSpaceOrTab(text[nameEnd - 1])) --nameEnd;
        std::size_t nameStart = nameEnd;
        while (nameStart > 0 && isParameterNameChar(text[nameStart - 1])) --nameStart;
        if (nameStart == nameEnd || nameStart < out.maskedUpTo()) continue;
        const std::string_view name = std::string_view(text).substr(nameStart, nameEnd - nameStart);
        const std::string_view lowName = std::string_view(low).substr(nameStart, nameEnd - nameStart);
        const bool encoded = name.find('%') != std::string_view::npos;
        const bool secret = isSecretName(encoded ? std::string_view(decodedName(name)) : name) ||
                            (lowName == "response" && digest.isDigestLine(eq));
        if (!secret) continue;
        std::size_t valueStart = eq + 1;
        if (nameEnd < eq)
            while (valueStart < text.size() && isSpaceOrTab(text[valueStart])) ++valueStart;
        std::size_t valueEnd;
        if (valueStart < text.size() && (text[valueStart] == '"' || text[valueStart] == '\'')) {
            const char quote = text[valueStart++];
            valueEnd = text.find(quote, valueStart);
            if (valueEnd == std::string::npos) valueEnd = text.size();
        } else {
            valueEnd = runEnd(text, valueStart, "&;\"'<>");
            // "Authorization=Basic abc" of a printed header map: the scheme
            // name is kept, the credentials after it are masked.
            if (endsWith(lowName, "authorization") && valueEnd < text.size() &&
                isSpaceOrTab(text[valueEnd])) {
                std::size_t credentials = valueEnd;
                while (credentials < text.size() && isSpaceOrTab(text[credentials])) ++credentials;
                const std::size_t credentialsEnd = runEnd(text, credentials, ",;\"'<>{}");
                if (credentialsEnd > credentials) {
                    valueStart = credentials;
                    valueEnd = credentialsEnd;
                }
            }
        }
        if (valueEnd > valueStart) {
            out.mask(valueStart, valueEnd);
            pos = valueEnd;
        }
    }
    return out.finish();
}

// "name": "value" in JSON, and 'name': 'value' as JSON is written by hand
// or printed by a script (single quotes).
std::string maskJsonMembers(const std::string& text) {
    MaskedCopy out(text);
    std::size_t pos = 0;
    while ((pos = text.find(':', pos)) != std::string::npos) {
        const std::size_t colon = pos;
        pos = colon + 1;
        std::size_t q = colon;
        while (q > 0 && isBlank(text[q - 1])) --q;
        if (q == 0 || (text[q - 1] != '"' && text[q - 1] != '\'')) continue;
        const char quote = text[q - 1];
        const std::size_t nameEnd = q - 1;
        const std::size_t open = nameEnd == 0 ? std::string::npos : text.rfind(quote, nameEnd - 1);
        if (open == std::string::npos || open < out.maskedUpTo()) continue;
        if (!isSecretName(std::string_view(text).substr(open + 1, nameEnd - open - 1))) continue;
        std::size_t valueStart = colon + 1;
        while (valueStart < text.size() && isBlank(text[valueStart])) ++valueStart;
        std::size_t valueEnd;
        if (valueStart < text.size() && (text[valueStart] == '"' || text[valueStart] == '\'')) {
            const char valueQuote = text[valueStart++];
            valueEnd = valueStart;
            while (valueEnd < text.size() && text[valueEnd] != valueQuote)
                valueEnd += text[valueEnd] == '\\' ? 2 : 1;
            valueEnd = std::min(valueEnd, text.size());
        } else if (valueStart < text.size() && text[valueStart] == '{') {
            // An object: its own members are judged by their names.
            continue;
        } else if (valueStart < text.size() && text[valueStart] == '[') {
            // A list of secrets ("passwords": ["a", "b"]); a list of objects
            // is left to their members.
            const std::size_t close = text.find_first_of("[]{}", valueStart + 1);
            if (close == std::string::npos || text[close] != ']') continue;
            ++valueStart;
            valueEnd = close;
        } else {
            valueEnd = runEnd(text, valueStart, ",}]");
        }
        if (valueEnd > valueStart) {
            out.mask(valueStart, valueEnd);
            pos = valueEnd;
        }
    }
    return out.finish();
}

// The key exchange data of an SDP key-management attribute (RFC 4567
// section 3.1: "a=key-mgmt:<prtcl-id> <keymgmt-data>", a MIKEY message that
// carries the media keys); the protocol id is kept.
std::string maskSdpKeyManagement(const std::string& text) {
    static constexpr std::string_view kAttribute = "key-mgmt:";
    const std::string low = toLower(text);
    MaskedCopy out(text);
    std::size_t pos = 0;
    while ((pos = low.find(kAttribute, pos)) != std::string::npos) {
        std::size_t i = pos + kAttribute.size();
        pos = i;
        while (i < text.size() && !isBlank(text[i])) ++i;  // the protocol id
        while (i < text.size() && isSpaceOrTab(text[i])) ++i;
        const std::size_t end = runEnd(text, i, "\"'<>");
        if (end > i && i >= out.maskedUpTo()) out.mask(i, end);
        pos = std::max(pos, end);
    }
    return out.finish();
}

// User information written without a scheme ("admin:secret@cam:554/live",
// as a camera's address is often typed or logged): a user name, ":", the
// password and an "@" that a host follows. The user name begins with a
// letter and holds no path, so times ("12:30@...") and URLs (their "//"
// is left to maskUrlUserInfo) are not read this way; a user name alone
// ("user@example.com") is left as a mail address. The password runs back to
// the first ":" of its word, so it may hold ":" or "@" itself.
std::string maskBareUserInfo(const std::string& text) {
    // Schemes whose "name:user@host" is an address, not credentials.
    static constexpr std::string_view kAddressSchemes[] = {"mailto", "sip", "sips", "xmpp", "im", "pres"};
    MaskedCopy out(text);
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        std::size_t h = at + 1;
        while (h < text.size() && isHostChar(text[h])) ++h;
        if (h == at + 1 || (h < text.size() && !endsHost(text[h]) && text[h] != '@')) continue;
        if (h < text.size() && text[h] == '@') continue;  // the password goes on
        // Looked for no further back than the longest user information, so
        // the work stays linear in the text.
        std::size_t start = at;
        const std::size_t earliest = at > kMaxLooseUserInfo ? at - kMaxLooseUserInfo : 0;
        while (start > earliest && !isBlank(text[start - 1]) &&
               std::string_view("\"'<>(),[]{}").find(text[start - 1]) == std::string_view::npos)
            --start;
        if (start < out.maskedUpTo()) continue;
        const std::string_view word = std::string_view(text).substr(start, at - start);
        std::size_t colon = word.find(':');
        if (colon == std::string_view::npos || word.find("//") != std::string_view::npos) continue;
        // "camera=admin:secret@cam": the user name begins after the last "="
        // before its ":".
        if (const std::size_t eq = word.substr(0, colon).rfind('='); eq != std::string_view::npos) {
            start += eq + 1;
            colon -= eq + 1;
        }
        const std::string_view user = std::string_view(text).substr(start, colon);
        if (user.empty() || !((user[0] >= 'a' && user[0] <= 'z') || (user[0] >= 'A' && user[0] <= 'Z')) ||
            !std::all_of(user.begin(), user.end(), isNameChar))
            continue;
        const std::string lowUser = toLower(user);
        if (std::find(std::begin(kAddressSchemes), std::end(kAddressSchemes), lowUser) !=
            std::end(kAddressSchemes))
            continue;
        const std::size_t maskFrom = start + colon + 1;
        if (at > maskFrom) out.mask(maskFrom, at);
    }
    return out.finish();
}

}  // namespace

std::string redact(std::string_view text) {
    std::string out(text);
    maskSecrets(out);
    out = maskAuthHeaders(out);
    out = maskSecretHeaderLines(out);
    out = maskSchemeCredentials(out);
    out = maskXmlPasswords(out, {"<", ">"});
    out = maskXmlPasswords(out, {"&lt;", "&gt;"});
    out = maskUrlUserInfo(out);
    out = maskNetworkPathUserInfo(out);
    out = maskBareUserInfo(out);
    out = maskEscapedUrlUserInfo(out, kPercentEncodedUrl);
    out = maskEscapedUrlUserInfo(out, kJsonEscapedUrl);
    out = maskNameValue(out);
    out = maskJsonMembers(out);
    out = maskSdpKeyManagement(out);
    return out;
}

void registerSecret(std::string secret) {
    if (secret.empty()) return;
    std::lock_guard<std::mutex> lock(secretsMutex());
    auto& list = secrets();
    if (std::find(list.begin(), list.end(), secret) != list.end()) return;
    list.push_back(std::move(secret));
    std::stable_sort(list.begin(), list.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string redactSecret(std::string_view text, std::string_view secret) {
    return maskSecret(text, secret);
}

void unregisterSecret(const std::string& secret) {
    std::lock_guard<std::mutex> lock(secretsMutex());
    auto& list = secrets();
    list.erase(std::remove(list.begin(), list.end(), secret), list.end());
}

}  // namespace QVLib::Util
