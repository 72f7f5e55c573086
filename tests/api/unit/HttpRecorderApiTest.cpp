// The API front: route matching, dispatch by method, access rules, the
// error guard and what reaches the log.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "QVLib/Util/Clock.h"
#include "QVLib/Util/ComputerName.h"
#include "QVLib/Util/InputLog.h"

#include "api/unit/FrontTestSupport.h"
#include "api/HttpRecorderApi.h"
#include "support/LogCapture.h"

using QVLib::HttpRecorderApi;
using QVLib::HttpServer::BaseCrud;
using QVLib::HttpServer::Request;
using QVLib::HttpServer::ResponderPtr;
using QVTest::RecordedReply;

// The tables name only the fields of a call that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

struct Call {
    std::string kind = "HTTPS";
    std::string address = "10.0.0.5";
    std::string user;
    std::string password;
    std::string method = "GET";
    std::string url;
    QVLib::HttpServer::HeaderMap headers;
    // The recorder's address that the request arrived on.
    std::string localAddress = "192.168.1.20";
    std::string body;
};

class ApiFront : public ::testing::Test {
  protected:
    ApiFront() {
        users_.add(1, "admin", "secret1", 0);
        users_.add(2, "viewer", "secret2", 2, {3});
        for (const char* key : {"/qvnvr/devices", "/qvnvr/autodetect/cameras/", "/qv",
                                "/qvnvr/video/live/image", "/qvnvr/video/live/video"})
            front_.addCrud(key, endpoint_);
        front_.addCrud("/qvnvr/plain", std::make_shared<BaseCrud>());
        front_.setHttpsPort(8443);
        front_.startLocalAccessServer(8080);
    }

    // Runs one request through handleRequest; the single reply it gave.
    RecordedReply send(const Call& call, Request* out = nullptr) {
        Request request;
        request.connectionKind = call.kind;
        request.remoteAddress = call.address;
        request.userName = call.user == "<token>" ? tokens_.token : call.user;
        request.password = call.password == "<token>" ? tokens_.token : call.password;
        request.method = call.method;
        request.url = call.url;
        const std::size_t question = call.url.find('?');
        if (question != std::string::npos) request.queryString = call.url.substr(question + 1);
        request.parseQuery();
        request.headers = call.headers;
        request.localAddress = call.localAddress;
        request.body = call.body;
        connection_ = std::make_shared<QVTest::FakeConnection>();
        front_.handleRequest(request, connection_);
        if (out) *out = request;
        EXPECT_EQ(connection_->replies.size(), 1u) << call.method << " " << call.url;
        return connection_->replies.empty() ? RecordedReply{} : connection_->replies.front();
    }
    // As an administrator over HTTPS.
    RecordedReply sendAsAdmin(const std::string& method, const std::string& url) {
        return send({.user = "admin", .password = "secret1", .method = method, .url = url});
    }

    QVTest::FakeUsers users_;
    QVTest::FakeTokenStore tokens_;
    HttpRecorderApi front_{users_, tokens_, QVLib::makeSystemClock()};
    std::shared_ptr<QVTest::RecordingCrud> endpoint_ = std::make_shared<QVTest::RecordingCrud>();
    std::shared_ptr<QVTest::FakeConnection> connection_;
};

const std::string kCollectionMethod = HttpRecorderApi::kCollectionMethodError;
const std::string kItemMethod = HttpRecorderApi::kItemMethodError;

TEST_F(ApiFront, RoutesAndDispatchByMethod) {
    struct Case {
        const char* method;
        const char* url;
        std::string outcome;
    };
    const Case cases[] = {
        // Collection: the key alone, with a query, or with "/" alone.
        {"GET", "/qvnvr/devices", "list u1 r0"},
        {"GET", "/qvnvr/devices?x=1", "list u1 r0"},
        {"GET", "/qvnvr/devices/", "list u1 r0"},
        {"POST", "/qvnvr/devices", "create u1 r0"},
        {"POST", "/qvnvr/devices?_method=DELETE", "create u1 r0"},
        {"DELETE", "/qvnvr/devices", kCollectionMethod},
        {"PUT", "/qvnvr/devices/", kCollectionMethod},
        {"get", "/qvnvr/devices", kCollectionMethod},
        // Item: the id runs to the next "/" or "?".
        {"GET", "/qvnvr/devices/7", "read 7 u1 r0"},
        {"GET", "/qvnvr/devices/7/more/path", "read 7 u1 r0"},
        {"GET", "/qvnvr/devices/7?x=1/2", "read 7 u1 r0"},
        {"GET", "/qvnvr/devices/7?_method=DELETE", "read 7 u1 r0"},
        {"POST", "/qvnvr/devices/7", "update 7 u1 r0"},
        {"PUT", "/qvnvr/devices/7", "update 7 u1 r0"},
        {"POST", "/qvnvr/devices/7?_method=DELETE", "remove 7 u1 r0"},
        {"POST", "/qvnvr/devices/7?_method=delete", "update 7 u1 r0"},
        {"PUT", "/qvnvr/devices/7?_method=DELETE", "update 7 u1 r0"},
        {"DELETE", "/qvnvr/devices/7", "remove 7 u1 r0"},
        // A GET never changes state.
        {"GET", "/qvnvr/devices/7?_method=PUT", kItemMethod},
        {"HEAD", "/qvnvr/devices/7", kItemMethod},
        {"get", "/qvnvr/devices/7", kItemMethod},
        {"GET", "/qvnvr/devices//", HttpRecorderApi::kMissingResourceId},
        {"GET", "/qvnvr/devices/?x=1", HttpRecorderApi::kMissingResourceId},
        {"DELETE", "/qvnvr/devices//7", HttpRecorderApi::kMissingResourceId},
        // No route.
        {"GET", "/qvnvr/devicesx", HttpRecorderApi::kUnexpectedRequest},
        {"GET", "/qvnvr", HttpRecorderApi::kUnexpectedRequest},
        {"GET", "/", HttpRecorderApi::kUnexpectedRequest},
        {"GET", "", HttpRecorderApi::kUnexpectedRequest},
        {"GET", "/QVNVR/devices", HttpRecorderApi::kUnexpectedRequest},
        // The one key with a final slash.
        {"GET", "/qvnvr/autodetect/cameras", HttpRecorderApi::kUnexpectedRequest},
        {"GET", "/qvnvr/autodetect/cameras/", "list u1 r0"},
        {"GET", "/qvnvr/autodetect/cameras/?a=b", "list u1 r0"},
        {"GET", "/qvnvr/autodetect/cameras/5", HttpRecorderApi::kUnexpectedRequest},
        // "/qv" is a prefix of every API key but matches none of their paths.
        {"GET", "/qv/index.html", "read index.html u1 r0"},
        {"GET", "/qv", "list u1 r0"},
        {"GET", "/qvx", HttpRecorderApi::kUnexpectedRequest},
        // An endpoint that overrides nothing answers with the defaults.
        {"GET", "/qvnvr/plain", BaseCrud::kListRefused},
        {"POST", "/qvnvr/plain", BaseCrud::kCreateRefused},
        {"GET", "/qvnvr/plain/1", BaseCrud::kReadRefused},
        {"PUT", "/qvnvr/plain/1", BaseCrud::kUpdateRefused},
        {"DELETE", "/qvnvr/plain/1", BaseCrud::kRemoveRefused},
    };
    for (const Case& c : cases) {
        const RecordedReply reply = sendAsAdmin(c.method, c.url);
        EXPECT_EQ(reply.outcome(), c.outcome) << c.method << " " << c.url;
        if (reply.json("success") == "false") {
            EXPECT_EQ(reply.status, 200) << c.url;
        }
    }
}

