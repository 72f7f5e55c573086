#include "QVLib/Util/XmlParser.h"

#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

namespace {

using boost::property_tree::xml_parser_error;
using QVLib::Util::XmlParser;

const char* kSoapReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<SOAP-ENV:Body><tds:GetCapabilitiesResponse><tds:Capabilities>"
    "<tt:Media><tt:XAddr>http://10.0.0.7/onvif/media</tt:XAddr>"
    "<tt:StreamingCapabilities><tt:RTP_TCP>true</tt:RTP_TCP></tt:StreamingCapabilities></tt:Media>"
    "<tt:PTZ><tt:XAddr>http://10.0.0.7/onvif/ptz</tt:XAddr></tt:PTZ>"
    "</tds:Capabilities></tds:GetCapabilitiesResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";

TEST(XmlParser, PathsMatchElementNamesByTheirEnding) {
    XmlParser short_("<s:Envelope><s:Body><tds:X>v</tds:X></s:Body></s:Envelope>");
    EXPECT_EQ(XmlParser::getAttribute(short_, "Envelope/Body/X"), "v");
    EXPECT_FALSE(XmlParser::getAttribute(short_, "Envelope/Body/Y"));

    XmlParser reply(kSoapReply);
    EXPECT_EQ(XmlParser::getAttribute(reply,
                                      "Envelope/Body/GetCapabilitiesResponse/Capabilities/Media/"
                                      "StreamingCapabilities/RTP_TCP"),
              "true");
    EXPECT_EQ(XmlParser::getAttribute(reply, "Envelope/Body/GetCapabilitiesResponse/Capabilities/PTZ/XAddr"),
              "http://10.0.0.7/onvif/ptz");
    // Any key that ends the same way matches, and an empty component matches all.
    XmlParser longer("<MyEnvelope><b>1</b></MyEnvelope>");
    EXPECT_EQ(XmlParser::getAttribute(longer, "Envelope/b"), "1");
    EXPECT_EQ(XmlParser::getAttribute(longer, "/b"), "1");
    EXPECT_FALSE(XmlParser::getAttribute(longer, "XMyEnvelope/b"));
}

TEST(XmlParser, Attributes) {
    XmlParser doc("<a><b k='1' ns:k='2'/></a>");
    EXPECT_EQ(XmlParser::getAttribute(doc, "a/b/@k"), "1");
    EXPECT_EQ(XmlParser::getAttribute(doc, "a/b/@ns:k"), "2");
    EXPECT_FALSE(XmlParser::getAttribute(doc, "a/b/@K"));
    EXPECT_FALSE(XmlParser::getAttribute(doc, "a/@k"));
    EXPECT_FALSE(XmlParser::getAttribute(doc, "a/b/@missing"));
}

TEST(XmlParser, FirstMatchForValuesAllBranchesForChildren) {
    XmlParser doc("<a><b><x>1</x></b><b><c>first</c></b><b><c>second</c></b></a>");
    EXPECT_FALSE(XmlParser::getAttribute(doc, "a/b/c"));
    const auto cs = XmlParser::getChildren(doc, "a/b/c");
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0]->data(), "first");
    EXPECT_EQ(cs[1]->data(), "second");
    ASSERT_TRUE(XmlParser::getFirstChild(doc, "a/b/c"));
    EXPECT_EQ(XmlParser::getFirstChild(doc, "a/b/c")->data(), "first");
    EXPECT_EQ(XmlParser::getFirstChild(doc, "a/b/nothing"), nullptr);

    // A copied child answers queries of its own.
    const auto bs = XmlParser::getChildren(doc, "a/b");
    ASSERT_EQ(bs.size(), 3u);
    EXPECT_EQ(XmlParser::getAttribute(*bs[0], "x"), "1");
}

TEST(XmlParser, TextIsNotTrimmed) {
    XmlParser doc("<r><x> 5 </x></r>");
    EXPECT_EQ(XmlParser::getAttribute(doc, "r/x"), " 5 ");
}

