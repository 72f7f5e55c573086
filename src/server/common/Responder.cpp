#include "server/common/Responder.h"

#include <algorithm>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/TextForms.h"

namespace QVLib::HttpServer {

namespace pt = boost::property_tree;

namespace {

const HeadFields& noCacheFields() {
    static const HeadFields fields = {
        {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}, {"Expires", Responder::kNoCacheExpires}};
    return fields;
}

bool isVisibleAscii(std::string_view text) {
    for (const char c : text) {
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return !text.empty();
}

bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// RFC 3986 section 3.2.2: a bracketed IPv6 literal, or a registered name /
// IPv4 address of letters, digits, "-" and "." in labels of 1 to 63.
bool isValidHost(std::string_view host) {
    if (host.empty() || host.size() > 255) return false;
    if (host.front() == '[') {
        if (host.size() < 4 || host.back() != ']') return false;
        for (const char c : host.substr(1, host.size() - 2)) {
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.') return false;
        }
        return true;
    }
    std::size_t label = 0;
    for (const char c : host) {
        if (!isHostChar(c)) return false;
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (++label > 63) {
            return false;
        }
    }
    return label > 0;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// RFC 3986 pchar plus "/" and "?" (path and query), "%" kept only before
// two hexadecimal digits.
bool keepsInPath(std::string_view path, std::size_t i) {
    const char c = path[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos) return true;
    return c == '%' && i + 2 < path.size() && isHex(path[i + 1]) && isHex(path[i + 2]);
}

}  // namespace

std::string writeJsonTree(const pt::ptree& tree) {
    std::ostringstream out;
    pt::write_json(out, tree, true);
    return out.str();
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    QVLib::appendEscapedMarkup(out, text, QVLib::MarkupForm::Html);
    return out;
}

std::optional<std::string> makeRedirectUrl(std::string_view scheme, std::string_view hostHeader, int port,
                                           std::string_view path) {
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (port < 0 || port > 65535) return std::nullopt;
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::string_view host = hostHeader;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (!isValidHost(host)) return std::nullopt;
    std::string url(scheme);
    url += "://";
    url += host;
    if (port != 0) url += ":" + std::to_string(port);
    static const char* kHex = "0123456789ABCDEF";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (keepsInPath(path, i)) {
            url += path[i];
        } else {
            const auto byte = static_cast<unsigned char>(path[i]);
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 15];
        }
    }
    return url;
}

std::error_code Responder::sendJson(std::string_view text) {
    return connection_->sendAndClose(
        200, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(text.size())}},
        {ByteRange(text)});
}

std::error_code Responder::sendJsonTree(const pt::ptree& tree) {
    return sendJson(writeJsonTree(tree));
}

std::error_code Responder::sendResult(const std::vector<std::pair<std::string, std::string>>& pairs) {
    pt::ptree tree;
    tree.put("success", false);
    for (const auto& [key, value] : pairs) tree.put(key, value);
    return sendJsonTree(tree);
}

std::error_code Responder::sendError(const std::string& message) {
    return sendResult({{"message", message}});
}

std::error_code Responder::sendSuccess(const std::string& message,
                                       const std::map<std::string, std::string>& extra) {
    pt::ptree tree;
    tree.put("success", true);
    tree.put("message", message);
    for (const auto& [key, value] : extra) tree.put(key, value);
    return sendJsonTree(tree);
}

std::error_code Responder::sendAccessDenied(const Request& request, const std::string& realm,
                                            RefusalLog log) {
    if (log == RefusalLog::Write)
        logInputError(__FILE__, __LINE__, "ACCESS DENIED",
                      "From: " + request.remoteAddress + ", URI: " + Util::redact(request.url) +
                          ", USER: " + Util::redact(request.userName));
    const std::string_view page(kAccessDeniedPage);
    return connection_->sendAndClose(401,
                                     {{"WWW-Authenticate", "Basic realm=\"" + realm + "\""},
                                      {"Content-Type", "text/html"},
                                      {"Content-Length", std::to_string(page.size())}},
                                     {ByteRange(page)});
}

