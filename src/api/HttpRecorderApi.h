// The recorder's REST API as the network sees it: the delegate of every HTTP
// and HTTPS listener. Each request passes the access checks, is routed by
// its path to one endpoint and dispatched by its method to one of the
// endpoint's operations.
//
// Access: every request needs the local access token or a user's name and
// password (HTTP Basic), whatever its transport and address; plain HTTP from
// anywhere but 127.0.0.1 is sent to HTTPS instead. Without credentials only
// the user "anonymous" (when it exists, with an empty password) is tried, and
// only for the live picture, the live video and the web files. Reading is a
// GET; creating, updating and removing need POST, PUT or DELETE and a user
// of role 0.
//
// Logins: a password is checked against its stored hash at most once in a
// short while for the same user, hash and password (CheckedLogins); repeated
// failures hold back further logins from the address and of the user
// (LoginThrottle), but a user at an address it logged in from only by its
// own failures there; a held-back login is answered 429 with Retry-After,
// without a check. The local token is never held back. With a worker (checkOffThread)
// the check runs on its thread and the request goes on when the result is
// posted back; the connection, and the request it carries, are kept until
// then.
//
// Web pages: a request that changes state and carries an Origin, Referer or
// Sec-Fetch-Site of another origin than the recorder's (as its Host names
// it) is refused 403 before any login, and a browser's JSON body must be
// labelled application/json (415): a page elsewhere cannot make the browser
// of a signed-in user change anything. Clients that send none of these
// (the viewer, curl) are not affected. The web files, and whatever is served
// without credentials, are served only to a Host that is one of the
// recorder's names or an address (403 otherwise), so that a name rebound to
// the recorder's address reaches nothing.
//
// Threads: every call runs on the recorder service thread; nothing here
// takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "api/BaseCrud.h"
#include "api/IUserAuthenticator.h"
#include "api/LoginGuard.h"
#include "server/common/IConnection.h"
#include "server/common/Responder.h"

namespace QVLib {

class LocalAccessServer;
class QVILocalAccessToken;

namespace HttpServer {
class PasswordCheckWorker;
}

class HttpRecorderApi : public HttpServer::IServerDelegate {
  public:
    // Basic realm of every 401 reply.
    static constexpr const char* kRealm = "Velmora Secure Area";
    static constexpr const char* kAnonymousUser = "anonymous";

    // Error replies of the front.
    static constexpr const char* kUnexpectedRequest = "unexpected request";
    static constexpr const char* kMissingArgument = "missing or invalid argument: ";
    static constexpr const char* kIncorrectRequest = "incorrect request";
    static constexpr const char* kMissingResourceId = "missing resource ID";
    static constexpr const char* kCollectionMethodError =
        "unexpected HTTP method. use GET to list resources; POST to add a resource";
    static constexpr const char* kItemMethodError =
        "unexpected HTTP method. use GET to query the device; POST or PUT to update resource";

    static constexpr const char* kCrossSite = "request from another site refused";
    static constexpr const char* kUnknownHost = "not a name of this recorder";
    static constexpr const char* kJsonBodyType = "a JSON body must be sent as application/json";

    static constexpr const char* kLocalHttpOnly =
        "Only local HTTP access is allowed. Use HTTPS for remote access.";

    // Both are kept by reference: the Recorder that implements them outlives
    // the front. `clock` times the login backoff and the checked logins
    // (required).
    HttpRecorderApi(HttpServer::IUserAuthenticator& users, QVILocalAccessToken& tokenStore,
                    std::shared_ptr<IClock> clock, HttpServer::LoginThrottleSettings throttle = {});
    ~HttpRecorderApi() override;
    HttpRecorderApi(const HttpRecorderApi&) = delete;
    HttpRecorderApi& operator=(const HttpRecorderApi&) = delete;

    // Serves one parsed request: a reply, or a stream an endpoint keeps.
    // Nothing thrown inside reaches the caller.
    void handleRequest(HttpServer::Request& request, HttpServer::IConnectionPtr connection) override;

    // Registers `endpoint` under the path key `path`, replacing an earlier
    // one. Only while the service builds its routes, before any listener.
    void addCrud(const std::string& path, std::shared_ptr<HttpServer::BaseCrud> endpoint);

    // The access rules. True lets the request through (with its user id,
    // role and user record set); false means a redirect or a 401 has been
    // sent. May rewrite "/favicon.ico" to the web files' icon.
    bool checkAccess(HttpServer::Request& request, HttpServer::Responder& responder);

    // Logs the user in; on success stores the user's "Id", "Role" (0 when
    // absent) and Container in the request. On failure the request is left
    // unchanged.
    bool checkUser(const std::string& name, const std::string& password, HttpServer::Request& request);

    // Calls the endpoint operation that the method and the path below `key`
    // choose, or answers with a method, missing-id or 401 reply.
    void dispatch(const std::string& key, HttpServer::BaseCrud& endpoint, HttpServer::Request& request,
                  HttpServer::ResponderPtr responder);

