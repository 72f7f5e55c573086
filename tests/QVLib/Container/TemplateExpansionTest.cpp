#include "QVLib/Container/TemplateExpansion.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/StringUtils.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::TemplateEncoding;
using Params = std::map<int, std::string>;

ParamName id(int n) {
    return static_cast<ParamName>(n);
}

// A chain of Containers: levels[0] is the one the template is expanded on,
// levels[1] its parent, and so on.
struct Chain {
    explicit Chain(const std::vector<Params>& levels) {
        Container* parent = nullptr;
        for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
            AutoContainer c = Container::create(parent);
            for (const auto& [n, value] : *it) c->setParam(id(n), value);
            parent = c.get();
            holders.insert(holders.begin(), c);
        }
    }
    const Container* get() const { return holders.empty() ? nullptr : holders.front().get(); }
    std::vector<AutoContainer> holders;  // parents are released after their children
};

const Params kCamera = {{15, "http"},    {3, "192.168.1.20"}, {9, "8080"},
                        {28, "640x480"}, {7, "30"},           {34, "1"}};
const char* kAxisTemplate =
    "{15}://{3}:{9}/axis-cgi/mjpg/"
    "video.cgi?resolution={28}&compression={7}[?53&fps={53}?][?34&camera={34+1}?]";

struct Case {
    const char* name;
    std::vector<Params> chain;
    std::string text;
    std::string expected;
    TemplateEncoding encoding = TemplateEncoding::Raw;
};

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Chain chain(c.chain);
        EXPECT_EQ(Container::expandTemplate(chain.get(), c.text, c.encoding), c.expected) << c.name;
        // The in-place form gives the same.
        std::string working = c.text, output;
        EXPECT_EQ(Container::expandTemplateInPlace(chain.get(), working, output, c.encoding), 0) << c.name;
        EXPECT_EQ(output, c.expected) << c.name;
        // So does the form that lists the send-time placeholders.
        std::vector<std::size_t> offsets;
        EXPECT_EQ(QVLib::expandTemplate(chain.get(), c.text, c.encoding, offsets), c.expected) << c.name;
    }
}

