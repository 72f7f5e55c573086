#include "QVLib/Util/Redact.h"

#include <gtest/gtest.h>

namespace QVLib::Util {
namespace {

struct Case {
    const char* name;
    std::string in;
    std::string out;
};

void runTable(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(redact(c.in), c.out) << c.name;
        EXPECT_EQ(redact(redact(c.in)), c.out) << c.name << " (twice)";
    }
}

TEST(Redact, UrlUserInformation) {
    runTable({
        {"user and password", "rtsp://admin:secret@192.168.1.9:554/live",
         "rtsp://admin:***@192.168.1.9:554/live"},
        {"user only", "https://token123@example.com/x", "https://***@example.com/x"},
        {"password with @", "rtsp://admin:p@ss@cam/x", "rtsp://admin:***@cam/x"},
        {"password with /", "http://admin:pa/ss@cam/x", "http://admin:***@cam/x"},
        {"inside a sentence", "open 'http://u:p@h/a' failed", "open 'http://u:***@h/a' failed"},
        {"two urls", "http://a:1@h1/ and ftp://b:2@h2/", "http://a:***@h1/ and ftp://b:***@h2/"},
        {"no credentials", "http://host:80/path?x=1", "http://host:80/path?x=1"},
        {"@ in the query only", "http://host/q?mail=a@b.c", "http://host/q?mail=a@b.c"},
        {"empty user information", "http://@host/", "http://@host/"},
    });
}

TEST(Redact, AuthorizationHeaders) {
    runTable({
        {"basic", "GET / HTTP/1.1\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\nHost: h\r\n",
         "GET / HTTP/1.1\r\nAuthorization: Basic ***\r\nHost: h\r\n"},
        {"digest", "Authorization: Digest username=\"admin\", realm=\"r\", response=\"0a1b\"\n",
         "Authorization: Digest ***\n"},
        {"proxy, lower case", "proxy-authorization:basic abc", "proxy-authorization:basic ***"},
        {"challenge", "WWW-Authenticate: Digest realm=\"cam\", nonce=\"123\", qop=\"auth\"",
         "WWW-Authenticate: Digest ***"},
        {"bare token", "Authorization: abcdef", "Authorization: ***"},
        {"name without colon", "Authorization required", "Authorization required"},
        {"other headers untouched", "Content-Type: text/xml\r\n", "Content-Type: text/xml\r\n"},
    });
}

TEST(Redact, PasswordLikeParameters) {
    runTable({
        {"query", "/cgi-bin/login?user=admin&password=s3cret&x=1",
         "/cgi-bin/login?user=admin&password=***&x=1"},
        {"pass and pwd", "pass=a&pwd=b&passwd=c", "pass=***&pwd=***&passwd=***"},
        {"token names", "token=t1&access_token=t2&refresh_token=t3",
         "token=***&access_token=***&refresh_token=***"},
        {"case and compound", "NewPassword=x;oldPassword=y", "NewPassword=***;oldPassword=***"},
        {"quoted", "password=\"a b\" next", "password=\"***\" next"},
        {"json", "{\"UserName\": \"admin\", \"Password\": \"se\\\"cret\", \"token\":42}",
         "{\"UserName\": \"admin\", \"Password\": \"***\", \"token\":***}"},
        {"not a whole name", "bypass=1&compass=2&passage=3", "bypass=1&compass=2&passage=3"},
        {"empty value", "password=&x=1", "password=&x=1"},
    });
}

TEST(Redact, XmlPasswordElements) {
    runTable({
        {"plain", "<User><Password>abc</Password></User>", "<User><Password>***</Password></User>"},
        {"wsse with type",
         "<wsse:Password Type=\"...#PasswordDigest\">Zm9v</wsse:Password><wsse:Nonce>n</wsse:Nonce>",
         "<wsse:Password Type=\"...#PasswordDigest\">***</wsse:Password><wsse:Nonce>n</wsse:Nonce>"},
        {"cdata", "<Password><![CDATA[a<b]]></Password>", "<Password>***</Password>"},
        {"empty element", "<Password/><Password></Password>", "<Password/><Password></Password>"},
        {"cut off", "<tt:Password>abc", "<tt:Password>***"},
    });
}

TEST(Redact, RegisteredSecrets) {
    const std::string token = "47127_f00dcafe";
    registerSecret(token);
    registerSecret("");  // ignored
    runTable({
        {"anywhere", "X-Token " + token + " and /api?t=" + token, "X-Token *** and /api?t=***"},
        {"in a url", "http://admin:" + token + "@localhost:47127/", "http://admin:***@localhost:47127/"},
    });
    unregisterSecret(token);
    EXPECT_EQ(redact("t=" + token), "t=" + token);
}

TEST(Redact, PlainTextUnchanged) {
    runTable({
        {"empty", "", ""},
        {"message", "connection refused 111", "connection refused 111"},
        {"binary", std::string("\0\x01\xff", 3), std::string("\0\x01\xff", 3)},
    });
}

}  // namespace
}  // namespace QVLib::Util
