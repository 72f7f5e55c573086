#include "viewer/display/Display.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "DisplayFakes.h"
#include "platform/core/Settings.h"
#include "support/LogCapture.h"
#include "viewer/support/AppInformation.h"

namespace {

using namespace DisplayTesting;
using Viewer::QVDisplay;
using Viewer::TilePtr;

// The cameras shown by the visible tiles, in tile order ("-" for an empty tile).
std::vector<std::string> shownCameras(const DisplayRig& rig) {
    std::vector<std::string> ids;
    for (FakeTile* tile : rig.tiles()) {
        if (tile->hidden) continue;
        ids.push_back(tile->camera() ? tile->camera()->getParam(QVLib::ParamName::Id, false) : "-");
    }
    return ids;
}

QVariantMap savedTile(const std::string& clientId, const std::string& recId, const std::string& camId) {
    QVariantMap tile;
    tile["clientId"] = QString::fromStdString(clientId);
    tile["recId"] = QString::fromStdString(recId);
    tile["camId"] = QString::fromStdString(camId);
    return tile;
}

QVariantMap savedScreen(const QVariantList& tiles, int layout = 1) {
    return QVariantMap{{"layout", layout}, {"imageControls", tiles}};
}

TEST(Display, NewDisplaySavesOneScreenWithTheBuiltInLayouts) {
    World world;
    DisplayRig rig(world);
    EXPECT_TRUE(rig.display.insertControlsInFront());
    const QVariantMap saved = rig.display.saveToDict();
    EXPECT_EQ(saved.value("DisplayVer").toInt(), 1);
    EXPECT_EQ(saved.value("screenIndex").toInt(), 0);
    const QVariantList screens = saved.value("screens").toList();
    ASSERT_EQ(screens.size(), 1);
    const QVariantMap screen = screens[0].toMap();
    EXPECT_EQ(screen.value("layout").toInt(), 1);
    EXPECT_FALSE(screen.contains("imageControls"));
    const auto layouts = QVLib::layoutsFromJson(screen.value("layoutColl").toString().toStdString());
    const auto builtIn = QVLib::getDefaultLayouts();
    ASSERT_EQ(layouts.size(), builtIn.size());
    for (std::size_t i = 0; i < layouts.size(); ++i) EXPECT_TRUE(layouts[i].isEqual(builtIn[i])) << i;
}

TEST(Display, LayoutIndexOutsideTheListFallsBackToTheFirst) {
    World world;
    DisplayRig rig(world);
    for (auto [asked, used] : {std::pair{7, 0}, std::pair{-1, 0}, std::pair{4, 0}, std::pair{3, 3}}) {
        rig.display.setLayout(asked);
        EXPECT_EQ(rig.display.layout(), used) << asked;
    }
}

TEST(Display, TwoByTwoShowsFourTilesFromTheTopLeftAndHidesTheRest) {
    World world;
    DisplayRig rig(world);
    QVLib::Testing::ScopedLogCapture log;
    rig.display.setLayout(1);
    EXPECT_TRUE(log.logged("display 0x0 200x100, ori 0"));

    const std::vector<FakeTile*> tiles = rig.tiles();
    ASSERT_EQ(tiles.size(), 100u);
    EXPECT_EQ(rig.owner.appended.size(), 100u);
    // Origin bottom-left: the first tile takes the top-left cell.
    const GridRect expected[] = {{0, 50, 100, 50}, {100, 50, 100, 50}, {0, 0, 100, 50}, {100, 0, 100, 50}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tiles[i]->frame, expected[i]) << i;
        EXPECT_EQ(tiles[i]->home, expected[i]) << i;
        EXPECT_TRUE(tiles[i]->running && !tiles[i]->hidden) << i;
    }
    for (std::size_t i = 4; i < tiles.size(); ++i) EXPECT_TRUE(!tiles[i]->running && tiles[i]->hidden) << i;
    for (std::size_t i = 0; i < tiles.size(); ++i) EXPECT_EQ(tiles[i]->index, static_cast<int>(i) + 1);