TEST_F(ApiFront, LaterRegistrationReplacesAndRoutesKeepByteOrder) {
    auto other = std::make_shared<QVTest::RecordingCrud>();
    front_.addCrud("/qvnvr/devices", other);
    // A key that is a prefix of another must not catch the longer key's items.
    auto longer = std::make_shared<QVTest::RecordingCrud>();
    front_.addCrud("/qvnvr/devices/extra", longer);
    EXPECT_EQ(sendAsAdmin("GET", "/qvnvr/devices/9").outcome(), "read 9 u1 r0");
    EXPECT_EQ(sendAsAdmin("GET", "/qvnvr/devices/extra/4").outcome(), "read extra u1 r0");
    EXPECT_TRUE(endpoint_->calls.empty());
    EXPECT_EQ(other->calls.size(), 2u);
    EXPECT_TRUE(longer->calls.empty());
}

TEST_F(ApiFront, RequestPathIsGivenToTheConnectionExceptForLiveVideo) {
    sendAsAdmin("GET", "/qvnvr/devices/7");
    EXPECT_EQ(connection_->requestPaths, std::vector<std::string>{"/qvnvr/devices/7"});
    sendAsAdmin("GET", "/qvnvr/video/live/video/3");
    EXPECT_TRUE(connection_->requestPaths.empty());
    sendAsAdmin("GET", "/qvnvr/nothing");
    EXPECT_TRUE(connection_->requestPaths.empty());
}

TEST_F(ApiFront, AccessRules) {
    users_.add(3, "anonymous", "", 2, {3});
    const QVLib::HttpServer::HeaderMap host{{"Host", "nvr.example:8080"}};
    struct Case {
        Call call;
        std::string outcome;
    };
    const Case cases[] = {
        // Loopback plain HTTP needs credentials like any other request.
        {{.kind = "HTTP", .address = "127.0.0.1", .url = "/qvnvr/devices"}, "401"},
        {{.kind = "HTTP",
          .address = "127.0.0.1",
          .user = "admin",
          .password = "secret1",
          .url = "/qvnvr/devices"},
         "list u1 r0"},
        {{.kind = "HTTP", .address = "127.0.0.1", .password = "<token>", .url = "/qvnvr/devices"},
         "list u0 r0"},
        {{.kind = "HTTP",
          .address = "127.0.0.1",
          .user = "admin",
          .password = "wrong",
          .url = "/qvnvr/devices"},
         "401"},
        // Over HTTPS: a user, the token under any name, or nothing.
        {{.user = "admin", .password = "secret1", .url = "/qvnvr/devices"}, "list u1 r0"},
        {{.user = "viewer", .password = "secret2", .url = "/qvnvr/devices/3"}, "read 3 u2 r2"},
        {{.user = "whoever", .password = "<token>", .url = "/qvnvr/devices"}, "list u0 r0"},
        {{.user = "<token>", .url = "/qvnvr/devices"}, "401"},
        {{.user = "admin", .password = "", .url = "/qvnvr/devices"}, "401"},
        {{.url = "/qvnvr/devices"}, "401"},
        // Requests over the ICE channel are checked the same way.
        {{.kind = "ICE ", .url = "/qvnvr/devices"}, "401"},
        {{.kind = "ICE ", .password = "<token>", .url = "/qvnvr/devices"}, "list u0 r0"},
        // Plain HTTP from elsewhere goes to HTTPS at the recorder's own
        // address, credentials or not, whatever the Host header says.
        {{.kind = "HTTP",
          .user = "admin",
          .password = "secret1",
          .url = "/qvnvr/devices?a=1",
          .headers = host},
         "307 https://192.168.1.20:8443/qvnvr/devices?a=1"},
        {{.kind = "HTTP", .address = "::1", .url = "/qvnvr/devices", .headers = host},
         "307 https://192.168.1.20:8443/qvnvr/devices"},
        {{.kind = "HTTP", .url = "/qvnvr/devices"}, "307 https://192.168.1.20:8443/qvnvr/devices"},
        // The anonymous user, without credentials, on its paths only.
        {{.url = "/qvnvr/video/live/image/3"}, "read 3 u3 r2"},
        {{.url = "/qvnvr/video/live/video/3?audio=1"}, "read 3 u3 r2"},
        {{.url = "/qv/index.html"}, "read index.html u3 r2"},
        {{.kind = "HTTP", .address = "127.0.0.1", .url = "/qv/index.html"}, "read index.html u3 r2"},
        {{.url = "/qvnvr/video/live/image?camera=3"}, "401"},
        {{.url = "/qv"}, "401"},
        {{.url = "/QV/index.html"}, "401"},
        {{.url = "/qvnvr/devices/3"}, "401"},
        // ... and named in the credentials, still on its paths only.
        {{.user = "anonymous", .url = "/qvnvr/video/live/image/3"}, "read 3 u3 r2"},
        {{.user = "anonymous", .url = "/qvnvr/devices"}, "401"},
        {{.user = "anonymous", .url = "/qvnvr/devices/3?_method=DELETE", .headers = {}}, "401"},
        // The entry page and the icon.
        {{.url = "/", .headers = host}, "307 /qv/"},
        {{.url = "/QV", .headers = {{"hOsT", "x"}}}, "307 /qv/"},
        {{.kind = "HTTP", .url = "/qv", .headers = host}, "307 /qv/"},
        {{.url = "/"}, "401"},
        {{.user = "admin", .password = "secret1", .url = "/"}, HttpRecorderApi::kUnexpectedRequest},
        {{.kind = "HTTP", .url = "/favicon.ico"}, "read favicon.ico u-1 r1"},
        {{.url = "/FavIcon.ICO"}, "read favicon.ico u-1 r1"},
        {{.method = "DELETE", .url = "/favicon.ico"}, "401"},
        {{.url = "/favicon.ico?x"}, "401"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send(c.call).outcome(), c.outcome)
            << c.call.kind << " " << c.call.address << " " << c.call.user << " " << c.call.url;
    }
}

