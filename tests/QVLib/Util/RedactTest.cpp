#include "QVLib/Util/Redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The forms in which credentials reach log lines: URLs typed by hand whose
// user information holds characters a URL would need escaped, parameters of
// every naming habit, JSON, XML, header lines, encoded forms and a registered
// secret as written or percent-encoded.
TEST(Redact, FormsThatCarrySecrets) {
    const std::string token = "47127_Zq9!Sekr1t/x y";
    registerSecret(token);
    runTable({
        {"userinfo #", "rtsp://admin:pa#ss@cam:554/live", "rtsp://admin:***@cam:554/live"},
        {"userinfo ?", "rtsp://admin:pa?ss@cam/live?x=1", "rtsp://admin:***@cam/live?x=1"},
        {"userinfo blank", "rtsp://admin:pa ss@cam/live", "rtsp://admin:***@cam/live"},
        {"userinfo @", "rtsp://admin:p@ss@cam/live", "rtsp://admin:***@cam/live"},
        {"userinfo # @ ?", "rtsp://admin:p#s@s?w@cam/x", "rtsp://admin:***@cam/x"},
        {"userinfo digits then #", "rtsp://admin:12#34@cam/x", "rtsp://admin:***@cam/x"},
        {"userinfo / and #", "http://admin:a/b#c@cam/x", "http://admin:***@cam/x"},
        {"user only with #", "rtsp://us#er@cam/x", "rtsp://***@cam/x"},
        {"userinfo encoded", "http://admin:Zq9%21Sekr1t@10.0.0.5/x", "http://admin:***@10.0.0.5/x"},
        {"userinfo before v6 host", "http://admin:a%20b@[fe80::1]:80/x", "http://admin:***@[fe80::1]:80/x"},
        {"userinfo blank in a sentence", "open rtsp://admin:pa ss@cam/live failed, retry",
         "open rtsp://admin:***@cam/live failed, retry"},
        {"userinfo blank with port", "rtsp://admin:pa ss@10.0.0.9:554/live",
         "rtsp://admin:***@10.0.0.9:554/live"},
        {"userinfo at line end", "GET rtsp://u:p w@cam\r\nCSeq: 1", "GET rtsp://u:***@cam\r\nCSeq: 1"},
        {"userinfo in quotes", "url=\"rtsp://admin:s#1@cam/x\"", "url=\"rtsp://admin:***@cam/x\""},
        {"userinfo in angle brackets", "<rtsp://admin:s?1@cam/x>", "<rtsp://admin:***@cam/x>"},
        {"two urls", "ftp://u:p@h/ http://a:b@c/", "ftp://u:***@h/ http://a:***@c/"},
        {"empty password user kept", "rtsp://:secret@cam/x", "rtsp://:***@cam/x"},
        {"whole URL encoded", "next=http%3A%2F%2Fadmin%3Asecret%40cam%2Fx&y=1",
         "next=http%3A%2F%2Fadmin%3A***%40cam%2Fx&y=1"},
        {"whole URL encoded, lower case", "next=http%3a%2f%2fadmin%3as3cr%21t%40cam",
         "next=http%3a%2f%2fadmin%3a***%40cam"},
        {"pw", "/cgi-bin/snap.cgi?user=admin&pw=Zq9%21Sekr1t", "/cgi-bin/snap.cgi?user=admin&pw=***"},
        {"psw, userPwd, passwd", "/login?psw=abc&userPwd=def&passwd=ghi",
         "/login?psw=***&userPwd=***&passwd=***"},
        {"RTSP request line", "DESCRIBE rtsp://10.0.0.9/live?user=admin&pw=Zq9!x RTSP/1.0",
         "DESCRIBE rtsp://10.0.0.9/live?user=admin&pw=*** RTSP/1.0"},
        {"pass words", "?user_pass=a1&UserPass=a2&adminpw=a3&pw1=a4&loginPass=a5",
         "?user_pass=***&UserPass=***&adminpw=***&pw1=***&loginPass=***"},
        {"keys and secrets", "?api_key=k1&apiKey=k2&ACCESS_KEY=k3&client_secret=k4&sessionKey=k5",
         "?api_key=***&apiKey=***&ACCESS_KEY=***&client_secret=***&sessionKey=***"},
        {"tokens", "?auth_token=t1&Token=t2&tokens=t3", "?auth_token=***&Token=***&tokens=***"},
        {"passphrase and passcode", "?passphrase=a&passcode=1234", "?passphrase=***&passcode=***"},
        {"pwd in a path parameter", "/set;pwd=abc;x=1", "/set;pwd=***;x=1"},
        {"value with # and ?", "?pw=a#b?c&x=1", "?pw=***&x=1"},
        {"form body", "user=admin&password=p%26q&submit=1", "user=admin&password=***&submit=1"},
        {"quoted attribute style", "pw=\"s 4\" next", "pw=\"***\" next"},
        {"JSON userPwd", "{\"userPwd\":\"x1\",\"name\":\"cam\"}", "{\"userPwd\":\"***\",\"name\":\"cam\"}"},
        {"JSON pw and psw", "{\"pw\":\"x2\",\"psw\": \"x3\"}", "{\"pw\":\"***\",\"psw\": \"***\"}"},
        {"JSON apiKey", "{\"apiKey\":\"x4\"}", "{\"apiKey\":\"***\"}"},
        {"JSON number and null", "{\"secret\":123,\"token\":null}", "{\"secret\":***,\"token\":***}"},
        {"JSON escaped quote", "{\"Password\":\"se\\\"c\"}", "{\"Password\":\"***\"}"},
        {"JSON nested", "{\"auth\":{\"passwd\":\"x5\",\"user\":\"u\"}}",
         "{\"auth\":{\"passwd\":\"***\",\"user\":\"u\"}}"},
        {"XML Secret", "<Secret>s1</Secret>", "<Secret>***</Secret>"},
        {"XML ApiKey", "<tt:ApiKey>s2</tt:ApiKey>", "<tt:ApiKey>***</tt:ApiKey>"},
        {"XML wsse Password", "<wsse:Password Type=\"x#PasswordText\">s3</wsse:Password>",
         "<wsse:Password Type=\"x#PasswordText\">***</wsse:Password>"},
        {"XML attributes", "<user pw=\"s4\" password='s5' name=\"n\"/>",
         "<user pw=\"***\" password='***' name=\"n\"/>"},
        {"XML userPwd", "<userPwd>s6</userPwd>", "<userPwd>***</userPwd>"},
        {"header X-Api-Key", "X-Api-Key: abc123\r\nContent-Type: text/plain\r\n",
         "X-Api-Key: ***\r\nContent-Type: text/plain\r\n"},
        {"header X-Auth-Token", "Host: cam\r\nX-Auth-Token: def\r\n", "Host: cam\r\nX-Auth-Token: ***\r\n"},
        {"header Password", "Password: letmein\nHost: cam", "Password: ***\nHost: cam"},
        {"header without blank", "Api-Key:abc", "Api-Key:***"},
        {"Cookie", "Cookie: session=abc\r\n", "Cookie: ***\r\n"},
        {"Set-Cookie", "Set-Cookie: sid=abc; Path=/\r\n", "Set-Cookie: ***\r\n"},
        {"Authorization Basic", "Authorization: Basic YWRtaW46c2VjcmV0\r\n", "Authorization: Basic ***\r\n"},
        {"Authorization Digest", "Authorization: Digest username=\"admin\", response=\"0a1b\"\r\n",
         "Authorization: Digest ***\r\n"},
        {"Proxy-Authorization", "Proxy-Authorization: Bearer eyJ0\r\n",
         "Proxy-Authorization: Bearer ***\r\n"},
        {"registered, encoded", "t=47127_Zq9%21Sekr1t%2Fx%20y", "t=***"},
        {"registered, lower-case hex", "t=47127_Zq9%21Sekr1t%2fx%20y", "t=***"},
        {"registered, plus for blank", "t=47127_Zq9!Sekr1t/x+y", "t=***"},
        {"registered, all encoded", "t=%34%37%31%32%37%5F%5A%71%39%21%53%65%6B%72%31%74%2F%78%20%79",
         "t=***"},
        {"registered, raw", "token 47127_Zq9!Sekr1t/x y", "token ***"},
        {"Digest response outside a header",
         "username=\"admin\", realm=\"cam\", nonce=\"5f1a\", uri=\"/x\", response=\"0a1b2c\"",
         "username=\"admin\", realm=\"cam\", nonce=\"5f1a\", uri=\"/x\", response=\"***\""},
        {"Proxy-Authenticate", "Proxy-Authenticate: Digest realm=\"p\", nonce=\"n1\"\r\n",
         "Proxy-Authenticate: Digest ***\r\n"},
        {"Authorization folded onto a second line", "Authorization: Basic\r\n YWRtaW46c2VjcmV0\r\nHost: cam",
         "Authorization: Basic\r\n ***\r\nHost: cam"},
        {"Basic credentials without the header name", "sent Basic YWRtaW46c2VjcmV0, Accept */*",
         "sent Basic ***, Accept */*"},
        {"bearer token without the header name", "[Bearer eyJhbGciOiJIUzI1NiJ9.e30.c2ln]", "[Bearer ***]"},
        {"printed header map", "{Authorization=Negotiate YIIabc, Host=cam}",
         "{Authorization=Negotiate ***, Host=cam}"},
        {"JSON URL with escaped slashes", "{\"StreamUri\":\"rtsp:\\/\\/admin:s3cr@cam\\/live\"}",
         "{\"StreamUri\":\"rtsp:\\/\\/admin:***@cam\\/live\"}"},
        {"URL without its scheme", "src=//admin:s3cr@cam/live", "src=//admin:***@cam/live"},
        {"bracketed form names", "user[name]=a&user[password]=b", "user[name]=a&user[password]=***"},
        {"sessions and credentials", "?sid=a&sessionId=b&JSESSIONID=c&credentials=d&auth=e",
         "?sid=***&sessionId=***&JSESSIONID=***&credentials=***&auth=***"},
        {"setting with blanks", "password = s3cr\n", "password = ***\n"},
        {"JSON list", "{\"passwords\":[\"a\",\"b\"]}", "{\"passwords\":[***]}"},
        {"XML login tokens", "<AccessToken>t1</AccessToken><tt:RefreshToken>t2</tt:RefreshToken>",
         "<AccessToken>***</AccessToken><tt:RefreshToken>***</tt:RefreshToken>"},
        {"XML escaped in XML", "&lt;wsse:Password&gt;s7&lt;/wsse:Password&gt;",
         "&lt;wsse:Password&gt;***&lt;/wsse:Password&gt;"},
    });
    unregisterSecret(token);
}