    // Laying out again reuses the tiles.
    rig.display.setLayout(0);
    EXPECT_EQ(rig.made, 100);
    EXPECT_EQ(tiles[0]->frame, (GridRect{0, 50, 200, 50}));
    EXPECT_TRUE(tiles[2]->hidden);
}

TEST(Display, RoundingRemainderGoesToTheRightColumnAndTheTopRow) {
    World world;
    DisplayRig rig(world);
    rig.owner.area = {0, 0, 100, 100};
    rig.display.setLayout(2);  // 3 x 3: cells of 33
    const std::vector<FakeTile*> tiles = rig.tiles();
    EXPECT_EQ(tiles[0]->frame, (GridRect{0, 66, 33, 34}));
    EXPECT_EQ(tiles[1]->frame, (GridRect{33, 66, 33, 34}));
    EXPECT_EQ(tiles[2]->frame, (GridRect{66, 66, 34, 34}));
    EXPECT_EQ(tiles[4]->frame, (GridRect{33, 33, 33, 33}));
    EXPECT_EQ(tiles[8]->frame, (GridRect{66, 0, 34, 33}));

    // A layout read from elsewhere with items spanning cells.
    QVLib::Layout wide;
    wide.name = "wide";
    wide.cols = 3;
    wide.rows = 2;
    wide.items = {{0, 0, 2, 2}, {2, 1, 1, 1}, {2, 0, 1, 1}};
    rig.display.addLayout(wide);
    rig.display.setLayout(4);
    EXPECT_EQ(tiles[0]->frame, (GridRect{0, 0, 66, 100}));
    EXPECT_EQ(tiles[1]->frame, (GridRect{66, 50, 34, 50}));
    EXPECT_EQ(tiles[2]->frame, (GridRect{66, 0, 34, 50}));
    EXPECT_TRUE(tiles[3]->hidden);
}

TEST(Display, NoCellsGiveNoGeometryButNoFailure) {
    World world;
    DisplayRig rig(world);
    QVLib::Layout empty;  // 0 columns and rows with an item left over
    empty.items = {{0, 0, 1, 1}};
    rig.display.addLayout(empty);
    rig.display.setLayout(4);
    EXPECT_EQ(rig.tile(0).frame, (GridRect{0, 0, 0, 0}));

    for (int i = 4; i >= 0; --i) rig.display.removeLayoutAtIndex(i);
    EXPECT_TRUE(rig.display.layouts().empty());
    rig.display.updateLayout();
    EXPECT_EQ(rig.display.imageControls().size(), 100u);
    for (FakeTile* tile : rig.tiles()) EXPECT_TRUE(tile->hidden);
}

TEST(Display, FullScreenTileAloneTakesTheWholeArea) {
    World world;
    DisplayRig rig(world);
    rig.display.setLayout(1);
    const TilePtr chosen = rig.display.getImageControl(2);
    rig.display.setFullScreenControl(chosen);
    for (FakeTile* tile : rig.tiles()) {
        if (tile == &fake(chosen)) {
            EXPECT_EQ(tile->frame, (GridRect{0, 0, 200, 100}));
            EXPECT_TRUE(tile->running && !tile->hidden);
            EXPECT_TRUE(tile->sampleBuffer && tile->zoomAllowed && !tile->scaleFill);
        } else {
            EXPECT_TRUE(!tile->running && tile->hidden) << tile->serial;
        }
    }
    rig.display.setFullScreenControl(nullptr);
    EXPECT_TRUE(!fake(chosen).sampleBuffer && !fake(chosen).zoomAllowed && fake(chosen).scaleFill);
    EXPECT_EQ(shownCameras(rig).size(), 4u);

    // Removing the full-screen tile ends full screen.
    rig.display.setFullScreenControl(chosen);
    rig.display.removeImageControl(chosen);
    EXPECT_EQ(rig.display.fullScreenControl(), nullptr);
    EXPECT_EQ(fake(chosen).resets, 1);
}

