#include "ui/preferences/QVPreferencesSheet.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QRadioButton>

#include <map>
#include <string>

#include "platform/core/Notifications.h"
#include "support/Screenshot.h"

namespace {

using Ui::QVPreferencesSheet;

// Stands in for the open tiles: counts what each notification told them and
// reads the switch as a tile would when told.
struct Tiles {
    Tiles() {
        auto& center = Platform::NotificationCenter::defaultCenter();
        center.observe(QVPreferencesSheet::kFillModeNotification, &context,
                       [this] { seen["fill"] += QVPreferencesSheet::fillsTile() ? "1" : "0"; });
        center.observe(QVPreferencesSheet::kShowCameraNameNotification, &context,
                       [this] { seen["name"] += QVPreferencesSheet::showsCameraName() ? "1" : "0"; });
        center.observe(QVPreferencesSheet::kShowTimeStampNotification, &context,
                       [this] { seen["time"] += QVPreferencesSheet::showsTimestamp() ? "1" : "0"; });
    }
    QObject context;
    std::map<std::string, std::string> seen;
};

TEST(PreferencesSheet, EveryChangeReachesTheTilesAtOnceAndAReopenedSheetShowsIt) {
    // A process without saved settings starts with all three off.
    EXPECT_FALSE(QVPreferencesSheet::fillsTile());
    EXPECT_FALSE(QVPreferencesSheet::showsCameraName());
    EXPECT_FALSE(QVPreferencesSheet::showsTimestamp());

    Tiles tiles;
    QWidget window;
    window.resize(400, 300);
    auto* sheet = new QVPreferencesSheet(&window);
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
    EXPECT_TRUE(QVPreferencesSheet::fillsTile() && QVPreferencesSheet::showsCameraName() &&
                QVPreferencesSheet::showsTimestamp())
        << "closing changes nothing";

    QVPreferencesSheet again(&window);
    EXPECT_TRUE(again.matrixFill()->button(1)->isChecked());
    EXPECT_TRUE(again.buttonName()->isChecked());
    EXPECT_TRUE(again.buttonTime()->isChecked());
}

TEST(PreferencesSheet, SavedSwitchesAreRestoredWithoutTellingTheTiles) {
    Tiles tiles;
    QVPreferencesSheet::restoreSwitches(true, false, true);
    EXPECT_TRUE(tiles.seen.empty());
    QVPreferencesSheet sheet;
    EXPECT_TRUE(sheet.matrixFill()->button(1)->isChecked());
    EXPECT_FALSE(sheet.buttonName()->isChecked());
    EXPECT_TRUE(sheet.buttonTime()->isChecked());
    QVPreferencesSheet::restoreSwitches(false, false, false);
}

}  // namespace