// An endpoint whose bodies are not JSON (a form upload).
class FormCrud : public QVTest::RecordingCrud {
  public:
    BodyForm bodyForm() const override { return BodyForm::Other; }
};

// A page of another site that makes the browser send a request with the
// credentials it keeps for the recorder changes nothing: whatever names
// another origin is refused before any login; a browser's JSON body must
// say it is JSON. Clients that are no browser send none of these fields.
TEST_F(ApiFront, RequestsFromOtherSitesChangeNothing) {
    front_.addCrud("/qvnvr/map/image", std::make_shared<FormCrud>());
    using Headers = QVLib::HttpServer::HeaderMap;
    const auto at = [](Headers headers) {
        headers.emplace("Host", "192.168.1.20:8443");
        return headers;
    };
    const std::string json = R"({"Name":"x"})";
    struct Case {
        Call call;
        std::string outcome;
    };
    const Case cases[] = {
        // Another origin, however it is named.
        {{.user = "admin",
          .password = "secret1",
          .method = "POST",
          .url = "/qvnvr/devices",
          .headers = at({{"Origin", "http://evil.example"}}),
          .body = json},
         "403"},
        {{.password = "<token>",
          .method = "POST",
          .url = "/qvnvr/devices",
          .headers = at({{"Origin", "http://evil.example"}, {"Content-Type", "application/json"}}),
          .body = json},
         "403"},
        {{.user = "admin",
          .password = "secret1",
          .method = "PUT",
          .url = "/qvnvr/devices/3",
          .headers = at({{"Origin", "null"}})},
         "403"},
        {{.user = "admin",
          .password = "secret1",
          .method = "POST",
          .url = "/qvnvr/devices/3?_method=DELETE",
          .headers = at({{"Referer", "http://evil.example/x.html"}})},
         "403"},
        {{.user = "admin",
          .password = "secret1",
          .method = "DELETE",
          .url = "/qvnvr/devices/3",
          .headers = at({{"Sec-Fetch-Site", "cross-site"}})},
         "403"},
        {{.user = "admin",
          .password = "secret1",
          .method = "DELETE",
          .url = "/qvnvr/devices/3",
          .headers = at({{"Sec-Fetch-Site", "same-site"}})},
         "403"},
        // The recorder's own address with another scheme or port, or a
        // Referer that names no origin.
        {{.user = "admin",
          .password = "secret1",
          .method = "DELETE",
          .url = "/qvnvr/devices/3",
          .headers = at({{"Origin", "http://192.168.1.20:8443"}})},
         "403"},
        {{.user = "admin",
          .password = "secret1",
          .method = "DELETE",
          .url = "/qvnvr/devices/3",
          .headers = at({{"Origin", "https://192.168.1.20"}})},
         "403"},
        {{.user = "admin",
          .password = "secret1",
          .method = "DELETE",
          .url = "/qvnvr/devices/3",
          .headers = at({{"Referer", "/qv/index.html"}})},
         "403"},
        {{.user = "admin",
          .password = "secret1",
          .method = "DELETE",
          .url = "/qvnvr/devices/3",
          .headers = {{"Origin", "https://192.168.1.20:8443"}}},
         "403"},
        // The recorder's own pages.
        {{.user = "admin",
          .password = "secret1",
          .method = "DELETE",
          .url = "/qvnvr/devices/3",
          .headers = at({{"Origin", "https://192.168.1.20:8443"}})},
         "remove 3 u1 r0"},
        {{.user = "admin",
          .password = "secret1",
          .method = "DELETE",
          .url = "/qvnvr/devices/3",
          .headers = {{"Host", "NVR.example"}, {"Origin", "https://nvr.example:443"}}},
         "remove 3 u1 r0"},
        {{.user = "admin",
          .password = "secret1",
          .method = "DELETE",
          .url = "/qvnvr/devices/3",
          .headers = at({{"Referer", "https://192.168.1.20:8443/qv/index.html?a"}})},
         "remove 3 u1 r0"},
        {{.user = "admin",
          .password = "secret1",
          .method = "DELETE",
          .url = "/qvnvr/devices/3",
          .headers = at({{"Sec-Fetch-Site", "same-origin"}})},
         "remove 3 u1 r0"},
        {{.kind = "HTTP",
          .address = "127.0.0.1",
          .user = "admin",
          .password = "secret1",
          .method = "DELETE",
          .url = "/qvnvr/devices/3",
          .headers = {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}}},
         "remove 3 u1 r0"},
        // Reading is not refused: another site cannot read the answer.
        {{.user = "admin",
          .password = "secret1",
          .url = "/qvnvr/devices",
          .headers = at({{"Origin", "http://evil.example"}})},
         "list u1 r0"},
        // A JSON body from a browser says it is JSON.
        {{.user = "admin",
          .password = "secret1",
          .method = "POST",
          .url = "/qvnvr/devices",
          .headers = at({{"Origin", "https://192.168.1.20:8443"}, {"Content-Type", "text/plain"}}),
          .body = json},
         "415"},
        {{.user = "admin",
          .password = "secret1",
          .method = "PUT",
          .url = "/qvnvr/devices/3",
          .headers = at({{"Sec-Fetch-Mode", "navigate"}}),
          .body = json},
         "415"},
        {{.user = "admin",
          .password = "secret1",
          .method = "PUT",
          .url = "/qvnvr/devices/3",
          .headers = at({{"Sec-Fetch-Site", "none"}, {"Content-Type", "application/x-www-form-urlencoded"}}),
          .body = json},
         "415"},
        {{.user = "admin",
          .password = "secret1",
          .method = "POST",
          .url = "/qvnvr/devices",
          .headers = at(
              {{"Origin", "https://192.168.1.20:8443"}, {"Content-Type", "Application/JSON; charset=utf-8"}}),
          .body = json},
         "create u1 r0"},
        {{.user = "admin",
          .password = "secret1",
          .method = "PUT",
          .url = "/qvnvr/map/image/1",
          .headers = at(
              {{"Origin", "https://192.168.1.20:8443"}, {"Content-Type", "multipart/form-data; boundary=b"}}),
          .body = "--b"},
         "update 1 u1 r0"},
        // The viewer and curl send no such fields; their bodies are taken
        // as they always were.
        {{.user = "admin",
          .password = "secret1",
          .method = "POST",
          .url = "/qvnvr/devices",
          .headers = at({{"Content-Type", "text/plain"}}),
          .body = json},
         "create u1 r0"},
        {{.password = "<token>", .method = "PUT", .url = "/qvnvr/devices/3", .body = json}, "update 3 u0 r0"},
    };
    for (const Case& c : cases) {
        const int checks = users_.calls;
        const std::size_t calls = endpoint_->calls.size();
        const RecordedReply reply = send(c.call);
        EXPECT_EQ(reply.outcome(), c.outcome)
            << c.call.method << " " << c.call.url << " " << c.call.headers.size();
        if (reply.status == 403) {
            EXPECT_EQ(reply.message(), HttpRecorderApi::kCrossSite);
            // Refused before the login: no password was checked.
            EXPECT_EQ(users_.calls, checks) << c.call.url;
            EXPECT_EQ(endpoint_->calls.size(), calls);
        }
        if (reply.status == 415) {
            EXPECT_EQ(reply.message(), HttpRecorderApi::kJsonBodyType);
        }
    }
}

