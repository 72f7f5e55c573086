#include "ui/document/DocumentRules.h"

#include <gtest/gtest.h>

namespace {

using namespace Ui::DocumentRules;

TEST(DocumentRules, TheFourArrangementsAndTheirMenuTitles) {
    struct Case {
        bool cameras, events;
        std::vector<Pane> panes;
    };
    const Case cases[] = {
        {true, true, {Pane::Cameras, Pane::Central, Pane::Events}},
        {true, false, {Pane::Cameras, Pane::Central}},
        {false, true, {Pane::Central, Pane::Events}},
        {false, false, {Pane::Central}},
    };
    for (const Case& c : cases) EXPECT_EQ(arrangement(c.cameras, c.events), c.panes) << c.cameras << c.events;
    EXPECT_STREQ(camerasMenuTitle(true), "Hide Cameras");
    EXPECT_STREQ(camerasMenuTitle(false), "Show Cameras");
    EXPECT_STREQ(eventsMenuTitle(true), "Hide Events");
    EXPECT_STREQ(eventsMenuTitle(false), "Show Events");
}

TEST(DocumentRules, DividersUseWholeWidths) {
    // (W - E) - d and (W - E - C) - 2d, each width truncated first.
    EXPECT_EQ(dividerAfterHidingCameras(1000.9, 320.7, 1), 679);
    EXPECT_EQ(dividerAfterShowingCameras(1000.9, 320.7, 180.9, 1), 498);
    EXPECT_EQ(dividerAfterShowingCameras(1200, 320, 200, 5), 670);
}

TEST(DocumentRules, ResizeWithBothSidebarsPlacesAFullEventsSidebar) {
    const ResizeLayout layout = layoutOnResize(1000, 1, 180, 3);
    EXPECT_FLOAT_EQ(layout.centralRoom, 498);
    ASSERT_TRUE(layout.placePanes);
    EXPECT_FALSE(layout.hideEvents);
    EXPECT_FALSE(layout.forceHideEvents);
    EXPECT_DOUBLE_EQ(layout.first.x, 0);
    EXPECT_DOUBLE_EQ(layout.first.width, 180);
    EXPECT_DOUBLE_EQ(layout.central.x, 181);
    EXPECT_DOUBLE_EQ(layout.central.width, 498);
    EXPECT_DOUBLE_EQ(layout.events.x, 680);
    EXPECT_DOUBLE_EQ(layout.events.width, 320);
}

TEST(DocumentRules, TheEventsSidebarGoesBelowAHundredPointsAndItsToggleFollows) {
    // R = W - 2 - 320 - 180 with a divider of 1: W picks R.
    struct Case {
        double room;
        std::size_t subviews;
        bool hide, force, place;
    };
    const Case cases[] = {
        {99.5, 3, true, true, false},     // shrinking hides it and disables the toggle
        {100, 3, false, false, true},     // exactly 100 still fits with both shown
        {100, 2, false, true, false},     // hidden: 100 keeps the toggle disabled
        {100.5, 2, false, false, false},  // and 100.5 enables it again
        {50, 2, false, true, false},     {400, 1, false, false, false},
    };
    for (const Case& c : cases) {
        const ResizeLayout layout = layoutOnResize(c.room + 2 + 320 + 180, 1, 180, c.subviews);
        EXPECT_EQ(layout.hideEvents, c.hide) << c.room << " " << c.subviews;
        EXPECT_EQ(layout.forceHideEvents, c.force) << c.room << " " << c.subviews;
        EXPECT_EQ(layout.placePanes, c.place) << c.room << " " << c.subviews;
    }
}

TEST(DocumentRules, ModeSwitchesSwapTheToolbarItemsOnlyOnAChange) {
    EXPECT_EQ(modeForSegmentTag(0), Mode::Live);
    EXPECT_EQ(modeForSegmentTag(1), Mode::Recordings);
    EXPECT_EQ(modeForSegmentTag(2), Mode::Settings);
    EXPECT_EQ(modeForSegmentTag(7), Mode::Settings);

    const ToolbarItems live{false, true};
    ModeChange settings = switchMode(Mode::Live, live, Mode::Settings);
    EXPECT_TRUE(settings.changed);
    EXPECT_EQ(settings.mode, Mode::Settings);
    EXPECT_TRUE(settings.items.add);
    EXPECT_FALSE(settings.items.layout);
    // The second click on settings changes nothing.
    const ModeChange again = switchMode(settings.mode, settings.items, Mode::Settings);
    EXPECT_FALSE(again.changed);
    EXPECT_TRUE(again.items.add);

    // Live, then recordings: the second leaves the toolbar as it was.
    const ModeChange back = switchMode(Mode::Settings, settings.items, Mode::Live);
    EXPECT_FALSE(back.items.add);
    EXPECT_TRUE(back.items.layout);
    const ModeChange rec = switchMode(back.mode, back.items, Mode::Recordings);
    EXPECT_EQ(rec.mode, Mode::Recordings);
    EXPECT_EQ(rec.items.add, back.items.add);
    EXPECT_EQ(rec.items.layout, back.items.layout);
}

TEST(DocumentRules, ValidationTable) {
    ValidationState none;
    ValidationState all;
    all.canEdit = all.canRemove = all.canSearch = all.canView = all.canExport = true;
    all.clientCount = 1;
    all.hasLocalClient = true;
    ValidationState forced;
    forced.forceHideEvents = true;

    struct Case {
        Action action;
        bool withNone, withAll, withForced;
    };
    const Case cases[] = {
        {Action::CameraEdit, false, true, false},      {Action::CameraRemove, false, true, false},
        {Action::CameraSearch, false, true, false},    {Action::CameraView, false, true, false},
        {Action::CameraExport, false, true, false},    {Action::ToggleEventsSidebar, true, true, false},
        {Action::Preferences, false, true, false},     {Action::PairDevice, false, true, false},
        {Action::RemoteAccess, false, true, false},    {Action::StorageInfo, true, true, true},
        {Action::HelpHelp, true, true, true},          {Action::EmailComments, true, true, true},
        {Action::VisitKB, true, true, true},           {Action::WindowPreferences, true, true, true},
        {Action::ConnectToRecorder, true, true, true}, {Action::ImportFromRecorder3, true, true, true},
        {Action::Uninstall, true, true, true},         {Action::ToolsMergeFiles, true, true, true},
        {Action::ImportCameras, true, true, true},     {Action::ToggleCamerasSidebar, false, false, false},
        {Action::Other, false, false, false},
    };
    for (const Case& c : cases) {
        const int index = static_cast<int>(c.action);
        EXPECT_EQ(isActionEnabled(c.action, none), c.withNone) << index;
        EXPECT_EQ(isActionEnabled(c.action, all), c.withAll) << index;
        EXPECT_EQ(isActionEnabled(c.action, forced), c.withForced) << index;
    }
}

TEST(DocumentRules, SavedWindowKeys) {
    EXPECT_EQ(camerasSidebarWidth(std::nullopt), 180);
    EXPECT_EQ(camerasSidebarWidth(12), 30);
    EXPECT_EQ(camerasSidebarWidth(-5), 30);
    EXPECT_EQ(camerasSidebarWidth(30), 30);
    EXPECT_EQ(camerasSidebarWidth(31), 31);
    EXPECT_TRUE(eventsHiddenBySaved(-320));
    EXPECT_FALSE(eventsHiddenBySaved(0));
    EXPECT_FALSE(eventsHiddenBySaved(320));
    EXPECT_FALSE(eventsHiddenBySaved(std::nullopt));
    EXPECT_EQ(savedEventsWidth(320.8, true), 320);
    EXPECT_EQ(savedEventsWidth(320.8, false), -320);
    EXPECT_EQ(kDefaultWindowFrame, (Frame{20, 100, 1000, 800}));
}

TEST(DocumentRules, RestoredScreenIndexAndActiveCell) {
    // Start page, two screens, "+": index 2 has no tab and falls back to 0.
    EXPECT_EQ(restoredScreenIndex(4, 2), 0);
    EXPECT_EQ(activeCellForScreen(restoredScreenIndex(4, 2)), 1);
    EXPECT_EQ(restoredScreenIndex(4, 1), 1);
    EXPECT_EQ(activeCellForScreen(restoredScreenIndex(4, 1)), 2);
    EXPECT_EQ(restoredScreenIndex(3, 0), 0);
}

TEST(DocumentRules, VersionPlans) {
    struct Case {
        int version;
        std::size_t clients;
        bool upgrade, loginAll, welcome;
    };
    const Case cases[] = {
        {9, 2, false, false, false}, {10, 2, false, false, false}, {8, 2, false, true, true},
        {7, 2, true, true, true},    {0, 1, true, true, true},     {0, 0, true, true, false},
        {8, 0, false, true, false},
    };
    for (const Case& c : cases) {
        const VersionPlan plan = planForVersion(c.version, c.clients);
        EXPECT_EQ(plan.upgradeCapabilities, c.upgrade) << c.version;
        EXPECT_EQ(plan.loginAll, c.loginAll) << c.version;
        EXPECT_EQ(plan.showWelcome, c.welcome) << c.version << " " << c.clients;
    }
}

}  // namespace
