#include "QVLib/Network/Client/UrlLoader/HttpRequestWriter.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "QVLib/Container/TemplateExpansion.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/TextForms.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"

namespace QVLib::Network::Client {

namespace {

// Nonces (WS-Security and Digest cnonce): 20 characters of this alphabet.
constexpr std::string_view kNonceAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
constexpr int kNonceLength = 20;
// Digest nonce count: every request answers a fresh challenge once.
constexpr const char* kNonceCount = "00000001";

// Placeholders filled at sending time (see the template language).
constexpr std::string_view kBase64Credentials = "{10101}";
constexpr std::string_view kWsCreated = "{10102}";
constexpr std::string_view kWsNonce = "{10012}";
constexpr std::string_view kWsPasswordDigest = "{10011}";
// The created placeholder is only filled when it stands this far into the body.
constexpr std::size_t kWsCreatedMinIndex = 7;

constexpr std::string_view kAuthenticateHeader = "WWW-Authenticate";

std::string makeNonce() {
    return QVLib::randomString(kNonceLength, std::string(kNonceAlphabet));
}

// CR and LF end a header line and NUL ends it for many parsers: any of them,
// or a blank in the request line, lets a value add headers or a second
// request.
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// RFC 9112 section 3: the request line is split at single blanks, so the
// target and the host hold neither blanks nor control characters.
bool isValidTargetText(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == ' ' || isControl(u);
    });
}

// RFC 9110 section 5.5: field values hold visible characters, obs-text,
// blanks and tabs.
bool isValidFieldValue(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u != '\t' && isControl(u);
    });
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether the path (before any query) holds a "." or ".." segment. Dots,
// "/" and "\\" are also recognised percent-encoded, and "\\" separates
// segments too, as servers that decode before they split the path see it.
bool hasDotSegment(std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '%' && i + 2 < path.size() && hexDigitValue(path[i + 1]) >= 0 &&
            hexDigitValue(path[i + 2]) >= 0) {
            const char byte = static_cast<char>(hexDigitValue(path[i + 1]) * 16 + hexDigitValue(path[i + 2]));
            if (byte == '.' || byte == '/' || byte == '\\') {
                c = byte;
                i += 2;
            }
        }
        decoded += c == '\\' ? '/' : c;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(decoded.find('/', start), decoded.size());
        const std::string_view segment = std::string_view(decoded).substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        if (end == decoded.size()) return false;
        start = end + 1;
    }
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string base64Credentials(const std::string& userName, const std::string& password) {
    const std::string plain = userName + ":" + password;
    return QVLib::base64Encode(plain.data(), plain.size());
}

// The send-time placeholders of a text that the writer may fill: those listed
// for a request made from a template, every one in a request written by hand.
std::vector<std::size_t> ownPlaceholders(const std::string& text, const std::vector<std::size_t>* listed) {
    if (listed) return *listed;
    std::vector<std::size_t> offsets;
    for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
        for (std::string_view placeholder : QVLib::kSendTimePlaceholders) {
            if (std::string_view(text).substr(at, placeholder.size()) == placeholder) offsets.push_back(at);
        }
    }
    return offsets;
}