// Forms that once went through unmasked, each next to a near form that
// carries nothing.
TEST(Redact, FormsFoundInLogsOfCamerasAndScripts) {
    runTable({
        {"user information without a scheme", "open admin:S@cam:554/live", "open admin:***@cam:554/live"},
        {"without a scheme, after a name", "camera=admin:p@ss@10.0.0.9/x", "camera=admin:***@10.0.0.9/x"},
        {"without a scheme, in JSON", "{\"uri\":\"root:s3cr:t@cam\"}", "{\"uri\":\"root:***@cam\"}"},
        {"shortened pass", "/login.cgi?loginUse=admin&loginPas=12345",
         "/login.cgi?loginUse=admin&loginPas=***"},
        {"key alone", "/api/snapshot?key=AbC123&channel=1", "/api/snapshot?key=***&channel=1"},
        {"percent-encoded name", "user=admin&pass%77ord=s3cr", "user=admin&pass%77ord=***"},
        {"name encoded whole", "%70%77=s3cr&x=1", "%70%77=***&x=1"},
        {"XML Key", "<Encryption><Key>00112233</Key></Encryption>",
         "<Encryption><Key>***</Key></Encryption>"},
        {"JSON with single quotes", "{'user': 'admin', 'password': 'p w'}",
         "{'user': 'admin', 'password': '***'}"},
        {"single-quoted JSON, unquoted value", "{'token': 1234}", "{'token': ***}"},
        {"SDP key management", "v=0\r\na=key-mgmt:mikey AQAFgM0XflABAAAAAAAAAAAAAAYAyO6\r\nm=video 0",
         "v=0\r\na=key-mgmt:mikey ***\r\nm=video 0"},
    });
    const std::vector<std::string> ordinary = {
        "at 12:30@home",
        "mailto:bob@example.com",
        "sip:alice@pbx.example.com",
        "{'user': 'admin', 'name': 'cam'}",
        "?keyframe=1&hotkey=2&pascal=3",
        "<KeyFrame>1</KeyFrame>",
        "a=rtpmap:96 H264/90000",
    };
    for (const std::string& text : ordinary) EXPECT_EQ(redact(text), text);
}