TEST(TemplateExpansion, Language) {
    Params preset = {{1, "2"}};
    Params cameraWithId = kCamera;
    cameraWithId[1] = "5";
    runCases({
        // Worked examples.
        {"value from the parent, +1",
         {{{1, "3"}}, {{3, "192.168.1.20"}, {9, "47127"}}},
         "rtsp://{3}:{9+1}/qvnvr/live/{1}",
         "rtsp://192.168.1.20:47128/qvnvr/live/3"},
        {"conditional sections",
         {kCamera},
         kAxisTemplate,
         "http://192.168.1.20:8080/axis-cgi/mjpg/video.cgi?resolution=640x480&compression=30&camera=2"},
        {"{pN} skips the Container's own value",
         {preset, cameraWithId},
         "{15}://{3}:{9}/qvnvr/presets/{p1}?goto={1}",
         "http://192.168.1.20:8080/qvnvr/presets/5?goto=2"},
        // Edge cases.
        {"null Container", {}, "[?5x?]{10100}{1}", "[?5x?]{10100}{1}"},
        {"+1 of a number", {{{5, "639"}}}, "{5+1}", "640"},
        {"+1 of text", {{{5, "abc"}}}, "{5+1}", "1"},
        {"+1 of empty", {{{5, ""}}}, "{5+1}", "1"},
        {"+1 with blanks and sign", {{{5, "  -7px"}}}, "{5+1}", "-6"},
        {"+1 of a huge number", {{{5, "99999999999999"}}}, "{5+1}", "2147483648"},
        {"leading zero is no id", {{{5, "x"}}}, "{05}{5}", "{05}x"},
        {"unfilled stays", {{{5, "x"}}}, "{6}{6+1}{p5}", "{6}{6+1}{p5}"},
        {"presence, not emptiness", {{{6, ""}}}, "[?6&h={6}?]", "&h="},
        {"presence through the parent", {{}, {{6, "9"}}}, "[?6&h={6}?]", "&h=9"},
        {"absent section removed", {{}}, "a[?6&h={6}?]b", "ab"},
        {"no digits: skipped", {{{5, "x"}}}, "[?x?]abc[?5{5}?]", "[?x?]abcx"},
        {"no closing tag", {{{5, "x"}}}, "[?5 abc", "[?5 abc"},
        {"self-closing tag", {{}}, "[?]z", "[?]z"},
        {"body starts after the digits", {{{34, "0"}}}, "[?34?camera={34+1}?]", "?camera=1"},
        {"sections do not nest", {{{1, "a"}}}, "[?1 x [?2 y?] z?]", " x "},
        {"base address replaces the prefix",
         {{{10008, "https://10.0.0.9:8443"}, {15, "http"}, {3, "h"}, {9, "80"}}},
         "{15}://{3}:{9}/x",
         "https://10.0.0.9:8443/x"},
        {"base address from the parent", {{}, {{10008, "http://b:81"}}}, "{15}://{3}:{9}/x", "http://b:81/x"},
        {"prefix only at the start",
         {{{10008, "https://b:1"}, {15, "http"}, {3, "h"}, {9, "80"}}},
         "a{15}://{3}:{9}/x",
         "ahttp://h:80/x"},
        {"own credentials only", {{}, {{11, "admin"}, {12, "pw"}}}, "{10101}", "Og=="},
        {"credentials", {{{11, "admin"}, {12, "secret"}}}, "Basic {10101}", "Basic YWRtaW46c2VjcmV0"},
        {"{p10101} uses the parent's", {{}, {{11, "admin"}, {12, "secret"}}}, "{p10101}", "YWRtaW46c2VjcmV0"},
        {"WS-Security placeholders left",
         {{{11, "u"}}},
         "<u>{11}</u><p>{10011}</p><n>{10012}</n><c>{10102}</c>",
         "<u>u</u><p>{10011}</p><n>{10012}</n><c>{10102}</c>"},
        {"{p1} alone", {{{1, "c"}}, {{1, "p"}}}, "{p1}", "p"},
        {"ends with {p1}", {{{1, "c"}}, {{1, "p"}}}, "x/{p1}", "x/p"},
        {"{pp1} from the grandparent", {{{1, "c"}}, {{1, "p"}}, {{1, "g"}}}, "{pp1}", "g"},
        {"{p1} goes on upward", {{{1, "c"}}, {}, {{1, "g"}}}, "{p1}", "g"},
        {"{p1} without a parent", {{{1, "c"}}}, "{p1}", "{p1}"},
        {"nearest empty value hides the ancestors", {{{3, ""}}, {{3, "parent"}}}, "[{3}]", "[]"},
        {"literal {p text is kept", {{{1, "c"}}, {{1, "p"}}}, "{pan}", "{pan}"},
        {"length alone", {{}}, "{l0}", "4"},
        {"length, negative", {{}}, "ab{l-4}", "ab3"},
        {"length, hexadecimal", {{{5, "0123456789"}}}, "{5}-{lx10}-abcdefgh", "0123456789-24-abcdefgh"},
        {"length counts values", {{{5, "abcd"}}}, "{5}{l0}", "abcd8"},
        {"only the first length", {{}}, "{l0}{l0}", "8{l0}"},
        {"length without closing brace", {{}}, "{l0", "{l0"},
    });
}

TEST(TemplateExpansion, Counter) {
    Chain chain({{}, {}});
    const std::string first = Container::expandTemplate(chain.get(), "{10100}");
    const std::string second = Container::expandTemplate(chain.get(), "{10100}");
    EXPECT_EQ(QVLib::toInt(second), QVLib::toInt(first) + 1);
    const std::string both = Container::expandTemplate(chain.get(), "{10100}/{10100}");
    EXPECT_EQ(both,
              std::to_string(QVLib::toInt(second) + 1) + "/" + std::to_string(QVLib::toInt(second) + 1));
    // A stored value wins over the counter.
    Chain stored({{{10100, "7"}}});
    EXPECT_EQ(Container::expandTemplate(stored.get(), "{10100}"), "7");
}

// Values are inserted once and never read as template text again, so values a
// device supplied cannot pull the password or the local access token (kept
// here on the recorder's Container as L, 112) into a request.
TEST(TemplateExpansion, InsertedValuesAreNeverExpandedAgain) {
    const Params recorder = {{112, "local-access-token"}, {3, "192.168.1.20"}, {9, "47127"}};
    const Params camera = {{11, "admin"}, {12, "secret"}, {15, "http"}, {3, "10.0.0.7"}, {9, "80"}};
    Params fromDevice = camera;
    fromDevice[8] = "{12}";               // session id parsed from a reply
    fromDevice[37] = "{112}";             // ONVIF profile token
    fromDevice[101] = "{p112}[?12?]";     // value parsed by a reply rule
    fromDevice[102] = "{l0}{10101}{11}";  // length and credentials placeholders
    fromDevice[103] = "{10100}";
    runCases({
        {"higher id in a value", {fromDevice, recorder}, "s={8}", "s={12}"},
        {"ancestor's id in a value", {fromDevice, recorder}, "t={37}", "t={112}"},
        {"parent form and section in a value", {fromDevice, recorder}, "a={101}", "a={p112}[?12?]"},
        {"length and credentials in a value", {fromDevice, recorder}, "b={102}", "b={l0}{10101}{11}"},
        {"counter in a value", {fromDevice, recorder}, "c={103}", "c={10100}"},
        {"section bodies are template text", {fromDevice, recorder}, "[?8x={8}?]", "x={12}"},
        {"URL: braces encoded",
         {fromDevice, recorder},
         "{15}://{3}:{9}/cgi?s={8}&t={37}",
         "http://10.0.0.7:80/cgi?s=%7B12%7D&t=%7B112%7D",
         TemplateEncoding::Url},
        {"XML: braces kept, no expansion",
         {fromDevice, recorder},
         "<t>{37}</t>",
         "<t>{112}</t>",
         TemplateEncoding::Xml},
    });
}