// A name that some site has rebound to the recorder's address reaches no web
// page and nothing served without credentials; the recorder's own names and
// any address do.
TEST_F(ApiFront, WebPagesAndAnonymousPicturesOnlyForTheRecordersOwnNames) {
    users_.add(3, "anonymous", "", 2, {3});
    const std::string computer = QVLib::getComputerName();
    const auto host = [](const std::string& name) { return QVLib::HttpServer::HeaderMap{{"Host", name}}; };
    for (const std::string& name :
         {std::string("evil.example"), std::string("evil.example:8443"),
          std::string("192.168.1.20.evil.example"), std::string("localhost.evil.example"),
          computer + ".evil.example", std::string("")}) {
        for (const char* url : {"/qv/index.html", "/qvnvr/video/live/image/3", "/qvnvr/video/live/video/3",
                                "/favicon.ico", "/n/index.html"})
            EXPECT_EQ(send({.url = url, .headers = host(name)}).outcome(), "403") << name << " " << url;
        // Web pages are pages, signed in or not.
        EXPECT_EQ(
            send({.user = "admin", .password = "secret1", .url = "/qv/index.html", .headers = host(name)})
                .message(),
            HttpRecorderApi::kUnknownHost)
            << name;
    }
    // With credentials, which a rebound name does not have, the API answers
    // whatever name a client uses for the recorder.
    EXPECT_EQ(send({.user = "viewer",
                    .password = "secret2",
                    .url = "/qvnvr/video/live/image/3",
                    .headers = host("evil.example")})
                  .outcome(),
              "read 3 u2 r2");
    EXPECT_EQ(
        send({.password = "<token>", .url = "/qvnvr/devices", .headers = host("nvr.example")}).outcome(),
        "list u0 r0");

    for (const std::string& name :
         {std::string("192.168.1.20:8443"), std::string("10.9.8.7"), std::string("[::1]:8443"),
          std::string("LocalHost"), std::string("localhost."), computer, computer + ".local:8443"})
        EXPECT_EQ(send({.url = "/qv/index.html", .headers = host(name)}).outcome(), "read index.html u3 r2")
            << name;
    EXPECT_EQ(send({.url = "/qv/index.html", .headers = host("nvr.example")}).outcome(), "403");
    ASSERT_TRUE(front_.setRedirectHost("NVR.example"));
    EXPECT_EQ(send({.url = "/qv/index.html", .headers = host("nvr.example:8443")}).outcome(),
              "read index.html u3 r2");
}

