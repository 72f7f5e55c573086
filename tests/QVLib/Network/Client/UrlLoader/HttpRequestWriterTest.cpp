#include "QVLib/Network/Client/UrlLoader/HttpRequestWriter.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network::Client {
namespace {

using QVLib::HttpServer::Request;

// Log lines written while the object lives.
class LogCapture : public QVLib::ILogSink {
  public:
    void write(const char*, int, const char* message, const char* comment) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(message ? message : "") + " | " + (comment ? comment : ""));
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int count(const std::string& part) {
        int n = 0;
        for (const std::string& line : lines()) n += line.find(part) != std::string::npos;
        return n;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct ScopedLogCapture {
    ScopedLogCapture() : sink(std::make_shared<LogCapture>()) { QVLib::setLogSink(sink); }
    ~ScopedLogCapture() { QVLib::setLogSink(nullptr); }
    std::shared_ptr<LogCapture> sink;
};

std::string hexDigest(const EVP_MD* md, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr);
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

std::string md5Hex(const std::string& text) {
    return hexDigest(EVP_md5(), text);
}

std::string sha256Hex(const std::string& text) {
    return hexDigest(EVP_sha256(), text);
}

std::string written(const Request& request, int defaultPort = 80, int* result = nullptr) {
    std::stringbuf out;
    const int rc = writeHttpRequest(out, request, defaultPort, *QVLib::makeSystemClock());
    if (result) *result = rc;
    return out.str();
}

// The value of name="value" (or name=value) in an Authorization line.
std::string paramOf(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "<absent>";
    std::size_t start = at + name.size() + 2;
    if (line[start] == '"') {
        const std::size_t end = line.find('"', start + 1);
        return line.substr(start + 1, end - start - 1);
    }
    const std::size_t end = line.find_first_of(",\r", start);
    return line.substr(start, end - start);
}

TEST(HttpRequestWriter, PlainGetIsExactlyRequestLineHostConnectionAccept) {
    Request request;
    request.url = "http://camera.local/axis-cgi/jpg/image.cgi?resolution=640x480";
    int rc = -99;
    EXPECT_EQ(written(request, 80, &rc),
              "GET /axis-cgi/jpg/image.cgi?resolution=640x480 HTTP/1.1\r\n"
              "Host: camera.local:80\r\n"
              "Connection: close\r\n"
              "Accept: */*\r\n"
              "\r\n");
    EXPECT_EQ(rc, kWriteRequestOk);
}

TEST(HttpRequestWriter, HttpsDefaultPortAndEmptyPathGiveRootAndPort443) {
    Request request;
    request.url = "https://10.0.0.5";
    const std::string text = written(request, 443);
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "GET / HTTP/1.1");
    EXPECT_NE(text.find("Host: 10.0.0.5:443\r\n"), std::string::npos);
}

// Field names are case-insensitive (RFC 9110 section 5.1): an "accept"
// entry is the Accept field, and no second one is added.
TEST(HttpRequestWriter, AcceptHeaderIsAddedOnlyWithoutAnAcceptEntryInAnyCase) {
    Request request;
    request.url = "http://h/x";
    request.headers["Accept"] = "image/jpeg";
    std::string text = written(request);
    EXPECT_EQ(text.find("Accept: */*"), std::string::npos);
    EXPECT_NE(text.find("Accept: image/jpeg\r\n"), std::string::npos);

    request.headers.clear();
    request.headers["accept"] = "image/jpeg";
    text = written(request);
    EXPECT_EQ(text.find("Accept: */*"), std::string::npos);
    EXPECT_NE(text.find("accept: image/jpeg\r\n"), std::string::npos);

    request.headers.clear();
    text = written(request);
    EXPECT_NE(text.find("Accept: */*\r\n"), std::string::npos);
}

TEST(HttpRequestWriter, ContentLengthComesBeforeAuthorizationAndHeaders) {
    Request request;
    request.method = "POST";
    request.url = "http://h:8080/set";
    request.body = "a=1&b";
    request.userName = "admin";
    request.password = "pw";
    request.challenge = "WWW-Authenticate: Basic realm=\"x\"";
    request.headers["A-First"] = "1";
    const std::string text = written(request);
    const std::size_t length = text.find("Content-Length: 5\r\n");
    const std::size_t authorization = text.find("Authorization: Basic ");
    const std::size_t header = text.find("A-First: 1\r\n");
    ASSERT_NE(length, std::string::npos);
    ASSERT_NE(authorization, std::string::npos);
    ASSERT_NE(header, std::string::npos);
    EXPECT_LT(length, authorization);
    EXPECT_LT(authorization, header);
    EXPECT_EQ(text.substr(text.size() - 9), "\r\n\r\na=1&b");
}

TEST(HttpRequestWriter, BodyBytesWinOverBodyText) {
    Request request;
    request.method = "PUT";
    request.url = "http://h/upload";
    request.body = "ignored text";
    request.bodyBytes = {0x00, 0x01, 0xff};
    const std::string text = written(request);
    EXPECT_NE(text.find("Content-Length: 3\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 7), std::string("\r\n\r\n\x00\x01\xff", 7));
    EXPECT_EQ(text.find("ignored"), std::string::npos);
}

TEST(HttpRequestWriter, Base64CredentialsPlaceholderIsFilledInEveryHeaderValue) {
    Request request;
    request.url = "http://h/";
    request.userName = "user";
    request.password = "pass";
    request.headers["X-Auth"] = "{10101} and {10101}";
    const std::string text = written(request);
    EXPECT_NE(text.find("X-Auth: dXNlcjpwYXNz and dXNlcjpwYXNz\r\n"), std::string::npos);
}

TEST(HttpRequestWriter, WsSecurityPlaceholdersStayWithoutCreatedPlaceholder) {
    Request request;
    request.method = "POST";
    request.url = "http://h/onvif/device_service";
    request.body = "<Nonce>{10012}</Nonce><Password>{10011}</Password>";
    const std::string text = written(request);
    EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), request.body);
}

TEST(HttpRequestWriter, WsSecurityUsernameTokenCarriesTheOasisPasswordDigest) {
    Request request;
    request.method = "POST";
    request.url = "http://h/onvif/device_service";
    request.password = "secret";
    request.body =
        "<Security><Password Type=\"#PasswordDigest\">{10011}</Password><Nonce>{10012}</Nonce>"
        "<Created>{10102}</Created></Security>";
    const std::string text = written(request);
    const std::string body = text.substr(text.find("\r\n\r\n") + 4);
    EXPECT_NE(text.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);

    auto between = [&](const std::string& open, const std::string& close) {
        const std::size_t start = body.find(open) + open.size();
        return body.substr(start, body.find(close, start) - start);
    };
    const std::string digest = between("#PasswordDigest\">", "</Password>");
    const std::string nonceBase64 = between("<Nonce>", "</Nonce>");
    const std::string created = between("<Created>", "</Created>");
    ASSERT_EQ(created.size(), 24u);  // YYYY-MM-DDTHH:MM:SS.mmmZ
    EXPECT_EQ(created.back(), 'Z');
    const std::vector<uint8_t> nonce = QVLib::base64Decode(nonceBase64);
    ASSERT_EQ(nonce.size(), 20u);

    // OASIS UsernameToken Profile 1.0: Base64(SHA-1(nonce + created + password)).
    const std::string input = std::string(nonce.begin(), nonce.end()) + created + "secret";
    unsigned char sha[SHA_DIGEST_LENGTH];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), sha, &length, EVP_sha1(), nullptr);
    EXPECT_EQ(digest, QVLib::base64Encode(sha, length));
}