std::error_code Responder::sendTooManyRequests(std::chrono::milliseconds retryAfter) {
    const auto seconds =
        std::max<std::chrono::seconds::rep>(1, std::chrono::ceil<std::chrono::seconds>(retryAfter).count());
    pt::ptree tree;
    tree.put("success", false);
    tree.put("message", kTooManyLogins);
    const std::string body = writeJsonTree(tree);
    return connection_->sendAndClose(429,
                                     {{"Retry-After", std::to_string(seconds)},
                                      {"Content-Type", "application/json"},
                                      {"Content-Length", std::to_string(body.size())}},
                                     {ByteRange(body)});
}

namespace {

std::error_code sendErrorWithStatus(IConnection& connection, int status, const std::string& message) {
    pt::ptree tree;
    tree.put("success", false);
    tree.put("message", message);
    const std::string body = writeJsonTree(tree);
    return connection.sendAndClose(
        status, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(body.size())}},
        {ByteRange(body)});
}

}  // namespace

std::error_code Responder::sendForbidden(const std::string& message) {
    return sendErrorWithStatus(*connection_, 403, message);
}

std::error_code Responder::sendUnsupportedMediaType(const std::string& message) {
    return sendErrorWithStatus(*connection_, 415, message);
}

std::error_code Responder::sendPage(const std::string& contentType, const uint8_t* data, std::size_t size) {
    return connection_->sendAndClose(200,
                                     {{"Content-Type", contentType},
                                      {"Content-Length", std::to_string(size)},
                                      {"X-Frame-Options", "DENY"},
                                      {"X-Content-Type-Options", "nosniff"},
                                      {"Content-Security-Policy", kPagePolicy}},
                                     {ByteRange(data, size)});
}

std::error_code Responder::sendNotFound() {
    return connection_->sendAndClose(404, {}, {ByteRange(std::string_view(kNotFoundPage))});
}

std::error_code Responder::sendRedirect(const std::string& url, HeadFields& fields) {
    if (!isVisibleAscii(url)) return std::make_error_code(std::errc::invalid_argument);
    fields.emplace_back("Location", url);
    for (const auto& field : noCacheFields()) fields.push_back(field);
    const std::string escaped = escapeHtml(url);
    const std::string page =
        "<HTML><HEAD><TITLE>Moved</TITLE></HEAD><BODY><H1>Moved</H1><p>This page has been moved to <a "
        "href=\"" +
        escaped + "\">" + escaped + "</a>.</p></BODY></HTML>";
    return connection_->sendAndClose(307, fields, {ByteRange(page)});
}

std::error_code Responder::sendJpeg(const uint8_t* data, std::size_t size, const std::string& fileName) {
    HeadFields fields = noCacheFields();
    fields.emplace_back("Content-Type", "image/jpeg");
    fields.emplace_back("Content-Length", std::to_string(size));
    if (!fileName.empty()) fields.emplace_back("Content-Disposition", "attachment; filename=" + fileName);
    return connection_->sendAndClose(200, fields, {ByteRange(data, size)});
}

std::error_code Responder::sendImage(const VideoSample* sample, const std::string& fileName) {
    if (!sample || sample->getType() != VideoSample::kJpeg) return sendNoImage();
    return sendJpeg(sample->getData(), static_cast<std::size_t>(sample->getSize()), fileName);
}

std::error_code Responder::sendNoImage() {
    static const AutoVideoSample picture = VideoSample::createBuiltinJpeg80x60();
    return sendJpeg(picture->getData(), static_cast<std::size_t>(picture->getSize()), "");
}

std::error_code Responder::sendData(const std::string& contentType, const uint8_t* data, int size) {
    const std::size_t count = size > 0 ? static_cast<std::size_t>(size) : 0;
    return connection_->sendAndClose(
        200, {{"Content-Type", contentType}, {"Content-Length", std::to_string(count)}},
        {ByteRange(data, count)});
}

std::error_code Responder::sendRaw(std::string_view text) {
    return connection_->send({ByteRange(text)});
}

std::error_code Responder::sendRaw(const uint8_t* data, std::size_t size) {
    return connection_->send({ByteRange(data, size)});
}

void Responder::finish() {
    connection_->finish();
}

}  // namespace QVLib::HttpServer