// Names and URLs that look a little like the forms above and carry nothing.
TEST(Redact, OrdinaryTextIsLeftAlone) {
    const std::vector<std::string> texts = {
        "?keyframe=1&monkey=2&pwm=3&power=4&passage=5&bypass=6&compass=7&passive=8",
        "?passthrough=1&keepalive=2&hotkey=3&username=admin&pin=1",
        "http://host/q?mail=a@b.c",
        "http://host:80/path?u=a@b.c",
        "http://host:80?mail=a@b.c",
        "file:///home/a@b/x",
        "see http://ho st/ and mail x@y.z",
        "rtsp://cam/live for user@example.com",
        "<trt:ProfileToken>Profile_1</trt:ProfileToken><tt:VideoSourceToken>vs</tt:VideoSourceToken>",
        "Host: cam\r\nContent-Length: 5\r\nKeep-Alive: timeout=5\r\n",
        "the password policy was updated",
        "{\"name\":\"cam\",\"keyframes\":12}",
        "challenge Basic realm=\"cam\" and Bearer realm=\"api\"; use Basic auth, Basic dGVzdA",
        "RTSP/1.0 200 OK\r\nSession: 12345678;timeout=60\r\n",
        "status response=200",
        "see // the note at a@b.c",
    };
    for (const std::string& text : texts) EXPECT_EQ(redact(text), text);
}

// Redaction by a known secret only (the password of one request).
TEST(Redact, RedactSecretMasksEveryForm) {
    EXPECT_EQ(redactSecret("http://admin:Zq9!Sekr1t@cam/x?pw=Zq9%21Sekr1t&again=Zq9%21sekr1t", "Zq9!Sekr1t"),
              "http://admin:***@cam/x?pw=***&again=Zq9%21sekr1t");
    EXPECT_EQ(redactSecret("a b+a+b%61%20b", "a b"), "***+******");
    EXPECT_EQ(redactSecret("nothing", ""), "nothing");
    EXPECT_EQ(redactSecret("50%", "%"), "50***");
    EXPECT_EQ(redactSecret("%2", "%2"), "***");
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