// Replaces the placeholders at the given offsets (ascending) that have a value
// in `values`; an offset that holds no such placeholder is passed over.
std::string fillAt(const std::string& text, const std::vector<std::size_t>& offsets,
                   const std::vector<std::pair<std::string_view, std::string>>& values) {
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t copied = 0;
    for (const std::size_t at : offsets) {
        if (at < copied || at >= text.size()) continue;
        for (const auto& [placeholder, value] : values) {
            if (std::string_view(text).substr(at, placeholder.size()) != placeholder) continue;
            out.append(text, copied, at - copied);
            out += value;
            copied = at + placeholder.size();
            break;
        }
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// OASIS Web Services Security UsernameToken Profile 1.0, section 3.1: the
// nonce, the creation time and the password digest are fresh for every
// request. Only the placeholders at `own` are filled.
void fillWsSecurity(std::string& body, const std::vector<std::size_t>& own, const std::string& password,
                    QVLib::Time createdTime) {
    const auto created = std::find_if(own.begin(), own.end(), [&](std::size_t at) {
        return std::string_view(body).substr(at, kWsCreated.size()) == kWsCreated;
    });
    if (created == own.end() || *created < kWsCreatedMinIndex) return;
    const std::string createdText = createdTime.to3339Z();
    const std::string nonce = makeNonce();
    body = fillAt(body, own,
                  {{kWsCreated, createdText},
                   {kWsNonce, QVLib::base64Encode(nonce.data(), nonce.size())},
                   {kWsPasswordDigest, QVLib::sha1Base64(nonce, createdText, password)}});
}

// RFC 7230 section 3.2.6: tchar.
bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A quoted-string (RFC 7230 section 3.2.6) for a value.
std::string quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// One list element of a WWW-Authenticate value, split at top-level commas.
struct Element {
    std::size_t begin;
    std::size_t end;
};

std::vector<Element> splitElements(std::string_view value) {
    std::vector<Element> out;
    bool inQuotes = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (inQuotes) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            }
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == ',') {
            out.push_back({start, i});
            start = i + 1;
        }
    }
    out.push_back({start, value.size()});
    return out;
}

// Reads "name = value" (value a token or a quoted-string) from text; false
// when the text is not an auth-param.
bool parseAuthParam(std::string_view text, std::string& name, std::string& value) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    const std::size_t nameBegin = i;
    while (i < text.size() && isTokenChar(text[i])) ++i;
    if (i == nameBegin) return false;
    name = toLower(text.substr(nameBegin, i - nameBegin));
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') return false;
    ++i;
    while (i < text.size() && isBlank(text[i])) ++i;
    value.clear();
    if (i < text.size() && text[i] == '"') {
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            value += text[i];
        }
    } else {
        std::size_t end = text.size();
        while (end > i && isBlank(text[end - 1])) --end;
        value = std::string(text.substr(i, end - i));
    }
    return true;
}

// The field value of a WWW-Authenticate line, or false.
bool authenticateValue(std::string_view line, std::string_view& value) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
    if (!iequals(name, kAuthenticateHeader)) return false;
    value = line.substr(colon + 1);
    while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && (isBlank(value.back()) || value.back() == '\r' || value.back() == '\n')) {
        value.remove_suffix(1);
    }
    return true;
}

struct ParsedChallenge {
    AuthChallenge challenge;
    std::string text;  // the challenge as received, scheme first
};

// RFC 7235 section 4.1: one field value may carry several challenges, each a
// scheme followed by comma-separated auth-params (or a token68).
std::vector<ParsedChallenge> parseChallenges(std::string_view value) {
    std::vector<ParsedChallenge> out;
    std::size_t currentBegin = 0;
    for (const Element& element : splitElements(value)) {
        std::string_view text = value.substr(element.begin, element.end - element.begin);
        std::size_t i = 0;
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i == text.size()) continue;  // empty list element
        std::size_t tokenEnd = i;
        while (tokenEnd < text.size() && isTokenChar(text[tokenEnd])) ++tokenEnd;
        std::size_t afterToken = tokenEnd;
        while (afterToken < text.size() && isBlank(text[afterToken])) ++afterToken;
        const bool startsChallenge =
            tokenEnd > i && (afterToken == text.size() || (afterToken > tokenEnd && text[afterToken] != '='));
        std::string_view paramText = text;
        if (startsChallenge) {
            ParsedChallenge parsed;
            parsed.challenge.scheme = std::string(text.substr(i, tokenEnd - i));
            out.push_back(std::move(parsed));
            currentBegin = element.begin + i;
            paramText = text.substr(afterToken);
        } else if (out.empty()) {
            continue;  // auth-param before any scheme
        }
        std::string name, paramValue;
        if (parseAuthParam(paramText, name, paramValue)) {
            // A repeated parameter keeps its first value (RFC 7235 section 2.1
            // forbids repeats; the first is what the server meant first).
            out.back().challenge.params.emplace(name, paramValue);
        }
        std::size_t end = element.end;
        while (end > currentBegin && isBlank(value[end - 1])) --end;
        out.back().text = std::string(value.substr(currentBegin, end - currentBegin));
    }
    return out;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& piece : QVLib::split(text, ",")) {
        std::string_view item = piece;
        while (!item.empty() && isBlank(item.front())) item.remove_prefix(1);
        while (!item.empty() && isBlank(item.back())) item.remove_suffix(1);
        if (!item.empty()) out.emplace_back(item);
    }
    return out;
}

