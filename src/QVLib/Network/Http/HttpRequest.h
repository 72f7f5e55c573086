#pragma once

// The HTTP request record shared by the URL loaders (outgoing requests) and the
// HTTP servers (incoming requests). Plain value type: a copy owns its own
// texts, maps and body bytes and takes one more reference on the attached
// user Container.

#include <cstdint>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "QVLib/Container/Container.h"

namespace QVLib {
class Request;
}

namespace QVLib::HttpServer {

// Numeric form of the request methods; 5 stands for any other text.
enum HttpMethod : int {
    kHttpGet = 0,
    kHttpPost = 1,
    kHttpPut = 2,
    kHttpDelete = 3,
    kHttpOther = 5,
};

// 1 "POST", 2 "PUT", 3 "DELETE", anything else "GET".
std::string methodToString(int method);
// "GET" 0, "POST" 1, "PUT" 2, "DELETE" 3 (exact case); anything else 5.
int methodFromString(const std::string& text);

// Splits "a=1&b=2" into a map. Pieces without a name and a value add nothing,
// a later name overwrites an earlier one, a third "=" part is ignored. No
// percent-decoding takes place.
std::map<std::string, std::string> parseQueryString(const std::string& text);

// Orders header field names without regard to ASCII case: a field name is
// case-insensitive (RFC 9110 section 5.1), so "content-length" and
// "Content-Length" are one key.
struct FieldNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i) {
            const char x = lowerAscii(a[i]);
            const char y = lowerAscii(b[i]);
            if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        }
        return a.size() < b.size();
    }
    static char lowerAscii(char c) noexcept {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
};

// Header fields by name; looking a name up ignores its letter case.
using HeaderMap = std::map<std::string, std::string, FieldNameLess>;

class Request {
  public:
    // Method "GET", everything else empty, role 1.
    Request();
    // The client request made from a driver's request template filled from a
    // Container (which may be null: then placeholders stay as written).
    // Runs on the caller's thread; touches only the template and the Container.
    Request(const QVLib::Request& requestTemplate, QVLib::Container* container);

    // Replaces the query map with the pairs of the query string, names and
    // values percent-decoded (RFC 3986 section 2.1), as the clients encode
    // them. An escape that is malformed, or that names a control character,
    // is kept as written.
    void parseQuery();

    // The URL with every occurrence of the password (as written or
    // percent-encoded) replaced by "***", for log lines.
    // Callers still pass it through QVLib::Util::redact, which also masks user
    // information and access tokens.
    std::string getLoggableUrl() const;

    std::string method;  // "GET", "POST", ...
    // Outgoing: an absolute URL (scheme, host, optional port, path and query).
    // Incoming: the path as received.
    std::string url;
    std::string queryString;
    std::string body;
    // In a received request, a name sent in several lines holds their values
    // joined with ", " (RFC 9110 section 5.3).
    HeaderMap headers;
    std::map<std::string, std::string> query;
    std::string userName;
    std::string password;
    // A whole "WWW-Authenticate: ..." line as received, or empty. A loader
    // overwrites the challenge of its own copy after an authentication failure.
    std::string challenge;
    // When not empty, sent instead of the body text.
    std::vector<uint8_t> bodyBytes;

    // Where the send-time placeholders ("{10101}" in header values, the
    // WS-Security ones in the body; see TemplateExpansion.h) stand that the
    // request writer may fill: offsets of their "{" in the body and in each
    // header value. A request made from a template lists only those the
    // template itself wrote, so that a value a camera supplied never receives
    // the credentials or the password digest. A request written by hand
    // leaves this unset: every such placeholder in its texts is its own.
    // Code that replaces the body or a header value of a request made from a
    // template drops the entry (or all of this) for that text.
    struct SendTimePlaceholders {
        std::vector<std::size_t> body;
        std::map<std::string, std::vector<std::size_t>, FieldNameLess> headers;
    };
    std::optional<SendTimePlaceholders> sendTimePlaceholders;

    // The query value `name` as T (std::string, int, unsigned long, double or
    // bool). A missing name throws std::invalid_argument with the name as its
    // message; a value that does not convert as a whole throws
    // boost::bad_lexical_cast. bool takes "0" and "1" only (leading zeros and
    // a sign tolerated).
    template <typename T>
    T getQueryValue(const std::string& name) const {
        const auto it = query.find(name);
        if (it == query.end()) throw std::invalid_argument(name);
        if constexpr (std::is_same_v<T, std::string>) {
            return it->second;
        } else {
            return boost::lexical_cast<T>(it->second);
        }
    }

    // User id of a request that no access check has authenticated.
    static constexpr int kNoUser = -1;

    // Server side only; the URL loaders never read these.
    std::string connectionKind;  // "HTTP" or "HTTPS"
    std::string remoteAddress;   // the peer's address, set when the request is complete
    std::string localAddress;    // the recorder's address the request arrived on, set likewise
    int role = 1;
    int userId = kNoUser;
    QVLib::AutoContainer user;
};

}  // namespace QVLib::HttpServer
