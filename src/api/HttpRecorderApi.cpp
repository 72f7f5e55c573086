#include "api/HttpRecorderApi.h"

#include <arpa/inet.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Services/LocalAccess.h"
#include "QVLib/Util/ComputerName.h"
#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "api/PasswordCheckWorker.h"

namespace QVLib {

using HttpServer::CheckedLogins;
using HttpServer::LoginThrottle;
using HttpServer::Responder;
using HttpServer::ResponderPtr;
using Match = HttpServer::IUserAuthenticator::Match;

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

// Whether `text` begins with `lower` (in lower case) when its ASCII
// letters are taken in lower case.
bool startsWithLower(std::string_view text, std::string_view lower) {
    if (text.size() < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool equalsLower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && startsWithLower(text, lower);
}

// The web files and their redirects, the path's letters in any case.
bool isWebPath(std::string_view path) {
    return startsWithLower(path, kWebFilesPrefix) || equalsLower(path, "/n") ||
           startsWithLower(path, "/n/") || startsWithLower(path, "/n?") || equalsLower(path, kFavicon);
}

// Requests that may change state; the others only read.
bool isStateChanging(const HttpServer::Request& request) {
    return request.method != "GET" && request.method != "HEAD";
}

const std::string* headerOf(const HttpServer::Request& request, const char* name) {
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? nullptr : &it->second;
}

// What only browsers send: the origin of the page a request comes from, or
// the fetch metadata (https://www.w3.org/TR/fetch-metadata/).
bool isFromBrowser(const HttpServer::Request& request) {
    for (const char* name : {"Origin", "Referer", "Sec-Fetch-Site", "Sec-Fetch-Mode", "Sec-Fetch-Dest"})
        if (headerOf(request, name)) return true;
    return false;
}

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

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// "scheme://host[:port]" of an absolute http or https URL (RFC 6454 section
// 4), in lower case and without the scheme's default port; nothing for any
// other text.
std::optional<std::string> originOf(std::string_view url) {
    const std::string text = toLower(trimmed(url));
    const std::size_t colon = text.find("://");
    if (colon == std::string::npos) return std::nullopt;
    const std::string scheme = text.substr(0, colon);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string authority = text.substr(colon + 3);
    authority.resize(std::min(authority.size(), authority.find_first_of("/?#")));
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host = authority;
    std::string port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
    } else if (const std::size_t split = authority.rfind(':'); split != std::string::npos) {
        host = authority.substr(0, split);
        port = authority.substr(split + 1);
    }
    if (host.empty() || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    if (port == (scheme == "https" ? "443" : "80")) port.clear();
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

bool isJsonContentType(const std::string* value) {
    if (!value) return false;
    return toLower(trimmed(std::string_view(*value).substr(0, value->find(';')))) == "application/json";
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

// A JSON body from a browser must say what it is: a form of another site
// can send text/plain, form data or no type, but not application/json.
bool bodyTypeTaken(const HttpServer::BaseCrud& endpoint, const HttpServer::Request& request) {
    if (endpoint.bodyForm() != HttpServer::BaseCrud::BodyForm::Json || !isFromBrowser(request)) return true;
    if (request.body.empty() && request.bodyBytes.empty()) return true;
    if (isJsonContentType(headerOf(request, "Content-Type"))) return true;
    logInputError(__FILE__, __LINE__, HttpRecorderApi::kJsonBodyType, Util::redact(request.url));
    return false;
}

}  // namespace

HttpRecorderApi::HttpRecorderApi(HttpServer::IUserAuthenticator& users, QVILocalAccessToken& tokenStore,
                                 std::shared_ptr<IClock> clock, HttpServer::LoginThrottleSettings throttle)
    : users_(users),
      tokenStore_(tokenStore),
      clock_(QVLib::requireClock(std::move(clock), "HttpRecorderApi")),
      throttle_(throttle),
      computerName_(toLower(getComputerName())) {}

HttpRecorderApi::~HttpRecorderApi() = default;

void HttpRecorderApi::addCrud(const std::string& path, std::shared_ptr<HttpServer::BaseCrud> endpoint) {
    routes_[path] = std::move(endpoint);
}

void HttpRecorderApi::startLocalAccessServer(uint16_t httpPort) {
    localAccessServer_ = std::make_unique<LocalAccessServer>(tokenStore_, httpPort);
}

void HttpRecorderApi::checkOffThread(std::function<void(std::function<void()>)> post) {
    worker_.reset();
    pending_.clear();
    if (post) worker_ = std::make_unique<HttpServer::PasswordCheckWorker>(users_, std::move(post));
}

bool HttpRecorderApi::routeMatches(std::string_view path, std::string_view key) {
    if (!path.starts_with(key)) return false;
    if (path.size() == key.size()) return true;
    const char next = path[key.size()];
    return next == '/' || next == '?';
}

template <typename Work>
void HttpRecorderApi::guarded(HttpServer::Request& request, const HttpServer::IConnectionPtr& connection,
                              ResponderPtr responder, const Work& work) {
    std::string message;
    // Nothing may escape into the I/O loop: every failure becomes an error
    // reply, unless the endpoint has already begun its own.
    try {
        try {
            if (!responder) responder = std::make_shared<Responder>(connection);
            work(responder);
            return;
        } catch (const std::invalid_argument& error) {
            // An endpoint's missing query parameter: the text is its name.
            logInputError(__FILE__, __LINE__, error.what(), Util::redact(request.url));
            message = std::string(kMissingArgument) + error.what();
        } catch (const std::exception& error) {
            // A value, an id or a body that does not convert.
            logInputError(__FILE__, __LINE__, error.what(), Util::redact(request.url));
            message = kIncorrectRequest;
        } catch (...) {
            logInputError(__FILE__, __LINE__, kIncorrectRequest, Util::redact(request.url));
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

void HttpRecorderApi::handleRequest(HttpServer::Request& request, HttpServer::IConnectionPtr connection) {
    if (!connection) return;
    guarded(request, connection, nullptr,
            [&](const ResponderPtr& responder) { handleGuarded(request, connection, responder); });
}

void HttpRecorderApi::handleGuarded(HttpServer::Request& request,
                                    const HttpServer::IConnectionPtr& connection,
                                    const ResponderPtr& responder) {
    if (access(request, connection, responder) != Access::Granted) return;
    route(request, connection, responder);
}

void HttpRecorderApi::route(HttpServer::Request& request, const HttpServer::IConnectionPtr& connection,
                            const ResponderPtr& responder) {
    // The keys that match are the path's prefixes that end where it ends or
    // before a "/" or "?"; of those, the shortest comes first in the key
    // order and wins. They are looked up from the shortest on, rather than
    // trying every key.
    const std::string_view path = request.url;
    for (std::size_t end = 0; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/' && path[end] != '?') continue;
        const auto found = routes_.find(path.substr(0, end));
        if (found == routes_.end()) continue;
        const auto& [key, endpoint] = *found;
        // The live video stream runs as long as it is watched; the slow
        // connection log leaves it out.
        if (!std::string_view(request.url).starts_with(kLiveVideoPrefix))
            connection->setRequestPath(request.url);
        dispatch(key, *endpoint, request, responder);
        return;
    }
    logInputError(__FILE__, __LINE__, kUnexpectedRequest, Util::redact(request.url));
    responder->sendError(kUnexpectedRequest);
}

bool HttpRecorderApi::checkAccess(HttpServer::Request& request, Responder& responder) {
    // Without a connection to keep, the password is checked here and now.
    return access(request, nullptr, ResponderPtr(ResponderPtr(), &responder)) == Access::Granted;
}

HttpRecorderApi::Access HttpRecorderApi::access(HttpServer::Request& request,
                                                const HttpServer::IConnectionPtr& connection,
                                                const ResponderPtr& responder) {
    request.role = 0;
    // Before any login: a page of another site gains nothing from the
    // browser's stored credentials, and costs no password check.
    if (isStateChanging(request) && isCrossSite(request)) {
        const std::string* origin = headerOf(request, "Origin");
        if (!origin) origin = headerOf(request, "Referer");
        logInputError(__FILE__, __LINE__, kCrossSite,
                      request.remoteAddress + " " + Util::redact(origin ? *origin : std::string("?")));
        responder->sendForbidden(kCrossSite);
        return Access::Refused;
    }
    const std::string_view path = request.url;
    if ((equalsLower(path, kWebFilesRoot) || path == "/") && request.headers.count("Host") > 0) {
        HttpServer::HeadFields fields;
        responder->sendRedirect(std::string(kWebFilesHome), fields);
        return Access::Refused;
    }
    // A name that is not the recorder's may be one that a page's site has
    // rebound to the recorder's address: it reaches no web page, and nothing
    // served without credentials. (A redirect to HTTPS names the recorder's
    // own address, so it may go to any.)
    const bool withoutCredentials = request.userName.empty() && request.password.empty();
    const auto foreignHost = [&] {
        if (isOwnHost(request)) return false;
        const std::string* host = headerOf(request, "Host");
        logInputError(__FILE__, __LINE__, kUnknownHost, Util::redact(host ? *host : std::string()));
        responder->sendForbidden(kUnknownHost);
        return true;
    };
    // Browsers ask for the icon without credentials; it is a public web file.
    // No user stands behind the request, so it gets no rights to change
    // anything.
    if (equalsLower(path, kFavicon)) {
        if (foreignHost()) return Access::Refused;
        request.url = kWebFavicon;
        request.role = kNoRightsRole;
        return Access::Granted;
    }
    if (request.connectionKind == "HTTP" && request.remoteAddress != kLoopback) {
        logInputError(__FILE__, __LINE__, kLocalHttpOnly, request.remoteAddress);
        redirectToHttps(request, *responder);
        return Access::Refused;
    }
    if ((isWebPath(path) || (withoutCredentials && isAnonymousPath(request.url))) && foreignHost())
        return Access::Refused;
    // From here every transport and address is treated alike: plain HTTP
    // from the loopback address needs credentials just as HTTPS does.
    if (!request.userName.empty() || !request.password.empty()) {
        if (localAccessServer_ && localAccessServer_->checkToken(request.password, request.userId)) {
            request.userId = 0;
            return Access::Granted;
        }
        // The anonymous user reaches only its own paths, whether it is
        // named in the credentials or tried for a request without them.
        if (request.userName == kAnonymousUser && !isAnonymousPath(request.url)) {
            responder->sendAccessDenied(request, kRealm);
            return Access::Refused;
        }
        return login(request, request.userName, request.password, LoginKind::Credentials, connection,
                     responder);
    }
    if (isAnonymousPath(request.url))
        return login(request, kAnonymousUser, "", LoginKind::Anonymous, connection, responder);
    responder->sendAccessDenied(request, kRealm);
    return Access::Refused;
}

HttpRecorderApi::Access HttpRecorderApi::login(HttpServer::Request& request, const std::string& name,
                                               const std::string& password, LoginKind kind,
                                               const HttpServer::IConnectionPtr& connection,
                                               const ResponderPtr& responder) {
    const HttpServer::LoginTime now = clock_->monotonicNow();
    // A login held back is answered 429 with the time the backoff still
    // runs, and no password is checked for it: a right password is never
    // told it is wrong. The stretch was logged when it began.
    std::chrono::milliseconds retryAfter{0};
    if (kind == LoginKind::Credentials &&
        throttle_.check(request.remoteAddress, name, now, &retryAfter) != LoginThrottle::Verdict::Allowed) {
        responder->sendTooManyRequests(retryAfter);
        return Access::Refused;
    }
    const HttpServer::IUserAuthenticator::StoredPassword stored = users_.storedPassword(name);
    // The anonymous user's name is no secret: no check hides whether it
    // exists.
    if (kind == LoginKind::Anonymous && !stored.userExists) {
        responder->sendAccessDenied(request, kRealm);
        return Access::Refused;
    }
    const CheckedLogins::Key key = checked_.keyOf(name, stored.hash, password);
    switch (checked_.find(key, now)) {
        case CheckedLogins::Verdict::Accepted:
            if (AutoContainer user = users_.completeLogin(name, stored.hash, password, Match::Yes)) {
                if (kind == LoginKind::Credentials) throttle_.recordSuccess(request.remoteAddress, name, now);
                fillUser(request, std::move(user));
                return Access::Granted;
            }
            responder->sendAccessDenied(request, kRealm);
            return Access::Refused;
        case CheckedLogins::Verdict::Refused:
            // The same wrong password again tells the client nothing new,
            // so it is not counted again.
            responder->sendAccessDenied(request, kRealm);
            return Access::Refused;
        case CheckedLogins::Verdict::Unknown:
            break;
    }

    if (worker_ && connection) {
        auto [it, first] = pending_.try_emplace(key);
        it->second.waiters.push_back({connection, &request, responder});
        if (!first) return Access::Deferred;
        it->second.address = request.remoteAddress;
        it->second.name = name;
        it->second.hash = stored.hash;
        it->second.password = password;
        it->second.kind = kind;
        const std::weak_ptr<int> alive = alive_;
        if (worker_->submit(stored.hash, password, [this, alive, key](Match match) {
                if (!alive.expired()) onChecked(key, match);
            })) {
            queueFullLogged_ = false;
            return Access::Deferred;
        }
        pending_.erase(it);
        if (!queueFullLogged_) {
            logError(__FILE__, __LINE__, "password checks: queue full, refusing logins",
                     request.remoteAddress);
            queueFullLogged_ = true;
        }
        responder->sendAccessDenied(request, kRealm, Responder::RefusalLog::Skip);
        return Access::Refused;
    }

    const Match match = users_.checkPassword(stored.hash, password);
    AutoContainer user = settle(request.remoteAddress, name, stored.hash, password, kind, match, key);
    if (!user) {
        responder->sendAccessDenied(request, kRealm);
        return Access::Refused;
    }
    fillUser(request, std::move(user));
    return Access::Granted;
}

AutoContainer HttpRecorderApi::settle(const std::string& address, const std::string& name,
                                      const std::string& hash, const std::string& password, LoginKind kind,
                                      Match match, const CheckedLogins::Key& key) {
    const HttpServer::LoginTime now = clock_->monotonicNow();
    AutoContainer user =
        match == Match::No ? AutoContainer() : users_.completeLogin(name, hash, password, match);
    // A legacy hash has just been replaced: the next login is checked
    // against the new one.
    if (match != Match::YesLegacy) checked_.remember(key, static_cast<bool>(user), now);
    if (kind == LoginKind::Credentials) {
        if (user) {
            throttle_.recordSuccess(address, name, now);
        } else {
            throttle_.recordFailure(address, name, now);
        }
    }
    return user;
}

void HttpRecorderApi::onChecked(const CheckedLogins::Key& key, Match match) {
    auto node = pending_.extract(key);
    if (node.empty()) return;
    PendingCheck& check = node.mapped();
    AutoContainer user;
    try {
        user = settle(check.address, check.name, check.hash, check.password, check.kind, match, key);
    } catch (const std::exception& error) {
        logError(__FILE__, __LINE__, error, "login");
    }
    for (const Waiter& waiter : check.waiters) {
        HttpServer::Request& request = *waiter.request;
        guarded(request, waiter.connection, waiter.responder, [&](const ResponderPtr& responder) {
            if (!user) {
                responder->sendAccessDenied(request, kRealm);
                return;
            }
            fillUser(request, user);
            route(request, waiter.connection, responder);
        });
    }
}

void HttpRecorderApi::fillUser(HttpServer::Request& request, AutoContainer user) {
    request.userId = user->getParamInt(ParamName::Id, false);
    request.role = user->hasParam(ParamName::Role, false) ? user->getParamInt(ParamName::Role, false) : 0;
    request.user = std::move(user);
}

bool HttpRecorderApi::setRedirectHost(const std::string& host) {
    if (!host.empty() && !HttpServer::makeRedirectUrl("https", host, 0, "/")) {
        logInputError(__FILE__, __LINE__, "invalid host name for the HTTPS redirect", Util::redact(host));
        return false;
    }
    redirectHost_ = host;
    return true;
}

bool HttpRecorderApi::isOwnHost(const HttpServer::Request& request) const {
    const std::string* header = headerOf(request, "Host");
    if (!header) return true;
    std::string host = toLower(trimmed(*header));
    // An address literal: a page whose origin is an address is that
    // address's own, so no rebinding stands behind it.
    if (!host.empty() && host.front() == '[') return host.find(']') != std::string::npos;
    host.resize(std::min(host.size(), host.find(':')));
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty()) return false;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return true;
    if (host == "localhost" || host == computerName_ || host == computerName_ + ".local") return true;
    if (redirectHost_.empty()) return false;
    std::string configured = toLower(redirectHost_);
    if (!configured.empty() && configured.back() == '.') configured.pop_back();
    return host == configured;
}

bool HttpRecorderApi::isCrossSite(const HttpServer::Request& request) {
    const std::string* host = headerOf(request, "Host");
    const std::optional<std::string> own =
        host ? originOf((request.connectionKind == "HTTPS" ? "https://" : "http://") + trimmed(*host))
             : std::nullopt;
    // "null" (a sandboxed or data: page, or a page that hides its address)
    // is no origin and so never the recorder's.
    const std::string* named = headerOf(request, "Origin");
    if (!named) named = headerOf(request, "Referer");
    if (named) {
        const std::optional<std::string> origin = originOf(*named);
        return !own || !origin || *origin != *own;
    }
    if (const std::string* site = headerOf(request, "Sec-Fetch-Site")) {
        const std::string value = toLower(trimmed(*site));
        return value != "same-origin" && value != "none";
    }
    return false;
}

bool HttpRecorderApi::redirectToHttps(HttpServer::Request& request, Responder& responder) {
    if (httpsPort_ == 0) {
        // No HTTPS listener to send the client to.
        logInputError(__FILE__, __LINE__, "no HTTPS port for the redirect", request.remoteAddress);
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
        logInputError(__FILE__, __LINE__, "no redirect for this host or path", Util::redact(request.url));
        responder.sendAccessDenied(request, kRealm);
        return false;
    }
    HttpServer::HeadFields fields;
    responder.sendRedirect(*url, fields);
    return false;
}

bool HttpRecorderApi::checkUser(const std::string& name, const std::string& password,
                                HttpServer::Request& request) {
    const HttpServer::IUserAuthenticator::StoredPassword stored = users_.storedPassword(name);
    const CheckedLogins::Key key = checked_.keyOf(name, stored.hash, password);
    AutoContainer user;
    switch (checked_.find(key, clock_->monotonicNow())) {
        case CheckedLogins::Verdict::Accepted:
            user = users_.completeLogin(name, stored.hash, password, Match::Yes);
            break;
        case CheckedLogins::Verdict::Refused:
            break;
        case CheckedLogins::Verdict::Unknown:
            // Not counted by the backoff: that is for requests.
            user = settle(request.remoteAddress, name, stored.hash, password, LoginKind::Anonymous,
                          users_.checkPassword(stored.hash, password), key);
            break;
    }
    if (!user) return false;
    fillUser(request, std::move(user));
    return true;
}

void HttpRecorderApi::dispatch(const std::string& key, HttpServer::BaseCrud& endpoint,
                               HttpServer::Request& request, ResponderPtr responder) {
    const std::string_view path = request.url;
    if (!routeMatches(path, key)) {
        logInputError(__FILE__, __LINE__, kUnexpectedRequest, Util::redact(request.url));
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
            } else if (!bodyTypeTaken(endpoint, request)) {
                responder->sendUnsupportedMediaType(kJsonBodyType);
            } else {
                endpoint.create(request, std::move(responder));
            }
        } else {
            logInputError(__FILE__, __LINE__, "unexpected HTTP method " + method, Util::redact(request.url));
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
            logInputError(__FILE__, __LINE__, "unexpected HTTP method " + method, Util::redact(request.url));
            responder->sendError(kItemMethodError);
            return;
        case Operation::Update:
        case Operation::Remove:
            break;
    }
    const bool openUpdate = operation == Operation::Update && endpoint.updateOpenToRestrictedUsers();
    if (request.role != 0 && !openUpdate) {
        responder->sendAccessDenied(request, kRealm);
    } else if (operation == Operation::Update && !bodyTypeTaken(endpoint, request)) {
        responder->sendUnsupportedMediaType(kJsonBodyType);
    } else if (operation == Operation::Update) {
        endpoint.update(request, std::move(responder), id);
    } else {
        endpoint.remove(request, std::move(responder), id);
    }
}

}  // namespace QVLib
