#include "QVLib/Util/TextForms.h"

namespace QVLib {

std::string toLowerHex(const void* data, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    if (!data) return out;
    const auto* in = static_cast<const unsigned char*>(data);
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[in[i] >> 4];
        out += kDigits[in[i] & 15];
    }
    return out;
}

void appendEscapedMarkup(std::string& out, std::string_view text, MarkupForm form) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += form == MarkupForm::Html ? "&#39;" : "&apos;";
                break;
            default:
                if (form == MarkupForm::Xml && static_cast<unsigned char>(c) < 0x20 && c != '\t' &&
                    c != '\n' && c != '\r')
                    break;
                out += c;
        }
    }
}

std::string unbracketedHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool hasControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080..U+009F: 0xC2 followed by 0x80..0x9F (RFC 3629).
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

void appendEscapedControls(std::string& out, std::string_view text) {
    static const char* kHex = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            const auto code = static_cast<unsigned char>(text[i + 1]);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 15];
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace QVLib
