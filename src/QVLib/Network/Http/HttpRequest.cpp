#include "QVLib/Network/Http/HttpRequest.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/TemplateExpansion.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::HttpServer {

namespace {

bool equalsIgnoringCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string methodToString(int method) {
    switch (method) {
        case kHttpPost:
            return "POST";
        case kHttpPut:
            return "PUT";
        case kHttpDelete:
            return "DELETE";
        default:
            return "GET";
    }
}

int methodFromString(const std::string& text) {
    if (text == "GET") return kHttpGet;
    if (text == "POST") return kHttpPost;
    if (text == "PUT") return kHttpPut;
    if (text == "DELETE") return kHttpDelete;
    return kHttpOther;
}

std::map<std::string, std::string> parseQueryString(const std::string& text) {
    std::map<std::string, std::string> result;
    for (const std::string& piece : QVLib::split(text, "&")) {
        if (piece.empty()) continue;
        std::vector<std::string> parts;
        for (std::string& part : QVLib::split(piece, "=")) {
            if (!part.empty()) parts.push_back(std::move(part));
        }
        if (parts.size() >= 2) result[parts[0]] = parts[1];
    }
    return result;
}

Request::Request() : method(methodToString(kHttpGet)) {}

Request::Request(const QVLib::Request& requestTemplate, QVLib::Container* container) {
    // Without a Container every placeholder stays as written; an empty one
    // still gives the URL its encoding.
    QVLib::AutoContainer empty;
    if (!container) {
        empty = QVLib::Container::create();
        container = empty.get();
    }
    // Each value is percent-encoded for the part of the URL it lands in, so a
    // value cannot add a path segment, a query parameter or a host; the result
    // is ready to send.
    url = QVLib::Container::expandTemplate(container, requestTemplate.url, QVLib::TemplateEncoding::Url);
    method = QVLib::Request::methodName(requestTemplate);
    challenge = requestTemplate.challenge.text;
    bodyBytes = requestTemplate.bodyBytes;
    // The writer fills send-time placeholders only where the template wrote them.
    SendTimePlaceholders own;
    if (!requestTemplate.body.empty()) {
        // Values are encoded for the body's kind, which its Content-Type (as
        // the template writes it) or its own form tells.
        std::string contentType;
        for (const auto& [name, valueTemplate] : requestTemplate.headers) {
            if (equalsIgnoringCase(name, "Content-Type")) contentType = valueTemplate;
        }
        body = QVLib::expandTemplate(container, requestTemplate.body,
                                     QVLib::templateEncodingForBody(requestTemplate.body, contentType),
                                     own.body);
    }
    for (const auto& [name, valueTemplate] : requestTemplate.headers) {
        std::vector<std::size_t> offsets;
        headers[name] =
            QVLib::expandTemplate(container, valueTemplate, QVLib::TemplateEncoding::Raw, offsets);
        if (offsets.empty()) {
            own.headers.erase(name);
        } else {
            own.headers[name] = std::move(offsets);
        }
    }
    sendTimePlaceholders = std::move(own);
    userName = container->getParam(QVLib::ParamName::UserName, Inherit::Yes);
    password = container->getParam(QVLib::ParamName::Password, Inherit::Yes);
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%3A" to ":"; "+" stays "+" (a time's offset is sent as written).
std::string percentDecoded(const std::string& text) {
    if (text.find('%') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            const int byte = hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]);
            // A decoded control character could break a log line or a
            // header: such an escape keeps its three characters.
            if (byte >= 0x20 && byte != 0x7F) {
                out.push_back(static_cast<char>(byte));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

void Request::parseQuery() {
    // Most requests have no query: nothing to split.
    if (queryString.empty()) {
        query.clear();
        return;
    }
    // Split first, so that an encoded "&" or "=" stays inside its value.
    query.clear();
    for (const auto& [name, value] : parseQueryString(queryString))
        query[percentDecoded(name)] = percentDecoded(value);
}

std::string Request::getLoggableUrl() const {
    // The password may stand in the URL more than once, and percent-encoded.
    return QVLib::Util::redactSecret(url, password);
}

}  // namespace QVLib::HttpServer