TEST(Display, AddCameraFillsTheFirstEmptyVisibleTileElseAddsOneInFront) {
    World world;
    DisplayRig rig(world);
    rig.display.setLayout(1);
    for (int i = 0; i < 4; ++i) {
        const TilePtr tile = rig.display.addCamera(world.cameras[i % 3], world.recorderClient);
        EXPECT_EQ(rig.display.indexOfControl(tile), i);
    }
    EXPECT_EQ(shownCameras(rig), (std::vector<std::string>{"c1", "c2", "c3", "c1"}));

    // No empty visible tile: a new tile goes in front, the last one is pooled.
    const TilePtr last = rig.display.imageControls().back();
    const TilePtr added = rig.display.addCamera(world.cameraClient->container(), world.cameraClient);
    EXPECT_EQ(rig.display.indexOfControl(added), 0);
    EXPECT_EQ(rig.display.imageControls().size(), 100u);
    EXPECT_EQ(rig.display.indexOfControl(last), -1);
    EXPECT_EQ(fake(last).resets, 1);
    EXPECT_EQ(shownCameras(rig).size(), 4u);
    EXPECT_EQ(rig.tile(0).frame, (GridRect{0, 50, 100, 50}));
    // The pool hands its tiles out again, oldest first.
    EXPECT_EQ(rig.display.createImageControl(), last);

    // With a tile in full screen, the camera's tile becomes the full-screen one.
    rig.display.setFullScreenControl(rig.display.getImageControl(1));
    rig.tile(2).clearCamera();
    rig.tile(2).hidden = false;
    const TilePtr third = rig.display.addCamera(world.cameras[2], world.recorderClient);
    EXPECT_EQ(rig.display.fullScreenControl(), third);
}

TEST(Display, BaseGridReplacesTheFirstFreeTileOnlyWhenInsertingInFront) {
    World world;
    DisplayRig rig(world);
    rig.display.setLayout(1);
    rig.display.addCamera(world.cameras[0], world.recorderClient);
    // Tile 1 is empty and visible.
    const TilePtr free = rig.display.getImageControl(1);
    const TilePtr fresh = std::make_shared<FakeTile>(1000);
    rig.display.addImageControl(fresh);
    EXPECT_EQ(rig.display.indexOfControl(fresh), 1);
    EXPECT_EQ(rig.display.indexOfControl(free), -1);
    for (FakeTile* tile : rig.tiles())
        EXPECT_TRUE(tile == &fake(fresh) || (tile->hidden && !tile->running)) << tile->serial;

    rig.display.setInsertControlsInFront(false);
    const TilePtr appended = std::make_shared<FakeTile>(1001);
    rig.display.addImageControl(appended);
    EXPECT_EQ(rig.display.indexOfControl(appended), -1);  // appended as 101st, then trimmed
    EXPECT_EQ(rig.display.imageControls().size(), 100u);
}

TEST(Display, SwitchingScreensSavesAndRestoresTilesAndLayout) {
    World world;
    DisplayRig rig(world);
    rig.display.setLayout(2);
    rig.display.addCamera(world.cameras[1], world.recorderClient);
    const TilePtr direct = rig.display.addCamera(world.cameraClient->container(), world.cameraClient);
    direct->setOneRect({0.25, 0.5, 0.5, 0.5});
    rig.display.updateScreenCount();
    ASSERT_EQ(rig.display.screenCount(), 2);

    rig.display.setScreenIndex(3);
    EXPECT_EQ(rig.display.screenIndex(), 3);
    ASSERT_EQ(rig.display.screenCount(), 4);
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(rig.display.screens()[i].isValid()) << i;
    EXPECT_FALSE(rig.display.hasCameras());
    rig.display.setLayout(0);

    rig.display.setScreenIndex(0);
    EXPECT_EQ(rig.display.layout(), 2);
    EXPECT_EQ(shownCameras(rig), (std::vector<std::string>{"c2", "cam", "-", "-", "-", "-", "-", "-", "-"}));
    EXPECT_EQ(rig.tile(1).camera(), world.cameraClient->container());
    EXPECT_EQ(rig.tile(1).region, (GridRect{0.25, 0.5, 0.5, 0.5}));
    EXPECT_EQ(rig.tile(1).client, world.cameraClient);
    // The screen left behind was saved with its own layout.
    EXPECT_EQ(rig.display.screens()[3].toMap().value("layout").toInt(), 0);
}

