// The API front on arbitrary requests: every request gets exactly one reply
// of an allowed status, a redirect target is plain visible ASCII, nothing
// escapes, and an endpoint is reached only through the access rules, with an
// id and a method that fit the operation.
//
// Input: one flags byte, then "\n"-separated fields: method, target, Host
// header value (absent: no Host header), user name, password.
//   flags bits 0-1: transport (HTTP, HTTPS, "ICE ", empty)
//   bit 2: from 127.0.0.1 (else from 10.0.0.5)
//   bits 3-5: credentials (none, administrator, read-only user, the local
//             access token, anonymous, a wrong password, the token as user
//             name, the user name and password fields)
//   bit 6: no HTTPS listener
//   bit 7: the endpoint reads a required query value "camera" as an int
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../Bitstream/QuietLog.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Services/QVILocalAccessToken.h"
#include "api/HttpRecorderApi.h"

using namespace QVLib::HttpServer;
using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::HttpRecorderApi;
using QVLib::ParamName;
using QVLib::QVILocalAccessToken;

namespace {

class Users : public IUserAuthenticator {
  public:
    Users() {
        add(1, "admin", "secret1", 0);
        add(2, "viewer", "secret2", 2);
        add(3, "anonymous", "", 2);
    }
    // The stored "hash" is the password itself.
    StoredPassword storedPassword(const std::string& name) override {
        for (const auto& [n, p, user] : users_)
            if (n == name) return {p, true};
        return {"\n", false};
    }
    Match checkPassword(const std::string& hash, const std::string& password) const override {
        return hash == password ? Match::Yes : Match::No;
    }
    AutoContainer completeLogin(const std::string& name, const std::string& hash, const std::string&,
                                Match match) override {
        if (match == Match::No) return {};
        for (const auto& [n, p, user] : users_)
            if (n == name) return p == hash ? user : AutoContainer();
        return {};
    }

  private:
    void add(int id, const char* name, const char* password, int role) {
        AutoContainer user = Container::create();
        user->setParamInt(ParamName::Id, id);
        user->setParam(ParamName::Name, name);
        user->setParamInt(ParamName::Role, role);
        users_.push_back({name, password, user});
    }
    struct Entry {
        std::string name;
        std::string password;
        AutoContainer user;
    };
    std::vector<Entry> users_;
};

class Tokens : public QVILocalAccessToken {
  public:
    std::string getLocalAccessToken() override { return token; }
    int setLocalAccessToken(const std::string& value) override {
        token = value;
        return 0;
    }
    std::string token;
};

class Connection : public IConnection {
  public:
    void start() override {}
    void finish() override {}
    std::error_code sendHead(int status, const HeadFields& fields) override {
        ++heads;
        if (status != 200 && status != 307 && status != 401) std::abort();
        for (const auto& [name, value] : fields) {
            if (name != "Location") continue;
            if (value.empty()) std::abort();
            for (const char c : value)
                if (c <= 0x20 || c >= 0x7f) std::abort();
            if (value != "/qv/" && value.rfind("https://", 0) != 0) std::abort();
        }
        ++queued;
        return {};
    }
    std::error_code send(const std::vector<ByteRange>&) override {
        ++queued;
        return {};
    }
    bool isClosed() const override { return false; }
    std::size_t getSendQueueLength() const override { return queued; }
    void setRequestPath(const std::string&) override {}
    int heads = 0;
    std::size_t queued = 0;
};

bool anonymousPath(std::string_view path) {
    return path.starts_with("/qvnvr/video/live/image/") || path.starts_with("/qvnvr/video/live/video/") ||
           path.starts_with("/qv/");
}

struct Expectation {
    bool validCredentials = false;  // a password, the token or the anonymous login
    bool readCamera = false;
    std::string originalPath;
};
Expectation expected;

class Endpoint : public BaseCrud {
  public:
    void list(Request& request, ResponderPtr responder) override { check(request, "GET", responder); }
    void create(Request& request, ResponderPtr responder) override { check(request, "POST", responder); }
    void read(Request& request, ResponderPtr responder, const std::string& id) override {
        checkId(id);
        check(request, "GET", responder);
    }
    void update(Request& request, ResponderPtr responder, const std::string& id) override {
        checkId(id);
        if (request.method != "POST" && request.method != "PUT") std::abort();
        check(request, nullptr, responder);
    }
    void remove(Request& request, ResponderPtr responder, const std::string& id) override {
        checkId(id);
        if (request.method != "POST" && request.method != "DELETE") std::abort();
        check(request, nullptr, responder);
    }

