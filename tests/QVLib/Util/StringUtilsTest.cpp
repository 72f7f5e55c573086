#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/TextForms.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace QVLib {
namespace {

std::string bytesToString(const std::vector<std::uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// --- Base64 ---------------------------------------------------------------

TEST(Base64, EncodeTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        // RFC 4648 section 10 test vectors
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe\x3f", 4), "AP/+Pw=="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(plain.data(), plain.size()), encoded) << plain;
        EXPECT_EQ(bytesToString(base64Decode(encoded)), plain) << encoded;
    }
    EXPECT_EQ(base64Encode(nullptr, 0), "");
}

TEST(Base64, DecodeLenientAndStrictTable) {
    struct Case {
        const char* text;
        std::string expected;  // empty: invalid or nothing
    };
    const Case cases[] = {
        {"TWFu", "Man"},
        {"TQ==", "M"},
        {"TQ", "M"},  // padding is optional; no extra zero bytes
        {"TWE", "Ma"},
        {"TW Fu", "Man"},  // white space is skipped
        {"TQ==\n", "M"},   // a trailing line break does not undo the padding
        {"\tTW\r\nFu\r\n", "Man"},
        {"Zm9v\nYmFy", "foobar"},
        {"", ""},
        {"   ", ""},
        // Invalid: a foreign character, data after padding, a lone last
        // character, padding in the wrong amount.
        {"TW*u", ""},
        {"TQ==TQ==", ""},
        {"TQ=a", ""},
        {"TWFuT", ""},
        {"T", ""},
        {"TQ=", ""},
        {"TWE==", ""},
        {"TWFu=", ""},
        {"====", ""},
        {"TWFu-_", ""},  // the URL-safe alphabet is not this one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytesToString(base64Decode(c.text)), c.expected) << '"' << c.text << '"';
        // The in-place form agrees, and says which empty results are refusals.
        std::string out = "stale";
        const bool valid = base64DecodeTo(c.text, out);
        EXPECT_EQ(out, c.expected) << '"' << c.text << '"';
        EXPECT_EQ(valid, !c.expected.empty() || std::strspn(c.text, " ") == std::strlen(c.text))
            << '"' << c.text << '"';
    }
    EXPECT_TRUE(base64Decode(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(base64Decode(std::string("TW\0Fu", 5)).empty());
    std::string out;
    EXPECT_FALSE(base64DecodeTo(std::string_view("TW\0Fu", 5), out));
    EXPECT_EQ(out, "");
}

TEST(Base64, CharIndexTable) {
    const std::pair<char, int> cases[] = {{'A', 0},   {'Z', 25},   {'a', 26},    {'z', 51}, {'0', 52},
                                          {'9', 61},  {'+', 62},   {'/', 63},    {'=', 64}, {'*', 100},
                                          {'-', 100}, {'\0', 100}, {'\xff', 100}};
    for (const auto& [c, index] : cases) EXPECT_EQ(base64CharIndex(c), index) << int(c);
}

// --- Hex, split, lines ----------------------------------------------------

TEST(Hex, UpperCaseHighNibbleFirst) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(toHex(bytes, 4), "000FA5FF");
    EXPECT_EQ(toHex(bytes, 1), "00");
    EXPECT_EQ(toHex(bytes, 0), "");
    EXPECT_EQ(toHex(bytes, -1), "");
}

TEST(Hex, LowerCaseForDigests) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(toLowerHex(bytes, 4), "000fa5ff");
    EXPECT_EQ(toLowerHex(bytes, 0), "");
    EXPECT_EQ(toLowerHex(nullptr, 4), "");
}

TEST(EscapedMarkup, HtmlAndXmlTable) {
    struct Case {
        std::string text;
        std::string html;
        std::string xml;
    };
    const Case cases[] = {
        {"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d"},
        {"\"it's\"", "&quot;it&#39;s&quot;", "&quot;it&apos;s&quot;"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},  // escaped text is escaped again
        {"t\tn\nr\r", "t\tn\nr\r", "t\tn\nr\r"},
        {std::string("x\0\x01\x1f\x7fy", 6), std::string("x\0\x01\x1f\x7fy", 6), "x\x7fy"},
        {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        std::string html = "<";
        appendEscapedMarkup(html, c.text, MarkupForm::Html);
        EXPECT_EQ(html, "<" + c.html) << testing::PrintToString(c.text);
        std::string xml;
        appendEscapedMarkup(xml, c.text, MarkupForm::Xml);
        EXPECT_EQ(xml, c.xml) << testing::PrintToString(c.text);
    }
}

TEST(ControlCharacters, C0DelAndC1AreFoundAndNothingElse) {
    for (const std::string& text :
         {std::string("a\0b", 3), std::string("\t"), std::string("rtsp://cam/x\r\nCSeq: 9"),
          std::string("\x1b[2J"), std::string("x\x7f"),
          std::string("\xc2\x9b"
                      "31m"),
          std::string("\xc2\x80")})
        EXPECT_TRUE(hasControlCharacter(text)) << testing::PrintToString(text);
    for (const std::string& text :
         {std::string(), std::string("Door 1"), std::string("caf\xc3\xa9 \xc2\xa0nbsp"),
          std::string("\xe2\x80\x8b"), std::string("~!@#$%^&*()")})
        EXPECT_FALSE(hasControlCharacter(text)) << testing::PrintToString(text);
}

TEST(Split, Table) {
    struct Case {
        std::string text;
        const char* sep;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"a,,b", ",", {"a", "", "b"}},    {"", ",", {""}}, {",", ",", {"", ""}}, {"abc", ",", {"abc"}},
        {"a=1&b=2", "&", {"a=1", "b=2"}},
    };
    Testing::ScopedLogCapture capture;
    for (const auto& c : cases) EXPECT_EQ(split(c.text, c.sep), c.parts) << c.text;
    EXPECT_TRUE(capture.calls().empty());
}

TEST(Split, LongerSeparatorIsLoggedAndUsedAsASet) {
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(split("a, b,c", ", "), (std::vector<std::string>{"a", "", "b", "c"}));
    const auto calls = capture.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, "expected 1 character");
    EXPECT_EQ(calls[0].comment, ", ");
}

