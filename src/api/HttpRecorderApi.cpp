#include "api/HttpRecorderApi.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Services/LocalAccess.h"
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

HttpRecorderApi::HttpRecorderApi(HttpServer::IUserAuthenticator& users, QVILocalAccessToken& tokenStore,
                                 std::shared_ptr<IClock> clock, HttpServer::LoginThrottleSettings throttle)
    : users_(users),
      tokenStore_(tokenStore),
      clock_(clock ? std::move(clock) : defaultClock()),
      throttle_(throttle) {}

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

void HttpRecorderApi::handleRequest(HttpServer::Request& request, HttpServer::IConnectionPtr connection) {
    if (!connection) return;
    guarded(request, connection, nullptr,
            [&](const ResponderPtr& responder) { handleGuarded(request, connection, responder); });
}

void HttpRecorderApi::guarded(HttpServer::Request& request, const HttpServer::IConnectionPtr& connection,
                              ResponderPtr responder, const std::function<void(const ResponderPtr&)>& work) {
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

void HttpRecorderApi::handleGuarded(HttpServer::Request& request,
                                    const HttpServer::IConnectionPtr& connection,
                                    const ResponderPtr& responder) {
    if (access(request, connection, responder) != Access::Granted) return;
    route(request, connection, responder);
}

void HttpRecorderApi::route(HttpServer::Request& request, const HttpServer::IConnectionPtr& connection,
                            const ResponderPtr& responder) {
    for (const auto& [key, endpoint] : routes_) {
        if (!routeMatches(request.url, key)) continue;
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
    const std::string lowerPath = toLower(request.url);
    if ((lowerPath == kWebFilesRoot || request.url == "/") && request.headers.count("Host") > 0) {
        HttpServer::HeadFields fields;
        responder->sendRedirect(std::string(kWebFilesHome), fields);
        return Access::Refused;
    }
    // Browsers ask for the icon without credentials; it is a public web file.
    // No user stands behind the request, so it gets no rights to change
    // anything.
    if (lowerPath == kFavicon) {
        request.url = kWebFavicon;
        request.role = kNoRightsRole;
        return Access::Granted;
    }
    if (request.connectionKind == "HTTP" && request.remoteAddress != kLoopback) {
        logInputError(__FILE__, __LINE__, kLocalHttpOnly, request.remoteAddress);
        redirectToHttps(request, *responder);
        return Access::Refused;
    }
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
    // A guesser held back gets the same answer as for a wrong password, and
    // no password is checked for it. The stretch was logged when it began.
    if (kind == LoginKind::Credentials &&
        throttle_.check(request.remoteAddress, name, now) != LoginThrottle::Verdict::Allowed) {
        responder->sendAccessDenied(request, kRealm, Responder::RefusalLog::Skip);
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
    } else if (operation == Operation::Update) {
        endpoint.update(request, std::move(responder), id);
    } else {
        endpoint.remove(request, std::move(responder), id);
    }
}

}  // namespace QVLib