TEST(TemplateExpansion, UrlEncoding) {
    const Params camera = {{15, "rtsp"}, {3, "10.0.0.7"}, {86, "554"}, {11, "ad min"}, {12, "p@ss:w/rd?#%"}};
    runCases({
        {"worked example unchanged",
         {kCamera},
         kAxisTemplate,
         "http://192.168.1.20:8080/axis-cgi/mjpg/video.cgi?resolution=640x480&compression=30&camera=2",
         TemplateEncoding::Url},
        {"value from the parent unchanged",
         {{{1, "3"}}, {{3, "192.168.1.20"}, {9, "47127"}}},
         "rtsp://{3}:{9+1}/qvnvr/live/{1}",
         "rtsp://192.168.1.20:47128/qvnvr/live/3",
         TemplateEncoding::Url},
        {"query values cannot add fields",
         {{{5, "a&b=c d#e%+"}}},
         "http://h/x?v={5}&w=1",
         "http://h/x?v=a%26b%3Dc%20d%23e%25%2B&w=1",
         TemplateEncoding::Url},
        {"path values never start a query",
         {{{5, "a?c#d%zz%41"}}},
         "http://h/p/{5}/q",
         "http://h/p/a%3Fc%23d%25zz%41/q",
         TemplateEncoding::Url},
        {"user information",
         {camera},
         "rtsp://{11}:{12}@{3}:{86}/live",
         "rtsp://ad%20min:p%40ss:w%2Frd%3F%23%25@10.0.0.7:554/live",
         TemplateEncoding::Url},
        {"IPv6 host",
         {{{3, "[fe80::1]"}, {9, "80"}}},
         "http://{3}:{9}/",
         "http://[fe80::1]:80/",
         TemplateEncoding::Url},
        {"host cannot redirect",
         {{{3, "evil.example/x?"}, {9, "80"}}},
         "http://{3}:{9}/",
         "http://evil.example%2Fx%3F:80/",
         TemplateEncoding::Url},
        {"line breaks encoded",
         {{{5, "a\r\nHost: x"}}},
         "http://h/?v={5}",
         "http://h/?v=a%0D%0AHost%3A%20x",
         TemplateEncoding::Url},
        {"whole URL value",
         {{{40, "http://10.0.0.7/onvif/media service?a=1&b=%41"}}},
         "{40}",
         "http://10.0.0.7/onvif/media%20service?a=1&b=%41",
         TemplateEncoding::Url},
        {"base address value",
         {{{10008, "https://10.0.0.9:8443"}, {3, "h"}}},
         "{15}://{3}:{9}/x?h={3}",
         "https://10.0.0.9:8443/x?h=h",
         TemplateEncoding::Url},
        {"template escapes kept, others encoded",
         {{}},
         "http://h/a%20b/%zz c?q=%7e|",
         "http://h/a%20b/%25zz%20c?q=%7e%7C",
         TemplateEncoding::Url},
        {"unfilled placeholder", {{}}, "{54}", "%7B54%7D", TemplateEncoding::Url},
        {"Base64 in a query",
         {{{11, "u"}, {12, "~~~~"}}},
         "http://h/?a={10101}",
         "http://h/?a=dTp%2Bfn5%2B",
         TemplateEncoding::Url},
        {"scheme value", {{{15, "https"}, {3, "h"}}}, "{15}://{3}/", "https://h/", TemplateEncoding::Url},
        {"non-ASCII", {{{5, "caf\xc3\xa9"}}}, "http://h/{5}", "http://h/caf%C3%A9", TemplateEncoding::Url},
    });
}