TEST(SplitAtSpaceRuns, ViewsAgreeWithCopiesAndCountBeyondTheirRoom) {
    const std::string texts[] = {"GET /a HTTP/1.1", "  a\t\tb \v c\f", "", " \t ", "one", "a b c d e"};
    for (const std::string& text : texts) {
        const std::vector<std::string> copies = splitAtSpaceRuns(text);
        std::string_view views[3];
        const std::size_t count = splitAtSpaceRuns(std::string_view(text), views, 3);
        EXPECT_EQ(count, copies.size()) << testing::PrintToString(text);
        for (std::size_t i = 0; i < std::min<std::size_t>(count, 3); ++i)
            EXPECT_EQ(views[i], copies[i]) << testing::PrintToString(text);
    }
}

TEST(SplitLines, DropsEmptyPieces) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\nB: 2\r\n", {"HTTP/1.1 200 OK", "A: 1", "B: 2"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"\r\n\r\n", {}},
        {"", {}},
        {"single", {"single"}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(splitLines(text), lines) << text;
}

TEST(SplitPair, Table) {
    struct Case {
        std::string text;
        std::string sep;
        int result;
        std::string left, right;
    };
    const Case cases[] = {
        {"Content-Type: text/xml", ":", 0, "Content-Type", "text/xml"},
        {"  a = b c \r", "=", 0, "a", "b c"},
        {"=x", "=", 0, "", "x"},
        {"a=", "=", 0, "a", ""},
        {"a=b=c", "=", 0, "a", "b=c"},
        {"key::value", "::", 0, "key", "value"},
        {"no separator", "=", -1, "L", "R"},  // outputs untouched
    };
    for (const auto& c : cases) {
        std::string left = "L", right = "R";
        EXPECT_EQ(splitPair(c.text, c.sep, left, right), c.result) << c.text;
        EXPECT_EQ(left, c.left) << c.text;
        EXPECT_EQ(right, c.right) << c.text;
    }
}

