// The motion areas' text, where clicks land and how the polygon being drawn
// is chosen; the status pane's texts.

#include <gtest/gtest.h>

#include <cmath>

#include "ui/camera/CameraStatus.h"
#include "ui/camera/MotionAreas.h"

namespace Ui::Camera {
namespace {

TEST(MotionPolygonText, WritesFloatsWidenedToDoubleAndNoPolygonsAsAnEmptyObject) {
    EXPECT_EQ(polygonsToJson({}), "{}");
    EXPECT_EQ(polygonsToJson({{{0.5f, 0.25f}}}), R"({"polygons":[{"points":[{"x":0.5,"y":0.25}]}]})");
    EXPECT_EQ(polygonsToJson({{{0.1f, 1.0f}}, {}}),
              R"({"polygons":[{"points":[{"x":0.10000000149011612,"y":1}]},{"points":[]}]})");
}

TEST(MotionPolygonText, ReadsBackWhatItWroteAndRefusesWhatIsNotTheForm) {
    const Polygons drawn = {{{0.1f, 0.2f}, {0.9f, 0.2f}, {0.5f, 0.8f}}, {{-0.25f, 1.5f}}};
    const std::optional<Polygons> back = polygonsFromReply(polygonsToJson(drawn));
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 2U);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        ASSERT_EQ((*back)[i].size(), drawn[i].size());
        for (std::size_t j = 0; j < drawn[i].size(); ++j) {
            EXPECT_EQ((*back)[i][j].x, drawn[i][j].x);
            EXPECT_EQ((*back)[i][j].y, drawn[i][j].y);
        }
    }

    // Not UTF-8: nothing is read, the caller keeps its areas.
    EXPECT_FALSE(polygonsFromReply(QByteArray("{\"polygons\":[\xff\xfe]}")).has_value());
    const struct {
        const char* text;
    } empties[] = {{"{}"},
                   {""},
                   {"not json"},
                   {"[1,2]"},
                   {R"({"polygons":"x"})"},
                   {R"({"polygons":[{"points":[{"x":0.5}]}]})"},
                   {R"({"polygons":[{"points":[{"x":"0.5","y":1}]}]})"}};
    for (const auto& c : empties) {
        const std::optional<Polygons> read = polygonsFromReply(QByteArray(c.text));
        ASSERT_TRUE(read.has_value()) << c.text;
        EXPECT_TRUE(read->empty()) << c.text;
    }

    // Past the limit on polygons the reply reads as none.
    QByteArray many = "{\"polygons\":[";
    for (std::size_t i = 0; i <= kMaxPolygons; ++i) many += i ? ",{\"points\":[]}" : "{\"points\":[]}";
    many += "]}";
    EXPECT_TRUE(polygonsFromReply(many)->empty());
}

TEST(MotionClick, MapsClicksAndPointsWithTheOriginAtTheBottomLeft) {
    // The formulas with their own numbers: a view of 200 x 100.
    const QSizeF view(200, 100);
    const struct {
        QPointF click;
        float x, y;
    } viewCases[] = {{{0, 100}, 0.0f, 0.0f}, {{200, 0}, 1.0f, 1.0f}, {{50, 75}, 0.25f, 0.25f}};
    for (const auto& c : viewCases) {
        const Point p = pointFromViewClick(c.click, view);
        EXPECT_FLOAT_EQ(p.x, c.x);
        EXPECT_FLOAT_EQ(p.y, c.y);
        const QPointF back = pointInDrawing(p, view);
        EXPECT_DOUBLE_EQ(back.x(), c.click.x());
        EXPECT_DOUBLE_EQ(back.y(), c.click.y());
    }

    // A 160 x 90 picture letterboxed at (20, 5) of a 200 x 100 view.
    const QRectF picture(20, 5, 160, 90);
    const struct {
        QPointF click;
        float x, y;
    } pictureCases[] = {
        {{20, 95}, 0.0f, 0.0f},             // the picture's top-left corner
        {{180, 5}, 1.0f, 1.0f},             // its bottom-right corner
        {{100, 50}, 0.5f, 0.5f},            // its middle
        {{10, 99}, -0.0625f, -0.0444444f},  // in the bars: kept outside 0..1
    };
    for (const auto& c : pictureCases) {
        const std::optional<Point> p = pointFromPictureClick(c.click, picture);
        ASSERT_TRUE(p.has_value());
        EXPECT_NEAR(p->x, c.x, 1e-5);
        EXPECT_NEAR(p->y, c.y, 1e-5);
    }
    EXPECT_FALSE(pointFromPictureClick({1, 1}, QRectF()).has_value());
}

TEST(MotionClick, AQtClickNearThePicturesTopGivesASmallY) {
    // Qt's positions have their origin at the top left: flipped once, a
    // click 10 points below the picture's top edge lies at y = 0.1.
    const double viewHeight = 100;
    const QRectF pictureOnScreen(0, 0, 200, 100);
    const std::optional<Point> p =
        pointFromPictureClick(flipped(QPointF(40, 10), viewHeight), flipped(pictureOnScreen, viewHeight));
    ASSERT_TRUE(p.has_value());
    EXPECT_FLOAT_EQ(p->x, 0.2f);
    EXPECT_FLOAT_EQ(p->y, 0.1f);
    const Point q = pointFromViewClick(flipped(QPointF(40, 10), viewHeight), QSizeF(200, 100));
    EXPECT_FLOAT_EQ(q.y, 0.1f);
    // Letterboxed below a top bar of 20: the picture's top edge is y = 0.
    const std::optional<Point> top = pointFromPictureClick(flipped(QPointF(0, 20), viewHeight),
                                                           flipped(QRectF(0, 20, 200, 60), viewHeight));
    EXPECT_FLOAT_EQ(top->y, 0.0f);
}

