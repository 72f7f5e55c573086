#include "QVLib/Util/Redact.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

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

bool isNameChar(char c) {
    return isAlnum(c) || c == '_' || c == '-' || c == '.';
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Parameter names whose values are credentials.
bool isSecretName(std::string_view name) {
    const std::string n = toLower(name);
    return n == "pass" || n == "passwd" || n == "pwd" || n.find("password") != std::string::npos ||
           endsWith(n, "token") || endsWith(n, "authorization");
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

void replaceAll(std::string& text, const std::string& what) {
    std::size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), kMask);
        pos += kMask.size();
    }
}

void maskSecrets(std::string& text) {
    std::lock_guard<std::mutex> lock(secretsMutex());
    for (const auto& s : secrets()) replaceAll(text, s);
}

// "Authorization: Basic abc" -> "Authorization: Basic ***"; the value runs to
// the end of its line (RFC 9110 section 11: credentials and challenges are
// "auth-scheme [ token68 / #auth-param ]").
std::string maskAuthHeaders(const std::string& text) {
    static constexpr std::string_view kNames[] = {"authorization", "www-authenticate"};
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
        std::size_t end = text.find_first_of("\r\n", i);
        if (end == std::string::npos) end = text.size();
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

// <Password>x</Password>, <wsse:Password Type="...">x</wsse:Password>
std::string maskXmlPasswords(const std::string& text) {
    MaskedCopy out(text);
    std::size_t pos = 0;
    while ((pos = text.find('<', pos)) != std::string::npos) {
        std::size_t i = pos + 1;
        const std::size_t nameStart = i;
        while (i < text.size() && (isNameChar(text[i]) || text[i] == ':')) ++i;
        std::string_view name(text.data() + nameStart, i - nameStart);
        const std::size_t colon = name.rfind(':');
        const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
        pos = pos + 1;
        if (toLower(local) != "password") continue;
        // The start tag ends before the next "<"; looking no further keeps
        // the work linear.
        const std::size_t tagEnd = text.find_first_of("<>", i);
        if (tagEnd == std::string::npos) break;
        if (text[tagEnd] == '<') continue;
        if (text[tagEnd - 1] == '/') continue;  // <Password/>
        const std::size_t contentStart = tagEnd + 1;
        std::size_t contentEnd;
        if (text.compare(contentStart, 9, "<![CDATA[") == 0) {
            const std::size_t cdataEnd = text.find("]]>", contentStart);
            contentEnd = cdataEnd == std::string::npos ? text.size() : cdataEnd + 3;
        } else {
            contentEnd = text.find('<', contentStart);
            if (contentEnd == std::string::npos) contentEnd = text.size();
        }
        if (contentEnd > contentStart) out.mask(contentStart, contentEnd);
        pos = contentEnd;
    }
    return out.finish();
}

// RFC 3986 section 3.2.1: "scheme://userinfo@host". The run of the URL ends
// at white space, quotes or angle brackets; the user information ends at the
// last "@" before any "?" or "#", so a password that holds an unescaped "/"
// is still masked.
std::string maskUrlUserInfo(const std::string& text) {
    MaskedCopy out(text);
    std::size_t pos = 0;
    while ((pos = text.find("://", pos)) != std::string::npos) {
        const std::size_t start = pos + 3;
        const std::size_t end = runEnd(text, start, "\"'<>?#");
        // Each run is looked at once, so the work stays linear in the text.
        pos = std::max(end, start);
        const std::size_t found = std::string_view(text).substr(start, end - start).rfind('@');
        if (found == std::string_view::npos || found == 0) continue;
        const std::size_t at = start + found;
        const std::size_t colon = std::string_view(text).substr(start, at - start).find(':');
        const std::size_t maskFrom = colon != std::string_view::npos ? start + colon + 1 : start;
        out.mask(maskFrom, at);  // keeps the "@"
    }
    return out.finish();
}

// name=value in query strings, form bodies and header parameters.
std::string maskNameValue(const std::string& text) {
    MaskedCopy out(text);
    std::size_t pos = 0;
    while ((pos = text.find('=', pos)) != std::string::npos) {
        std::size_t nameStart = pos;
        while (nameStart > 0 && isNameChar(text[nameStart - 1])) --nameStart;
        const std::size_t eq = pos;
        pos = eq + 1;
        if (nameStart == eq || nameStart < out.maskedUpTo()) continue;
        if (!isSecretName(std::string_view(text).substr(nameStart, eq - nameStart))) continue;
        std::size_t valueStart = eq + 1;
        std::size_t valueEnd;
        if (valueStart < text.size() && (text[valueStart] == '"' || text[valueStart] == '\'')) {
            const char quote = text[valueStart++];
            valueEnd = text.find(quote, valueStart);
            if (valueEnd == std::string::npos) valueEnd = text.size();
        } else {
            valueEnd = runEnd(text, valueStart, "&;\"'<>");
        }
        if (valueEnd > valueStart) {
            out.mask(valueStart, valueEnd);
            pos = valueEnd;
        }
    }
    return out.finish();
}

// "name": "value" in JSON.
std::string maskJsonMembers(const std::string& text) {
    MaskedCopy out(text);
    std::size_t pos = 0;
    while ((pos = text.find(':', pos)) != std::string::npos) {
        const std::size_t colon = pos;
        pos = colon + 1;
        std::size_t q = colon;
        while (q > 0 && isBlank(text[q - 1])) --q;
        if (q == 0 || text[q - 1] != '"') continue;
        const std::size_t nameEnd = q - 1;
        const std::size_t open = nameEnd == 0 ? std::string::npos : text.rfind('"', nameEnd - 1);
        if (open == std::string::npos || open < out.maskedUpTo()) continue;
        if (!isSecretName(std::string_view(text).substr(open + 1, nameEnd - open - 1))) continue;
        std::size_t valueStart = colon + 1;
        while (valueStart < text.size() && isBlank(text[valueStart])) ++valueStart;
        std::size_t valueEnd;
        if (valueStart < text.size() && text[valueStart] == '"') {
            ++valueStart;
            valueEnd = valueStart;
            while (valueEnd < text.size() && text[valueEnd] != '"')
                valueEnd += text[valueEnd] == '\\' ? 2 : 1;
            valueEnd = std::min(valueEnd, text.size());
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

}  // namespace

std::string redact(std::string_view text) {
    std::string out(text);
    maskSecrets(out);
    out = maskAuthHeaders(out);
    out = maskXmlPasswords(out);
    out = maskUrlUserInfo(out);
    out = maskNameValue(out);
    out = maskJsonMembers(out);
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

void unregisterSecret(const std::string& secret) {
    std::lock_guard<std::mutex> lock(secretsMutex());
    auto& list = secrets();
    list.erase(std::remove(list.begin(), list.end(), secret), list.end());
}

}  // namespace QVLib::Util