TEST(GetFirstLine, StopsAtNulCrLf) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc\r\ndef", "abc"}, {"abc\ndef", "abc"}, {std::string("ab\0c", 4), "ab"}, {"\nx", ""}, {"abc", ""},
    };
    for (const auto& [text, line] : cases)
        EXPECT_EQ(getFirstLine(text.data(), text.data() + text.size()), line);
    const std::string s = "abc\n";
    EXPECT_EQ(getFirstLine(s.data(), s.data() + 3), "");  // the break lies beyond end
}

TEST(FindPrefix, FirstEntryStartingWithText) {
    const std::vector<std::string> lines = {"Content-Length: 5", "Http-Port=8080", "Http-Port=81"};
    EXPECT_EQ(findPrefix("Http-Port", lines), "Http-Port=8080");
    EXPECT_EQ(findPrefix("Content-Length: 5", lines), "Content-Length: 5");
    EXPECT_EQ(findPrefix("Content-Length: 55", lines), "");
    EXPECT_EQ(findPrefix("http-port", lines), "");
    EXPECT_EQ(findPrefix("x", {}), "");
}

// --- Numbers --------------------------------------------------------------

TEST(ToInt, AsAtoiWithoutOverflow) {
    const std::pair<std::string, int> cases[] = {
        {"42", 42},
        {"  -17xyz", -17},
        {"+5", 5},
        {"abc", 0},
        {"", 0},
        {"2147483647", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN},
        {"12 34", 12},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(toInt(text), value) << text;
}

TEST(IsDigitsContainsSpace, Table) {
    EXPECT_TRUE(isDigits("0123"));
    EXPECT_FALSE(isDigits(""));
    EXPECT_FALSE(isDigits("12a"));
    EXPECT_FALSE(isDigits("-1"));
    EXPECT_FALSE(isDigits(" 1"));
    for (const char* s : {"a b", "a\tb", "\r", "\n", "a\vb", "\f"}) EXPECT_TRUE(containsSpace(s)) << s;
    EXPECT_FALSE(containsSpace("abc"));
    EXPECT_FALSE(containsSpace(""));
}

// --- HTTP -----------------------------------------------------------------

TEST(ParseHttpStatus, Table) {
    struct Case {
        std::string line;
        int result;
        int status;  // -999: untouched
    };
    const Case cases[] = {
        {"HTTP/1.1 401 Unauthorized", 0, 401}, {"HTTP/1.0 200", 0, 200},
        {"HTTP/1.1   204 No Content", 0, 204}, {"HTTP/1.1", -1, -999},
        {"RTSP/1.0 200 OK", -2, -999},         {"HTTP/1.1 OK xxx", -3, -999},
        {"HTTP/1.1 99999999999", -3, -999},
    };
    for (const auto& c : cases) {
        int status = -999;
        EXPECT_EQ(parseHttpStatus(c.line, status), c.result) << c.line;
        EXPECT_EQ(status, c.status) << c.line;
    }
    int status = -999;
    EXPECT_EQ(parseHttpStatusLines({}, status), -1);
    EXPECT_EQ(parseHttpStatusLines({"HTTP/1.1 302 Found", "Location: /"}, status), 0);
    EXPECT_EQ(status, 302);
}

TEST(IsAuthFailureStatus, OnlyThree) {
    for (int s : {401, 403, 405}) EXPECT_TRUE(isAuthFailureStatus(s));
    for (int s : {200, 400, 402, 404, 407, 500}) EXPECT_FALSE(isAuthFailureStatus(s));
}

TEST(FindHeaderEnd, Table) {
    struct Case {
        std::string bytes;
        int end;   // offset of the returned pointer, -1 for null
        int body;  // offset of the body start
    };
    const Case cases[] = {
        {"A: b\r\n\r\nbody", 4, 8},
        {"A: b\n\nbody", 4, 6},
        {"A: b\n\r\nbody", 4, 7},
        {"A: b\n\rbody", 4, 6},
        {"A: b\r\n\nbody", 4, 7},
        {"A: b\r\n\rbody", 4, 7},
        {"A: b\r\r\nbody", 4, 7},
        {"A: b\r\rbody", 4, 6},
        {"A: b\r\nC: d\r\n\r\n", 10, 14},
        {"A: b\r\n", -1, 0},
        {"A: b\r\n\r", -1, 0},  // CR LF CR LF or CR LF CR x: not known yet
        {"A: b\n\r", -1, 0},
        {"A: b\r\r", -1, 0},
        {std::string("A\0\r\n\r\n", 6), -1, 0},
        {"", -1, 0},
    };
    for (const auto& c : cases) {
        const char* body = nullptr;
        const char* end = findHeaderEnd(c.bytes.data(), c.bytes.size(), &body);
        if (c.end < 0) {
            EXPECT_EQ(end, nullptr) << testing::PrintToString(c.bytes);
            continue;
        }
        ASSERT_NE(end, nullptr) << testing::PrintToString(c.bytes);
        EXPECT_EQ(end - c.bytes.data(), c.end) << testing::PrintToString(c.bytes);
        EXPECT_EQ(body - c.bytes.data(), c.body) << testing::PrintToString(c.bytes);
        // Same through the begin/end overload and without the output.
        EXPECT_EQ(findHeaderEnd(c.bytes.data(), c.bytes.data() + c.bytes.size()), end);
    }
    // Only bytes inside the range count.
    const std::string full = "A: b\r\n\r\nbody";
    EXPECT_EQ(findHeaderEnd(full.data(), 7), nullptr);
    EXPECT_NE(findHeaderEnd(full.data(), 8), nullptr);
}

// The search looks at 16 bytes at a time: every form of the blank line is
// found wherever it falls against those blocks, and a NUL in any block stops it.
TEST(FindHeaderEnd, FormsAtEveryBlockOffset) {
    const std::pair<std::string, std::size_t> forms[] = {
        {"\r\n\r\n", 4}, {"\n\n", 2}, {"\r\n\n", 3}, {"\n\r\n", 3}, {"\r\rx", 2}, {"\r\n\rx", 3},
    };
    for (const auto& [form, formLength] : forms) {
        for (std::size_t pad = 1; pad < 40; ++pad) {
            const std::string head = "A: " + std::string(pad, 'x') + "\r\nB: " + std::string(pad % 17, 'y');
            const std::string bytes = head + form + "body";
            const char* body = nullptr;
            const char* end = findHeaderEnd(bytes.data(), bytes.size(), &body);
            ASSERT_NE(end, nullptr) << testing::PrintToString(bytes);
            EXPECT_EQ(static_cast<std::size_t>(end - bytes.data()), head.size())
                << testing::PrintToString(bytes);
            EXPECT_EQ(static_cast<std::size_t>(body - bytes.data()), head.size() + formLength);
            std::string withNul = bytes;
            withNul[pad] = '\0';
            EXPECT_EQ(findHeaderEnd(withNul.data(), withNul.size()), nullptr)
                << testing::PrintToString(withNul);
        }
    }
}

TEST(FindLineBounds, Table) {
    struct Case {
        std::string bytes;
        int result;
        int start, end;
    };
    const Case cases[] = {
        {"  GET / HTTP/1.1\r\n", 0, 2, 16}, {"\r\n\r\nX\n", 0, 4, 5}, {" \t\r\n ", -1, 0, 0}, {"", -1, 0, 0},
        {"  no break", -2, 2, 0},
    };
    for (const auto& c : cases) {
        const char* start = nullptr;
        const char* end = nullptr;
        EXPECT_EQ(findLineBounds(c.bytes.data(), static_cast<int>(c.bytes.size()), start, end), c.result)
            << c.bytes;
        if (c.result == 0) {
            EXPECT_EQ(start - c.bytes.data(), c.start);
            EXPECT_EQ(end - c.bytes.data(), c.end);
        } else if (c.result == -2) {
            EXPECT_EQ(start - c.bytes.data(), c.start);
        }
    }
}

// --- URLs -----------------------------------------------------------------

TEST(ParseUrl, Table) {
    struct Case {
        std::string url;
        int result;
        std::string scheme, host, path;
        int port;
    };
    const Case cases[] = {
        {"rtsp://admin:secret@192.168.1.9:554/live?ch=1", 0, "rtsp", "192.168.1.9", "/live?ch=1", 554},
        {"192.168.1.9/cgi", 0, "http", "192.168.1.9", "/cgi", 80},
        {"[fe80::1]:8080/x", 0, "http", "[fe80::1]", "/x", 8080},
        {"http://[2001:db8::7]/index", 0, "http", "[2001:db8::7]", "/index", 80},
        {"https://[::1]", 0, "https", "[::1]", "", 80},
        {"http://host", 0, "http", "host", "", 80},
        {"http://host:", 0, "http", "host", "", 80},
        {"http://host:8080", 0, "http", "host", "", 8080},
        {"http://host?a=b", 0, "http", "host", "?a=b", 80},
        {"http://host#frag", 0, "http", "host", "#frag", 80},
        // ":" and "@" in the path or query belong to them.
        {"rtsp://host/a:b", 0, "rtsp", "host", "/a:b", 80},
        {"http://host/cgi?user=a@b.c&t=1:2", 0, "http", "host", "/cgi?user=a@b.c&t=1:2", 80},
        {"http://u:p@host/x@y", 0, "http", "host", "/x@y", 80},
        // The last "@" of the authority ends the user information.
        {"rtsp://user:p@ss@cam:10554/", 0, "rtsp", "cam", "/", 10554},
        {"rtsp://user@cam", 0, "rtsp", "cam", "", 80},
        {"host:81", 0, "http", "host", "", 81},
        {"host/redirect?to=http://other:99/", 0, "http", "host", "/redirect?to=http://other:99/", 80},
        {"HTTP://Host:1/", 0, "HTTP", "Host", "/", 1},
        // Failures
        {"rtsp:///x", -1, "", "", "", 0},
        {"", -1, "", "", "", 0},
        {"http://user:pw@/x", -1, "", "", "", 0},
        {"http://host:abc/", -1, "", "", "", 0},
        {"http://host:65536/", -1, "", "", "", 0},
        {"http://host:-1/", -1, "", "", "", 0},
        {"http://[fe80::1/x", -1, "", "", "", 0},
        {"http://[fe80::1]x/", -1, "", "", "", 0},
        {"http://[]/", -1, "", "", "", 0},
        {"fe80::1", -1, "", "", "", 0},
        {"http://ho st/", -1, "", "", "", 0},
        {"http://host\r\nX: y/", -1, "", "", "", 0},
        {"1http://host/", -1, "", "", "", 0},
        {"://host/", -1, "", "", "", 0},
    };
    for (const auto& c : cases) {
        std::string scheme = "S", host = "H", path = "P";
        int port = -5;
        ASSERT_EQ(parseUrl(c.url, scheme, host, path, port, 80), c.result) << c.url;
        if (c.result == 0) {
            EXPECT_EQ(scheme, c.scheme) << c.url;
            EXPECT_EQ(host, c.host) << c.url;
            EXPECT_EQ(path, c.path) << c.url;
            EXPECT_EQ(port, c.port) << c.url;
        } else {  // outputs untouched on failure
            EXPECT_EQ(scheme, "S");
            EXPECT_EQ(host, "H");
            EXPECT_EQ(path, "P");
            EXPECT_EQ(port, -5);
        }
    }
}

TEST(UnbracketedHost, Table) {
    EXPECT_EQ(unbracketedHost("[fe80::1%eth0]"), "fe80::1%eth0");
    EXPECT_EQ(unbracketedHost("[]"), "");
    EXPECT_EQ(unbracketedHost("["), "[");
    EXPECT_EQ(unbracketedHost("[::1"), "[::1");
    EXPECT_EQ(unbracketedHost("camera.local"), "camera.local");
}

TEST(MakeUrl, AlwaysWritesThePort) {
    EXPECT_EQ(makeUrl("rtsp", "192.168.1.9", 554), "rtsp://192.168.1.9:554");
    EXPECT_EQ(makeUrl("http", "[fe80::1]", 80), "http://[fe80::1]:80");
    // What parseUrl takes apart, makeUrl plus the path puts together again.
    std::string scheme, host, path;
    int port = 0;
    ASSERT_EQ(parseUrl("rtsp://u:p@cam:8554/s?x=1", scheme, host, path, port, 554), 0);
    EXPECT_EQ(makeUrl(scheme, host, port) + path, "rtsp://cam:8554/s?x=1");
}

TEST(UrlEncode, Table) {
    struct Case {
        std::string text, reserved, encoded;
    };
    const Case cases[] = {
        {"abcXYZ019-_.~", "", "abcXYZ019-_.~"},
        {"a b", "", "a%20b"},
        {"a&b=c/d", "", "a&b=c/d"},
        {"a&b=c/d", "&=/", "a%26b%3Dc%2Fd"},
        {"100%", "", "100%25"},
        {"\"<>{}|\\^`", "", "%22%3C%3E%7B%7D%7C%5C%5E%60"},
        {"caf\xC3\xA9", "", "caf%C3%A9"},
        {"\r\n\x7f", "", "%0D%0A%7F"},
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(urlEncode(c.text, c.reserved), c.encoded) << c.text;
}

TEST(UrlDecode, TableAndMalformedEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"a%20b", "a b"},   {"a+b", "a+b"}, {"%2f%2F", "//"}, {"caf%C3%A9", "caf\xC3\xA9"},
        {"plain", "plain"}, {"", ""},
    };
    for (const auto& [encoded, text] : cases) EXPECT_EQ(urlDecode(encoded), text) << encoded;
    for (const char* bad : {"%", "%2", "%G0", "a%zz"}) EXPECT_THROW(urlDecode(bad), std::exception) << bad;
}