  private:
    static void checkId(const std::string& id) {
        if (id.empty() || id.find_first_of("/?") != std::string::npos) std::abort();
    }
    static void check(Request& request, const char* method, const ResponderPtr& responder) {
        if (method && request.method != method) std::abort();
        // Changes need full rights.
        if (!method && request.role != 0) std::abort();
        const bool favicon = request.url == "/qv/favicon.ico" && expected.originalPath != request.url;
        if (!expected.validCredentials && !favicon && !anonymousPath(request.url)) std::abort();
        if (favicon && request.role == 0) std::abort();
        if (expected.readCamera) {
            responder->sendSuccess(std::to_string(request.getQueryValue<int>("camera")));
        } else {
            responder->sendSuccess("ok");
        }
    }
};

HttpRecorderApi& front(Tokens*& tokensOut) {
    static Users users;
    static Tokens tokens;
    // No backoff: each input is judged on its own, whatever came before.
    static HttpRecorderApi api(users, tokens, QVLib::makeSystemClock(),
                               {.freeFailures = std::numeric_limits<int>::max()});
    static const bool ready = [] {
        const auto endpoint = std::make_shared<Endpoint>();
        for (const char* key : {"/qvnvr/devices", "/qvnvr/autodetect/cameras/", "/qv",
                                "/qvnvr/video/live/image", "/qvnvr/video/live/video", "/n"})
            api.addCrud(key, endpoint);
        api.startLocalAccessServer(8080);
        return true;
    }();
    (void)ready;
    tokensOut = &tokens;
    return api;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    Tokens* tokens = nullptr;
    HttpRecorderApi& api = front(tokens);
    const uint8_t flags = data[0];
    std::vector<std::string> fields(5);
    std::size_t field = 0;
    bool hasHost = false;
    for (std::size_t i = 1; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n' && field + 1 < fields.size()) {
            if (++field == 2) hasHost = true;
            continue;
        }
        fields[field] += c;
    }
    Request request;
    static const char* kinds[] = {"HTTP", "HTTPS", "ICE ", ""};
    request.connectionKind = kinds[flags & 3];
    request.remoteAddress = (flags & 4) ? "127.0.0.1" : "10.0.0.5";
    request.method = fields[0];
    request.url = fields[1];
    const std::size_t question = request.url.find('?');
    if (question != std::string::npos) request.queryString = request.url.substr(question + 1);
    request.parseQuery();
    if (hasHost) request.headers["Host"] = fields[2];
    expected = {};
    expected.originalPath = request.url;
    expected.readCamera = (flags & 0x80) != 0;
    switch ((flags >> 3) & 7) {
        case 1:
            request.userName = "admin";
            request.password = "secret1";
            break;
        case 2:
            request.userName = "viewer";
            request.password = "secret2";
            break;
        case 3:
            request.password = tokens->token;
            break;
        case 4:
            request.userName = "anonymous";
            break;
        case 5:
            request.userName = "admin";
            request.password = "wrong";
            break;
        case 6:
            request.userName = tokens->token;
            break;
        case 7:
            request.userName = fields[3];
            request.password = fields[4];
            break;
        default:
            break;
    }
    const bool named = !request.userName.empty() || !request.password.empty();
    expected.validCredentials = ((request.userName == "admin" && request.password == "secret1") ||
                                 (request.userName == "viewer" && request.password == "secret2") ||
                                 (!tokens->token.empty() && request.password == tokens->token) ||
                                 (named && request.userName == "anonymous" && request.password.empty() &&
                                  anonymousPath(request.url)));
    api.setHttpsPort((flags & 0x40) ? 0 : 8443);
    const auto connection = std::make_shared<Connection>();
    api.handleRequest(request, connection);
    if (connection->heads != 1) std::abort();
    return 0;
}
