// The XML tree reader and the device record: element values as the tree
// builder collects them, lookups without namespace prefixes, the bounds a
// document from the network meets, and the device's display forms.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "ui/setup/discovery/QVDiscovery.h"
#include "ui/setup/discovery/QVXmlParser.h"

namespace {

using Ui::QVWsDevice;
using Ui::QVXmlElement;
using Ui::QVXmlParser;

TEST(XmlTree, ValueIsTheTextAfterTheLastChild) {
    QVXmlParser parser;
    ASSERT_EQ(parser.parseData("<a>x<b>y</b>z</a>"), 0);
    const QVXmlElement* a = parser.root();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->children().size(), 1u);
    const QVXmlElement* b = a->children().front().get();
    EXPECT_EQ(b->value(), QString("y"));
    EXPECT_EQ(a->value(), QString("z"));
    EXPECT_EQ(b->parent(), a);

    // White space is kept, entities are read, an empty element has no value.
    ASSERT_EQ(parser.parseData("<r a=\"1\" p:b=\"&amp;\"><e/><t> x &lt; y </t></r>"), 0);
    const QVXmlElement* r = parser.root();
    EXPECT_EQ(r->attributes().value("a"), "1");
    EXPECT_EQ(r->attributes().value("p:b"), "&");
    EXPECT_FALSE(r->children()[0]->value().has_value());
    EXPECT_EQ(r->children()[1]->value(), QString(" x < y "));
}

TEST(XmlTree, ChildLookupIgnoresThePrefixAndTakesTheFirst) {
    QVXmlParser parser;
    ASSERT_EQ(parser.parseData(
                  "<root><specVersion/><u:device n=\"1\"/><device n=\"2\"/><dev:device n=\"3\"/></root>"),
              0);
    const QVXmlElement* device = parser.root()->childWithNameWithoutNS("device");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->attributes().value("n"), "1");
    EXPECT_EQ(device->name(), "u:device");
    EXPECT_EQ(parser.root()->childWithNameWithoutNS("missing"), nullptr);
    // Only the first ":" separates the prefix.
    EXPECT_EQ(QVXmlElement(nullptr, "a:b:device", {}).nameWithoutNS(), "b:device");
}

TEST(XmlTree, BadOrOversizedDocumentsFailAndKeepWhatWasRead) {
    struct Case {
        const char* name;
        QByteArray document;
    };
    QByteArray deep;
    for (int i = 0; i < QVXmlParser::kMaxDepth + 1; ++i) deep += "<d>";
    QByteArray many = "<r>";
    for (int i = 0; i < QVXmlParser::kMaxElements; ++i) many += "<e/>";
    many += "</r>";
    const QByteArray huge = "<r>" + QByteArray(QVXmlParser::kMaxDocumentSize, 'x') + "</r>";
    const Case cases[] = {
        {"empty", ""},
        {"unclosed", "<a><b>text</b>"},
        {"two roots", "<a/><b/>"},
        {"undeclared entity", "<a>&nope;</a>"},
        {"entity expansion",
         "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><l>&b;&b;&b;</l>"},
        {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"},
        {"too deep", deep},
        {"too many elements", many},
        {"too large", huge},
    };
    for (const Case& c : cases) {
        QVXmlParser parser;
        EXPECT_EQ(parser.parseData(c.document), -1) << c.name;
        EXPECT_EQ(parser.errorCode(), -1) << c.name;
    }
    QVXmlParser partial;
    EXPECT_EQ(partial.parseData("<a><b>text</b><c>"), -1);
    ASSERT_NE(partial.root(), nullptr);
    EXPECT_EQ(partial.root()->children().front()->value(), QString("text"));
}

TEST(XmlTree, FindElementInStringGivesTheWholeElement) {
    const QString text = "<x><deviceType>a</deviceType><device>b<device/></device><device/></x>";
    const auto range = Ui::QVXmlTools::findElementInString(text, "device");
    ASSERT_TRUE(range.found());
    EXPECT_EQ(text.mid(range.location, range.length), "<device>b<device/></device>");
    EXPECT_FALSE(Ui::QVXmlTools::findElementInString(text, "missing").found());
    const QString empty = "<x><e a=\"1\"/></x>";
    const auto emptyRange = Ui::QVXmlTools::findElementInString(empty, "e");
    EXPECT_EQ(empty.mid(emptyRange.location, emptyRange.length), "<e a=\"1\"/>");
}

TEST(DiscoveredDevice, UnprefixedNameAndFriendlyAddress) {
    const std::pair<QString, QString> names[] = {
        {"Velmora - Office", "Office"},
        {"Garage", "Garage"},
        {"a-b-c", "b-c"},
        {"trailing-", ""},
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ(QVWsDevice(name, {}, false, nullptr, 1).unprefixedName(), expected) << name.toStdString();
    const std::pair<QString, QString> addresses[] = {
        {"http://10.0.0.5:80", "10.0.0.5"},
        {"http://10.0.0.5:47127", "10.0.0.5:47127"},
        {"https://10.0.0.5:8080/path/x", "10.0.0.5:8080"},
        {"10.0.0.5:8080", "10.0.0.5:8080"},
        {"http://10.0.0.5:8000", "10.0.0.5:8000"},
    };
    for (const auto& [address, expected] : addresses)
        EXPECT_EQ(QVWsDevice::friendlyAddress(address), expected) << address.toStdString();
}

}  // namespace