TEST_F(ApiFront, AnonymousPathsAreClosedWhenNoSuchUserExists) {
    EXPECT_EQ(send({.url = "/qvnvr/video/live/image/3"}).outcome(), "401");
    users_.add(3, "anonymous", "pass-word", 2);
    // An anonymous user with a password is not the anonymous login.
    EXPECT_EQ(send({.url = "/qvnvr/video/live/image/3"}).outcome(), "401");
    EXPECT_EQ(send({.user = "anonymous", .url = "/qv/a"}).outcome(), "401");
    EXPECT_EQ(send({.user = "anonymous", .password = "pass-word", .url = "/qv/a"}).outcome(), "read a u3 r2");
    EXPECT_EQ(endpoint_->calls.size(), 1u);
}

TEST_F(ApiFront, ReadOnlyUsersMayOnlyListAndRead) {
    const std::pair<const char*, const char*> refused[] = {
        {"POST", "/qvnvr/devices"},
        {"POST", "/qvnvr/devices/3"},
        {"PUT", "/qvnvr/devices/3"},
        {"DELETE", "/qvnvr/devices/3"},
        {"POST", "/qvnvr/devices/3?_method=DELETE"},
        // Even where the endpoint itself would refuse.
        {"POST", "/qvnvr/plain"},
        {"DELETE", "/qvnvr/plain/1"},
    };
    for (const auto& [method, url] : refused) {
        const RecordedReply reply =
            send({.user = "viewer", .password = "secret2", .method = method, .url = url});
        EXPECT_EQ(reply.status, 401) << method << " " << url;
        EXPECT_EQ(reply.field("WWW-Authenticate"), "Basic realm=\"Velmora Secure Area\"");
    }
    EXPECT_TRUE(endpoint_->calls.empty());
    EXPECT_EQ(
        send({.user = "viewer", .password = "secret2", .url = "/qvnvr/devices/3?_method=PUT"}).outcome(),
        kItemMethod);
    EXPECT_EQ(send({.user = "viewer", .password = "secret2", .url = "/qvnvr/devices"}).outcome(),
              "list u2 r2");
    EXPECT_EQ(send({.user = "viewer", .password = "secret2", .url = "/qvnvr/devices/9"}).outcome(),
              "read 9 u2 r2");
}

TEST_F(ApiFront, RedirectToHttpsNamesTheRecorderNeverTheHostHeaderAndEncodesThePath) {
    struct Case {
        std::string host;
        std::string url;
        std::string outcome;
    };
    const Case cases[] = {
        // Whatever the client says its Host is, the redirect names the
        // address the request arrived on.
        {"evil.example", "/qv/", "307 https://192.168.1.20:8443/qv/"},
        {"10.1.2.3:80", "/qv/", "307 https://192.168.1.20:8443/qv/"},
        {"[fe80::1]:8080", "/qv/", "307 https://192.168.1.20:8443/qv/"},
        {"nvr.example\r\nSet-Cookie: a=b", "/qv/", "307 https://192.168.1.20:8443/qv/"},
        {"", "/x", "307 https://192.168.1.20:8443/x"},
        // Bytes a Location may not carry are percent-encoded.
        {"h", "/qv/a b\"<\xc3\xa9>\x7f", "307 https://192.168.1.20:8443/qv/a%20b%22%3C%C3%A9%3E%7F"},
        {"h", "/qv/%41%zz", "307 https://192.168.1.20:8443/qv/%41%25zz"},
        // A target that is no path.
        {"h", "http://elsewhere/", "401"},
        {"h", "*", "401"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send({.kind = "HTTP", .url = c.url, .headers = {{"Host", c.host}}}).outcome(), c.outcome)
            << c.host << " " << c.url;
    }
    // An IPv6 address of the recorder is bracketed.
    EXPECT_EQ(send({.kind = "HTTP", .url = "/qv/", .localAddress = "fe80::2"}).outcome(),
              "307 https://[fe80::2]:8443/qv/");
    // A configured name wins over the address; an invalid one is refused.
    QVLib::Testing::ScopedLogCapture log;
    EXPECT_FALSE(front_.setRedirectHost("evil.example/x"));
    EXPECT_FALSE(front_.setRedirectHost("a b"));
    EXPECT_EQ(send({.kind = "HTTP", .url = "/qv/", .headers = {{"Host", "evil.example"}}}).outcome(),
              "307 https://192.168.1.20:8443/qv/");
    EXPECT_TRUE(front_.setRedirectHost("nvr.example"));
    EXPECT_EQ(send({.kind = "HTTP", .url = "/qv/", .headers = {{"Host", "evil.example"}}}).outcome(),
              "307 https://nvr.example:8443/qv/");
    // Without an HTTPS listener there is nowhere to send the client.
    front_.setHttpsPort(0);
    EXPECT_EQ(send({.kind = "HTTP", .url = "/qv/", .headers = {{"Host", "nvr.example"}}}).outcome(), "401");
    EXPECT_TRUE(endpoint_->calls.empty());
}

TEST_F(ApiFront, TokenPassesOnlyOnceMadeAndSetsNoUser) {
    QVTest::FakeUsers users;
    QVTest::FakeTokenStore tokens;
    tokens.token = "8080_abcdefghijabcdefghijabcdefghij";
    HttpRecorderApi front(users, tokens, QVLib::makeSystemClock());
    front.addCrud("/qvnvr/devices", endpoint_);
    auto connection = std::make_shared<QVTest::FakeConnection>();
    Request request;
    request.connectionKind = "HTTPS";
    request.url = "/qvnvr/devices";
    request.password = tokens.token;
    // A token stored by an earlier run is not a credential.
    front.handleRequest(request, connection);
    EXPECT_EQ(connection->replies.at(0).status, 401);

    front.startLocalAccessServer(8090);
    ASSERT_EQ(tokens.token.size(), 5u + 30u);
    EXPECT_EQ(tokens.token.rfind("8090_", 0), 0u);
    request.password = tokens.token;
    users.calls = 0;
    connection = std::make_shared<QVTest::FakeConnection>();
    front.handleRequest(request, connection);
    EXPECT_EQ(connection->replies.at(0).outcome(), "list u0 r0");
    EXPECT_FALSE(request.user);
    EXPECT_EQ(users.calls, 0);
}