TEST(Display, ANewScreenStartsWithNoTileChosen) {
    World world;
    DisplayRig rig(world);
    rig.display.setLayout(1);
    rig.display.addCamera(world.cameras[1], world.recorderClient);
    // The user chose a tile of the first screen.
    rig.tile(0).setIsSelected(true);
    rig.tile(2).setIsSelected(true);

    rig.display.setScreenIndex(1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.tile(i).camera(), nullptr) << i;
        EXPECT_FALSE(rig.tile(i).selected) << "tile " << i << " keeps the other screen's selection";
    }
}

TEST(Display, SpareScreenOnlyAfterAShownCameraAndBelowFifty) {
    World world;
    for (auto [index, spare] : {std::pair{1, true}, std::pair{49, true}, std::pair{50, false}}) {
        DisplayRig rig(world);
        QVariantList screens;
        for (int i = 0; i <= index; ++i) screens.append(QVariant());
        screens[index] = savedScreen({savedTile("rec", "r1", "c1")});
        rig.display.loadFromDict({{"DisplayVer", 1}, {"screenIndex", index}, {"screens", screens}});
        const int before = rig.display.screenCount();
        rig.display.updateScreenCount();
        EXPECT_EQ(rig.display.screenCount(), before + (spare ? 1 : 0)) << index;
    }
    DisplayRig empty(world);
    empty.display.updateScreenCount();
    EXPECT_EQ(empty.display.screenCount(), 1);
}

TEST(Display, RemovingScreens) {
    World world;
    DisplayRig rig(world);
    const QVariantList screens{savedScreen({savedTile("rec", "r1", "c1")}),
                               savedScreen({savedTile("rec", "r1", "c2")}),
                               savedScreen({savedTile("rec", "r1", "c3")})};
    rig.display.loadFromDict({{"DisplayVer", 1}, {"screenIndex", 2}, {"screens", screens}});
    EXPECT_EQ(shownCameras(rig).front(), "c3");

    rig.display.removeScreenAtIndex(7);  // past the end: nothing
    EXPECT_EQ(rig.display.screenCount(), 3);
    rig.display.removeScreenAtIndex(0);  // below the current one
    EXPECT_EQ(rig.display.screenIndex(), 1);
    EXPECT_EQ(shownCameras(rig).front(), "c3");

    // The current and last one: an empty screen takes its place.
    rig.display.removeScreenAtIndex(1);
    EXPECT_EQ(rig.display.screenCount(), 2);
    EXPECT_EQ(rig.display.screenIndex(), 1);
    EXPECT_FALSE(rig.display.screens()[1].isValid());
    EXPECT_FALSE(rig.display.hasCameras());

    // The current one with a screen after it: that screen moves in.
    rig.display.setScreenIndex(0);
    EXPECT_EQ(shownCameras(rig).front(), "c2");
    rig.display.removeScreenAtIndex(0);
    EXPECT_EQ(rig.display.screenIndex(), 0);
    EXPECT_FALSE(rig.display.hasCameras());
}

