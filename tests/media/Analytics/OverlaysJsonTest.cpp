// The overlays JSON: exact written forms, tolerant reading, and what a bad
// member drops.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "media/Analytics/JSON/OverlaysJson.h"
#include "media/AnalyticsRegistration/RegisterOverlaysParser.h"
#include "support/LogCapture.h"

namespace QVLib::Analytics {
namespace {

using namespace OverlaysJson;

Overlays motionOverlay() {
    Overlays list;
    Overlay o;
    o.cat = 1;
    o.color = 0xFF0000;
    o.level = 8;
    o.rects.push_back(Rect{0.5f, 0.1f, 1.0f, 0.25f});
    list.getItems().push_back(o);
    return list;
}

Overlays rectangle(const Rect& r) {
    Overlays list;
    Overlay o;
    o.cat = 3;
    o.color = 0xFF;
    o.level = -1;
    o.rects.push_back(r);
    list.getItems().push_back(o);
    return list;
}

TEST(OverlaysJsonWrite, ExactForms) {
    Overlays face;
    Overlay f;
    f.cat = 2;
    f.color = 0x00FF00;
    f.polygons = {{{0.0f, 1.0f}, {0.5f, 0.5f}}};
    face.getItems().push_back(f);

    const struct {
        const char* name;
        std::string written;
        const char* expected;
    } cases[] = {
        {"motion", toJson(motionOverlay()),
         R"({"overlays":[{"color":16711680,"cat":1,"level":8,"rects":[{"x":0.5,"y":0.1,"w":1.0,"h":0.25}]}]})"},
        {"polygons only", toJson(face),
         R"({"overlays":[{"color":65280,"cat":2,"level":0,"polygons":[{"points":[{"x":0.0,"y":1.0},{"x":0.5,"y":0.5}]}]}]})"},
        {"no overlays", toJson(Overlays()), R"({"overlays":[]})"},
        {"no polygons", polygonsToJson({}), "{}"},
        {"polygon form", polygonsToJson({{{0.25f, 0.75f}}}),
         R"({"polygons":[{"points":[{"x":0.25,"y":0.75}]}]})"},
        // Coordinates in the shortest text that reads back as the same
        // float, not the float widened to double ("0.02500000037252903").
        {"shortest floats", toJson(rectangle({0.025f, 1e-7f, 0.3333333f, -0.0f})),
         R"({"overlays":[{"color":255,"cat":3,"level":4294967295,"rects":[{"x":0.025,"y":1e-07,"w":0.3333333,"h":-0.0}]}]})"},
        {"whole and large", polygonsToJson({{{0.0f, 100.0f}, {1e10f, 2.5e-3f}}}),
         R"({"polygons":[{"points":[{"x":0.0,"y":100.0},{"x":1e+10,"y":0.0025}]}]})"},
        // JSON has no NaN or infinity; the text stays JSON and the reader
        // drops the coordinate's shape.
        {"not a number", polygonsToJson({{{std::nanf(""), -INFINITY}}}),
         R"({"polygons":[{"points":[{"x":null,"y":null}]}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(OverlaysJsonRead, RoundTripKeepsEveryFloat) {
    Overlays list = motionOverlay();
    Overlay& o = list.getItems()[0];
    o.rects.push_back(Rect{0.3f, 1e-7f, 0.999999f, 0.3333333f});
    o.polygons = {{{0.3f, 0.7f}, {0.1f, 0.2f}, {0.9f, 0.6f}}, {}};
    const Overlays back = parseOverlays(toJson(list));
    ASSERT_EQ(back.getItems().size(), 1u);
    const Overlay& b = back.getItems()[0];
    EXPECT_EQ(b.cat, 1);
    EXPECT_EQ(b.color, 0xFF0000u);
    EXPECT_EQ(b.level, 8);
    ASSERT_EQ(b.rects.size(), 2u);
    EXPECT_EQ(b.rects[1].x, 0.3f);
    EXPECT_EQ(b.rects[1].y, 1e-7f);
    EXPECT_EQ(b.rects[1].w, 0.999999f);
    EXPECT_EQ(b.rects[1].h, 0.3333333f);
    ASSERT_EQ(b.polygons.size(), 2u);
    EXPECT_EQ(b.polygons[0][0].x, 0.3f);
    EXPECT_EQ(b.polygons[0][2].y, 0.6f);

    const Polygons polygons = parsePolygons(polygonsToJson(o.polygons));
    ASSERT_EQ(polygons.size(), 2u);
    EXPECT_EQ(polygons[0][1].x, 0.1f);
}

struct ReadCase {
    const char* name;
    const char* text;
    size_t overlays;  // overlays read
    size_t rects;     // rectangles of the first overlay
    size_t polygons;  // polygons of the first overlay
    int level;        // level of the first overlay
    bool logs;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class OverlaysJsonReadCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(OverlaysJsonReadCases, DropsOnlyWhatFailed) {
    const ReadCase& c = GetParam();
    Testing::ScopedLogCapture log;
    const Overlays o = parseOverlays(c.text);
    ASSERT_EQ(o.getItems().size(), c.overlays);
    if (c.overlays > 0) {
        EXPECT_EQ(o.getItems()[0].rects.size(), c.rects);
        EXPECT_EQ(o.getItems()[0].polygons.size(), c.polygons);
        EXPECT_EQ(o.getItems()[0].level, c.level);
    }
    EXPECT_EQ(!log.calls().empty(), c.logs);
}

const char* const kPoly =
    R"("polygons":[{"points":[{"x":0.1,"y":0.2},{"x":0.3,"y":0.4},{"x":0.5,"y":0.1}]}])";

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlaysJsonReadCases,
    ::testing::Values(
        ReadCase{"Empty", "", 0, 0, 0, 0, false},
        ReadCase{"NoOverlaysKey", R"({"other":1})", 0, 0, 0, 0, false},
        ReadCase{"Malformed", R"({"overlays":[)", 0, 0, 0, 0, true},
        ReadCase{
            "StringsAsNumbers",
            R"({"overlays":[{"cat":"1","color":"16711680","level":"7","rects":[{"h":"0.5","w":"0.5","y":"0","x":"0"}]}]})",
            1, 1, 0, 7, false},
        ReadCase{"LevelNotANumber", R"({"overlays":[{"color":1,"cat":1,"level":"high"}]})", 1, 0, 0, 0,
                 false},
        ReadCase{"LevelAbsentUnknownKeysIgnored", R"({"overlays":[{"color":1,"cat":1,"extra":[1,2]}],"x":0})",
                 1, 0, 0, 0, false},
        ReadCase{"MissingCatEmptiesAll", R"({"overlays":[{"color":1,"cat":1},{"color":2}]})", 0, 0, 0, 0,
                 true},
        ReadCase{"BadColourEmptiesAll", R"({"overlays":[{"color":1,"cat":1},{"color":"red","cat":1}]})", 0, 0,
                 0, 0, true},
        ReadCase{"SecondRectWithoutH",
                 R"({"overlays":[{"color":1,"cat":1,"rects":[{"x":0,"y":0,"w":1,"h":1},{"x":0,"y":0,"w":1}],)"
                 R"("polygons":[{"points":[{"x":0.1,"y":0.2},{"x":0.3,"y":0.4},{"x":0.5,"y":0.1}]}]}]})",
                 1, 0, 1, 0, true},
        ReadCase{"PolygonWithoutPoints",
                 R"({"overlays":[{"color":1,"cat":1,"rects":[{"x":0,"y":0,"w":1,"h":1}],"polygons":[{}]}]})",
                 1, 1, 0, 0, true},
        ReadCase{
            "NestingBomb",
            "{\"overlays\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
            0, 0, 0, 0, true},
        ReadCase{"ColourAboveInt32", R"({"overlays":[{"color":4294967295,"cat":1}]})", 1, 0, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OverlaysJsonRead, LimitsRefuseOversizedInput) {
    // Deep nesting would otherwise recurse in the parser.
    std::string deep = "{\"overlays\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_TRUE(parseOverlays(deep).getItems().empty());
    EXPECT_THROW(parseTree(deep), std::exception);
    std::string big = R"({"overlays":[],"pad":")" + std::string(kMaxTextBytes, 'a') + "\"}";
    EXPECT_TRUE(parseOverlays(big).getItems().empty());
    // Too many points in one polygon drops that overlay's polygons only.
    std::string points;
    for (size_t i = 0; i <= kMaxPoints; ++i) points += std::string(i ? "," : "") + R"({"x":0,"y":0})";
    const Overlays o =
        parseOverlays(R"({"overlays":[{"color":1,"cat":1,"polygons":[{"points":[)" + points + "]}]}]}");
    ASSERT_EQ(o.getItems().size(), 1u);
    EXPECT_TRUE(o.getItems()[0].polygons.empty());
}

TEST(OverlaysJsonRead, PolygonForm) {
    Testing::ScopedLogCapture log;
    EXPECT_TRUE(parsePolygons("").empty());
    EXPECT_TRUE(parsePolygons("{}").empty());
    EXPECT_TRUE(parsePolygons(R"({"overlays":[]})").empty());
    EXPECT_TRUE(log.calls().empty());
    EXPECT_EQ(parsePolygons(std::string("{") + kPoly + "}").at(0).size(), 3u);
    EXPECT_TRUE(parsePolygons("not json").empty());
    EXPECT_TRUE(parsePolygons(R"({"polygons":[{"points":[{"x":1}]}]})").empty());
    EXPECT_EQ(log.calls().size(), 2u);
}

TEST(OverlaysJsonTree, RectsAndTexts) {
    const auto tree = parseTree(R"({"x":"0.25","y":0.5,"w":1,"h":0})");
    const Rect r = readRect(tree);
    EXPECT_EQ(r.x, 0.25f);
    EXPECT_EQ(r.w, 1.0f);
    EXPECT_THROW(readRect(parseTree(R"({"x":0,"y":0,"w":0})")), std::exception);
    EXPECT_THROW(parseTree("{"), std::exception);
    const Rect back = readRect(parseTree(treeToString(rectToTree(Rect{0.1f, 0.2f, 0.3f, 0.4f}))));
    EXPECT_EQ(back.y, 0.2f);
    EXPECT_NE(treeToString(rectToTree(r)).find('\n'), std::string::npos);  // indented
    const auto full = overlaysToTree(motionOverlay());
    EXPECT_FALSE(full.get_child("overlays").front().second.get_optional<int>("level"));
    EXPECT_TRUE(polygonsToTree({}).empty());
}

// A sample's overlay list in the polygon form (a camera's motion areas),
// through the reader and writer that the media layer hands over at start.
TEST(OverlaysMembers, PolygonFormThroughTheRegisteredReaderAndWriter) {
    Overlays::setJsonForms(nullptr, nullptr);
    {
        Testing::ScopedLogCapture log;
        Overlays unregistered = motionOverlay();
        unregistered.fromJson(R"({"polygons":[{"points":[{"x":0.5,"y":0.5}]}]})");
        EXPECT_TRUE(unregistered.getItems().empty());
        EXPECT_EQ(motionOverlay().toJson(), "{}");
        EXPECT_EQ(log.calls().size(), 2u);
    }
    registerOverlaysParser();

    const std::string areas =
        R"({"polygons":[{"points":[{"x":0.1,"y":0.2},{"x":0.3,"y":0.4},{"x":0.5,"y":0.1}]},)"
        R"({"points":[{"x":0.9,"y":1.0}]}]})";
    Overlays list = motionOverlay();
    list.fromJson(areas);  // replaces the list
    ASSERT_EQ(list.getItems().size(), 1u);
    const Overlay& read = list.getItems()[0];
    EXPECT_TRUE(read.rects.empty());
    ASSERT_EQ(read.polygons.size(), 2u);
    EXPECT_EQ(read.polygons[0][1].y, 0.4f);
    EXPECT_EQ(read.polygons[1][0].x, 0.9f);
    EXPECT_EQ(list.toJson(), areas);

    // The polygons of every overlay in list order; rectangles have no place
    // in this form.
    Overlays several = motionOverlay();
    Overlay first, second;
    first.polygons = {{{0.25f, 0.5f}}};
    second.polygons = {{{0.75f, 1.0f}}};
    several.getItems().push_back(first);
    several.getItems().push_back(second);
    EXPECT_EQ(several.toJson(),
              R"({"polygons":[{"points":[{"x":0.25,"y":0.5}]},{"points":[{"x":0.75,"y":1.0}]}]})");
    EXPECT_EQ(motionOverlay().toJson(), "{}");

    // Whatever the reader refuses, within its bounds, leaves an empty list.
    std::string points;
    for (size_t i = 0; i <= kMaxPoints; ++i) points += std::string(i ? "," : "") + R"({"x":0,"y":0})";
    const std::string refused[] = {
        "",
        "{}",
        "not json",
        R"({"polygons":[{"points":[{"x":0.5}]}]})",
        R"({"polygons":[{"points":[)" + points + "]}]}",
        R"({"polygons":[{"points":[]}],"deep":)" + std::string(kMaxNesting, '[') +
            std::string(kMaxNesting, ']') + "}",
        R"({"polygons":[{"points":[]}],"pad":")" + std::string(kMaxTextBytes, 'a') + "\"}",
    };
    Testing::ScopedLogCapture log;
    for (const std::string& text : refused) {
        Overlays refusedList = motionOverlay();
        refusedList.fromJson(text);
        EXPECT_TRUE(refusedList.getItems().empty()) << text.substr(0, 80);
    }
}

}  // namespace
}  // namespace QVLib::Analytics