// --- Random texts ---------------------------------------------------------

TEST(RandomString, LengthAlphabetAndSpread) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
    const std::string s = randomString(2000, alphabet);
    ASSERT_EQ(s.size(), 2000u);
    EXPECT_EQ(s.find_first_not_of(alphabet), std::string::npos);
    // 2000 draws from 62 characters miss one with probability ~1e-12.
    EXPECT_EQ(std::set<char>(s.begin(), s.end()).size(), alphabet.size());
    EXPECT_NE(randomString(20, alphabet), randomString(20, alphabet));
    EXPECT_EQ(randomString(5, "x"), "xxxxx");
    EXPECT_EQ(randomString(0, alphabet), "");
    EXPECT_EQ(randomString(-3, alphabet), "");
    EXPECT_EQ(randomString(5, ""), "");
}

TEST(CreateUuidString, VersionFourLowerCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string u = createUuidString();
        ASSERT_EQ(u.size(), 36u);
        for (int pos = 0; pos < 36; ++pos) {
            if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
                EXPECT_EQ(u[pos], '-') << u;
            } else {
                EXPECT_TRUE(std::strchr("0123456789abcdef", u[pos]) && u[pos] != '\0') << u;
            }
        }
        EXPECT_EQ(u[14], '4') << u;                                     // RFC 4122 version 4
        EXPECT_TRUE(std::strchr("89ab", u[19]) && u[19] != '\0') << u;  // RFC 4122 variant
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// --- Formatting -----------------------------------------------------------