TEST(Display, SavedTilesOfGoneClientsAreDroppedAndOfGoneCamerasEmptied) {
    World world;
    DisplayRig rig(world);
    QVariantMap byUuid = savedTile("renamed", "r1", "c3");
    byUuid["clientUUID"] = "u-rec";  // found by UUID although the Id changed
    QVariantMap direct = savedTile("cam", "All", "cam");
    direct["1rx"] = 0.5f;
    direct["1ry"] = 0.0f;
    direct["1rw"] = 0.5f;
    direct["1rh"] = 1.0f;
    QVariantMap snapshot = savedTile("rec", "r1", "c2");
    snapshot["snapshot"] = true;
    const QVariantList tiles{savedTile("gone", "r1", "c1"),  // client gone: dropped
                             savedTile("rec", "r1", "c1"),
                             savedTile("rec", "r9", "c1"),  // recorder gone: empty
                             savedTile("rec", "r1", "c9"),  // camera gone: empty
                             QVariantMap{},
                             byUuid,
                             direct,
                             snapshot};
    rig.display.loadFromDict(
        {{"DisplayVer", 1}, {"screenIndex", 0}, {"screens", QVariantList{savedScreen(tiles, 2)}}});
    EXPECT_EQ(shownCameras(rig),
              (std::vector<std::string>{"c1", "-", "-", "-", "c3", "cam", "c2", "-", "-"}));
    EXPECT_EQ(rig.tile(5).camera(), world.cameraClient->container());
    EXPECT_EQ(rig.tile(5).region, (GridRect{0.5, 0, 0.5, 1}));
    EXPECT_TRUE(rig.tile(6).snapshot);
    EXPECT_FALSE(rig.tile(0).snapshot);
    EXPECT_EQ(rig.display.screenCount(), 2);  // one saved screen gets a spare
    EXPECT_TRUE(rig.display.insertControlsInFront());
}

TEST(Display, SavedScreenIsReadUpToTheGridsTilesAndAppliedOnce) {
    World world;
    DisplayRig rig(world);
    // A damaged screen of 100,000 entries: the first 100 fill the grid, the
    // camera of entry 101 is never bound, and no tile is stopped over and
    // over as each entry goes in.
    QVariantList tiles(100'000, QVariantMap{});
    tiles[99] = savedTile("rec", "r1", "c2");
    tiles[100] = savedTile("rec", "r1", "c3");
    QVLib::Testing::ScopedLogCapture log;
    rig.display.loadFromDict(
        {{"DisplayVer", 1}, {"screenIndex", 0}, {"screens", QVariantList{savedScreen(tiles, 3)}}});
    EXPECT_TRUE(log.logged("saved screen lists more tiles than the grid holds; ignored"));
    ASSERT_EQ(rig.display.imageControls().size(), 100u);
    EXPECT_EQ(rig.made, 100);
    EXPECT_EQ(rig.tile(99).camera(), world.cameras[1]);
    EXPECT_EQ(rig.display.imageControlForCamera(world.cameras[2]), nullptr);
    EXPECT_EQ(shownCameras(rig).size(), 16u);
    for (FakeTile* tile : rig.tiles()) EXPECT_LE(tile->stops, 2) << tile->serial;
    EXPECT_TRUE(rig.display.insertControlsInFront());
}

TEST(Display, DamagedLayoutsOfASavedScreenAreNotTaken) {
    World world;
    DisplayRig rig(world);
    const std::string layouts = R"({"layouts": [
        {"name": "wide", "cols": 2, "rows": 1, "items": [{"c": 0, "r": 0, "w": 2, "h": 1}]},
        {"name": "past int", "cols": 2, "rows": 1, "items": [{"c": 2147483647, "r": 0, "w": 1, "h": 1}]}]})";
    QVariantMap screen = savedScreen({savedTile("rec", "r1", "c1")}, 4);
    screen["layoutColl"] = QString::fromStdString(layouts);
    rig.display.loadFromDict(screen);
    ASSERT_EQ(rig.display.layouts().size(), 5u);
    EXPECT_EQ(rig.display.layouts()[4].name, "wide");
    EXPECT_EQ(rig.display.layout(), 4);
    EXPECT_EQ(rig.tile(0).frame, (GridRect{0, 0, 200, 100}));

    // A layout added by hand is not range-checked; its far item only gets
    // a far place.
    QVLib::Layout far;
    far.cols = 1;
    far.rows = 1;
    far.items = {{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 1, 1}};
    rig.display.addLayout(far);
    rig.display.setLayout(5);
    EXPECT_EQ(rig.display.layout(), 5);
    EXPECT_GT(rig.tile(0).frame.x, 1e9);
}