TEST_F(ApiFront, CheckUserFillsTheRequestOnlyOnSuccess) {
    users_.add(7, "norole", "secret7", -1);
    Request request;
    EXPECT_FALSE(front_.checkUser("admin", "nope", request));
    EXPECT_EQ(request.userId, Request::kNoUser);
    EXPECT_EQ(request.role, 1);
    EXPECT_FALSE(request.user);
    EXPECT_TRUE(front_.checkUser("viewer", "secret2", request));
    EXPECT_EQ(request.userId, 2);
    EXPECT_EQ(request.role, 2);
    ASSERT_TRUE(request.user);
    EXPECT_EQ(request.user->getParam(QVLib::ParamName::Name, false), "viewer");
    Request noRole;
    EXPECT_TRUE(front_.checkUser("norole", "secret7", noRole));
    EXPECT_EQ(noRole.role, 0);
}

// --- Logins: backoff, checked logins, checks off the service thread --------

class FrontLogins : public ::testing::Test {
  protected:
    FrontLogins() {
        users_.add(1, "admin", "secret1", 0);
        users_.add(2, "viewer", "secret2", 2);
        front_.addCrud("/qvnvr/devices", endpoint_);
        front_.startLocalAccessServer(8080);
    }
    static QVLib::HttpServer::LoginThrottleSettings throttle() {
        QVLib::HttpServer::LoginThrottleSettings settings;
        settings.freeFailures = 3;
        settings.firstBackoff = std::chrono::seconds(1);
        settings.maxBackoff = std::chrono::seconds(8);
        return settings;
    }
    // The outcome of a GET of the devices, and the password checks it made.
    std::pair<std::string, int> login(const std::string& user, const std::string& password,
                                      const std::string& address = "10.0.0.5") {
        Request request;
        request.connectionKind = "HTTPS";
        request.remoteAddress = address;
        request.userName = user;
        request.password = password == "<token>" ? tokens_.token : password;
        request.method = "GET";
        request.url = "/qvnvr/devices";
        auto connection = std::make_shared<QVTest::FakeConnection>();
        const int before = users_.calls;
        front_.handleRequest(request, connection);
        EXPECT_EQ(connection->replies.size(), 1u);
        return {connection->replies.empty() ? "" : connection->replies.front().outcome(),
                users_.calls - before};
    }

    std::shared_ptr<QVLib::ManualClock> clock_ = std::make_shared<QVLib::ManualClock>();
    QVTest::FakeUsers users_;
    QVTest::FakeTokenStore tokens_;
    HttpRecorderApi front_{users_, tokens_, clock_, throttle()};
    std::shared_ptr<QVTest::RecordingCrud> endpoint_ = std::make_shared<QVTest::RecordingCrud>();
};

using Outcome = std::pair<std::string, int>;

// A guesser gets a few tries, then backoffs in which its requests are refused
// without a password check; neither a guesser elsewhere nor its refusals
// keep the user out of an address it logged in from.
TEST_F(FrontLogins, RepeatedGuessesAreHeldBackWithoutAPasswordCheck) {
    // Every line of a place is written here (no once-a-second limit).
    const QVLib::ScopedInputLogInterval everyLine(std::chrono::milliseconds(0));
    QVLib::Testing::ScopedLogCapture log;
    EXPECT_EQ(login("admin", "secret1", "192.168.1.20"), Outcome("list u1 r0", 1));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(login("admin", "guess" + std::to_string(i)), Outcome("401", 1)) << i;
    // Held back: even the right password is not checked, and is answered
    // 429, never 401.
    EXPECT_EQ(login("admin", "secret1"), Outcome("429", 0));
    EXPECT_EQ(login("viewer", "secret2"), Outcome("429", 0));
    EXPECT_EQ(login("admin", "secret1", "10.0.0.6"), Outcome("429", 0));
    EXPECT_EQ(login("admin", "secret1", "192.168.1.20"), Outcome("list u1 r0", 0));
    EXPECT_EQ(login("viewer", "secret2", "10.0.0.6"), Outcome("list u2 r2", 1));
    // The token is no password and is never held back.
    EXPECT_EQ(login("", "<token>"), Outcome("list u0 r0", 0));
    clock_->advance(std::chrono::seconds(1));
    EXPECT_EQ(login("admin", "secret1"), Outcome("list u1 r0", 0));
    // The next wrong guess doubles the backoff.
    EXPECT_EQ(login("admin", "guess4"), Outcome("401", 1));
    clock_->advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(login("admin", "guess5"), Outcome("429", 0));
    clock_->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(login("admin", "guess5"), Outcome("401", 1));
    // Each stretch is logged once, and a refusal in a backoff is not logged.
    int stretches = 0;
    int refusals = 0;
    for (const auto& call : log.calls()) {
        stretches += call.message.find("failed logins") != std::string::npos;
        refusals += call.message == "ACCESS DENIED";
    }
    EXPECT_EQ(stretches, 2);
    EXPECT_EQ(refusals, 6);
}

