#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ui/import/settings/PlistBuilders.h"
#include "ui/import/settings/PropertyListCheck.h"

using Ui::Import::PropertyListCheck;
namespace P = QVTest::Plist;

namespace {

constexpr size_t kMaxBytes = 16 * 1024 * 1024;
constexpr uint32_t kDepth = PropertyListCheck::kMaxDepth;

std::optional<std::string> check(const P::Bytes& bytes) {
    return PropertyListCheck::check(bytes, kMaxBytes);
}

// Passes (refusal null), or is refused for a reason holding `refusal`.
void expectOutcome(const P::Bytes& bytes, const char* refusal) {
    const std::optional<std::string> refused = check(bytes);
    if (refusal == nullptr) {
        EXPECT_EQ(refused, std::nullopt);
    } else {
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find(refusal), std::string::npos) << *refused;
    }
}

// The limits hold exactly: nesting and expansion up to them pass, one more
// is refused, in both forms.
TEST(PropertyListCheck, NestingAndExpansionUpToTheLimits) {
    struct Case {
        const char* what;
        P::Bytes bytes;
        const char* refusal;  // null: passes
    };
    const Case cases[] = {
        {"binary at the depth", P::nestedBinary(kDepth), nullptr},
        {"binary one deeper", P::nestedBinary(kDepth + 1), "nests deeper than 64 levels"},
        {"XML at the depth", P::nestedXml(kDepth), nullptr},
        {"XML one deeper", P::nestedXml(kDepth + 1), "nests deeper than 64 levels"},
        {"XML empty elements do not nest", P::xml(std::string(100, ' ') + "<array/><dict/>"), nullptr},
        // 2^20 - 1 and 2^21 - 1 nodes once shared elements are copied.
        {"shared elements at the count", P::sharedBinary(19), nullptr},
        {"shared elements past the count", P::sharedBinary(20), "holds more than 1048576 values"},
        {"an object that holds itself", P::binary({P::array({0})}), "nests deeper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectOutcome(c.bytes, c.refusal);
    }
}

// A NUL character in any text or key is refused, however it is written;
// other characters pass.
TEST(PropertyListCheck, NulCharacters) {
    const P::Bytes keyWithNul =
        P::binary({P::dict({1}, {2}), P::ascii(std::string("2\0", 2)), P::ascii("x")});
    const P::Bytes valueWithNul =
        P::binary({P::dict({1}, {2}), P::ascii("2"), P::ascii(std::string("a\0b", 3))});
    const P::Bytes wideNul = P::binary({P::array({1}), P::utf16(std::u16string(u"a\0b", 3))});
    const std::string rawNul = std::string("<dict><key>2") + '\0' + "</key><string>x</string></dict>";
    struct Case {
        const char* what;
        P::Bytes bytes;
        bool refused;
    };
    const Case cases[] = {
        {"binary key", keyWithNul, true},
        {"binary text", valueWithNul, true},
        {"binary UTF-16 text", wideNul, true},
        {"binary UTF-16 text beyond ASCII", P::binary({P::utf16(u"\u00c4rger \u65e5")}), false},
        {"binary data may hold NUL bytes", P::binary({P::data({0, 0, 0})}), false},
        {"the preferences fixture's key", P::fixture("nul_in_key.plist"), false},  // inside a data value
        {"XML byte", P::xml(rawNul), true},
        {"XML decimal reference", P::xml("<string>a&#0;</string>"), true},
        {"XML hexadecimal reference", P::xml("<key>&#x000;</key>"), true},
        {"XML other references", P::xml("<string>&#10;&#x41;&#0010;&amp;&#;&#x;</string>"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> refused = check(c.bytes);
        EXPECT_EQ(refused.has_value(), c.refused) << refused.value_or("");
        if (c.refused && refused) {
            EXPECT_NE(refused->find("NUL character"), std::string::npos) << *refused;
        }
    }
}

// Damage that would lead a reader outside the bytes is refused before any
// read past them (the sanitizer builds check the reads).
TEST(PropertyListCheck, BinaryListsThatPointOutsideThemselves) {
    const P::Bytes good = P::binary({P::array({1}), P::ascii("text")});
    ASSERT_EQ(check(good), std::nullopt);
    // A byte counted from the end: the trailer's last 32 bytes hold the
    // offset size (26), the reference size (25), the number of objects
    // (ending at 17), the top object (9) and the table's offset (1).
    auto patched = [&](size_t fromEnd, uint8_t value) {
        P::Bytes bytes = good;
        bytes[bytes.size() - fromEnd] = value;
        return bytes;
    };
    auto truncatedText = [] {
        P::Bytes text = P::ascii("text");
        text[0] = 0x5E;  // 14 characters, 4 present
        return P::binary({P::array({1}), text});
    }();
    auto wrongLengthMarker = [] {
        P::Bytes text = P::marker(0x5, 20);
        text[1] = 0x23;  // a real number where the length belongs
        return P::binary({P::array({1}), text});
    }();
    const P::Bytes cutDown(good.begin(), good.begin() + 20);
    struct Case {
        const char* what;
        P::Bytes bytes;
    };
    const Case cases[] = {
        {"a reference past the objects", P::binary({P::array({5}), P::ascii("text")})},
        {"the top past the objects", P::binary({P::array({1}), P::ascii("text")}, 2)},
        {"the offset table past the end", patched(1, 0xF0)},
        {"an offset past the objects", patched(33, 0xFF)},  // the last offset's low byte
        {"no objects", patched(17, 0)},
        {"an offset size of 0", patched(26, 0)},
        {"a reference size of 9", patched(25, 9)},
        {"a text longer than the file", truncatedText},
        {"a length that is no integer", wrongLengthMarker},
        {"shorter than a trailer", cutDown},
        {"the header alone", P::Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> refused = check(c.bytes);
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->find("points outside itself") != std::string::npos ||
                    refused->find("cut short") != std::string::npos)
            << *refused;
    }
}

TEST(PropertyListCheck, XmlCutShortSizeAndEmptiness) {
    struct Case {
        const char* what;
        P::Bytes bytes;
        const char* refusal;  // null: passes
    };
    const std::string quoted =
        R"(<!DOCTYPE plist [ <!ENTITY a "<array>"> ]><plist version="1>"><array/></plist>)";
    const Case cases[] = {
        {"comments, CDATA and declarations do not nest",
         P::xml("<!-- <array><array> --><string><![CDATA[<array><array>]]></string><?pi <array>?>"), nullptr},
        {"quoted '>' inside tags and declarations", P::Bytes(quoted.begin(), quoted.end()), nullptr},
        {"a comment never closed", P::xml("<!-- <array>"), "cut short"},
        {"a tag never closed", P::Bytes{'<', 'p', 'l', 'i', 's', 't', ' '}, "cut short"},
        {"no markup at all", P::Bytes(300, 'x'), nullptr},  // libplist refuses it by itself
        {"empty", P::Bytes{}, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectOutcome(c.bytes, c.refusal);
    }
    const P::Bytes good = P::fixture("older_viewer_xml.plist");
    EXPECT_EQ(PropertyListCheck::check(good, good.size()), std::nullopt);
    const std::optional<std::string> large = PropertyListCheck::check(good, good.size() - 1);
    ASSERT_TRUE(large);
    EXPECT_NE(large->find("larger than"), std::string::npos);
}

}  // namespace
