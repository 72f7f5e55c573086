// The manager as the owner of the display's tiles: clicks, time ranges, full
// screen, audio, dragging and dropping, alarm marks, recorder changes, a tile
// waiting for a camera and the end of a cellular link. The tiles are fakes
// on a real display; the clients are recorder clients without a network.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "viewer/session/ClipWriting.h"
#include "viewer/display/TileActions.h"
#include "viewer/manager/ManagerTilesRig.h"

namespace {

using DisplayTesting::fake;
using DisplayTesting::FakeTile;
using QVLib::Container;
using QVLib::ParamName;
using Viewer::GridRect;
using Viewer::TilePtr;

int serialOf(Viewer::QVIImageStreamControl* tile) {
    return static_cast<FakeTile&>(*tile).serial;
}

class ManagerTiles : public ManagerTesting::TilesRig {
  protected:
    ManagerTiles() {
        makeManager(
            &owner, [this] { return std::make_shared<FakeTile>(++made); }, serialOf);
        display().setLayout(1);  // 2x2 in 200 x 100: tiles 0 and 1 on top, 2 and 3 below
    }
    ~ManagerTiles() override { dropManager(); }

    FakeTile& tile(int index) { return fake(at(index)); }
    void show(int index, Container* camera) {
        tile(index).setClient(client, camera);
        tile(index).starts = tile(index).stops = tile(index).clears = 0;
    }

