// The reply writer of one request: one-shot replies (JSON results, pages,
// pictures, data, redirects and 401 challenges) that finish the connection
// once their bytes are out, and raw stream writes that leave it open.
//
// Threads: the recorder service thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "QVLib/Container/VideoSample.h"
#include "server/common/IConnection.h"

namespace QVLib::HttpServer {

class Responder {
  public:
    static constexpr const char* kAccessDeniedPage =
        "<HTML><HEAD><TITLE>Access Denied</TITLE></HEAD><BODY><H1>401 Unauthorized.</H1></BODY></HTML>";
    static constexpr const char* kNotFoundPage =
        "<HTML><HEAD><TITLE>Not Found</TITLE></HEAD><BODY><H1>Not Found</H1><p>The file is not "
        "found</p></BODY></HTML>";
    static constexpr const char* kTooManyLogins = "too many failed logins; try again later";
    static constexpr const char* kNoCacheExpires = "Sun, 16 Oct 2011 12:00:00 GMT";

    explicit Responder(IConnectionPtr connection) : connection_(std::move(connection)) {}
    virtual ~Responder() = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    const IConnectionPtr& getConnection() const { return connection_; }

    std::error_code sendJson(std::string_view text);
    // Throws boost::property_tree::json_parser_error for a tree that JSON
    // cannot hold (a node with both a value and children).
    std::error_code sendJsonTree(const boost::property_tree::ptree& tree);
    std::error_code sendResult(const std::vector<std::pair<std::string, std::string>>& pairs);
    std::error_code sendError(const std::string& message);
    std::error_code sendSuccess(const std::string& message,
                                const std::map<std::string, std::string>& extra = {});
    // 401 with a Basic challenge for `realm`; logs the address, URL and user
    // unless told not to (a refusal that its caller logs once for many).
    enum class RefusalLog { Write, Skip };
    std::error_code sendAccessDenied(const Request& request, const std::string& realm,
                                     RefusalLog log = RefusalLog::Write);
    std::error_code sendNotFound();
    // 429 with Retry-After in whole seconds (at least 1): a login held back
    // by the password backoff, whatever the password.
    std::error_code sendTooManyRequests(std::chrono::milliseconds retryAfter);
    // 403 with the error JSON of `message`: a request refused for what it
    // is, which no credentials would change.
    std::error_code sendForbidden(const std::string& message);
    // 415 with the error JSON of `message`: a body in a form the endpoint
    // does not take from this client.
    std::error_code sendUnsupportedMediaType(const std::string& message);
    // A web page or one of its files: sendData with the fields that keep the
    // page out of other sites' frames, stop type guessing and let it load
    // nothing but this recorder's own files.
    std::error_code sendPage(const std::string& contentType, const uint8_t* data, std::size_t size);
    static constexpr const char* kPagePolicy =
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
        "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
    // 307 to `url`: the caller's fields first, then Location and the no-cache
    // fields. std::errc::invalid_argument, nothing sent, when the URL holds
    // a byte outside visible ASCII; build it with makeRedirectUrl.
    std::error_code sendRedirect(const std::string& url, HeadFields& fields);
    std::error_code sendJpeg(const uint8_t* data, std::size_t size, const std::string& fileName);
    std::error_code sendImage(const VideoSample* sample, const std::string& fileName);
    std::error_code sendNoImage();
    std::error_code sendData(const std::string& contentType, const uint8_t* data, int size);

    std::error_code sendRaw(std::string_view text);
    std::error_code sendRaw(const uint8_t* data, std::size_t size);
    void finish();

  private:
    IConnectionPtr connection_;
};

// The property-tree JSON writer's indented text of `tree`.
std::string writeJsonTree(const boost::property_tree::ptree& tree);

// "<", ">", "&", '"' and "'" as character references.
std::string escapeHtml(std::string_view text);

// A redirect target: scheme "://" host [":" port] then the path. The host is
// taken from a Host header value (its port dropped) and must be a DNS name,
// an IPv4 address or a bracketed IPv6 address; every byte of the path that a
// URI may not carry there is percent-encoded. Null for an invalid host, a
// path not starting with "/", or a scheme other than "http"/"https".
std::optional<std::string> makeRedirectUrl(std::string_view scheme, std::string_view hostHeader, int port,
                                           std::string_view path);

}  // namespace QVLib::HttpServer
