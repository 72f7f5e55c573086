#include "ui/preferences/QVPreferencesSheet.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QRadioButton>

#include <map>
#include <string>

#include "platform/core/Notifications.h"
#include "support/Screenshot.h"
#include "viewer/context/ViewerContext.h"

namespace {

using Ui::QVPreferencesSheet;

// Stands in for the open tiles: counts what each notification told them and
// reads the switch as a tile would when told.
struct Tiles {
    Tiles(const Viewer::TileDisplaySwitches& switches, Platform::NotificationCenter& center) {
        center.observe(QVPreferencesSheet::kFillModeNotification, &context,
                       [this, &switches] { seen["fill"] += switches.fill ? "1" : "0"; });
        center.observe(QVPreferencesSheet::kShowCameraNameNotification, &context,
                       [this, &switches] { seen["name"] += switches.cameraName ? "1" : "0"; });
        center.observe(QVPreferencesSheet::kShowTimeStampNotification, &context,
                       [this, &switches] { seen["time"] += switches.timestamp ? "1" : "0"; });
    }
    QObject context;
    std::map<std::string, std::string> seen;
};

TEST(PreferencesSheet, EveryChangeReachesTheTilesAtOnceAndAReopenedSheetShowsIt) {
    // A viewer without saved settings starts with all three off.
    Viewer::TileDisplaySwitches switches;
    EXPECT_EQ(switches, Viewer::TileDisplaySwitches({false, false, false}));

    Platform::NotificationCenter center;
    Tiles tiles(switches, center);
    QWidget window;
    window.resize(400, 300);
    auto* sheet = new QVPreferencesSheet(switches, center, &window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
    EXPECT_TRUE(sheet->matrixFill()->button(0)->isChecked());
    EXPECT_FALSE(sheet->buttonName()->isChecked());

    // Clicks as the user makes them; the sheet stays open.
    sheet->buttonName()->click();
    EXPECT_EQ(tiles.seen["name"], "1");
    sheet->matrixFill()->button(1)->click();
    EXPECT_EQ(tiles.seen["fill"], "1");
    sheet->matrixFill()->button(0)->click();
    sheet->matrixFill()->button(1)->click();
    EXPECT_EQ(tiles.seen["fill"], "101");
    // Posted also when nothing changes.
    sheet->setShowTimestamp(false);
    sheet->setShowTimestamp(true);
    EXPECT_EQ(tiles.seen["time"], "01");
    EXPECT_TRUE(sheet->buttonTime()->isChecked());
    EXPECT_TRUE(sheet->isVisible());
    QVTest::saveScreenshot(*sheet, "preferences_sheet");

    sheet->onClose();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(switches, Viewer::TileDisplaySwitches({true, true, true})) << "closing changes nothing";

    QVPreferencesSheet again(switches, center, &window);
    EXPECT_TRUE(again.matrixFill()->button(1)->isChecked());
    EXPECT_TRUE(again.buttonName()->isChecked());
    EXPECT_TRUE(again.buttonTime()->isChecked());
}

TEST(PreferencesSheet, SavedSwitchesAreRestoredWithoutTellingTheTilesAndKeepWhatTheyDoNotName) {
    Viewer::TileDisplaySwitches switches;
    Platform::NotificationCenter center;
    Tiles tiles(switches, center);
    switches.loadFromDict({{"FitsInWindow", true}, {"ShowCameraName", false}, {"ShowTimeStamp", true}});
    EXPECT_TRUE(tiles.seen.empty());
    QVPreferencesSheet sheet(switches, center);
    EXPECT_TRUE(sheet.matrixFill()->button(1)->isChecked());
    EXPECT_FALSE(sheet.buttonName()->isChecked());
    EXPECT_TRUE(sheet.buttonTime()->isChecked());

    // A saved form without a key keeps that switch; the saved form names all three.
    switches.loadFromDict({{"ShowCameraName", true}});
    EXPECT_EQ(switches, Viewer::TileDisplaySwitches({true, true, true}));
    switches.loadFromDict({});
    EXPECT_EQ(switches.toDict(),
              (QVariantMap{{"FitsInWindow", true}, {"ShowCameraName", true}, {"ShowTimeStamp", true}}));
}

// Two viewers in one process (two contexts) do not hear each other.
TEST(PreferencesSheet, ASheetTellsOnlyItsOwnViewersTiles) {
    Viewer::TileDisplaySwitches firstSwitches;
    Viewer::TileDisplaySwitches secondSwitches;
    Platform::NotificationCenter firstCenter;
    Platform::NotificationCenter secondCenter;
    Tiles first(firstSwitches, firstCenter);
    Tiles second(secondSwitches, secondCenter);
    QVPreferencesSheet sheet(firstSwitches, firstCenter);
    sheet.setShowCameraName(true);
    EXPECT_EQ(first.seen["name"], "1");
    EXPECT_TRUE(second.seen.empty());
    EXPECT_FALSE(secondSwitches.cameraName);
}

}  // namespace