TEST(XmlParser, ExactChildLookupAndGetChildValue) {
    XmlParser doc("<a><b>v</b><s:Envelope>e</s:Envelope></a>");
    ASSERT_NE(XmlParser::getChild(doc, "a.b"), nullptr);
    EXPECT_EQ(XmlParser::getChild(doc, "a.b")->data(), "v");
    EXPECT_EQ(XmlParser::getChild(doc, "a.B"), nullptr);
    EXPECT_EQ(XmlParser::getChild(doc, "a.Envelope"), nullptr);
    EXPECT_EQ(QVLib::HttpServer::getChildValue(doc, "a.s:Envelope"), "e");
    EXPECT_FALSE(QVLib::HttpServer::getChildValue(doc, "a.Envelope"));

    // Also on trees read from JSON.
    boost::property_tree::ptree json;
    std::istringstream in(R"({"camera":{"name":"Door","port":"80"}})");
    boost::property_tree::read_json(in, json);
    EXPECT_EQ(QVLib::HttpServer::getChildValue(json, "camera.name"), "Door");
    EXPECT_FALSE(QVLib::HttpServer::getChildValue(json, "camera.address"));
}

TEST(XmlParser, RefusesBadDocuments) {
    EXPECT_THROW(XmlParser("<a><b></a>"), xml_parser_error);
    EXPECT_THROW(XmlParser("<a>"), xml_parser_error);
    EXPECT_THROW(XmlParser(std::string(XmlParser::kMaxDocumentSize + 1, ' ')), xml_parser_error);

    // Nesting deep enough to exhaust the stack of a recursive reader.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    for (int i = 0; i < 100000; ++i) deep += "</a>";
    EXPECT_THROW(XmlParser{deep}, xml_parser_error);

    // Markup that the reader skips must not hide the nesting that follows:
    // each prefix is read by the reader as a whole node, and the elements
    // after it are nested all the same.
    const char* prefixes[] = {
        "<!x [>",                             // "<!" other than DOCTYPE ends at the first ">"
        "<![>",                               // not CDATA
        "<!DOCTYPEx [>",                      // no blank after DOCTYPE: not a DOCTYPE
        "<!DOCTYPE r [<!ENTITY e \"]>\">]>",  // the internal subset is skipped by brackets
        "<?pi [ ?>",                          // a processing instruction ends at "?>"
        "<!-- [ -->",                         // a comment
        "\xEF\xBB\xBF",                       // a byte order mark
    };
    for (const char* prefix : prefixes) {
        std::string bypass = prefix;
        for (int i = 0; i < 100000; ++i) bypass += "<a>";
        EXPECT_THROW(XmlParser{bypass}, xml_parser_error) << prefix;
    }
    // The same inside an element, and after text holding ">".
    std::string inner = "<r>text > more<!x [>";
    for (int i = 0; i < 100000; ++i) inner += "<a b='<!x [>'>";
    EXPECT_THROW(XmlParser{inner}, xml_parser_error);

    // Nesting up to the limit is fine, also with ">" in attribute values,
    // comments and CDATA that must not confuse the depth count.
    std::string ok;
    for (int i = 0; i < XmlParser::kMaxDepth; ++i) ok += "<a x='>'><!-- <b> --><![CDATA[<c>]]>";
    for (int i = 0; i < XmlParser::kMaxDepth; ++i) ok += "</a>";
    EXPECT_NO_THROW(XmlParser{ok});
    std::string withDoctype = "<!DOCTYPE r [<!ELEMENT a ANY>]><!x [>";
    for (int i = 0; i < XmlParser::kMaxDepth; ++i) withDoctype += "<a>";
    for (int i = 0; i < XmlParser::kMaxDepth; ++i) withDoctype += "</a>";
    EXPECT_NO_THROW(XmlParser{withDoctype});
    // The reader stops at a NUL byte; what follows it is never nested.
    std::string afterNul("<r/>\0", 5);
    for (int i = 0; i < 1000; ++i) afterNul += "<a>";
    EXPECT_NO_THROW(XmlParser{afterNul});
    EXPECT_THROW(XmlParser{ok.substr(0, ok.size() - 4) + "<a></a"}, xml_parser_error);
}

TEST(XmlParser, EntitiesAreNotExpandedFromOutside) {
    // An external entity is never fetched and an internal one never expanded:
    // the reader knows only the predefined entities.
    const std::string xxe =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<r><v>&amp;&lt;&#65;</v><w>&x;</w></r>";
    XmlParser doc(xxe);
    EXPECT_EQ(XmlParser::getAttribute(doc, "r/v"), "&<A");
    EXPECT_EQ(XmlParser::getAttribute(doc, "r/w"), "&x;");
}

}  // namespace