// The Digest algorithms spoken here (RFC 7616 section 3.3 and 6.1).
struct DigestAlgorithm {
    const EVP_MD* (*md)();
    bool session;  // the "-sess" variant: HA1 also covers nonce and cnonce
};

// False for an algorithm not spoken here. No algorithm means MD5.
bool findDigestAlgorithm(std::string_view name, DigestAlgorithm& out) {
    if (name.empty() || iequals(name, "MD5")) {
        out = {EVP_md5, false};
    } else if (iequals(name, "MD5-sess")) {
        out = {EVP_md5, true};
    } else if (iequals(name, "SHA-256")) {
        out = {EVP_sha256, false};
    } else if (iequals(name, "SHA-256-sess")) {
        out = {EVP_sha256, true};
    } else {
        return false;
    }
    return true;
}

std::string paramOf(const AuthChallenge& challenge, const char* name) {
    const auto it = challenge.params.find(name);
    return it == challenge.params.end() ? std::string() : it->second;
}

bool offersQopAuth(const AuthChallenge& challenge) {
    const std::vector<std::string> offered = splitList(paramOf(challenge, "qop"));
    return std::any_of(offered.begin(), offered.end(),
                       [](const std::string& q) { return iequals(q, "auth"); });
}

// Null when the Digest challenge can be answered, else why not.
const char* digestProblem(const AuthChallenge& challenge) {
    if (paramOf(challenge, "realm").empty() || paramOf(challenge, "nonce").empty()) {
        return "Digest challenge without realm or nonce";
    }
    // The values echoed in the Authorization line must stay on it.
    for (const char* echoed : {"realm", "nonce", "opaque", "algorithm"}) {
        const std::string value = paramOf(challenge, echoed);
        if (std::any_of(value.begin(), value.end(),
                        [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
            return "Digest challenge with control characters";
        }
    }
    DigestAlgorithm algorithm{};
    if (!findDigestAlgorithm(paramOf(challenge, "algorithm"), algorithm))
        return "unsupported Digest algorithm";
    const bool hasQop = challenge.params.count("qop") != 0;
    if (hasQop && !offersQopAuth(challenge)) return "unsupported Digest qop";
    // RFC 7616 section 3.4.2: the session variants need the client nonce,
    // which is only sent with a qop.
    if (algorithm.session && !hasQop) return "Digest -sess challenge without qop";
    return nullptr;
}

// Lower-case hex of the digest of data; empty when the digest fails.
std::string hashHex(const EVP_MD* md, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr) != 1) return {};
    return QVLib::toLowerHex(digest, length);
}

void md5Hex(const std::string& data, HASHHEX out) {
    const std::string hex = hashHex(EVP_md5(), data);
    if (hex.size() == 32) {
        std::memcpy(out, hex.data(), 32);
        out[32] = '\0';
    } else {
        const unsigned char zero[16] = {};
        CvtHex(zero, out);
    }
}

// A host of the loopback interface: "localhost", ::1 or 127.0.0.0/8.
bool isLoopbackHost(const std::string& host) {
    if (iequals(host, "localhost") || host == "::1" || host == "[::1]") return true;
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 &&
           c < 256 && d < 256;
}