TEST(HttpRequestWriter, WsSecurityCreatedComesFromTheGivenClock) {
    Request request;
    request.method = "POST";
    request.url = "http://h/onvif/device_service";
    request.password = "secret";
    request.body =
        "<Security><Password>{10011}</Password><Nonce>{10012}</Nonce><Created>{10102}</Created></Security>";
    QVLib::ManualClock clock(*QVLib::Time::from3339("2026-12-13T10:00:00.250Z"));
    std::stringbuf out;
    ASSERT_EQ(writeHttpRequest(out, request, 80, clock), kWriteRequestOk);
    EXPECT_NE(out.str().find("<Created>2026-12-13T10:00:00.250Z</Created>"), std::string::npos);
    clock.advance(std::chrono::milliseconds(1500));
    std::stringbuf later;
    ASSERT_EQ(writeHttpRequest(later, request, 80, clock), kWriteRequestOk);
    EXPECT_NE(later.str().find("<Created>2026-12-13T10:00:01.750Z</Created>"), std::string::npos);
}

TEST(HttpRequestWriter, CredentialsAreSentOnlyInAnswerToAChallenge) {
    struct Case {
        const char* challenge;
        const char* expectedPrefix;  // empty: no Authorization line
    };
    const Case cases[] = {
        {"", ""},
        {"WWW-Authenticate: Basic realm=\"cam\"", "Authorization: Basic YWRtaW46cHc=\r\n"},
        {"www-authenticate: BASIC realm=cam", "Authorization: Basic YWRtaW46cHc=\r\n"},
        {"WWW-Authenticate: Digest", ""},
        {"WWW-Authenticate: Digest realm=\"r\"", ""},
        {"WWW-Authenticate: Negotiate abc", ""},
        {"WWW-Authenticate: digest realm=\"r\", nonce=\"n\"", "Authorization: Digest username=\"admin\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge);
        Request request;
        request.url = "http://h/";
        request.userName = "admin";
        request.password = "pw";
        request.challenge = c.challenge;
        const std::string text = written(request);
        const std::size_t at = text.find("Authorization:");
        if (std::string(c.expectedPrefix).empty()) {
            EXPECT_EQ(at, std::string::npos);
        } else {
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(text.substr(at, std::string(c.expectedPrefix).size()), c.expectedPrefix);
        }
    }
}

TEST(HttpRequestWriter, NoCredentialsNoAuthorization) {
    EXPECT_EQ(buildAuthorizationHeader("WWW-Authenticate: Basic realm=\"x\"", "", "", "GET", "/"), "");
}

// Anything that could split the request line, add a header or a second
// request, or reach another path than the one written is refused, and
// nothing is written.
TEST(HttpRequestWriter, RequestsThatCouldBeReadAnotherWayAreRefused) {
    struct Case {
        const char* name;
        std::function<void(Request&)> change;
        int expected;
    };
    const Case cases[] = {
        {"method line break", [](Request& r) { r.method = "GET\r\nX: y"; }, kWriteRequestInvalidText},
        {"method blank", [](Request& r) { r.method = "GET /x"; }, kWriteRequestInvalidText},
        {"method empty", [](Request& r) { r.method = ""; }, kWriteRequestInvalidText},
        {"path line break", [](Request& r) { r.url = "http://h/a\r\nX-Injected: 1"; },
         kWriteRequestInvalidText},
        {"path nul", [](Request& r) { r.url = std::string("http://h/a\0b", 12); }, kWriteRequestInvalidText},
        {"path blank", [](Request& r) { r.url = "http://h/a b HTTP/1.0"; }, kWriteRequestInvalidText},
        {"path tab", [](Request& r) { r.url = "http://h/a\tb"; }, kWriteRequestInvalidText},
        {"path control", [](Request& r) { r.url = "http://h/a\x1b"; }, kWriteRequestInvalidText},
        {"path delete", [](Request& r) { r.url = "http://h/a\x7f"; }, kWriteRequestInvalidText},
        {"header value lf", [](Request& r) { r.headers["X-A"] = "v\nX-Injected: 1"; },
         kWriteRequestInvalidText},
        {"header value cr", [](Request& r) { r.headers["X-A"] = "v\r"; }, kWriteRequestInvalidText},
        {"header value nul", [](Request& r) { r.headers["X-A"] = std::string("v\0w", 3); },
         kWriteRequestInvalidText},
        {"header value control", [](Request& r) { r.headers["X-A"] = "v\x01"; }, kWriteRequestInvalidText},
        {"header name line break", [](Request& r) { r.headers["X-A\r\nX-B"] = "v"; },
         kWriteRequestInvalidHeaderName},
        {"header name blank", [](Request& r) { r.headers["X A"] = "v"; }, kWriteRequestInvalidHeaderName},
        {"header name colon", [](Request& r) { r.headers["X-A: b\r\nX"] = "v"; },
         kWriteRequestInvalidHeaderName},
        {"header name separator", [](Request& r) { r.headers["X(A)"] = "v"; },
         kWriteRequestInvalidHeaderName},
        {"header name empty", [](Request& r) { r.headers[""] = "v"; }, kWriteRequestInvalidHeaderName},
        {"second Host", [](Request& r) { r.headers["Host"] = "evil"; }, kWriteRequestReservedHeader},
        {"second host in lower case", [](Request& r) { r.headers["host"] = "evil"; },
         kWriteRequestReservedHeader},
        {"Content-Length",
         [](Request& r) {
             r.body = "abc";
             r.headers["CONTENT-LENGTH"] = "0";
         },
         kWriteRequestReservedHeader},
        {"Transfer-Encoding", [](Request& r) { r.headers["Transfer-Encoding"] = "chunked"; },
         kWriteRequestReservedHeader},
        {"dot dot segment", [](Request& r) { r.url = "http://h/a/../b"; }, kWriteRequestDotSegment},
        {"dot segment at the end", [](Request& r) { r.url = "http://h/a/.."; }, kWriteRequestDotSegment},
        {"single dot segment", [](Request& r) { r.url = "http://h/./b"; }, kWriteRequestDotSegment},
        {"encoded dots", [](Request& r) { r.url = "http://h/a/%2e%2E/b"; }, kWriteRequestDotSegment},
        {"encoded slash", [](Request& r) { r.url = "http://h/a/..%2Fb"; }, kWriteRequestDotSegment},
        {"backslash", [](Request& r) { r.url = "http://h/a/..%5Cb"; }, kWriteRequestDotSegment},
        {"digest user name",
         [](Request& r) {
             r.userName = "admin\r\nX-Injected: 1";
             r.password = "pw";
             r.challenge = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"";
         },
         kWriteRequestInvalidText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        request.url = "http://h/";
        c.change(request);
        int rc = 0;
        EXPECT_EQ(written(request, 80, &rc), "");
        EXPECT_EQ(rc, c.expected);
        EXPECT_STRNE(describeWriteRequestResult(rc), "ok");
    }
}

// What is near the refused forms but harmless still goes out.
TEST(HttpRequestWriter, HarmlessNeighboursOfRefusedFormsAreWritten) {
    struct Case {
        const char* name;
        std::function<void(Request&)> change;
        const char* expectedPart;
    };
    const Case cases[] = {
        {"dots inside a segment", [](Request& r) { r.url = "http://h/a..b/.c/...?x=../y"; },
         "GET /a..b/.c/...?x=../y HTTP/1.1\r\n"},
        {"escapes", [](Request& r) { r.url = "http://h/a%20b/%2Fc"; }, "GET /a%20b/%2Fc HTTP/1.1\r\n"},
        {"tab and obs-text in a value", [](Request& r) { r.headers["X-A"] = "a\tb\xc3\xa9"; },
         "X-A: a\tb\xc3\xa9\r\n"},
        {"token characters in a name", [](Request& r) { r.headers["X-A!#$%&'*+.^_`|~1"] = "v"; },
         "X-A!#$%&'*+.^_`|~1: v\r\n"},
        {"other method token", [](Request& r) { r.method = "M-SEARCH"; }, "M-SEARCH / HTTP/1.1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        request.url = "http://h/";
        c.change(request);
        int rc = -99;
        EXPECT_NE(written(request, 80, &rc).find(c.expectedPart), std::string::npos);
        EXPECT_EQ(rc, kWriteRequestOk);
    }
}

TEST(HttpRequestWriter, UnparsableUrlWritesNothing) {
    Request request;
    request.url = "http:///nohost";
    int rc = 0;
    EXPECT_EQ(written(request, 80, &rc), "");
    EXPECT_EQ(rc, kWriteRequestBadUrl);
}

// RFC 2617 section 3.5 example.
TEST(DigestComputation, Rfc2617Example) {
    HASHHEX ha1;
    HASHHEX response;
    DigestCalcHA1("Mufasa", "testrealm@host.com", "Circle Of Life", ha1);
    DigestCalcResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", "GET",
                       "/dir/index.html", nullptr, response);
    EXPECT_STREQ(response, "6629fae49393a05397450978507c4ef1");
}

// RFC 7616 section 3.9.1 example (MD5).
TEST(DigestComputation, Rfc7616Md5Example) {
    HASHHEX ha1;
    HASHHEX response;
    DigestCalcHA1("Mufasa", "http-auth@example.org", "Circle of Life", ha1);
    DigestCalcResponse(ha1, "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "00000001",
                       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "auth", "GET", "/dir/index.html",
                       nullptr, response);
    EXPECT_STREQ(response, "8ca523f5e9506fed4657c9700eebdbec");
}

// RFC 7616 section 3.9.1: the same request answered with SHA-256 and MD5;
// the -sess variants follow section 3.4.2.
TEST(DigestComputation, Rfc7616Algorithms) {
    const std::string nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    const std::string realm = "http-auth@example.org";
    auto response = [&](const std::string& algorithm) {
        return digestResponse(algorithm, "Mufasa", realm, "Circle of Life", nonce, "00000001", cnonce, "auth",
                              "GET", "/dir/index.html");
    };
    EXPECT_EQ(response("SHA-256"), "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
    EXPECT_EQ(response("sha-256"), response("SHA-256"));
    EXPECT_EQ(response("MD5"), "8ca523f5e9506fed4657c9700eebdbec");
    EXPECT_EQ(response(""), response("MD5"));

    const std::string tail = ":" + nonce + ":00000001:" + cnonce + ":auth:";
    const std::string sha256Ha1 =
        sha256Hex(sha256Hex("Mufasa:" + realm + ":Circle of Life") + ":" + nonce + ":" + cnonce);
    EXPECT_EQ(response("SHA-256-sess"), sha256Hex(sha256Ha1 + tail + sha256Hex("GET:/dir/index.html")));
    const std::string md5Ha1 =
        md5Hex(md5Hex("Mufasa:" + realm + ":Circle of Life") + ":" + nonce + ":" + cnonce);
    EXPECT_EQ(response("MD5-sess"), md5Hex(md5Ha1 + tail + md5Hex("GET:/dir/index.html")));

    EXPECT_EQ(response("SHA-512-256"), "");
    EXPECT_EQ(response("SHA-1"), "");
}

TEST(DigestComputation, CvtHexIsLowerCaseHighNibbleFirst) {
    const unsigned char bytes[16] = {0x00, 0x0f, 0xf0, 0xab, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    HASHHEX hex;
    CvtHex(bytes, hex);
    EXPECT_STREQ(hex, "000ff0ab000000000000000000000001");
}

TEST(DigestAuthorization, WithoutQopTheResponseIsTheRfc2069Form) {
    const std::string line = buildDigestAuthorization("WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"",
                                                      "admin", "pw", "GET", "/img.jpg");
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    EXPECT_EQ(paramOf(line, "nc"), "<absent>");
    EXPECT_EQ(paramOf(line, "cnonce"), "<absent>");
    EXPECT_EQ(paramOf(line, "qop"), "<absent>");
    const std::string ha1 = md5Hex("admin:cam:pw");
    const std::string ha2 = md5Hex("GET:/img.jpg");
    EXPECT_EQ(paramOf(line, "response"), md5Hex(ha1 + ":abc:" + ha2));
    EXPECT_EQ(paramOf(line, "uri"), "/img.jpg");
}

TEST(DigestAuthorization, QopAuthIsChosenWhenOfferedAndOpaqueAndAlgorithmEchoed) {
    for (const char* qop : {"auth", "auth,auth-int", "auth-int, auth", "AUTH"}) {
        SCOPED_TRACE(qop);
        const std::string challenge =
            std::string("WWW-Authenticate: Digest realm=\"r, with comma\", qop=\"") + qop +
            "\", nonce=\"n1\", opaque=\"op\\\"aque\", algorithm=MD5";
        const std::string line = buildDigestAuthorization(challenge, "admin", "pw", "POST", "/x?y=1");
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(paramOf(line, "qop"), "auth");
        EXPECT_EQ(paramOf(line, "nc"), "00000001");
        EXPECT_EQ(paramOf(line, "realm"), "r, with comma");
        EXPECT_NE(line.find("opaque=\"op\\\"aque\""), std::string::npos);
        EXPECT_EQ(paramOf(line, "algorithm"), "MD5");
        const std::string cnonce = paramOf(line, "cnonce");
        ASSERT_EQ(cnonce.size(), 20u);
        const std::string ha1 = md5Hex("admin:r, with comma:pw");
        const std::string ha2 = md5Hex("POST:/x?y=1");
        EXPECT_EQ(paramOf(line, "response"), md5Hex(ha1 + ":n1:00000001:" + cnonce + ":auth:" + ha2));
    }
}

TEST(DigestAuthorization, UnusableChallengesGiveNoLine) {
    for (const char* challenge : {
             "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256, qop=\"auth\"",
             "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess",
             "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256-sess",
             "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"",
             "WWW-Authenticate: Digest nonce=\"n\"",
             "WWW-Authenticate: Digest realm=\"r\r\nX-Injected: 1\", nonce=\"n\"",
             "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", opaque=\"o\x01\"",
             "WWW-Authenticate: Basic realm=\"r\", nonce=\"n\"",
             "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"",
         }) {
        SCOPED_TRACE(challenge);
        EXPECT_EQ(buildDigestAuthorization(challenge, "admin", "pw", "GET", "/"), "");
    }
}

TEST(DigestAuthorization, Sha256ChallengeIsAnsweredWithSha256) {
    const std::string line = buildDigestAuthorization(
        "WWW-Authenticate: Digest realm=\"r\", qop=\"auth\", algorithm=SHA-256, nonce=\"n1\"", "admin", "pw",
        "GET", "/a");
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(paramOf(line, "algorithm"), "SHA-256");
    const std::string cnonce = paramOf(line, "cnonce");
    EXPECT_EQ(paramOf(line, "response"),
              sha256Hex(sha256Hex("admin:r:pw") + ":n1:00000001:" + cnonce + ":auth:" + sha256Hex("GET:/a")));
}

TEST(DigestAuthorization, UserNameIsWrittenAsAQuotedString) {
    const std::string line = buildDigestAuthorization("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"",
                                                      "a\"b\\c", "pw", "GET", "/");
    EXPECT_NE(line.find("username=\"a\\\"b\\\\c\""), std::string::npos);
}

TEST(ChallengeChoice, DigestIsPreferredOverBasicAndUnusableDigestIsPassedOver) {
    const std::string basic = "WWW-Authenticate: Basic realm=\"b\"";
    const std::string digest = "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\", qop=\"auth\"";
    const std::string sha256 = "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\", algorithm=SHA-256";
    const std::string sha512 = "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\", algorithm=SHA-512-256";
    struct Case {
        std::vector<std::string> lines;
        std::string chosen;
    };
    const Case cases[] = {
        {{"HTTP/1.1 401 Unauthorized", basic, digest}, digest},
        {{digest, basic}, digest},
        {{basic}, basic},
        {{sha256, digest}, sha256},
        {{basic, sha256}, sha256},
        {{sha512, digest}, digest},
        {{sha512, basic}, basic},
        {{sha512}, ""},
        {{"Content-Type: text/html"}, ""},
        {{"www-authenticate: Basic realm=\"b\", Digest realm=\"d\", nonce=\"n\""},
         "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\""},
        {{"WWW-Authenticate: Negotiate, Basic realm=\"b\""}, "WWW-Authenticate: Basic realm=\"b\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.back());
        EXPECT_EQ(chooseChallenge(c.lines), c.chosen);
    }
}

// Basic sends the password in clear: over plain HTTP that is said in the log,
// once per server; over HTTPS, and for Digest, nothing is said.
TEST(ChallengeChoice, BasicOverPlainHttpIsLoggedOncePerServer) {
    ScopedLogCapture log;
    const std::string warning = "Basic authentication over plain HTTP";
    auto send = [](const std::string& url, const std::string& challenge) {
        Request request;
        request.url = url;
        request.userName = "admin";
        request.password = "pw";
        request.challenge = challenge;
        return written(request);
    };
    const std::string basic = "WWW-Authenticate: Basic realm=\"b\"";
    EXPECT_NE(send("http://basic-warn.test:8080/", basic).find("Authorization: Basic"), std::string::npos);
    send("http://basic-warn.test:8080/other", basic);
    EXPECT_EQ(log.sink->count(warning), 1);
    EXPECT_EQ(log.sink->count("basic-warn.test:8080"), 1);
    send("https://basic-warn-tls.test/", basic);
    send("http://digest-warn.test/", "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\"");
    EXPECT_EQ(log.sink->count(warning), 1);
    send("http://basic-warn.test:8081/", basic);
    EXPECT_EQ(log.sink->count(warning), 2);
    // The loopback interface keeps the password on the computer.
    for (const char* url :
         {"http://127.0.0.1:8082/", "http://127.9.0.1/", "http://localhost:8083/", "http://[::1]:8084/"})
        EXPECT_NE(send(url, basic).find("Authorization: Basic"), std::string::npos) << url;
    EXPECT_EQ(log.sink->count(warning), 2);
    send("http://127.0.0.1.basic-warn.test/", basic);
    EXPECT_EQ(log.sink->count(warning), 3);

    // A Digest challenge passed over for Basic is logged with its reason.
    EXPECT_EQ(
        chooseChallenge({"WWW-Authenticate: Digest realm=\"d\", nonce=\"n\", algorithm=SHA-512-256", basic}),
        basic);
    EXPECT_EQ(log.sink->count("unsupported Digest algorithm"), 1);
}

TEST(ChallengeChoice, SchemeTestsIgnoreCase) {
    EXPECT_TRUE(isDigestChallenge("WWW-Authenticate: Digest realm=\"r\""));
    EXPECT_TRUE(isDigestChallenge("www-authenticate:digest realm=\"r\""));
    EXPECT_TRUE(isBasicChallenge("WWW-AUTHENTICATE: basic"));
    EXPECT_FALSE(isBasicChallenge("WWW-Authenticate: Basically realm=\"r\""));
    EXPECT_FALSE(isDigestChallenge("X-WWW-Authenticate: Digest realm=\"r\""));
    EXPECT_FALSE(isDigestChallenge(""));
}

}  // namespace
}  // namespace QVLib::Network::Client