TEST(TemplateExpansion, XmlEncoding) {
    const Params camera = {{11, "a<b>&\"c'"}, {37, "prof\x01ile\n1"}};
    runCases({
        {"character data",
         {camera},
         "<wsse:Username>{11}</wsse:Username><c>{10102}</c>",
         "<wsse:Username>a&lt;b&gt;&amp;&quot;c&apos;</wsse:Username><c>{10102}</c>",
         TemplateEncoding::Xml},
        {"controls dropped", {camera}, "<t>{37}</t>", "<t>profile\n1</t>", TemplateEncoding::Xml},
        {"template markup untouched",
         {{{5, "x"}}},
         "<a b=\"{5}\">&amp;</a>",
         "<a b=\"x\">&amp;</a>",
         TemplateEncoding::Xml},
        {"length counts escaped bytes", {{{5, "&"}}}, "{5}{l0}", "&amp;9", TemplateEncoding::Xml},
        {"raw leaves values alone", {camera}, "{11}", "a<b>&\"c'", TemplateEncoding::Raw},
    });
}

// A value in a path is one segment: it never adds one ("/", encoded
// separators) and never climbs (dot segments). Only the paths a camera
// reported keep "/" between plain segments.
TEST(TemplateExpansion, PathValuesStayInTheirSegment) {
    const int streamUri = static_cast<int>(ParamName::StreamUri);
    const int snapshotUri = static_cast<int>(ParamName::SnapshotUri);
    struct PathCase {
        const char* name;
        int id;
        const char* value;
        const char* expected;  // of "http://h/p/{id}/q"
    };
    const PathCase cases[] = {
        {"plain value", 5, "pic.jpg", "http://h/p/pic.jpg/q"},
        {"slash encoded", 5, "a/b", "http://h/p/a%2Fb/q"},
        {"climb encoded", 5, "../../etc/passwd", "http://h/p/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd/q"},
        {"dot segment", 5, "..", "http://h/p/%2E%2E/q"},
        {"single dot", 5, ".", "http://h/p/%2E/q"},
        {"encoded dots", 5, "%2e%2E", "http://h/p/%2e%2E/q"},
        {"dots inside a segment stay", 5, "a..b.c", "http://h/p/a..b.c/q"},
        {"three dots stay", 5, "...", "http://h/p/.../q"},
        {"encoded slash re-encoded", 5, "a%2Fb%5cc%41", "http://h/p/a%252Fb%255cc%41/q"},
        {"backslash encoded", 5, "a\\b", "http://h/p/a%5Cb/q"},
        {"reported path keeps its segments", streamUri, "snap/pic.jpg", "http://h/p/snap/pic.jpg/q"},
        {"snapshot path too", snapshotUri, "a/b/c.jpg", "http://h/p/a/b/c.jpg/q"},
        {"reported path with a dot segment", streamUri, "snap/../pic.jpg",
         "http://h/p/snap%2F%2E%2E%2Fpic.jpg/q"},
        {"reported path with encoded dots", streamUri, "%2E%2e/x", "http://h/p/%2E%2e%2Fx/q"},
        {"reported path with an empty segment", streamUri, "/etc//x", "http://h/p/%2Fetc%2F%2Fx/q"},
        {"reported path in a query is one value", streamUri, "a/b", "http://h/p/a/b/q"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain({{{c.id, c.value}}});
        const std::string text = "http://h/p/{" + std::to_string(c.id) + "}/q";
        EXPECT_EQ(Container::expandTemplate(chain.get(), text, TemplateEncoding::Url), c.expected);
    }
    Chain reported({{{streamUri, "a/b"}}});
    EXPECT_EQ(Container::expandTemplate(reported.get(), "http://h/x?p={41}", TemplateEncoding::Url),
              "http://h/x?p=a%2Fb");
}

TEST(TemplateExpansion, JsonAndFormEncoding) {
    const Params camera = {{2, "x\", \"admin\": true, \"y\": \"\\\n"},
                           {5, "42"},
                           {6, "-1.5e3"},
                           {7, "true"},
                           {8, "a&admin=1 +%"},
                           {9, "01"}};
    runCases({
        {"JSON string value",
         {camera},
         "{\"name\": \"{2}\"}",
         "{\"name\": \"x\\\", \\\"admin\\\": true, \\\"y\\\": \\\"\\\\\\n\"}",
         TemplateEncoding::Json},
        {"JSON numbers and literals stay",
         {camera},
         "{\"a\": {5}, \"b\": [{6}, {7}]}",
         "{\"a\": 42, \"b\": [-1.5e3, true]}",
         TemplateEncoding::Json},
        {"JSON text outside a string becomes a string",
         {camera},
         "{\"a\": {2}, \"b\": {9}}",
         "{\"a\": \"x\\\", \\\"admin\\\": true, \\\"y\\\": \\\"\\\\\\n\", \"b\": \"01\"}",
         TemplateEncoding::Json},
        {"JSON escaped quote in the template",
         {camera},
         "{\"a\": \"q\\\"{5}\", \"b\": {5}}",
         "{\"a\": \"q\\\"42\", \"b\": 42}",
         TemplateEncoding::Json},
        {"JSON control characters",
         {{{2, std::string("a\x01\tb", 4)}}},
         "[\"{2}\"]",
         "[\"a\\u0001\\tb\"]",
         TemplateEncoding::Json},
        {"form value",
         {camera},
         "action=set&name={8}&n={5}",
         "action=set&name=a%26admin%3D1%20%2B%25&n=42",
         TemplateEncoding::Form},
    });

    struct KindCase {
        const char* body;
        const char* contentType;
        TemplateEncoding expected;
    };
    for (const KindCase& c : {
             KindCase{"  \r\n<s:Envelope/>", "", TemplateEncoding::Xml},
             KindCase{"{\"a\":1}", "", TemplateEncoding::Json},
             KindCase{" [1, {5}]", "", TemplateEncoding::Json},
             KindCase{"{ }", "", TemplateEncoding::Json},
             KindCase{"{84}", "", TemplateEncoding::Raw},
             KindCase{"[?5x={5}?]", "", TemplateEncoding::Raw},
             KindCase{"a=1&b={5}&c[]=", "", TemplateEncoding::Form},
             KindCase{"a=1 b=2", "", TemplateEncoding::Raw},
             KindCase{"=1", "", TemplateEncoding::Raw},
             KindCase{"plain text", "", TemplateEncoding::Raw},
             KindCase{"", "", TemplateEncoding::Raw},
             KindCase{"{84}", "Application/JSON; charset=utf-8", TemplateEncoding::Json},
             KindCase{"x", "application/vnd.cam+json", TemplateEncoding::Json},
             KindCase{"{5}", "application/x-www-form-urlencoded", TemplateEncoding::Form},
             KindCase{"{5}", "application/soap+xml; charset=utf-8", TemplateEncoding::Xml},
             KindCase{"a=1", "text/plain", TemplateEncoding::Form},
         }) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(QVLib::templateEncodingForBody(c.body, c.contentType), c.expected) << c.contentType;
    }
}