// Basic sends the password in clear: over plain HTTP it is only used when the
// server offers nothing better, and said so once per server. On the loopback
// interface the password never leaves the computer: nothing to warn of.
void warnBasicOverPlainHttp(const std::string& host, int port) {
    if (isLoopbackHost(host)) return;
    static std::mutex mutex;
    static std::set<std::string> warned;
    const std::string key = host + ":" + std::to_string(port);
    {
        std::lock_guard lock(mutex);
        if (!warned.insert(key).second) return;
    }
    QVLib::logError(__FILE__, __LINE__, "password sent with Basic authentication over plain HTTP", key);
}

}  // namespace

bool parseAuthChallenge(const std::string& line, AuthChallenge& out) {
    std::string_view value;
    if (!authenticateValue(line, value)) return false;
    std::vector<ParsedChallenge> challenges = parseChallenges(value);
    if (challenges.empty()) return false;
    out = std::move(challenges.front().challenge);
    return true;
}

bool isDigestChallenge(const std::string& text) {
    AuthChallenge challenge;
    return parseAuthChallenge(text, challenge) && iequals(challenge.scheme, "Digest");
}

bool isBasicChallenge(const std::string& text) {
    AuthChallenge challenge;
    return parseAuthChallenge(text, challenge) && iequals(challenge.scheme, "Basic");
}

std::string digestResponse(const std::string& algorithmName, const std::string& userName,
                           const std::string& realm, const std::string& password, const std::string& nonce,
                           const std::string& nonceCount, const std::string& cnonce, const std::string& qop,
                           const std::string& method, const std::string& uri) {
    DigestAlgorithm algorithm{};
    if (!findDigestAlgorithm(algorithmName, algorithm)) return {};
    const EVP_MD* md = algorithm.md();
    // RFC 7616 section 3.4.2: A1 = username ":" realm ":" passwd, and for the
    // -sess variants H(that) ":" nonce ":" cnonce.
    std::string ha1 = hashHex(md, userName + ":" + realm + ":" + password);
    if (algorithm.session) ha1 = hashHex(md, ha1 + ":" + nonce + ":" + cnonce);
    // Section 3.4.3: A2 = method ":" request-uri for qop "auth" or none.
    const std::string ha2 = hashHex(md, method + ":" + uri);
    // Section 3.4.1: with a qop, KD(HA1, nonce:nc:cnonce:qop:HA2); without
    // one, the RFC 2069 form KD(HA1, nonce:HA2).
    std::string data = ha1 + ":" + nonce + ":";
    if (!qop.empty()) data += nonceCount + ":" + cnonce + ":" + qop + ":";
    data += ha2;
    return hashHex(md, data);
}

std::string chooseChallenge(const std::vector<std::string>& headerLines) {
    std::string basic;
    std::string refusedDigest;
    const char* refusedReason = nullptr;
    for (const std::string& line : headerLines) {
        std::string_view value;
        if (!authenticateValue(line, value)) continue;
        for (const ParsedChallenge& parsed : parseChallenges(value)) {
            const std::string stored = std::string(kAuthenticateHeader) + ": " + parsed.text;
            if (iequals(parsed.challenge.scheme, "Digest")) {
                const char* problem = digestProblem(parsed.challenge);
                if (!problem) return stored;
                if (!refusedReason) {
                    refusedReason = problem;
                    refusedDigest = parsed.text;
                }
            } else if (iequals(parsed.challenge.scheme, "Basic") && basic.empty()) {
                basic = stored;
            }
        }
    }
    // A Digest challenge we cannot answer is worth knowing about, most of all
    // when the password then goes out with Basic.
    if (refusedReason) QVLib::logError(__FILE__, __LINE__, refusedReason, QVLib::Util::redact(refusedDigest));
    return basic;
}

std::string buildAuthorizationHeader(const std::string& challenge, const std::string& userName,
                                     const std::string& password, const std::string& method,
                                     const std::string& uri) {
    if (userName.empty() && password.empty()) return {};
    if (isDigestChallenge(challenge))
        return buildDigestAuthorization(challenge, userName, password, method, uri);
    // RFC 7617: Basic only when the server asked for it; credentials never go
    // out unasked.
    if (isBasicChallenge(challenge))
        return "Authorization: Basic " + base64Credentials(userName, password) + "\r\n";
    return {};
}

