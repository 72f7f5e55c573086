#include "api/HttpRecorderApi.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Services/LocalAccess.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"

namespace QVLib {

using HttpServer::Responder;
using HttpServer::ResponderPtr;

namespace {

// The paths the anonymous user may reach: live pictures, live video and the
// web files.
constexpr std::string_view kLiveImagePrefix = "/qvnvr/video/live/image/";
constexpr std::string_view kLiveVideoPrefix = "/qvnvr/video/live/video/";
constexpr std::string_view kWebFilesPrefix = "/qv/";
constexpr std::string_view kWebFilesRoot = "/qv";
constexpr std::string_view kWebFilesHome = "/qv/";
constexpr std::string_view kFavicon = "/favicon.ico";
constexpr std::string_view kWebFavicon = "/qv/favicon.ico";
constexpr std::string_view kLoopback = "127.0.0.1";
// Any role but 0 may only list and read.
constexpr int kNoRightsRole = 1;

bool isAnonymousPath(std::string_view path) {
    return path.starts_with(kLiveImagePrefix) || path.starts_with(kLiveVideoPrefix) ||
           path.starts_with(kWebFilesPrefix);
}

std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The host part of a redirect to this recorder at `address` (an IPv6
// address in brackets, RFC 3986 section 3.2.2).
std::string hostOfAddress(const std::string& address) {
    if (address.find(':') != std::string::npos) return "[" + address + "]";
    return address;
}

// Whether a reply has begun on the connection: anything written during this
// request is still queued, since writes complete on a later turn of the loop.
bool replyStarted(const HttpServer::IConnectionPtr& connection) {
    return connection->isClosed() || connection->getSendQueueLength() > 0;
}

}  // namespace

HttpRecorderApi::HttpRecorderApi(HttpServer::IUserAuthenticator& users, QVILocalAccessToken& tokenStore)
    : users_(users), tokenStore_(tokenStore) {}

HttpRecorderApi::~HttpRecorderApi() = default;

void HttpRecorderApi::addCrud(const std::string& path, std::shared_ptr<HttpServer::BaseCrud> endpoint) {
    routes_[path] = std::move(endpoint);
}

void HttpRecorderApi::startLocalAccessServer(uint16_t httpPort) {
    localAccessServer_ = std::make_unique<LocalAccessServer>(tokenStore_, httpPort);
}

bool HttpRecorderApi::routeMatches(std::string_view path, std::string_view key) {
    if (!path.starts_with(key)) return false;
    if (path.size() == key.size()) return true;
    const char next = path[key.size()];
    return next == '/' || next == '?';
}

void HttpRecorderApi::handleRequest(HttpServer::Request& request, HttpServer::IConnectionPtr connection) {
    if (!connection) return;
    ResponderPtr responder;
    std::string message;
    // Nothing may escape into the I/O loop: every failure becomes an error
    // reply, unless the endpoint has already begun its own.
    try {
        try {
            responder = std::make_shared<Responder>(connection);
            handleGuarded(request, connection, responder);
            return;
        } catch (const std::invalid_argument& error) {
            // An endpoint's missing query parameter: the text is its name.
            logError(__FILE__, __LINE__, error, Util::redact(request.url));
            message = std::string(kMissingArgument) + error.what();
        } catch (const std::exception& error) {
            // A value, an id or a body that does not convert.
            logError(__FILE__, __LINE__, error, Util::redact(request.url));
            message = kIncorrectRequest;
        } catch (...) {
            logError(__FILE__, __LINE__, kIncorrectRequest, Util::redact(request.url));
            message = kIncorrectRequest;
        }
        if (responder && !replyStarted(connection)) {
            responder->sendError(message);
            return;
        }
    } catch (...) {
    }
    try {
        if (!replyStarted(connection)) connection->finish();
    } catch (...) {
    }
}

void HttpRecorderApi::handleGuarded(HttpServer::Request& request,
                                    const HttpServer::IConnectionPtr& connection,
                                    const ResponderPtr& responder) {
    if (!checkAccess(request, *responder)) return;
    for (const auto& [key, endpoint] : routes_) {
        if (!routeMatches(request.url, key)) continue;
        // The live video stream runs as long as it is watched; the slow
        // connection log leaves it out.
        if (!std::string_view(request.url).starts_with(kLiveVideoPrefix))
            connection->setRequestPath(request.url);
        dispatch(key, *endpoint, request, responder);
        return;
    }
    logError(__FILE__, __LINE__, kUnexpectedRequest, Util::redact(request.url));
    responder->sendError(kUnexpectedRequest);
}

bool HttpRecorderApi::checkAccess(HttpServer::Request& request, Responder& responder) {
    request.role = 0;
    const std::string lowerPath = toLower(request.url);
    if ((lowerPath == kWebFilesRoot || request.url == "/") && request.headers.count("Host") > 0) {
        HttpServer::HeadFields fields;
        responder.sendRedirect(std::string(kWebFilesHome), fields);
        return false;
    }
    // Browsers ask for the icon without credentials; it is a public web file.
    // No user stands behind the request, so it gets no rights to change
    // anything.
    if (lowerPath == kFavicon) {
        request.url = kWebFavicon;
        request.role = kNoRightsRole;
        return true;
    }
    if (request.connectionKind == "HTTP" && request.remoteAddress != kLoopback) {
        logError(__FILE__, __LINE__, kLocalHttpOnly, request.remoteAddress);
        return redirectToHttps(request, responder);
    }
    // From here every transport and address is treated alike: plain HTTP
    // from the loopback address needs credentials just as HTTPS does.
    if (!request.userName.empty() || !request.password.empty()) {
        if (localAccessServer_ && localAccessServer_->checkToken(request.password, request.userId)) {
            request.userId = 0;
            return true;
        }
        // The anonymous user reaches only its own paths, whether it is
        // named in the credentials or tried for a request without them.
        const bool anonymousElsewhere = request.userName == kAnonymousUser && !isAnonymousPath(request.url);
        if (!anonymousElsewhere && checkUser(request.userName, request.password, request)) return true;
        logError(__FILE__, __LINE__, "ACCESS DENIED",
                 "From: " + request.remoteAddress + ", User: " + Util::redact(request.userName) +
                     ", URL: " + Util::redact(request.url));
        responder.sendAccessDenied(request, kRealm);
        return false;
    }
    if (isAnonymousPath(request.url) && checkUser(kAnonymousUser, "", request)) return true;
    responder.sendAccessDenied(request, kRealm);
    return false;
}

bool HttpRecorderApi::setRedirectHost(const std::string& host) {
    if (!host.empty() && !HttpServer::makeRedirectUrl("https", host, 0, "/")) {
        logError(__FILE__, __LINE__, "invalid host name for the HTTPS redirect", Util::redact(host));
        return false;
    }
    redirectHost_ = host;
    return true;
}

bool HttpRecorderApi::redirectToHttps(HttpServer::Request& request, Responder& responder) {
    if (httpsPort_ == 0) {
        // No HTTPS listener to send the client to.
        logError(__FILE__, __LINE__, "no HTTPS port for the redirect", request.remoteAddress);
        responder.sendAccessDenied(request, kRealm);
        return false;
    }
    // The client's Host header is never echoed: a redirect to a name the
    // client chose would send it, and its credentials, wherever that name
    // points.
    const std::string host = redirectHost_.empty() ? hostOfAddress(request.localAddress) : redirectHost_;
    const std::optional<std::string> url =
        HttpServer::makeRedirectUrl("https", host, httpsPort_, request.url);
    if (!url) {
        logError(__FILE__, __LINE__, "no redirect for this host or path", Util::redact(request.url));
        responder.sendAccessDenied(request, kRealm);
        return false;
    }
    HttpServer::HeadFields fields;
    responder.sendRedirect(*url, fields);
    return false;
}

bool HttpRecorderApi::checkUser(const std::string& name, const std::string& password,
                                HttpServer::Request& request) {
    AutoContainer user = users_.authenticate(name, password);
    if (!user) return false;
    request.userId = user->getParamInt(ParamName::Id, false);
    request.role = user->hasParam(ParamName::Role, false) ? user->getParamInt(ParamName::Role, false) : 0;
    request.user = std::move(user);
    return true;
}

void HttpRecorderApi::dispatch(const std::string& key, HttpServer::BaseCrud& endpoint,
                               HttpServer::Request& request, ResponderPtr responder) {
    const std::string_view path = request.url;
    if (!routeMatches(path, key)) {
        logError(__FILE__, __LINE__, kUnexpectedRequest, Util::redact(request.url));
        responder->sendError(kUnexpectedRequest);
        return;
    }
    const std::string_view rest = path.substr(key.size());
    const std::string& method = request.method;
    if (rest.empty() || rest.front() == '?' || rest == "/") {
        if (method == "GET") {
            endpoint.list(request, std::move(responder));
        } else if (method == "POST") {
            if (request.role != 0) {
                responder->sendAccessDenied(request, kRealm);
            } else {
                endpoint.create(request, std::move(responder));
            }
        } else {
            logError(__FILE__, __LINE__, "unexpected HTTP method " + method, Util::redact(request.url));
            responder->sendError(kCollectionMethodError);
        }
        return;
    }
    // rest begins with "/": the id runs to the next "/" or "?".
    const std::size_t idEnd = rest.find_first_of("/?", 1);
    const std::string id(
        rest.substr(1, idEnd == std::string_view::npos ? std::string_view::npos : idEnd - 1));
    if (id.empty()) {
        responder->sendError(kMissingResourceId);
        return;
    }
    const auto override = request.query.find("_method");
    const auto overrideIs = [&](const char* wanted) {
        return override != request.query.end() && override->second == wanted;
    };
    enum class Operation { Read, Update, Remove, Refused };
    Operation operation = Operation::Refused;
    if (method == "DELETE" || (method == "POST" && overrideIs("DELETE"))) {
        operation = Operation::Remove;
    } else if (method == "POST" || method == "PUT") {
        operation = Operation::Update;
    } else if (method == "GET" && !overrideIs("PUT")) {
        // A GET never changes state, so "_method=PUT" on it is refused
        // rather than turned into an update.
        operation = Operation::Read;
    }
    switch (operation) {
        case Operation::Read:
            endpoint.read(request, std::move(responder), id);
            return;
        case Operation::Refused:
            logError(__FILE__, __LINE__, "unexpected HTTP method " + method, Util::redact(request.url));
            responder->sendError(kItemMethodError);
            return;
        case Operation::Update:
        case Operation::Remove:
            break;
    }
    if (request.role != 0) {
        responder->sendAccessDenied(request, kRealm);
    } else if (operation == Operation::Update) {
        endpoint.update(request, std::move(responder), id);
    } else {
        endpoint.remove(request, std::move(responder), id);
    }
}

}  // namespace QVLib
