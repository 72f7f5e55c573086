#include "ui/tiles/QVBaseGrid.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Ui::QVBaseGrid;
using Ui::QVBaseGridTilePtr;

struct FakeTile : Ui::QVBaseGridTile {
    explicit FakeTile(std::string n, bool camera = true, bool hidden = false)
        : name(std::move(n)), camera(camera), hidden(hidden) {}
    bool hasCamera() const override { return camera; }
    bool isViewHidden() const override { return hidden; }
    void stop() override { ++stops; }
    void hideView() override { hidden = true; }
    void reset() override {
        ++resets;
        camera = false;
    }
    void setMultiTouchZoom(bool on) override { multiTouchZoom = on; }
    void setSampleBufferUsed(bool on) override { sampleBufferUsed = on; }
    void setScaleFill(bool on) override { scaleFill = on; }

    std::string name;
    bool camera;
    bool hidden;
    int stops = 0;
    int resets = 0;
    bool multiTouchZoom = false;
    bool sampleBufferUsed = false;
    bool scaleFill = true;
};

struct Owner : Ui::QVBaseGridDelegate {
    bool isLandscape() const override { return true; }
    void appendImageControl(const QVBaseGridTilePtr& tile) override { appended.push_back(tile); }
    QRectF clientArea() const override { return QRectF(0, 0, 800, 600); }
    std::vector<QVBaseGridTilePtr> appended;
};

struct Grid : QVBaseGrid {
    using QVBaseGrid::QVBaseGrid;
    void updateLayout() override { ++layouts; }
    int layouts = 0;
};

std::string names(const QVBaseGrid& grid) {
    std::string out;
    for (const auto& tile : grid.imageControls()) out += static_cast<FakeTile&>(*tile).name;
    return out;
}

std::shared_ptr<FakeTile> tile(std::string name, bool camera = true, bool hidden = false) {
    return std::make_shared<FakeTile>(std::move(name), camera, hidden);
}

TEST(QVBaseGridTest, NewTilesGoToTheFirstFreePlaceTheFrontOrTheEnd) {
    struct Case {
        const char* what;
        bool inFront;
        // Tiles a, b, c: whether each has a camera and whether its view is hidden.
        bool camera[3];
        bool hidden[3];
        const char* order;
        const char* removed;
    } const cases[] = {
        {"free second tile", true, {true, false, true}, {false, false, false}, "aNc", "b"},
        {"first of two free tiles", true, {true, false, false}, {false, false, false}, "aNc", "b"},
        {"no camera but hidden is not free", true, {true, false, true}, {false, true, false}, "Nabc", ""},
        {"no free tile", true, {true, true, true}, {false, false, false}, "Nabc", ""},
        {"appended", false, {true, false, true}, {false, false, false}, "abcN", ""},
    };
    for (const Case& c : cases) {
        Owner owner;
        Grid grid(owner);
        std::vector<std::shared_ptr<FakeTile>> old;
        for (int i = 0; i < 3; ++i) {
            old.push_back(tile(std::string(1, static_cast<char>('a' + i))));
            grid.addImageControl(old.back());
        }
        // Adding hides and stops the earlier tiles: the case's state is set
        // once all three are in.
        for (int i = 0; i < 3; ++i) {
            old[i]->camera = c.camera[i];
            old[i]->hidden = c.hidden[i];
            old[i]->stops = 0;
        }
        grid.setInsertControlsInFront(c.inFront);
        const auto added = tile("N");
        grid.addImageControl(added);

        EXPECT_EQ(names(grid), c.order) << c.what;
        std::string removed;
        for (const auto& r : grid.removedControls()) removed += static_cast<FakeTile&>(*r).name;
        EXPECT_EQ(removed, c.removed) << c.what;
        for (const auto& o : old) {
            EXPECT_EQ(o->stops, 1) << c.what << " " << o->name << " stopped";
            EXPECT_TRUE(o->hidden) << c.what << " " << o->name << " hidden";
            EXPECT_EQ(o->resets, removed.find(o->name) != std::string::npos ? 1 : 0)
                << c.what << " " << o->name;
        }
        EXPECT_EQ(added->stops, 0) << c.what;
        ASSERT_FALSE(owner.appended.empty());
        EXPECT_EQ(owner.appended.back(), added) << c.what;
    }
}