std::string buildDigestAuthorization(const std::string& challengeLine, const std::string& userName,
                                     const std::string& password, const std::string& method,
                                     const std::string& uri) {
    AuthChallenge challenge;
    if (!parseAuthChallenge(challengeLine, challenge) || !iequals(challenge.scheme, "Digest")) return {};
    if (const char* problem = digestProblem(challenge)) {
        QVLib::logError(__FILE__, __LINE__, problem, QVLib::Util::redact(challengeLine));
        return {};
    }
    const std::string& realm = challenge.params["realm"];
    const std::string& nonce = challenge.params["nonce"];
    // RFC 7616 section 3.4: answer with qop "auth" when the server offers it;
    // without a qop list the RFC 2069 form (no nc, no cnonce) applies.
    const bool withQop = challenge.params.count("qop") != 0;
    const std::string qop = withQop ? "auth" : "";
    const std::string cnonce = withQop ? makeNonce() : "";
    const std::string nc = withQop ? kNonceCount : "";
    const std::string response = digestResponse(paramOf(challenge, "algorithm"), userName, realm, password,
                                                nonce, nc, cnonce, qop, method, uri);
    if (response.empty()) return {};

    std::string line = "Authorization: Digest username=" + quoted(userName) + ", realm=" + quoted(realm) +
                       ", nonce=" + quoted(nonce) + ", uri=" + quoted(uri);
    if (!nc.empty()) line += ", nc=" + nc;
    if (!cnonce.empty()) line += ", cnonce=" + quoted(cnonce);
    if (!qop.empty()) line += ", qop=" + quoted(qop);
    line += ", response=" + quoted(response);
    // RFC 7616 section 3.4: opaque and algorithm are returned as received.
    if (const auto opaque = challenge.params.find("opaque"); opaque != challenge.params.end()) {
        line += ", opaque=" + quoted(opaque->second);
    }
    if (const auto algorithm = challenge.params.find("algorithm"); algorithm != challenge.params.end()) {
        line += ", algorithm=" + algorithm->second;
    }
    line += "\r\n";
    return line;
}

void CvtHex(const unsigned char bin[16], HASHHEX hex) {
    const std::string digits = QVLib::toLowerHex(bin, 16);
    std::memcpy(hex, digits.data(), 32);
    hex[32] = '\0';
}

void DigestCalcHA1(const char* userName, const char* realm, const char* password, HASHHEX sessionKey) {
    md5Hex(std::string(userName) + ":" + realm + ":" + password, sessionKey);
}

void DigestCalcResponse(const HASHHEX ha1, const char* nonce, const char* nonceCount, const char* cnonce,
                        const char* qop, const char* method, const char* uri, const HASHHEX entityHash,
                        HASHHEX response) {
    // RFC 2617 section 3.2.2.3: A2 = method ":" uri [":" H(entity-body)].
    std::string a2 = std::string(method) + ":" + uri;
    if (iequals(qop, "auth-int")) {
        HASHHEX emptyBody;
        if (!entityHash) md5Hex(std::string(), emptyBody);
        a2 += ":";
        a2 += entityHash ? entityHash : emptyBody;
    }
    HASHHEX ha2;
    md5Hex(a2, ha2);
    // RFC 2617 section 3.2.2.1: request-digest.
    std::string data = std::string(ha1, 32) + ":" + nonce + ":";
    if (*qop) {
        if (*nonceCount) data += std::string(nonceCount) + ":";
        if (*cnonce) data += std::string(cnonce) + ":";
        data += std::string(qop) + ":";
    }
    data += std::string(ha2, 32);
    md5Hex(data, response);
}