TEST(MotionPolygonsModel, TheFirstClickMakesPolygonZeroAndAnIndexPastTheEndMeansTheLast) {
    MotionPolygons areas;
    areas.addPoint({0.1f, 0.1f});
    ASSERT_EQ(areas.count(), 1);
    EXPECT_EQ(areas.currentIndex(), 0);
    EXPECT_EQ(areas.polygons()[0].size(), 1U);
    EXPECT_FALSE(areas.canAddPolygon());
    areas.addPoint({0.2f, 0.1f});
    areas.addPoint({0.2f, 0.2f});
    EXPECT_TRUE(areas.canAddPolygon());
    areas.addPolygon();
    EXPECT_EQ(areas.currentIndex(), 1);
    areas.addPoint({0.5f, 0.5f});
    areas.addPolygon();
    EXPECT_EQ(areas.currentIndex(), 2);

    // The sheet keeps the index over a removal: 2 now names no polygon, and
    // the next click goes to the last one instead of past the list.
    areas.removePolygon(2, MotionPolygons::OnRemove::KeepCurrent);
    EXPECT_EQ(areas.currentIndex(), 2);
    areas.addPoint({0.6f, 0.6f});
    ASSERT_EQ(areas.count(), 2);
    EXPECT_EQ(areas.polygons()[1].size(), 2U);
    EXPECT_EQ(areas.currentIndex(), 1);

    // The page moves the index down with the polygons after the removed one.
    areas.setCurrentIndex(1);
    areas.removePolygon(0, MotionPolygons::OnRemove::ShiftCurrent);
    EXPECT_EQ(areas.currentIndex(), 0);
    EXPECT_FALSE(areas.canAddPolygon());
    areas.removePolygon(5, MotionPolygons::OnRemove::ShiftCurrent);
    EXPECT_EQ(areas.count(), 1);
    areas.removePolygon(0, MotionPolygons::OnRemove::ShiftCurrent);
    EXPECT_TRUE(areas.canAddPolygon());
    EXPECT_EQ(areas.resolvedCurrentIndex(), MotionPolygons::kLast);
}

TEST(CameraStatusTexts, BitrateInFourUnits) {
    EXPECT_EQ(bitrateTexts(2097152), QStringList({"Bitrate: 2.00 Mbit/s", "Bitrate: 0.88 GByte/hour",
                                                  "Bitrate: 21.09 GByte/day", "Bitrate: 0.62 TByte/month"}));
    const StatusTexts shown = statusTexts({{"bitrate", "2097152"}, {"framerate", "12.5"}});
    EXPECT_EQ(shown.bitrates.value(0), "Bitrate: 2.00 Mbit/s");
    EXPECT_EQ(shown.framerate, "12.5 fps");
    const StatusTexts none = statusTexts({});
    EXPECT_TRUE(none.bitrates.isEmpty());
    EXPECT_TRUE(none.framerate.isEmpty());
    EXPECT_TRUE(none.codec.isEmpty());
    EXPECT_TRUE(none.resolution.isEmpty());
}

TEST(CameraStatusTexts, StageStates) {
    const struct {
        QVariantMap reply;
        StageText expected;
    } cases[] = {
        {{}, {"Invalid Response", StageLook::Error}},
        {{{"videoState", "0"}}, {"Success", StageLook::Success}},
        {{{"videoState", "1"}}, {"Working...", StageLook::Neutral}},
        {{{"videoState", "2"}}, {"Waiting...", StageLook::Neutral}},
        {{{"videoState", "4"}, {"videoError", "ignored"}}, {"Access is Denied", StageLook::Error}},
        {{{"videoState", "3"}, {"videoError", "The driver has no start-up request 7"}},
         {"The driver has no start-up request 7", StageLook::Error}},
        {{{"videoState", "3"}}, {"Error", StageLook::Error}},
        {{{"videoState", "busy"}}, {"Error", StageLook::Error}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stageText(c.reply, "video"), c.expected) << c.expected.text.toStdString();
    const StatusTexts shown = statusTexts(
        {{"addressState", "0"}, {"initState", "1"}, {"codec", "H264"}, {"resolution", "640x480"}});
    EXPECT_EQ(shown.address.text, "Success");
    EXPECT_EQ(shown.init.text, "Working...");
    EXPECT_EQ(shown.video.text, "Invalid Response");
    EXPECT_EQ(shown.codec, "H264");
    EXPECT_EQ(shown.resolution, "640x480");
}

TEST(CameraStatusTexts, TheChosenUnitIsKeptWhileItNamesAnEntry) {
    const QStringList four = bitrateTexts(1);
    EXPECT_EQ(keptBitrateIndex(2, four), 2);
    EXPECT_EQ(keptBitrateIndex(-1, four), 0);
    EXPECT_EQ(keptBitrateIndex(7, four), 0);
    EXPECT_EQ(keptBitrateIndex(2, {}), -1);
}

}  // namespace
}  // namespace Ui::Camera
