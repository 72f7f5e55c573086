// The tile grid's base on its own: where a new tile goes, which tile counts
// as a free place, and removing every tile.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "viewer/display/BaseGrid.h"
#include "viewer/display/DisplayFakes.h"

namespace {

using DisplayTesting::fake;
using DisplayTesting::FakeOwner;
using DisplayTesting::FakeTile;
using Viewer::TilePtr;

struct Grid : Viewer::QVBaseGrid {
    using QVBaseGrid::QVBaseGrid;
    const std::vector<TilePtr>& removed() const { return removedControls_; }
};

std::string serials(const std::vector<TilePtr>& tiles) {
    std::string out;
    for (const TilePtr& tile : tiles) out += std::to_string(fake(tile).serial);
    return out;
}

TEST(BaseGrid, NewTileTakesTheFirstEmptyVisibleTileOrTheFrontOrTheEnd) {
    struct Case {
        const char* what;
        bool inFront;
        // Tiles 1, 2, 3: whether each shows a camera and whether its view is hidden.
        bool camera[3];
        bool hidden[3];
        const char* order;  // 9 is the new tile
        const char* removed;
    } const cases[] = {
        {"empty second tile", true, {true, false, true}, {false, false, false}, "193", "2"},
        {"first of two empty tiles", true, {true, false, false}, {false, false, false}, "193", "2"},
        {"an empty hidden tile is no free place",
         true,
         {true, false, true},
         {false, true, false},
         "9123",
         ""},
        {"no empty tile", true, {true, true, true}, {false, false, false}, "9123", ""},
        {"appended", false, {true, false, true}, {false, false, false}, "1239", ""},
    };
    QVLib::AutoContainer camera = QVLib::Container::create();
    for (const Case& c : cases) {
        FakeOwner owner;
        Grid grid(&owner);
        std::vector<TilePtr> old;
        for (int i = 0; i < 3; ++i) {
            old.push_back(std::make_shared<FakeTile>(i + 1));
            grid.addImageControl(old.back());
        }
        // Adding stops and hides the tiles already there: each case's state
        // is set once all three are in.
        for (int i = 0; i < 3; ++i) {
            if (c.camera[i]) fake(old[i]).setClient(nullptr, camera.get());
            fake(old[i]).hidden = c.hidden[i];
            fake(old[i]).running = true;
        }
        grid.setInsertControlsInFront(c.inFront);
        const TilePtr added = std::make_shared<FakeTile>(9);
        grid.addImageControl(added);

        EXPECT_EQ(serials(grid.imageControls()), c.order) << c.what;
        EXPECT_EQ(serials(grid.removed()), c.removed) << c.what;
        for (const TilePtr& tile : old) {
            EXPECT_TRUE(fake(tile).hidden && !fake(tile).running) << c.what << " " << fake(tile).serial;
            const bool gone =
                std::string(c.removed).find(std::to_string(fake(tile).serial)) != std::string::npos;
            EXPECT_EQ(fake(tile).resets, gone ? 1 : 0) << c.what << " " << fake(tile).serial;
        }
        EXPECT_EQ(fake(added).stops, 0) << c.what;
        ASSERT_FALSE(owner.appended.empty());
        EXPECT_EQ(owner.appended.back(), added.get()) << c.what;
    }
}

TEST(BaseGrid, RemovingAllTilesTakesTheLastFirstAndEndsFullScreen) {
    FakeOwner owner;
    Grid grid(&owner);
    grid.setInsertControlsInFront(false);
    for (int i = 1; i <= 3; ++i) grid.addImageControl(std::make_shared<FakeTile>(i));
    grid.setFullScreenControl(grid.imageControls()[1]);

    grid.removeAllControls();
    EXPECT_TRUE(grid.imageControls().empty());
    EXPECT_EQ(grid.fullScreenControl(), nullptr);
    EXPECT_EQ(serials(grid.removed()), "321");
    for (const TilePtr& tile : grid.removed()) EXPECT_EQ(fake(tile).resets, 1);
}

TEST(BaseGrid, AppendingSeveralTilesEndsAsAddingThemOneByOneWithEachStoppedOnce) {
    // Tiles already in the grid, then tiles appended: fewer than fit, some
    // past the limit, and into a full grid.
    const std::pair<int, int> cases[] = {{0, 3}, {2, 3}, {98, 4}, {100, 2}};
    for (const auto& [before, added] : cases) {
        SCOPED_TRACE(std::to_string(before) + " + " + std::to_string(added));
        FakeOwner oneOwner, batchOwner;
        Grid one(&oneOwner), batch(&batchOwner);
        for (Grid* grid : {&one, &batch}) {
            grid->setInsertControlsInFront(false);
            for (int i = 1; i <= before; ++i) grid->addImageControl(std::make_shared<FakeTile>(i));
            for (const TilePtr& tile : grid->imageControls()) {
                fake(tile).running = true;
                fake(tile).hidden = false;
                fake(tile).stops = 0;
            }
        }
        std::vector<TilePtr> newTiles;
        for (int i = 1; i <= added; ++i) {
            one.addImageControl(std::make_shared<FakeTile>(1000 + i));
            newTiles.push_back(std::make_shared<FakeTile>(1000 + i));
        }
        batch.appendImageControls(newTiles);

        EXPECT_EQ(serials(batch.imageControls()), serials(one.imageControls()));
        EXPECT_EQ(serials(batch.removed()), serials(one.removed()));
        ASSERT_EQ(batchOwner.appended.size(), oneOwner.appended.size());
        for (std::size_t i = 0; i < batch.imageControls().size(); ++i) {
            const FakeTile& b = fake(batch.imageControls()[i]);
            const FakeTile& o = fake(one.imageControls()[i]);
            EXPECT_EQ(b.hidden, o.hidden) << b.serial;
            EXPECT_EQ(b.running, o.running) << b.serial;
            EXPECT_LE(b.stops, 1) << b.serial;
        }
    }
}

}  // namespace