// A guesser at an address holds back the users who never logged in from
// there, each held-back login answered 429 with the backoff's remaining
// time; a user who logged in from there before is held back only by its own
// failures there, and the local token never is.
TEST_F(FrontLogins, TheAddressBackoffSparesUsersWhoLoggedInFromThere) {
    EXPECT_EQ(login("viewer", "secret2", "127.0.0.1"), Outcome("list u2 r2", 1));
    // Guesses at another name, each backoff waited out: 1, 2, then 4 s.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(login("admin", "guess" + std::to_string(i), "127.0.0.1").first, "401");
        if (i >= 3) clock_->advance(std::chrono::seconds(1 << (i - 3)));
    }
    EXPECT_EQ(login("admin", "guess6", "127.0.0.1").first, "401");

    const auto reply = [&](const std::string& user, const std::string& password) {
        Request request;
        request.connectionKind = "HTTP";
        request.remoteAddress = "127.0.0.1";
        request.userName = user;
        request.password = password == "<token>" ? tokens_.token : password;
        request.url = "/qvnvr/devices";
        auto connection = std::make_shared<QVTest::FakeConnection>();
        front_.handleRequest(request, connection);
        return connection->replies.empty() ? RecordedReply{} : connection->replies.front();
    };
    const RecordedReply held = reply("admin", "secret1");
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(held.field("Retry-After"), "8");
    EXPECT_EQ(held.field("WWW-Authenticate"), "");
    clock_->advance(std::chrono::milliseconds(6500));
    EXPECT_EQ(reply("admin", "secret1").field("Retry-After"), "2");

    EXPECT_EQ(login("viewer", "secret2", "127.0.0.1"), Outcome("list u2 r2", 0));
    // A password the cache has not seen is checked, not held back.
    users_.setPassword("viewer", "secret9");
    EXPECT_EQ(login("viewer", "secret9", "127.0.0.1"), Outcome("list u2 r2", 1));
    EXPECT_EQ(login("", "<token>", "127.0.0.1"), Outcome("list u0 r0", 0));

    // Guesses at the known user from its own address meet a backoff of
    // their own.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(login("viewer", "guess" + std::to_string(i), "127.0.0.1"), Outcome("401", 1)) << i;
    EXPECT_EQ(login("viewer", "secret9", "127.0.0.1"), Outcome("429", 0));
    EXPECT_EQ(login("", "<token>", "127.0.0.1"), Outcome("list u0 r0", 0));
    clock_->advance(std::chrono::seconds(1));
    EXPECT_EQ(login("viewer", "secret9", "127.0.0.1"), Outcome("list u2 r2", 0));
}

// Repeated credentials cost one check while the stored hash stays the same:
// a client polling with a stale password is neither charged nor held back.
TEST_F(FrontLogins, CheckedLoginsAreRememberedBriefly) {
    EXPECT_EQ(login("admin", "secret1"), Outcome("list u1 r0", 1));
    EXPECT_EQ(login("admin", "secret1"), Outcome("list u1 r0", 0));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(login("viewer", "old-password"), Outcome("401", i == 0 ? 1 : 0));
    EXPECT_EQ(login("viewer", "secret2"), Outcome("list u2 r2", 1));
    // A new password changes the stored hash: the old one no longer passes.
    users_.setPassword("admin", "secret9");
    EXPECT_EQ(login("admin", "secret1"), Outcome("401", 1));
    EXPECT_EQ(login("admin", "secret9"), Outcome("list u1 r0", 1));
    users_.erase("viewer");
    EXPECT_EQ(login("viewer", "secret2"), Outcome("401", 1));
    clock_->advance(std::chrono::minutes(5));
    EXPECT_EQ(login("admin", "secret9"), Outcome("list u1 r0", 1));
}

// A name no user has is checked as a wrong password is, against a hash of
// the same cost, and counts towards the backoff the same way.
TEST_F(FrontLogins, UnknownNamesCostOneCheckAndCountAsFailures) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(login("nobody" + std::to_string(i), "x"), Outcome("401", 1));
    EXPECT_EQ(login("admin", "secret1"), Outcome("429", 0));
}