TEST(QVBaseGridTest, KeepsAtMostAHundredTiles) {
    for (const bool inFront : {true, false}) {
        Owner owner;
        Grid grid(owner);
        grid.setInsertControlsInFront(inFront);
        for (std::size_t i = 0; i < QVBaseGrid::kMaxTiles; ++i) grid.addImageControl(tile("x"));
        const QVBaseGridTilePtr last = grid.imageControls().back();
        const QVBaseGridTilePtr front = grid.imageControls().front();
        const auto added = tile("N");
        grid.addImageControl(added);

        ASSERT_EQ(grid.imageControls().size(), QVBaseGrid::kMaxTiles) << inFront;
        ASSERT_EQ(grid.removedControls().size(), 1u) << inFront;
        // The last tile of the list goes: the old last one when the new tile
        // went in front, the new tile itself when it was appended.
        const QVBaseGridTilePtr dropped = inFront ? last : added;
        EXPECT_EQ(grid.removedControls()[0], dropped) << inFront;
        EXPECT_EQ(static_cast<FakeTile&>(*dropped).resets, 1) << inFront;
        if (inFront) {
            EXPECT_EQ(grid.imageControls().front(), added);
            EXPECT_EQ(grid.imageControls()[1], front);
        } else {
            EXPECT_EQ(grid.imageControls().back(), last);
        }
    }
}

TEST(QVBaseGridTest, FullScreenTileTakesTheBufferAndZoomAndLosesThemAgain) {
    Owner owner;
    Grid grid(owner);
    const auto a = tile("a");
    const auto b = tile("b");
    grid.addImageControl(a);
    grid.addImageControl(b);

    grid.setFullScreenControl(a);
    EXPECT_EQ(grid.fullScreenControl(), a);
    EXPECT_TRUE(a->sampleBufferUsed && a->multiTouchZoom);
    EXPECT_FALSE(a->scaleFill);
    EXPECT_EQ(grid.layouts, 1);

    grid.setFullScreenControl(b);
    EXPECT_FALSE(a->sampleBufferUsed || a->multiTouchZoom);
    EXPECT_TRUE(a->scaleFill);
    EXPECT_TRUE(b->sampleBufferUsed && b->multiTouchZoom);

    grid.setFullScreenControl(nullptr);
    EXPECT_FALSE(grid.fullScreenControl());
    EXPECT_TRUE(b->scaleFill);
    EXPECT_EQ(grid.layouts, 3);
}

TEST(QVBaseGridTest, RemovedTilesAreResetKeptAndLeaveFullScreen) {
    Owner owner;
    Grid grid(owner);
    for (const char* n : {"a", "b", "c"}) grid.addImageControl(tile(n));
    const QVBaseGridTilePtr b = grid.imageControls()[1];
    grid.setFullScreenControl(b);

    grid.removeImageControl(b);
    EXPECT_FALSE(grid.fullScreenControl());
    EXPECT_EQ(names(grid), "ac");
    EXPECT_EQ(static_cast<FakeTile&>(*b).resets, 1);

    grid.removeAllControls();
    EXPECT_TRUE(grid.imageControls().empty());
    ASSERT_EQ(grid.removedControls().size(), 3u);
    for (const auto& removed : grid.removedControls()) EXPECT_EQ(static_cast<FakeTile&>(*removed).resets, 1);
    EXPECT_EQ(static_cast<FakeTile&>(*grid.removedControls()[1]).name, "c") << "removed from the end";
}

}  // namespace