    // Makes the local access token for the bound HTTP port and hands it to
    // the token store. Until this runs no password matches a token.
    void startLocalAccessServer(uint16_t httpPort);

    // The bound HTTPS port (0 without an HTTPS listener); the target of the
    // redirect of remote plain HTTP requests. Without one those requests
    // are answered 401.
    void setHttpsPort(uint16_t port) { httpsPort_ = port; }
    uint16_t httpsPort() const { return httpsPort_; }

    // The host name or address that the HTTPS redirect names: the
    // recorder's own, never what a client put in its Host header. Empty: the
    // address on which the request arrived. False (logged, nothing changed)
    // for a text that is no DNS name, IPv4 address or bracketed IPv6 address.
    bool setRedirectHost(const std::string& host);

    // Checks passwords on a worker thread from now on; `post` runs a
    // function on the service thread (the I/O context's post). Without a
    // worker, or after an empty `post` has stopped it, every check runs
    // where the request is handled. Checks in progress when it stops are
    // never answered; their connections are let go.
    void checkOffThread(std::function<void(std::function<void()>)> post);

    // Whether `key` serves `path`: the path begins with the key and ends
    // there or goes on with "/" or "?".
    static bool routeMatches(std::string_view path, std::string_view key);

  private:
    enum class Access { Granted, Refused, Deferred };
    // Whose login is tried: credentials the client sent, or the anonymous
    // user for a request without any.
    enum class LoginKind { Credentials, Anonymous };
    // A request waiting for a check on the worker.
    struct Waiter {
        HttpServer::IConnectionPtr connection;
        // The connection's own request: valid while the connection is held.
        HttpServer::Request* request = nullptr;
        HttpServer::ResponderPtr responder;
    };
    // One check on the worker and the requests with the same credentials
    // that wait for it.
    struct PendingCheck {
        std::string address;
        std::string name;
        std::string hash;
        std::string password;
        LoginKind kind = LoginKind::Credentials;
        std::vector<Waiter> waiters;
    };

    bool redirectToHttps(HttpServer::Request& request, HttpServer::Responder& responder);
    // Whether the Host of the request is one of the recorder's names, an IP
    // address, or absent (no browser sends a request without one).
    bool isOwnHost(const HttpServer::Request& request) const;
    // Whether the request names an origin other than the recorder's.
    static bool isCrossSite(const HttpServer::Request& request);
    // Runs `work` with the error guard of handleRequest: nothing thrown
    // escapes, and a failure becomes an error reply unless one has begun.
    template <typename Work>
    void guarded(HttpServer::Request& request, const HttpServer::IConnectionPtr& connection,
                 HttpServer::ResponderPtr responder, const Work& work);
    void handleGuarded(HttpServer::Request& request, const HttpServer::IConnectionPtr& connection,
                       const HttpServer::ResponderPtr& responder);
    void route(HttpServer::Request& request, const HttpServer::IConnectionPtr& connection,
               const HttpServer::ResponderPtr& responder);
    Access access(HttpServer::Request& request, const HttpServer::IConnectionPtr& connection,
                  const HttpServer::ResponderPtr& responder);
    Access login(HttpServer::Request& request, const std::string& name, const std::string& password,
                 LoginKind kind, const HttpServer::IConnectionPtr& connection,
                 const HttpServer::ResponderPtr& responder);
    // The end of a check: counts it, remembers it and returns the user.
    AutoContainer settle(const std::string& address, const std::string& name, const std::string& hash,
                         const std::string& password, LoginKind kind,
                         HttpServer::IUserAuthenticator::Match match,
                         const HttpServer::CheckedLogins::Key& key);
    void onChecked(const HttpServer::CheckedLogins::Key& key, HttpServer::IUserAuthenticator::Match match);
    static void fillUser(HttpServer::Request& request, AutoContainer user);

    HttpServer::IUserAuthenticator& users_;
    QVILocalAccessToken& tokenStore_;
    std::shared_ptr<IClock> clock_;
    HttpServer::LoginThrottle throttle_;
    HttpServer::CheckedLogins checked_;
    // Checks on the worker, by their key; each with the requests waiting
    // for it.
    std::map<HttpServer::CheckedLogins::Key, PendingCheck> pending_;
    // A full queue of checks is logged once until one is queued again.
    bool queueFullLogged_ = false;
    // Results posted back after the front has gone find this expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Ordered by byte-wise comparison of the keys; the first match wins.
    std::map<std::string, std::shared_ptr<HttpServer::BaseCrud>, std::less<>> routes_;
    uint16_t httpsPort_ = 0;
    std::string redirectHost_;
    // The host name, in lower case.
    std::string computerName_;
    std::unique_ptr<LocalAccessServer> localAccessServer_;
    // Last, so that it stops before anything its results reach.
    std::unique_ptr<HttpServer::PasswordCheckWorker> worker_;
};

}  // namespace QVLib