TEST(Display, SavedTileOfANonCameraStopsTheLoadAndKeepsTheScreen) {
    World world;
    DisplayRig rig(world);
    const QVariantMap bad = savedScreen(
        {savedTile("rec", "r1", "c2"), savedTile("rec", "r1", "m1"), savedTile("rec", "r1", "c3")}, 0);
    rig.display.loadFromDict({{"DisplayVer", 1},
                              {"screenIndex", 0},
                              {"screens", QVariantList{savedScreen({savedTile("rec", "r1", "c1")}), bad}}});
    ASSERT_EQ(rig.display.screenCount(), 2);

    QVLib::Testing::ScopedLogCapture log;
    rig.display.setScreenIndex(1);
    EXPECT_EQ(rig.display.screenIndex(), 0);
    EXPECT_TRUE(log.logged("ex: expected camera"));
    // The old screen is shown again, so saving does not write the new
    // screen's tiles over it.
    EXPECT_EQ(shownCameras(rig), (std::vector<std::string>{"c1", "-", "-", "-"}));
    EXPECT_TRUE(rig.display.insertControlsInFront());
    const QVariantList saved = rig.display.saveToDict().value("screens").toList();
    EXPECT_EQ(saved[0].toMap().value("imageControls").toList()[0].toMap().value("camId").toString(), "c1");
    EXPECT_EQ(saved[1].toMap().value("imageControls").toList().size(), 3);

    // Loaded directly, the screen keeps the tiles made before the failure
    // and skips its layout.
    EXPECT_THROW(rig.display.loadCurrectScreen(bad), std::runtime_error);
    ASSERT_EQ(rig.display.imageControls().size(), 1u);
    EXPECT_EQ(rig.tile(0).camera(), world.cameras[1]);
    EXPECT_FALSE(rig.display.insertControlsInFront());
}

TEST(Display, SavingATileWhoseCameraNoClientOwnsLeavesItOut) {
    World world;
    DisplayRig rig(world);
    rig.display.setLayout(1);
    rig.display.addCamera(world.cameras[0], world.recorderClient);
    rig.display.addCamera(world.cameraClient->container(), world.cameraClient);
    QVLib::AutoContainer orphan = QVLib::Container::create();  // no parent: saved empty
    rig.display.addCamera(orphan.get(), nullptr);
    world.clients.remove(world.cameraClient);

    QVLib::Testing::ScopedLogCapture log;
    const QVariantList tiles = rig.display.saveCurrentScreen().value("imageControls").toList();
    EXPECT_EQ(log.calls().size(), 1u);
    ASSERT_EQ(tiles.size(), 99);
    const QVariantMap first = tiles[0].toMap();
    EXPECT_EQ(first.value("camId").toString(), "c1");
    EXPECT_EQ(first.value("recId").toString(), "r1");
    EXPECT_EQ(first.value("clientId").toString(), "rec");
    EXPECT_EQ(first.value("clientUUID").toString(), "u-rec");
    EXPECT_EQ(first.value("1rw").toFloat(), 1.0f);
    EXPECT_FALSE(first.value("snapshot").toBool());
    EXPECT_TRUE(tiles[1].toMap().isEmpty());  // the orphan
    EXPECT_TRUE(tiles[2].toMap().isEmpty());  // an empty tile

    // Cameras without a client are cleared and the grid laid out again.
    rig.display.removeDeletedCameras();
    EXPECT_EQ(shownCameras(rig), (std::vector<std::string>{"c1", "-", "-", "-"}));
}

TEST(Display, SingleScreenFormLoadsIntoTheCurrentScreen) {
    World world;
    DisplayRig rig(world);
    rig.display.setScreenIndex(2);
    rig.display.loadFromDict(savedScreen({savedTile("rec", "r1", "c2")}, 0));
    EXPECT_EQ(rig.display.screenCount(), 3);
    EXPECT_EQ(rig.display.screenIndex(), 2);
    EXPECT_EQ(rig.display.layout(), 0);
    EXPECT_EQ(shownCameras(rig), (std::vector<std::string>{"c2", "-"}));
}