// Only the send-time placeholders that the template wrote are listed, at
// their offsets in the result; the same text inside a value is not.
TEST(TemplateExpansion, SendTimePlaceholdersOfTheTemplateAreListed) {
    const Params camera = {{37, "{10102}{10011}"}, {5, "&"}};
    struct OffsetCase {
        const char* name;
        std::string text;
        TemplateEncoding encoding;
        std::vector<std::size_t> expected;
    };
    const OffsetCase cases[] = {
        {"template markers", "<a>{10102}</a><b>{10012}{10011}</b>", TemplateEncoding::Xml, {3, 17, 24}},
        {"value text is not listed", "<p>{37}</p><c>{10102}</c>", TemplateEncoding::Xml, {24}},
        {"escaped value before", "{5}{10011}", TemplateEncoding::Xml, {5}},
        {"length placeholder before", "{l0}{10102}", TemplateEncoding::Raw, {2}},
        {"parent form and plus one are not", "{p10102}{10102+1}", TemplateEncoding::Raw, {}},
        {"URL braces are encoded", "http://h/?a={10102}", TemplateEncoding::Url, {}},
    };
    Chain chain({camera});
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> offsets = {99};
        const std::string result = QVLib::expandTemplate(chain.get(), c.text, c.encoding, offsets);
        EXPECT_EQ(offsets, c.expected) << result;
        for (std::size_t at : offsets) EXPECT_EQ(result[at], '{');
    }
    // Without a Container the template is unchanged and all of them are its own.
    std::vector<std::size_t> offsets;
    EXPECT_EQ(QVLib::expandTemplate(nullptr, "{10101}x{10102}{9}", TemplateEncoding::Raw, offsets),
              "{10101}x{10102}{9}");
    EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 8}));
}

TEST(TemplateExpansion, Sha1Base64) {
    EXPECT_EQ(QVLib::sha1Base64("ab", "c", ""), QVLib::sha1Base64("a", "", "bc"));
    EXPECT_EQ(QVLib::sha1Base64("", "", ""), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
    // SHA-1("abc") = a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d (FIPS 180-2).
    EXPECT_EQ(QVLib::sha1Base64("a", "b", "c"), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
}

}  // namespace