    DisplayTesting::FakeOwner owner;
    int made = 0;
};

TEST_F(ManagerTiles, ClicksTimeRangesAndFullScreen) {
    manager->imageControlTouched(at(0).get(), 2, {5, 5});
    // Time ranges count only from the full-screen tile.
    manager->imageControlTimeRef(at(0).get(), 1, 2, 3);
    EXPECT_FALSE(manager->imageControlIsFullscreen(at(0).get()));

    manager->imageControlMakeFullScreen(at(0).get(), true);
    EXPECT_TRUE(manager->imageControlIsFullscreen(at(0).get()));
    EXPECT_FALSE(manager->imageControlIsFullscreen(at(1).get()));
    EXPECT_EQ(tile(0).frame, (GridRect{0, 0, 200, 100}));
    EXPECT_TRUE(tile(1).hidden);
    manager->imageControlTimeRef(at(0).get(), 1, 2, 3);
    manager->imageControlTimeRef(at(1).get(), 4, 5, 6);

    manager->imageControlMakeFullScreen(at(0).get(), false);
    EXPECT_EQ(display().fullScreenControl(), nullptr);
    EXPECT_FALSE(tile(1).hidden);
    // A tile of no display cannot fill it.
    FakeTile stranger(99);
    manager->imageControlMakeFullScreen(&stranger, true);
    EXPECT_EQ(display().fullScreenControl(), nullptr);
    EXPECT_FALSE(manager->imageControlIsFullscreen(&stranger));

    manager->imageControlSaveMovie(at(0).get(), Viewer::SavedClip{});
    EXPECT_EQ(heard, (std::vector<std::string>{"tile 1 touched 1", "time 1: 1 2 3", "movie"}));
}

TEST_F(ManagerTiles, AudioInOneTileMutesEveryOther) {
    manager->imageControlStartedAudio(at(1).get());
    ASSERT_EQ(display().imageControls().size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(tile(i).mutes, i == 1 ? 0 : 1) << i;
}

TEST_F(ManagerTiles, DroppingACameraMovesItUnlessShiftOrControlCopiesIt) {
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        copyHeld = copy;
        heard.clear();
        show(0, gate);
        tile(1).clearCamera();
        manager->imageControlOnDroppedCamera(at(1).get(), "cu-Gate");
        EXPECT_EQ(tile(1).camera(), gate);
        EXPECT_EQ(tile(1).client, client);
        EXPECT_TRUE(tile(1).running);
        EXPECT_EQ(tile(0).camera(), copy ? gate : nullptr);
        EXPECT_EQ(heard, (std::vector<std::string>{"dropped Gate on 2"}));
    }

    // Dropped on the tile that shows it: emptied, bound again and restarted.
    copyHeld = false;
    tile(0).clearCamera();
    show(1, gate);
    manager->imageControlOnDroppedCamera(at(1).get(), "cu-Gate");
    EXPECT_EQ(tile(1).clears, 1);
    EXPECT_EQ(tile(1).starts, 1);
    EXPECT_EQ(tile(1).camera(), gate);

    // A UUID nobody has, or a camera no client holds, changes and tells nothing.
    QVLib::AutoContainer orphan = QVLib::Container::create();
    orphan->setParam(ParamName::CurrentUUID, "cu-orphan");
    manager->container()->addChild(orphan.get());
    heard.clear();
    show(0, yard);
    for (const char* uuid : {"cu-nobody", "cu-orphan"})
        manager->imageControlOnDroppedCamera(at(0).get(), uuid);
    EXPECT_EQ(tile(0).camera(), yard);
    EXPECT_EQ(tile(0).clears + tile(0).starts, 0);
    EXPECT_TRUE(heard.empty());
    manager->container()->removeChild(orphan.get());
}

TEST_F(ManagerTiles, DraggingOverAnotherTileSwapsThemUnlessATileIsFullScreen) {
    const TilePtr a = at(0);
    const TilePtr b = at(1);
    ASSERT_EQ(fake(a).frame, (GridRect{0, 50, 100, 50}));
    ASSERT_EQ(fake(b).frame, (GridRect{100, 50, 100, 50}));

    // The pointer stays over the tile's home: the view only follows it.
    manager->imageControlDragged(a.get(), {10, 10}, 30, 0);
    EXPECT_EQ(fake(a).frame, (GridRect{30, 50, 100, 50}));
    EXPECT_EQ(display().indexOfControl(a), 0);
    // Over b: the two change places and b moves to a's former home.
    manager->imageControlDragged(a.get(), {10, 10}, 70, 0);
    EXPECT_EQ(display().indexOfControl(a), 1);
    EXPECT_EQ(display().indexOfControl(b), 0);
    EXPECT_EQ(fake(a).home, (GridRect{100, 50, 100, 50}));
    EXPECT_EQ(fake(b).frame, (GridRect{0, 50, 100, 50}));
    manager->imageControlDraggingEnded(a.get(), true);
    EXPECT_EQ(fake(a).frame, (GridRect{100, 50, 100, 50}));
    EXPECT_EQ(fake(a).index, 2);

    // With a tile in full screen nothing moves.
    manager->imageControlMakeFullScreen(b.get(), true);
    const GridRect full = fake(b).frame;
    manager->imageControlDragged(b.get(), {10, 10}, 150, 0);
    EXPECT_EQ(fake(b).frame, full);
    manager->imageControlMakeFullScreen(b.get(), false);

    // Swapping by index: nothing for equal indexes or the not-found index.
    manager->swapControl(0, 0);
    manager->swapControl(0, Viewer::TileActions::kNotFound);
    EXPECT_EQ(display().indexOfControl(b), 0);
    manager->swapControl(0, 1);
    EXPECT_EQ(display().indexOfControl(a), 0);
    EXPECT_EQ(fake(a).home, (GridRect{0, 50, 100, 50}));
    EXPECT_EQ(fake(b).home, (GridRect{100, 50, 100, 50}));
}

TEST_F(ManagerTiles, AnAlarmMarksOneLiveTileAndItsEndClearsEveryTile) {
    for (const int i : {0, 1, 2}) show(i, gate);
    tile(0).live = true;
    tile(2).live = true;  // tile 1 plays a recording

    EXPECT_EQ(manager->alarmCameraTile(gate, *client), at(0));
    EXPECT_TRUE(tile(0).alarmed);
    EXPECT_FALSE(tile(1).alarmed || tile(2).alarmed);
    manager->disAlarmCamera(gate, *client);
    EXPECT_FALSE(tile(0).alarmed);

    // The full-screen tile comes first when it shows the camera live.
    manager->imageControlMakeFullScreen(at(2).get(), true);
    manager->alarmCamera(gate, *client);
    EXPECT_TRUE(tile(2).alarmed);
    EXPECT_FALSE(tile(0).alarmed);
    tile(1).alarmed = true;  // an earlier mark
    manager->disAlarmCamera(gate, *client);
    for (const int i : {0, 1, 2}) EXPECT_FALSE(tile(i).alarmed) << i;

    // No live tile of the camera: nothing is marked.
    tile(0).live = tile(2).live = false;
    EXPECT_EQ(manager->alarmCameraTile(gate, *client), nullptr);
    for (const int i : {0, 1, 2}) EXPECT_FALSE(tile(i).alarmed) << i;
}

TEST_F(ManagerTiles, ARecorderChangeRestartsItsCamerasTilesAndItsRemovalEmptiesAllBelowIt) {
    // The client Container stands for the recorder; "Deep" hangs one level lower.
    Container* site = client->container()->createChild();
    Container* deep = addCamera(site, "Deep");
    auto other = manager->createClientForApi(QVLib::VelmoraNvrApi::getInstance());
    Container* elsewhere = addCamera(other->container(), "Elsewhere");
    show(0, gate);
    show(1, client->container());
    show(2, deep);
    show(3, elsewhere);

    manager->clientRecorderChanged(*client, client->container());
    EXPECT_EQ(tile(0).stops, 1);
    EXPECT_EQ(tile(0).starts, 1);
    for (const int i : {1, 2, 3}) EXPECT_EQ(tile(i).stops + tile(i).starts, 0) << i;

    manager->removeRecorderFromDisplay(client->container());
    for (const int i : {0, 1, 2}) EXPECT_EQ(tile(i).camera(), nullptr) << i;
    EXPECT_EQ(tile(3).camera(), elsewhere);
}

TEST_F(ManagerTiles, ACameraTheClientNoLongerListsLeavesItsTilesAtTheNextChange) {
    show(0, gate);
    show(1, yard);
    show(2, gate);
    tile(1).start();
    manager->clientChanged(*client);
    for (const int i : {0, 1, 2}) EXPECT_NE(tile(i).camera(), nullptr) << "a listed camera stays: " << i;

    // Deleted elsewhere: the client's next camera list leaves "Gate" out.
    const QVLib::AutoContainer deleted(gate);
    client->container()->removeChild(gate);
    manager->clientChanged(*client);
    EXPECT_EQ(tile(0).camera(), nullptr);
    EXPECT_EQ(tile(2).camera(), nullptr);
    EXPECT_EQ(tile(0).clears, 1) << "the emptied tile asks for nothing more";
    EXPECT_EQ(tile(1).camera(), yard);
    EXPECT_TRUE(tile(1).running);
}

TEST_F(ManagerTiles, AWaitingTileTakesTheNextCameraChosenOutsideTheGrid) {
    manager->setSelectedImageControlIndex(2);
    manager->cameraTouched(gate, *client);
    EXPECT_EQ(tile(2).camera(), gate);
    EXPECT_EQ(tile(2).client, client);
    EXPECT_TRUE(tile(2).running);
    EXPECT_EQ(manager->selectedImageControlIndex(), -1);

    manager->cameraTouched(yard, *client);
    EXPECT_EQ(tile(2).camera(), gate);
    EXPECT_EQ(heard, (std::vector<std::string>{"touched none", "touched Yard"}));
}

}  // namespace