TEST(Display, DamagedSavedDisplayIsLoggedAndReplacedByTheDefault) {
    World world;
    const QVariantList one{savedScreen({savedTile("rec", "r1", "c1")}, 3)};
    const std::vector<QVariantMap> damaged = {
        {{"DisplayVer", 1}, {"screenIndex", 0}},
        {{"DisplayVer", 1}, {"screenIndex", 0}, {"screens", "text"}},
        {{"DisplayVer", 1}, {"screenIndex", 0}, {"screens", QVariantList{}}},
        {{"DisplayVer", 1}, {"screenIndex", 1}, {"screens", one}},
        {{"DisplayVer", 1}, {"screenIndex", -1}, {"screens", one}},
        {{"DisplayVer", 1}, {"screenIndex", "x"}, {"screens", one}},
        {{"DisplayVer", 1}, {"screenIndex", 0}, {"screens", QVariantList{one[0], 5}}},
    };
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        DisplayRig rig(world);
        rig.display.setLayout(0);
        rig.display.addCamera(world.cameras[2], world.recorderClient);
        rig.display.updateScreenCount();
        QVLib::Testing::ScopedLogCapture log;
        EXPECT_EQ(rig.display.loadFromDict(damaged[i]), 0);
        EXPECT_TRUE(log.logged("damaged saved display, using the default")) << i;
        EXPECT_EQ(rig.display.screenCount(), 1) << i;
        EXPECT_EQ(rig.display.screenIndex(), 0) << i;
        EXPECT_EQ(rig.display.layout(), 1) << i;
        EXPECT_FALSE(rig.display.hasCameras()) << i;
    }
}

TEST(Display, SavedDisplaySurvivesTheSettingsFile) {
    World world;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("viewer.conf");
    {
        DisplayRig rig(world);
        rig.display.setLayout(2);
        rig.display.addCamera(world.cameras[0], world.recorderClient)->setIsSnapshotMode(true);
        rig.display.addCamera(world.cameraClient->container(), world.cameraClient)
            ->setOneRect({0.5, 0.25, 0.5, 0.5});
        rig.display.updateScreenCount();
        rig.display.setScreenIndex(1);
        rig.display.setLayout(0);
        rig.display.addCamera(world.cameras[2], world.recorderClient);
        Platform::Settings settings(path);
        settings.setValue("display", rig.display.saveToDict());
        ASSERT_TRUE(settings.sync());
    }
    DisplayRig rig(world);
    Platform::Settings settings(path);
    rig.display.loadFromDict(settings.value("display").toMap());
    EXPECT_EQ(rig.display.screenIndex(), 1);
    EXPECT_EQ(rig.display.screenCount(), 2);
    EXPECT_EQ(shownCameras(rig), (std::vector<std::string>{"c3", "-"}));
    rig.display.setScreenIndex(0);
    EXPECT_EQ(rig.display.layout(), 2);
    EXPECT_EQ(shownCameras(rig).front(), "c1");
    EXPECT_TRUE(rig.tile(0).snapshot);
    EXPECT_EQ(rig.tile(1).camera(), world.cameraClient->container());
    EXPECT_EQ(rig.tile(1).region, (GridRect{0.5, 0.25, 0.5, 0.5}));
}

TEST(Display, MovingToAnotherOwnerKeepsTheCameras) {
    World world;
    DisplayRig rig(world);
    rig.display.setLayout(1);
    rig.display.addCamera(world.cameras[1], world.recorderClient);
    FakeOwner other;
    other.area = {0, 0, 400, 400};
    rig.display.setParentControl(&other);
    EXPECT_EQ(rig.display.control(), &other);
    EXPECT_EQ(other.appended.size(), 100u);
    EXPECT_EQ(shownCameras(rig), (std::vector<std::string>{"c2", "-", "-", "-"}));
    EXPECT_EQ(rig.tile(3).frame, (GridRect{200, 0, 200, 200}));
}