// With a worker the check runs off the service thread: other requests are
// answered meanwhile, and requests with the same credentials share a check.
TEST(FrontLoginsOffThread, ChecksRunOnTheWorkerAndTheRequestGoesOnWhenPostedBack) {
    class SlowUsers : public QVTest::FakeUsers {
      public:
        Match checkPassword(const std::string& hash, const std::string& password) const override {
            std::unique_lock<std::mutex> lock(mutex);
            ++waiting;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
            return FakeUsers::checkPassword(hash, password);
        }
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        mutable int waiting = 0;
        bool released = false;
    };
    SlowUsers users;
    users.add(1, "admin", "secret1", 0);
    QVTest::FakeTokenStore tokens;
    auto endpoint = std::make_shared<QVTest::RecordingCrud>();
    std::mutex postedMutex;
    std::vector<std::function<void()>> posted;
    {
        HttpRecorderApi front(users, tokens, QVLib::makeSystemClock());
        front.addCrud("/qvnvr/devices", endpoint);
        front.startLocalAccessServer(8080);
        front.checkOffThread([&](std::function<void()> work) {
            std::lock_guard<std::mutex> lock(postedMutex);
            posted.push_back(std::move(work));
        });
        auto request = [](const std::string& password) {
            auto r = std::make_unique<Request>();
            r->connectionKind = "HTTPS";
            r->remoteAddress = "10.0.0.5";
            r->userName = "admin";
            r->password = password;
            r->method = "GET";
            r->url = "/qvnvr/devices";
            return r;
        };
        // The connections own their requests; these stand in for them.
        auto first = request("secret1");
        auto second = request("secret1");
        auto withToken = request(tokens.token);
        auto c1 = std::make_shared<QVTest::FakeConnection>();
        auto c2 = std::make_shared<QVTest::FakeConnection>();
        auto c3 = std::make_shared<QVTest::FakeConnection>();
        front.handleRequest(*first, c1);
        front.handleRequest(*second, c2);
        {
            std::unique_lock<std::mutex> lock(users.mutex);
            ASSERT_TRUE(
                users.changed.wait_for(lock, std::chrono::seconds(10), [&] { return users.waiting == 1; }));
        }
        // The check is under way on the worker; the service thread is free.
        front.handleRequest(*withToken, c3);
        ASSERT_EQ(c3->replies.size(), 1u);
        EXPECT_EQ(c3->replies.front().outcome(), "list u0 r0");
        EXPECT_TRUE(c1->replies.empty());
        EXPECT_TRUE(c2->replies.empty());
        {
            std::lock_guard<std::mutex> lock(users.mutex);
            users.released = true;
        }
        users.changed.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::vector<std::function<void()>> ready;
            {
                std::lock_guard<std::mutex> lock(postedMutex);
                ready.swap(posted);
            }
            for (auto& work : ready) work();
            if (!c1->replies.empty() || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(c1->replies.size(), 1u);
        ASSERT_EQ(c2->replies.size(), 1u);
        EXPECT_EQ(c1->replies.front().outcome(), "list u1 r0");
        EXPECT_EQ(c2->replies.front().outcome(), "list u1 r0");
        EXPECT_EQ(first->userId, 1);
        EXPECT_EQ(users.waiting, 1);
        // Checked once: the next request with them is answered at once.
        auto third = request("secret1");
        auto c4 = std::make_shared<QVTest::FakeConnection>();
        front.handleRequest(*third, c4);
        ASSERT_EQ(c4->replies.size(), 1u);
        EXPECT_EQ(users.waiting, 1);
    }
    // A result posted after the front has gone is dropped.
    for (auto& work : posted) work();
}

TEST(CanAccessCamera, FollowsTheUserRecord) {
    QVTest::FakeUsers users;
    const auto admin = users.add(1, "admin", "a", 0);
    const auto noRole = users.add(2, "norole", "a", -1);
    const auto limited = users.add(3, "limited", "a", 2, {3, 5});
    const auto everything = users.add(4, "all", "a", 1, {0});
    const auto nothing = users.add(5, "none", "a", 1);
    const auto idLess = users.add(6, "idless", "a", 1);
    idLess->createChild()->setParam(QVLib::ParamName::Name, "no id");
    struct Case {
        const QVLib::Container* user;
        int userId;
        int camera;
        bool allowed;
    };
    const Case cases[] = {
        {nullptr, 0, 9, true},  // the local access token
        {nullptr, Request::kNoUser, 9, false},
        {nullptr, 7, 9, false},
        {admin.get(), 1, 9, true},
        {noRole.get(), 2, 9, true},
        {limited.get(), 3, 3, true},
        {limited.get(), 3, 5, true},
        {limited.get(), 3, 4, false},
        {limited.get(), 3, 0, false},
        {everything.get(), 4, 12, true},
        {nothing.get(), 5, 1, false},
        {idLess.get(), 6, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVLib::HttpServer::canAccessCamera(c.camera, c.user, c.userId), c.allowed)
            << "user " << c.userId << " camera " << c.camera;
    }
    Request request;
    request.userId = 3;
    request.user = limited;
    EXPECT_TRUE(QVLib::HttpServer::canAccessCamera(5, request));
    EXPECT_FALSE(QVLib::HttpServer::canAccessCamera(4, request));
}

// An endpoint that reads a query value and fails as its argument says.
class ThrowingCrud : public BaseCrud {
  public:
    void read(Request& request, ResponderPtr responder, const std::string& id) override {
        if (id == "int") throw 42;
        if (id == "late") {
            responder->sendSuccess("streaming");
            throw std::runtime_error("after the reply");
        }
        if (id == "json") {
            std::istringstream in("{");
            boost::property_tree::ptree tree;
            boost::property_tree::read_json(in, tree);
        }
        responder->sendSuccess(std::to_string(request.getQueryValue<int>("camera")));
    }
};

TEST_F(ApiFront, ErrorGuardAnswersEveryFailure) {
    // Every line of a place is written here (no once-a-second limit).
    const QVLib::ScopedInputLogInterval everyLine(std::chrono::milliseconds(0));
    front_.addCrud("/qvnvr/throw", std::make_shared<ThrowingCrud>());
    QVLib::Testing::ScopedLogCapture log;
    const std::pair<const char*, std::string> cases[] = {
        {"/qvnvr/throw/1?camera=4", "4"},
        {"/qvnvr/throw/1", "missing or invalid argument: camera"},
        {"/qvnvr/throw/1?camera=four", "incorrect request"},
        {"/qvnvr/throw/1?camera=99999999999", "incorrect request"},
        {"/qvnvr/throw/json", "incorrect request"},
        {"/qvnvr/throw/int", "incorrect request"},
        {"/qvnvr/throw/late", "streaming"},
    };
    for (const auto& [url, message] : cases) {
        // send() also checks that each request got exactly one reply.
        EXPECT_EQ(sendAsAdmin("GET", url).message(), message) << url;
    }
    int logged = 0;
    for (const auto& call : log.calls()) logged += call.comment.find("/qvnvr/throw/") != std::string::npos;
    EXPECT_GE(logged, 5);
}

TEST_F(ApiFront, SecretsNeverReachTheLog) {
    // Every line is written, whatever earlier tests logged at the same
    // places within the second.
    const QVLib::ScopedInputLogInterval everyLine(std::chrono::milliseconds(0));
    QVLib::Testing::ScopedLogCapture log;
    const std::string token = tokens_.token;
    send({.user = "admin", .password = "hunter22", .url = "/qvnvr/devices?password=hunter22"});
    send({.user = "<token>", .password = "hunter22", .url = "/qvnvr/devices"});
    send({.kind = "HTTP",
          .address = "10.1.1.1",
          .password = "<token>",
          .url = "/qv/?token=" + token,
          .headers = {{"Host", "x y"}}});
    send({.password = "<token>", .method = "PATCH", .url = "/qvnvr/devices/1?pw=hunter22"});
    std::string all;
    for (const auto& call : log.calls()) all += call.message + " + " + call.comment + "\n";
    EXPECT_EQ(all.find("hunter22"), std::string::npos) << all;
    EXPECT_EQ(all.find(token), std::string::npos) << all;
    // The refusal names the address, the path and the user, once.
    const std::string refusal =
        "ACCESS DENIED + From: 10.0.0.5, URI: /qvnvr/devices?password=***, USER: admin";
    int refusals = 0;
    for (const auto& call : log.calls()) refusals += call.message + " + " + call.comment == refusal;
    EXPECT_EQ(refusals, 1) << all;
    EXPECT_NE(all.find(HttpRecorderApi::kLocalHttpOnly), std::string::npos);
}

}  // namespace