TEST(FormatDuration, Table) {
    struct Case {
        int seconds;
        bool longUnits;
        std::string text;
    };
    const Case cases[] = {
        {-1, true, ""},
        {0, true, "0 second(s)"},
        {59, true, "59 second(s)"},
        {60, true, "1 minute(s) 0 second(s)"},
        {3599, false, "59m 59s"},
        {3600, true, "1 hour(s) 0 minute(s)"},
        {3661, true, "1 hour(s) 1 minute(s)"},
        {86399, false, "23h 59m"},
        {90061, false, "1d 1h"},
        {90061, true, "1 day(s) 1 hour(s)"},
        {INT_MAX, false, "24855d 3h"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDuration(c.seconds, c.longUnits), c.text) << c.seconds;
}

TEST(FormatPositional, Table) {
    struct Case {
        std::string text;
        std::vector<std::string> values;
        std::string out;
    };
    const Case cases[] = {
        {"{0}/{1}/{0}", {"a", "b"}, "a/b/a"},
        {"no placeholders", {"a"}, "no placeholders"},
        {"{0} {2}", {"x"}, "x {2}"},       // no value: kept
        {"{0}", {"{1}", "never"}, "{1}"},  // an inserted value is not expanded again
        {"{01} {} {a} {", {"z"}, "{01} {} {a} {"},
        {"{10}", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "ten"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatPositional(c.text, c.values), c.out) << c.text;
}

}  // namespace
}  // namespace QVLib
