#include "recorder/Recorder/Operations/MotionAreaOperations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OperationsTestSupport.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"
#include "support/LogCapture.h"

namespace QVLib::Recorder {
namespace {

constexpr ParamName kAreas = CRUD::IRecorderMotionPolygons::kMotionAreasParam;
const std::string kTriangle = R"({"polygons":[{"points":[{"x":0,"y":0},{"x":1,"y":0},{"x":0.5,"y":0.75}]}]})";

class MotionAreaOperationsTest : public ::testing::Test {
  protected:
    MotionAreaOperationsTest()
        : ops_([this] { return config_.root(); },
               [this](int id) {
                   config_.restarts.push_back(id);
                   ++config_.saves;  // a restart saves the configuration
                   return restartResult_;
               }) {}

    Testing::ConfigurationRootFixture config_;
    int restartResult_ = 0;
    MotionAreaOperations ops_;
};

TEST_F(MotionAreaOperationsTest, SetStoresTheAreasAndRestartsTheCamera) {
    Container* door = config_.addCamera(4, "Door");
    EXPECT_EQ(ops_.getMotionPolygons(4), "");

    ASSERT_EQ(ops_.setMotionPolygons(4, kTriangle), 0);
    EXPECT_EQ(door->getParam(kAreas, false), kTriangle);
    EXPECT_EQ(ops_.getMotionPolygons(4), kTriangle);
    EXPECT_EQ(config_.restarts, std::vector<int>{4});
    EXPECT_EQ(config_.saves, 1);

    // The restart's result is the operation's.
    restartResult_ = -7;
    EXPECT_EQ(ops_.setMotionPolygons(4, "{}"), -7);
    EXPECT_EQ(ops_.getMotionPolygons(4), "{}");

    restartResult_ = 0;
    ASSERT_EQ(ops_.removeMotionPolygons(4), 0);
    EXPECT_FALSE(door->hasParam(kAreas, false));
    EXPECT_EQ(config_.restarts, (std::vector<int>{4, 4, 4}));
}

// A change whose save fails is taken back: the camera runs on with the areas
// the file holds, and a client reads those, not the refused ones.
TEST_F(MotionAreaOperationsTest, AChangeThatCannotBeSavedIsTakenBack) {
    Container* door = config_.addCamera(4, "Door");
    ASSERT_EQ(ops_.setMotionPolygons(4, kTriangle), 0);
    config_.restarts.clear();
    restartResult_ = CRUD::kNotSaved;

    EXPECT_EQ(ops_.setMotionPolygons(4, "{}"), CRUD::kNotSaved);
    EXPECT_EQ(ops_.getMotionPolygons(4), kTriangle);
    // Restarted with the refused areas, then again with the saved ones.
    EXPECT_EQ(config_.restarts, (std::vector<int>{4, 4}));

    EXPECT_EQ(ops_.removeMotionPolygons(4), CRUD::kNotSaved);
    EXPECT_EQ(door->getParam(kAreas, false), kTriangle);

    // A camera without areas of its own stays without them.
    Container* yard = config_.addCamera(5, "Yard");
    EXPECT_EQ(ops_.setMotionPolygons(5, kTriangle), CRUD::kNotSaved);
    EXPECT_FALSE(yard->hasParam(kAreas, false));
}

TEST_F(MotionAreaOperationsTest, AreasInheritedFromTheCamerasCollectionAreRead) {
    config_.addCamera(4, "Door");
    config_.cameras()->setParam(kAreas, kTriangle);
    EXPECT_EQ(ops_.getMotionPolygons(4), kTriangle);
}

TEST_F(MotionAreaOperationsTest, UnknownCamerasChangeNothing) {
    config_.addCamera(4, "Door");
    config_.cameras()->setParamInt(ParamName::Id, 9);  // the collection's counter is no camera
    for (int id : {5, 9, 0, -1}) {
        EXPECT_EQ(ops_.getMotionPolygons(id), "") << id;
        EXPECT_EQ(ops_.setMotionPolygons(id, kTriangle), CRUD::IRecorderMotionPolygons::kNoSuchCamera) << id;
        EXPECT_EQ(ops_.removeMotionPolygons(id), CRUD::IRecorderMotionPolygons::kNoSuchCamera) << id;
    }
    EXPECT_TRUE(config_.restarts.empty());
    EXPECT_EQ(config_.saves, 0);
}

TEST_F(MotionAreaOperationsTest, OnlyThePolygonFormIsStored) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    };
    const std::string twoPoints = R"({"polygons":[{"points":[{"x":0,"y":0},{"x":1,"y":1}]}]})";
    const Case cases[] = {
        {"triangle", kTriangle, true},
        {"no areas", "{}", true},
        {"empty list", R"({"polygons":[]})", true},
        {"blank before", " \n" + kTriangle, true},
        {"two triangles",
         R"({"polygons":[{"points":[{"x":0,"y":0},{"x":1,"y":0},{"x":1,"y":1}]},)"
         R"({"points":[{"x":0.1,"y":0.1},{"x":0.2,"y":0.1},{"x":0.2,"y":0.2},{"x":0.1,"y":0.2}]}]})",
         true},
        {"empty text", "", false},
        {"not JSON", "polygons", false},
        {"cut short", kTriangle.substr(0, kTriangle.size() - 2), false},
        {"top-level array", R"([{"points":[]}])", false},
        {"polygons not a list", R"({"polygons":{"a":1}})", false},
        {"polygons a text", R"({"polygons":"abc"})", false},
        {"two points", twoPoints, false},
        {"no points", R"({"polygons":[{"dots":[]}]})", false},
        {"x missing", R"({"polygons":[{"points":[{"y":0},{"x":1,"y":0},{"x":0.5,"y":0.75}]}]})", false},
        {"x a word", R"({"polygons":[{"points":[{"x":"a","y":0},{"x":1,"y":0},{"x":0.5,"y":0.75}]}]})",
         false},
        {"x beyond 1", R"({"polygons":[{"points":[{"x":1.5,"y":0},{"x":1,"y":0},{"x":0.5,"y":0.75}]}]})",
         false},
        {"y below 0", R"({"polygons":[{"points":[{"x":0,"y":-0.1},{"x":1,"y":0},{"x":0.5,"y":0.75}]}]})",
         false},
        {"huge number", R"({"polygons":[{"points":[{"x":1e999,"y":0},{"x":1,"y":0},{"x":0.5,"y":0.75}]}]})",
         false},
        {"nested too deep", "{\"polygons\":" + std::string(40, '[') + std::string(40, ']') + "}", false},
        {"too long", "{\"pad\":\"" + std::string(300 * 1024, 'a') + "\"}", false},
    };
    Container* door = config_.addCamera(4, "Door");
    door->setParam(kAreas, "{}");
    for (const Case& c : cases) {
        EXPECT_EQ(MotionAreaOperations::isValidPolygonText(c.text), c.valid) << c.what;
        if (c.valid) continue;
        Testing::ScopedLogCapture log;
        EXPECT_EQ(ops_.setMotionPolygons(4, c.text), CRUD::IRecorderMotionPolygons::kBadPolygons) << c.what;
        EXPECT_EQ(door->getParam(kAreas, false), "{}") << c.what;
    }
    EXPECT_TRUE(config_.restarts.empty());
}

}  // namespace
}  // namespace QVLib::Recorder
