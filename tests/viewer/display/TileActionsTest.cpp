#include "viewer/display/TileActions.h"

#include <gtest/gtest.h>

#include "DisplayFakes.h"

namespace {

using namespace DisplayTesting;
using Viewer::TilePtr;
namespace Actions = Viewer::TileActions;

struct ActionsRig : World {
    ActionsRig() : rig(*this) { rig.display.setLayout(1); }  // 2 x 2 on 200 x 100
    DisplayRig rig;
};

TEST(TileActions, DraggingOverAnotherTileSwapsThemAndTheirHomes) {
    ActionsRig w;
    const TilePtr dragged = w.rig.display.getImageControl(0);
    const TilePtr other = w.rig.display.getImageControl(1);

    // Still over its own home: only the view follows the pointer.
    Actions::dragTile(w.rig.display, dragged, {10, 10}, 5, -5);
    EXPECT_EQ(fake(dragged).frame, (GridRect{5, 45, 100, 50}));
    EXPECT_EQ(w.rig.display.getImageControl(0), dragged);

    // Over the tile to the right (the point lands at 150, 75 in the grid).
    Actions::dragTile(w.rig.display, dragged, {50, 30}, 95, 5);
    EXPECT_EQ(w.rig.display.getImageControl(0), other);
    EXPECT_EQ(w.rig.display.getImageControl(1), dragged);
    EXPECT_EQ(fake(dragged).frame, (GridRect{100, 50, 100, 50}));
    EXPECT_EQ(fake(dragged).home, (GridRect{100, 50, 100, 50}));
    EXPECT_EQ(fake(other).frame, (GridRect{0, 50, 100, 50}));
    EXPECT_EQ(fake(other).home, (GridRect{0, 50, 100, 50}));

    // Over a hidden tile, or over no tile: the view moves, nothing swaps.
    fake(w.rig.display.getImageControl(3)).hidden = true;
    Actions::dragTile(w.rig.display, dragged, {50, 25}, 0, -50);
    Actions::dragTile(w.rig.display, dragged, {50, 25}, 400, 0);
    EXPECT_EQ(w.rig.display.getImageControl(1), dragged);
    EXPECT_EQ(fake(dragged).frame, (GridRect{500, 0, 100, 50}));

    Actions::draggingEnded(w.rig.display);
    EXPECT_EQ(fake(dragged).frame, (GridRect{100, 50, 100, 50}));
    EXPECT_FALSE(fake(w.rig.display.getImageControl(3)).hidden);

    // In full screen nothing moves.
    Actions::makeFullScreen(w.rig.display, other);
    const GridRect before = fake(dragged).frame;
    Actions::dragTile(w.rig.display, dragged, {0, 0}, 30, 30);
    EXPECT_EQ(fake(dragged).frame, before);
}

TEST(TileActions, SwappingByIndexExchangesHomes) {
    ActionsRig w;
    const TilePtr a = w.rig.display.getImageControl(0);
    const TilePtr c = w.rig.display.getImageControl(2);
    Actions::swapTiles(w.rig.display, 1, 1);
    Actions::swapTiles(w.rig.display, 0, Actions::kNotFound);
    EXPECT_EQ(w.rig.display.getImageControl(0), a);

    Actions::swapTiles(w.rig.display, 0, 2);
    EXPECT_EQ(w.rig.display.getImageControl(0), c);
    EXPECT_EQ(fake(a).home, (GridRect{0, 0, 100, 50}));
    EXPECT_EQ(fake(c).home, (GridRect{0, 50, 100, 50}));
}

TEST(TileActions, DroppingACameraMovesItUnlessShiftOrControlCopiesIt) {
    for (auto mode : {Actions::DropMode::Move, Actions::DropMode::Copy}) {
        ActionsRig w;
        const TilePtr source = w.rig.display.addCamera(w.cameras[0], w.recorderClient);
        const TilePtr target = w.rig.display.getImageControl(2);
        const int starts = fake(target).starts;
        EXPECT_EQ(Actions::dropCamera(w.rig.display, w.clients, w.root.get(), target, "cu-c1", mode),
                  w.cameras[0]);
        EXPECT_EQ(target->camera(), w.cameras[0]);
        EXPECT_EQ(fake(target).client, w.recorderClient);
        EXPECT_EQ(fake(target).starts, starts + 1);
        EXPECT_EQ(source->camera(), mode == Actions::DropMode::Copy ? w.cameras[0] : nullptr);
    }
}

TEST(TileActions, DropFindsCamerasDepthFirstAndIgnoresUnknownOnes) {
    ActionsRig w;
    const TilePtr target = w.rig.display.getImageControl(1);
    // A named child of a client's Container is searched as well.
    QVLib::AutoContainer named = QVLib::Container::create();
    named->setParam(QVLib::ParamName::CurrentUUID, "cu-named");
    w.cameraClient->container()->setNamedChild(QVLib::ContainerType::Cameras, named.get());
    EXPECT_EQ(Actions::dropCamera(w.rig.display, w.clients, w.root.get(), target, "cu-named",
                                  Actions::DropMode::Move),
              named.get());
    EXPECT_EQ(Actions::dropCamera(w.rig.display, w.clients, w.root.get(), target, "cu-direct",
                                  Actions::DropMode::Move),
              w.cameraClient->container());

    for (const char* unknown : {"cu-none", ""}) {
        EXPECT_EQ(Actions::dropCamera(w.rig.display, w.clients, w.root.get(), target, unknown,
                                      Actions::DropMode::Move),
                  nullptr);
    }
    EXPECT_EQ(target->camera(), w.cameraClient->container());

    // A camera that no client holds changes nothing.
    w.clients.remove(w.recorderClient);
    EXPECT_EQ(
        Actions::dropCamera(w.rig.display, w.clients, w.root.get(), target, "cu-c2", Actions::DropMode::Move),
        nullptr);
    EXPECT_EQ(target->camera(), w.cameraClient->container());

    // Dropping on the tile that shows the camera clears it and binds it again.
    const int clears = fake(target).clears;
    const int starts = fake(target).starts;
    Actions::dropCamera(w.rig.display, w.clients, w.root.get(), target, "cu-direct", Actions::DropMode::Move);
    EXPECT_EQ(target->camera(), w.cameraClient->container());
    EXPECT_EQ(fake(target).clears, clears + 1);
    EXPECT_EQ(fake(target).starts, starts + 1);
}

TEST(TileActions, AlarmMarksOneLiveTilePreferringFullScreen) {
    ActionsRig w;
    const TilePtr grid = w.rig.display.addCamera(w.cameras[0], w.recorderClient);
    const TilePtr second = w.rig.display.addCamera(w.cameras[0], w.recorderClient);
    const TilePtr notLive = w.rig.display.addCamera(w.cameras[1], w.recorderClient);
    fake(grid).live = fake(second).live = true;

    EXPECT_EQ(Actions::alarmCamera(w.rig.display, w.cameras[1]), nullptr);
    EXPECT_FALSE(fake(notLive).alarmed);
    EXPECT_EQ(Actions::alarmCamera(w.rig.display, w.cameras[0]), grid);
    EXPECT_FALSE(fake(second).alarmed);
    Actions::disAlarmCamera(w.rig.display, w.cameras[0]);
    EXPECT_FALSE(fake(grid).alarmed);

    Actions::makeFullScreen(w.rig.display, second);
    EXPECT_TRUE(Actions::isFullScreen(w.rig.display, second));
    EXPECT_FALSE(Actions::isFullScreen(w.rig.display, grid));
    EXPECT_EQ(Actions::alarmCamera(w.rig.display, w.cameras[0]), second);
    EXPECT_FALSE(fake(grid).alarmed);
    fake(grid).alarmed = true;  // marked by an earlier event
    Actions::disAlarmCamera(w.rig.display, w.cameras[0]);
    EXPECT_FALSE(fake(grid).alarmed || fake(second).alarmed);

    Actions::makeFullScreen(w.rig.display, nullptr);
    EXPECT_EQ(w.rig.display.fullScreenControl(), nullptr);
}

TEST(TileActions, AudioInOneTileMutesAllOthers) {
    ActionsRig w;
    const TilePtr playing = w.rig.display.getImageControl(2);
    Actions::startedAudio(w.rig.display, playing);
    for (FakeTile* tile : w.rig.tiles())
        EXPECT_EQ(tile->mutes, tile == &fake(playing) ? 0 : 1) << tile->serial;
}

TEST(TileActions, RecorderChangesRestartOrClearItsTiles) {
    ActionsRig w;
    const TilePtr camera = w.rig.display.addCamera(w.cameras[0], w.recorderClient);
    const TilePtr recorderItself = w.rig.display.addCamera(w.recorder, w.recorderClient);
    const TilePtr direct = w.rig.display.addCamera(w.cameraClient->container(), w.cameraClient);
    const int stops = fake(recorderItself).stops;
    const int starts = fake(camera).starts;

    Actions::recorderChanged(w.rig.display, w.recorder);
    EXPECT_TRUE(fake(camera).running);
    EXPECT_EQ(fake(camera).starts, starts + 1);
    EXPECT_EQ(fake(recorderItself).stops, stops);

    // A recorder's own tile and its cameras' tiles are cleared; a Container
    // hung under it as a named child is not among its children.
    QVLib::AutoContainer named = QVLib::Container::create();
    w.recorder->setNamedChild(QVLib::ContainerType::Cameras, named.get());
    named->setParentLink(w.recorder);
    const TilePtr namedTile = w.rig.display.addCamera(named.get(), w.recorderClient);
    Actions::removeRecorderFromDisplay(w.rig.display, w.recorder);
    EXPECT_EQ(camera->camera(), nullptr);
    EXPECT_EQ(recorderItself->camera(), nullptr);
    EXPECT_EQ(namedTile->camera(), named.get());
    EXPECT_EQ(direct->camera(), w.cameraClient->container());

    // Removing a client clears everything below its Container.
    Actions::removeClientFromDisplay(w.rig.display, w.recorderClient->container());
    EXPECT_EQ(namedTile->camera(), nullptr);
    EXPECT_EQ(direct->camera(), w.cameraClient->container());
    Actions::removeClientFromDisplay(w.rig.display, w.cameraClient->container());
    EXPECT_EQ(direct->camera(), nullptr);
}

}  // namespace
