#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Network/Parser/Rules.h"
#include "QVLib/Network/Parser/TextNameValuePairsParser.h"
#include "support/LogCapture.h"

namespace QVLib::Network::Parser {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

NameValuePairs parse(const std::string& lines, const std::string& pairs, const std::string& reply,
                     int32_t* result = nullptr) {
    TextNameValuePairsParser parser(lines, pairs);
    NameValuePairs out = {{"stale", "entry"}};
    const int32_t r = parser.parse(reply.data(), reply.data() + reply.size(), out);
    if (result) *result = r;
    return out;
}

TEST(TextNameValuePairsParserTest, LinesAndPairsTable) {
    using P = std::pair<std::string, std::string>;
    struct Case {
        const char* name;
        std::string lineSeparators;
        std::string pairSeparators;
        std::string reply;
        NameValuePairs expected;
    };
    const std::vector<Case> cases = {
        {"CR LF lines, both separators",
         "\r\n",
         "=",
         "a=1\r\nb = 2\r\n\r\nc\r\n",
         {P{"a", "1"}, P{"b", "2"}}},
        {"LF alone: the CR is trimmed off",
         "\n",
         "=",
         "a=1\r\nb = 2\r\n\r\nc\r\n",
         {P{"a", "1"}, P{"b", "2"}}},
        {"two separators give nothing", "\n", "=", "x=1=2\n", {}},
        {"leading separator gives nothing", "\n", "=", "=5\n", {}},
        {"trailing separator gives an empty value", "\n", "=", "y=\n", {P{"y", ""}}},
        {"blank name gives nothing", "\n", "=", " \t=7\n", {}},
        {"several pair separators count as one set",
         "\n",
         "=:",
         "a:1\nb=2\nc:3=4\n",
         {P{"a", "1"}, P{"b", "2"}}},
        {"no final line break",
         "\n",
         "=",
         "root.Brand.ProdNbr=M3045-V",
         {P{"root.Brand.ProdNbr", "M3045-V"}}},
        {"white space inside is kept",
         "\n",
         "=",
         " model name = Dome Cam 2 \n",
         {P{"model name", "Dome Cam 2"}}},
        {"order and duplicates are kept", ";", "=", "a=1;b=2;a=3", {P{"a", "1"}, P{"b", "2"}, P{"a", "3"}}},
        {"NUL bytes are ordinary characters",
         "\n",
         "=",
         std::string("n\0m=v\0w\n", 8),
         {P{std::string("n\0m", 3), std::string("v\0w", 3)}}},
        {"no line separators: one line", "", "=", "a=1\nb=2", {}},
        {"no pair separators: nothing", "\n", "", "a=1\n", {}},
        {"empty reply", "\n", "=", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result = 99;
        EXPECT_EQ(parse(c.lineSeparators, c.pairSeparators, c.reply, &result), c.expected);
        EXPECT_EQ(result, 0);
    }
}

TEST(TextNameValuePairsParserTest, RepliesBeyondTheLimitsAreRefused) {
    int32_t result = 0;
    // Just at the limit is fine.
    std::string reply(TextNameValuePairsParser::kMaxReplyBytes - 4, 'x');
    reply += "\na=1";
    EXPECT_THAT(parse("\n", "=", reply, &result), ElementsAre(Pair("a", "1")));
    EXPECT_EQ(result, 0);

    reply += "\n";
    EXPECT_TRUE(parse("\n", "=", reply, &result).empty());
    EXPECT_EQ(result, TextNameValuePairsParser::kErrorReplyTooLarge);

    std::string many;
    for (std::size_t i = 0; i <= TextNameValuePairsParser::kMaxPairs; ++i) many += "k=v\n";
    EXPECT_TRUE(parse("\n", "=", many, &result).empty());
    EXPECT_EQ(result, TextNameValuePairsParser::kErrorTooManyPairs);

    many.resize(many.size() - 4);
    EXPECT_EQ(parse("\n", "=", many, &result).size(), TextNameValuePairsParser::kMaxPairs);
    EXPECT_EQ(result, 0);
}

TEST(TextNameValuePairsParserTest, NullOrReversedRangeGivesNothing) {
    TextNameValuePairsParser parser("\n", "=");
    NameValuePairs out = {{"stale", "entry"}};
    EXPECT_EQ(parser.parse(nullptr, nullptr, out), 0);
    EXPECT_TRUE(out.empty());
    const char text[] = "a=1";
    out = {{"stale", "entry"}};
    EXPECT_EQ(parser.parse(text + 3, text, out), 0);
    EXPECT_TRUE(out.empty());
}

const NameValuePairs kPairs = {{"root.Brand.Brand", "AXIS"},
                               {"root.Brand.ProdNbr", "M3045-V"},
                               {"root.PTZ.Support.S1.AbsolutePan", "true"}};

TEST(SetParameterRuleTest, RulesTable) {
    struct Case {
        const char* name;
        std::string filter;
        std::string value;
        const char* expected;  // null: parameter left unset
    };
    const Case cases[] = {
        {"_1 takes the value of the first matching pair", "ProdNbr", "_1", "M3045-V"},
        {"search, not whole-name match", "Brand\\.", "_1", "AXIS"},
        {"anchors require the whole name", "^ProdNbr$", "_1", nullptr},
        {"anchored whole name", "^root\\.Brand\\.ProdNbr$", "_1", "M3045-V"},
        {"another value text is stored as it is", "AbsolutePan", "PTZ", "PTZ"},
        {"_1 only when exact", "ProdNbr", "_12", "_12"},
        {"no match changes nothing", "Firmware", "_1", nullptr},
        {"empty filter matches the first pair", "", "_1", "AXIS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoContainer camera = Container::create();
        const int before = camera->getParamCount();
        SetParameterRule rule(c.filter, static_cast<int32_t>(ParamName::ModelName), c.value);
        EXPECT_EQ(rule.apply(kPairs, camera.get()), 0);
        if (c.expected) {
            EXPECT_EQ(camera->getParam(ParamName::ModelName, false), c.expected);
        } else {
            EXPECT_FALSE(camera->hasParam(ParamName::ModelName, false));
            EXPECT_EQ(camera->getParamCount(), before);
        }
    }
}

TEST(SetParameterRuleTest, ValuesWithControlCharactersAreNotStored) {
    for (const std::string& value :
         {std::string("X1\r\nCSeq: 9"), std::string("X1\x1b[2J"), std::string("\t")}) {
        AutoContainer camera = Container::create();
        SetParameterRule rule("ProdNbr", static_cast<int32_t>(ParamName::ModelName), "_1");
        EXPECT_EQ(rule.apply({{"root.Brand.ProdNbr", value}}, camera.get()), 0);
        EXPECT_FALSE(camera->hasParam(ParamName::ModelName, false)) << testing::PrintToString(value);
    }
}

TEST(SetParameterRuleTest, InvalidFilterRaisesTheRegexError) {
    AutoContainer camera = Container::create();
    SetParameterRule rule("([", static_cast<int32_t>(ParamName::ModelName), "_1");
    EXPECT_THROW(rule.apply(kPairs, camera.get()), std::runtime_error);
}

TEST(SetParameterRuleTest, OverlongNamesAreNotSearched) {
    AutoContainer camera = Container::create();
    NameValuePairs pairs = {{std::string(kMaxMatchedNameBytes + 1, 'a'), "long"},
                            {std::string(kMaxMatchedNameBytes, 'a'), "fits"}};
    SetParameterRule rule("^a+$", static_cast<int32_t>(ParamName::ModelName), "_1");
    rule.apply(pairs, camera.get());
    EXPECT_EQ(camera->getParam(ParamName::ModelName, false), "fits");
}

TEST(SetParameterRuleTest, CatastrophicBacktrackingEndsAsNoMatch) {
    AutoContainer camera = Container::create();
    NameValuePairs pairs = {{std::string(kMaxMatchedNameBytes, 'a'), "hostile"}, {"ab", "fine"}};
    SetParameterRule rule("(a+)+b", static_cast<int32_t>(ParamName::ModelName), "_1");
    rule.apply(pairs, camera.get());
    EXPECT_EQ(camera->getParam(ParamName::ModelName, false), "fine");
}

TEST(SetPtzRuleTest, ParseCapabilitiesTable) {
    struct Case {
        const char* text;
        int32_t bits;
    };
    const Case cases[] = {
        {"Continuous8|ContinuousZoom|Presets", 71},
        {"Continuous4", 1},
        {"Relative8|RelativeZoom|Presets", 120},
        {"Relative4", 8},
        {"", 0},
        {"continuous8", 0},                     // case-sensitive
        {"Continuous8Continuous4Presets", 67},  // no separator needed
        {"XRelative4Y", 8},                     // inside a longer word
        {"Continuous4|Continuous8|Relative4|Relative8|ContinuousZoom|RelativeZoom|Presets", 127},
    };
    for (const Case& c : cases) EXPECT_EQ(SetPtzRule::parseCapabilities(c.text), c.bits) << c.text;
}

TEST(SetPtzRuleTest, SetsCapabilitiesAndAddsPresets) {
    AutoContainer camera = Container::create();
    SetPtzRule rule("", "Continuous8|ContinuousZoom|Presets", 2);
    EXPECT_EQ(rule.getCapabilities(), 71);
    EXPECT_EQ(rule.apply({}, camera.get()), 0);
    EXPECT_EQ(camera->getParam(ParamName::PtzCapabilities, false), "71");
    ASSERT_EQ(camera->getChildCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(camera->getChild(i)->getParam(ParamName::Name, false), std::to_string(i + 1));
        EXPECT_EQ(camera->getChild(i)->getParam(ParamName::Id, false), std::to_string(i + 1));
    }
    // Applying again adds no preset a second time.
    rule.apply({}, camera.get());
    EXPECT_EQ(camera->getChildCount(), 2);
}

// A camera whose driver already gave it presets 1..3 (made at start-up) and
// whose reply then declares five: it lists 1..5, each once.
TEST(SetPtzRuleTest, PresetsTheCameraHasAreNotAddedAgain) {
    AutoContainer camera = Container::create();
    for (int i = 1; i <= 3; ++i) {
        Container* preset = camera->createChild();
        preset->setParamInt(ParamName::Id, i);
        preset->setParam(ParamName::Name, "driver " + std::to_string(i));
    }
    SetPtzRule("", "Presets", 5).apply({}, camera.get());
    std::vector<std::string> ids, names;
    for (int i = 0; i < camera->getChildCount(); ++i) {
        ids.push_back(camera->getChild(i)->getParam(ParamName::Id, false));
        names.push_back(camera->getChild(i)->getParam(ParamName::Name, false));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(names[0], "driver 1") << "the driver's presets are kept as they were";
    EXPECT_EQ(names[4], "5");
}

// Every preset becomes a child of the camera: a count beyond what a camera
// has is refused when the rule is made (logged), and the rule adds none.
TEST(SetPtzRuleTest, PresetCountsBeyondWhatACameraHasAreRefused) {
    struct Case {
        int32_t count;
        int kept;
        bool logged;
    };
    // The first refused case comes first, and stops the test when it is not
    // refused: the ones after it would take the process's memory.
    const Case cases[] = {
        {kMaxPtzPresets + 1, 0, true},
        {kMaxPtzPresets, kMaxPtzPresets, false},
        {2147483647, 0, true},
        {-5, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Testing::ScopedLogCapture log;
        SetPtzRule rule("", "Presets", c.count);
        ASSERT_EQ(rule.getPresetCount(), c.kept);
        AutoContainer camera = Container::create();
        EXPECT_EQ(rule.apply({}, camera.get()), 0);
        EXPECT_EQ(camera->getParam(ParamName::PtzCapabilities, false), "64") << "the abilities still count";
        EXPECT_EQ(camera->getChildCount(), c.kept);
        EXPECT_EQ(log.calls().size(), c.logged ? 1u : 0u);
    }
}

TEST(SetPtzRuleTest, FilterDecidesWhetherAnythingChanges) {
    {
        AutoContainer camera = Container::create();
        SetPtzRule rule("^root\\.PTZ\\.", "Relative4", 1);
        rule.apply(kPairs, camera.get());
        EXPECT_EQ(camera->getParam(ParamName::PtzCapabilities, false), "8");
        EXPECT_EQ(camera->getChildCount(), 1);
    }
    {
        AutoContainer camera = Container::create();
        const int before = camera->getParamCount();
        SetPtzRule rule("^PTZ", "Relative4", 3);
        EXPECT_EQ(rule.apply(kPairs, camera.get()), 0);
        EXPECT_EQ(camera->getParamCount(), before);
        EXPECT_EQ(camera->getChildCount(), 0);
    }
}

TEST(RulesTest, ParsedReplyDrivesTheRules) {
    const std::string reply = "root.Brand.ProdNbr=P1448-LE\r\nroot.PTZ.BoaProtPTZOperator=password\r\n";
    TextNameValuePairsParser parser("\n", "=");
    NameValuePairs pairs;
    ASSERT_EQ(parser.parse(reply.data(), reply.data() + reply.size(), pairs), 0);
    AutoContainer camera = Container::create();
    SetParameterRule model("ProdNbr$", static_cast<int32_t>(ParamName::ModelName), "_1");
    SetPtzRule ptz("^root\\.PTZ", "Continuous4|Presets", 0);
    model.apply(pairs, camera.get());
    ptz.apply(pairs, camera.get());
    EXPECT_EQ(camera->getParam(ParamName::ModelName, false), "P1448-LE");
    EXPECT_EQ(camera->getParam(ParamName::PtzCapabilities, false), "65");
}

}  // namespace
}  // namespace QVLib::Network::Parser