TEST(Display, TileQueriesAndCounts) {
    World world;
    DisplayRig rig(world);
    DisplayRig otherRig(world);
    rig.display.setLayout(1);
    otherRig.display.setLayout(1);
    EXPECT_EQ(rig.display.indexOfControl(otherRig.display.getImageControl(0)), -1);
    EXPECT_EQ(rig.display.getImageControl(100), nullptr);
    EXPECT_EQ(rig.display.getImageControl(-1), nullptr);

    const TilePtr a = rig.display.addCamera(world.cameras[0], world.recorderClient);
    const TilePtr b = rig.display.addCamera(world.cameras[1], world.recorderClient);
    rig.display.addCamera(world.cameraClient->container(), world.cameraClient);
    EXPECT_EQ(rig.display.getImageControlForPoint({150, 75}), b);
    EXPECT_EQ(rig.display.getImageControlForPoint({100, 50}), b);
    EXPECT_EQ(rig.display.getImageControlForPoint({100, 0}), rig.display.getImageControl(3));
    EXPECT_EQ(rig.display.getImageControlForPoint({500, 50}), nullptr);
    EXPECT_EQ(rig.display.imageControlForCamera(world.cameras[0]), a);
    EXPECT_EQ(rig.display.imageControlForCamera(world.cameras[2]), nullptr);

    EXPECT_EQ(rig.display.getStreamsCountForCamera(world.cameras[2]), 2);
    EXPECT_EQ(rig.display.getStreamsCountForCamera(world.cameraClient->container()), 1);
    QVLib::AutoContainer orphan = QVLib::Container::create();
    EXPECT_EQ(rig.display.getStreamsCountForCamera(orphan.get()), 0);
    rig.display.setCamerasToSnapshot(world.cameras[2]);
    EXPECT_TRUE(fake(a).snapshot && fake(b).snapshot);
    EXPECT_FALSE(rig.tile(2).snapshot);

    rig.display.markImageControlAsDropTarget(b);
    rig.display.markImageControlAsDropTarget(a);
    EXPECT_TRUE(fake(a).dropTarget);
    EXPECT_FALSE(fake(b).dropTarget);

    QVLib::Testing::ScopedLogCapture log;
    rig.display.swapControl(0, 1);
    EXPECT_EQ(rig.display.getImageControl(0), b);
    EXPECT_TRUE(log.logged("swap 0 - 1"));
    rig.display.swapControl(0, 100);  // logged, nothing swapped
    EXPECT_EQ(rig.display.getImageControl(0), b);
    EXPECT_EQ(log.calls().size(), 3u);
}

TEST(Display, LayoutListNamesAndCount) {
    World world;
    DisplayRig rig(world);
    rig.display.setLayout(3);
    rig.display.removeLayoutAtIndex(9);
    rig.display.removeLayoutAtIndex(-1);
    EXPECT_EQ(rig.display.layouts().size(), 4u);
    rig.display.removeLayoutAtIndex(1);  // below the current: the same layout stays current
    EXPECT_EQ(rig.display.layout(), 2);
    EXPECT_EQ(rig.display.layouts()[2].name, "4x4");
    rig.display.removeLayoutAtIndex(0);
    rig.display.removeLayoutAtIndex(0);
    EXPECT_EQ(rig.display.layout(), 0);

    EXPECT_EQ(QVDisplay::layoutName(0), "1 x 1");
    EXPECT_EQ(QVDisplay::layoutName(6), "1 + 2x2");
    EXPECT_EQ(QVDisplay::layoutName(9), "6 x 6");
    EXPECT_EQ(QVDisplay::layoutName(10), "");
    EXPECT_EQ(QVDisplay::layoutName(-1), "");

    rig.settings.setExtendedLayouts(false);
    EXPECT_EQ(rig.display.layoutCount(), 4);
    rig.settings.setExtendedLayouts(true);
    EXPECT_EQ(rig.display.layoutCount(), 11);

    // Without the viewer's preferences: the defaults.
    Viewer::QVDisplay plain(&rig.owner, nullptr, [] { return nullptr; });
    EXPECT_EQ(plain.layoutCount(), 4);
}

}  // namespace