int writeHttpRequest(std::streambuf& out, const QVLib::HttpServer::Request& request, int defaultPort,
                     const QVLib::IClock& clock) {
    std::string scheme, host, path;
    int port = defaultPort;
    if (QVLib::parseUrl(request.url, scheme, host, path, port, defaultPort) != 0) return kWriteRequestBadUrl;
    // RFC 7230 section 5.3.1: origin-form; the fragment is never sent.
    if (const std::size_t hash = path.find('#'); hash != std::string::npos) path.erase(hash);
    if (path.empty() || path.front() != '/') path.insert(0, "/");

    if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(), isTokenChar) ||
        !isValidTargetText(path) || !isValidTargetText(host)) {
        return kWriteRequestInvalidText;
    }
    if (hasDotSegment(path)) return kWriteRequestDotSegment;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
            return kWriteRequestInvalidHeaderName;
        }
        // Host and the body's framing are the writer's alone: a second Host
        // or Content-Length, or a Transfer-Encoding beside Content-Length,
        // lets a server and whatever stands in between read different requests.
        if (iequals(name, "Host") || iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding")) {
            return kWriteRequestReservedHeader;
        }
    }

    std::string text;
    text.reserve(256 + request.body.size());
    text += request.method + " " + path + " HTTP/1.1\r\n";
    text += "Host: " + host + ":" + std::to_string(port) + "\r\n";
    text += "Connection: close\r\n";
    if (request.headers.find("Accept") == request.headers.end()) text += "Accept: */*\r\n";

    std::string body;
    if (!request.bodyBytes.empty()) {
        text += "Content-Length: " + std::to_string(request.bodyBytes.size()) + "\r\n";
    } else if (!request.body.empty()) {
        body = request.body;
        fillWsSecurity(
            body,
            ownPlaceholders(body,
                            request.sendTimePlaceholders ? &request.sendTimePlaceholders->body : nullptr),
            request.password, clock.now());
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }

    const std::string authorization =
        buildAuthorizationHeader(request.challenge, request.userName, request.password, request.method, path);
    if (!authorization.empty()) {
        // The line ends in its own CR LF; the user name inside must not add one.
        if (!isValidFieldValue(std::string_view(authorization).substr(0, authorization.size() - 2))) {
            return kWriteRequestInvalidText;
        }
        text += authorization;
    }

    const std::string credentials = base64Credentials(request.userName, request.password);
    static const std::vector<std::size_t> kNone;
    for (const auto& [name, rawValue] : request.headers) {
        // A driver's header template may carry the Basic credentials itself.
        const std::vector<std::size_t>* listed = nullptr;
        if (request.sendTimePlaceholders) {
            const auto it = request.sendTimePlaceholders->headers.find(name);
            listed = it == request.sendTimePlaceholders->headers.end() ? &kNone : &it->second;
        }
        const std::string value =
            fillAt(rawValue, ownPlaceholders(rawValue, listed), {{kBase64Credentials, credentials}});
        if (!isValidFieldValue(value)) return kWriteRequestInvalidText;
        text += name + ": " + value + "\r\n";
    }
    text += "\r\n";

    if (authorization.rfind("Authorization: Basic ", 0) == 0 && iequals(scheme, "http")) {
        warnBasicOverPlainHttp(host, port);
    }
    out.sputn(text.data(), static_cast<std::streamsize>(text.size()));
    if (!request.bodyBytes.empty()) {
        out.sputn(reinterpret_cast<const char*>(request.bodyBytes.data()),
                  static_cast<std::streamsize>(request.bodyBytes.size()));
    } else if (!body.empty()) {
        out.sputn(body.data(), static_cast<std::streamsize>(body.size()));
    }
    return kWriteRequestOk;
}

const char* describeWriteRequestResult(int result) {
    switch (result) {
        case kWriteRequestOk:
            return "ok";
        case kWriteRequestInvalidText:
            return "invalid character in request line or header";
        case kWriteRequestBadUrl:
            return "unparsable URL";
        case kWriteRequestInvalidHeaderName:
            return "invalid header name";
        case kWriteRequestReservedHeader:
            return "request template sets Host, Content-Length or Transfer-Encoding";
        case kWriteRequestDotSegment:
            return "dot segment in request path";
        default:
            return "request not written";
    }
}

}  // namespace QVLib::Network::Client
