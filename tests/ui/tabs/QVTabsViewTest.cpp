#include "ui/tabs/QVTabsView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include <string>
#include <vector>

#include "support/Screenshot.h"

namespace {

using Ui::QVAddTabSheet;
using Ui::QVTabsView;
using Ui::TabStripGeometry;

struct Recorder final : Ui::QVTabsViewDelegate {
    void tabsViewOnTabSelected(QVTabsView&, int index) override {
        said.push_back("select " + std::to_string(index));
    }
    void tabsViewOnTabClosed(QVTabsView&, int index) override {
        said.push_back("close " + std::to_string(index));
    }
    std::vector<std::string> said;
};

TEST(TabStripGeometry, CellsShareTheWidthLeftByTheLastOne) {
    struct Case {
        double width;
        int count;
        bool fixedLast;
        bool comment;
        int index;
        QRectF expected;
    };
    const Case cases[] = {
        // 800 wide, three titles: two of 370 and "+" of 40.
        {800, 3, true, false, 0, {9.5, 0.5, 370, 30}},
        {800, 3, true, false, 1, {379.5, 0.5, 370, 30}},
        {800, 3, true, false, 2, {749.5, 0.5, 40, 30}},
        // 30 titles in 400: every cell 12, the last too (40 is wider).
        {400, 30, true, false, 0, {9.5, 0.5, 12, 30}},
        {400, 30, true, false, 29, {357.5, 0.5, 12, 30}},
        // The comment takes 150 of the width.
        {800, 3, true, true, 1, {304.5, 0.5, 295, 30}},
        // A last cell that is not fixed is as wide as the others.
        {800, 3, false, false, 2, {529.5, 0.5, 260, 30}},
    };
    for (const Case& c : cases) {
        const TabStripGeometry g{c.width, 30, c.count, c.fixedLast, c.comment};
        EXPECT_EQ(g.cellRect(c.index), c.expected) << c.width << " " << c.count << " #" << c.index;
    }
    const TabStripGeometry g{800, 30, 3, true, false};
    EXPECT_EQ(g.xRect(1), QRectF(383.5, 3.5, 24, 24));
    EXPECT_EQ(g.commentRect(), QRectF(650, 0, 150, 30));
    EXPECT_EQ(g.indexForPoint({10, 10}), 0);
    EXPECT_EQ(g.indexForPoint({379.5, 10}), 1);
    EXPECT_EQ(g.indexForPoint({5, 10}), -1);
    EXPECT_EQ(g.indexForPoint({795, 10}), -1);
    EXPECT_EQ((TabStripGeometry{800, 30, 0, true, false}.indexForPoint({10, 10})), -1);
    // Cells from the 41st on are not hit.
    const TabStripGeometry many{4000, 30, 50, true, false};
    EXPECT_EQ(many.indexForPoint(many.cellRect(39).center()), 39);
    EXPECT_EQ(many.indexForPoint(many.cellRect(45).center()), -1);
}

TEST(TabsView, ANewStripSelectsVideoAndClosingMovesTheSelectionBack) {
    QVTabsView strip;
    EXPECT_EQ(strip.items(), QStringList({"Start", "Video", "+"}));
    EXPECT_EQ(strip.activeCellIndex(), 1);
    EXPECT_EQ(strip.tabWithXIndex(), -1);

    strip.addItem("Tab #1");
    strip.addItem("Tab #2");
    EXPECT_EQ(strip.items(), QStringList({"Start", "Video", "Tab #1", "Tab #2", "+"}));
    EXPECT_EQ(strip.activeCellIndex(), 1);

    strip.setActiveCellIndex(3);
    strip.closeTab(3);  // the active one: the one before it is selected
    EXPECT_EQ(strip.activeCellIndex(), 2);
    strip.closeTab(1);  // before the active one: the selection follows its tab
    EXPECT_EQ(strip.activeCellIndex(), 1);
    EXPECT_EQ(strip.items(), QStringList({"Start", "Tab #1", "+"}));

    strip.setActiveCellIndex(0);
    strip.closeTab(0);
    EXPECT_EQ(strip.activeCellIndex(), 0) << "-1 becomes 0";
    strip.setActiveCellIndex(7);
    EXPECT_EQ(strip.activeCellIndex(), 0);
    strip.setActiveCellIndex(-3);
    EXPECT_EQ(strip.activeCellIndex(), 0);
}

TEST(TabsView, OnlyAClosableTabShowsItsButtonAndAClickOnItReportsAClose) {
    QVTabsView strip;
    strip.resize(800, 30);
    Recorder delegate;
    strip.setDelegate(&delegate);
    const TabStripGeometry three = strip.geometry();

    // With one screen tab, none may be closed.
    strip.hoverAt(three.cellRect(1).center());
    EXPECT_EQ(strip.tabWithXIndex(), -1);

    strip.addItem("Tab #1");
    const TabStripGeometry g = strip.geometry();
    strip.hoverAt(g.cellRect(0).center());
    EXPECT_EQ(strip.tabWithXIndex(), -1) << "Start";
    strip.hoverAt(g.cellRect(3).center());
    EXPECT_EQ(strip.tabWithXIndex(), -1) << "+";
    strip.hoverAt(g.cellRect(2).center());
    EXPECT_EQ(strip.tabWithXIndex(), 2);

    // A click on the button of the hovered tab reports it; nothing is removed.
    strip.clickAt(g.xRect(2).center());
    EXPECT_EQ(strip.closeTabIndex(), 2);
    EXPECT_EQ(strip.items().size(), 4);
    // The same place of a tab not showing its button selects it.
    strip.clickAt(g.xRect(1).center());
    strip.clickAt(g.cellRect(1).center());  // again: reported again
    strip.clickAt({795, 15});               // past the cells: nothing
    EXPECT_EQ(delegate.said, (std::vector<std::string>{"close 2", "select 1", "select 1"}));
    EXPECT_EQ(strip.activeCellIndex(), 1);
}

TEST(TabsView, MouseEventsAreFlippedOnceAndTheStripPaintsItsCells) {
    QVTabsView strip;
    strip.resize(600, 30);
    Recorder delegate;
    strip.setDelegate(&delegate);
    strip.addItem("Tab #1");
    strip.show();

    // Qt's y grows downwards; the strip's grows upwards. A press 5 points
    // below the top lands 25 above the bottom, in the third cell.
    const TabStripGeometry g = strip.geometry();
    const QPointF inThird(g.cellRect(2).center().x(), 5);
    QMouseEvent press(QEvent::MouseButtonPress, inThird, strip.mapToGlobal(inThird), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&strip, &press);
    EXPECT_EQ(delegate.said, std::vector<std::string>{"select 2"});

    strip.hoverAt(g.cellRect(2).center());
    const QImage picture = QVTest::saveScreenshot(strip, "tab_strip");
    ASSERT_FALSE(picture.isNull());
    // The hovered tab's close button is a dark square at its left.
    const QRectF x = g.xRect(2);
    const QPoint inButton(static_cast<int>(x.left() + 3), static_cast<int>(30 - x.center().y()));
    EXPECT_LT(qGray(picture.pixel(inButton)), 130);
    // The active tab is lighter than the others.
    EXPECT_GT(qGray(picture.pixel(static_cast<int>(g.cellRect(2).right() - 10), 15)),
              qGray(picture.pixel(static_cast<int>(g.cellRect(0).left() + 10), 15)));
}

TEST(TabsView, SavedNamesReplaceTheTitlesOnlyWhenThereAreMoreThanTwo) {
    QVTabsView strip;
    EXPECT_EQ(strip.loadFromDict({{"Names", QStringList{"Start", "+"}}}), 0);
    EXPECT_EQ(strip.items(), QStringList({"Start", "Video", "+"}));
    strip.loadFromDict({{"Names", QStringList{"Start", "Hall", "Yard", "+"}}});
    EXPECT_EQ(strip.saveToDict().value("Names").toStringList(), QStringList({"Start", "Hall", "Yard", "+"}));
    strip.loadFromDict({});
    EXPECT_EQ(strip.items().size(), 4);
}

TEST(AddTabSheet, NamesTheFirstFreeNumberAndEndsWithAddOrCancel) {
    EXPECT_EQ(QVAddTabSheet::nextTabName({"Start", "Video", "+"}), "Tab #1");
    EXPECT_EQ(QVAddTabSheet::nextTabName({"Start", "Tab #1", "Tab #3", "+"}), "Tab #2");

    QVAddTabSheet sheet;
    sheet.setName("Tab #2");
    sheet.show();
    EXPECT_EQ(sheet.name(), "Tab #2");
    int result = 1;
    QObject::connect(&sheet, &QDialog::finished, [&](int code) { result = code; });
    for (QPushButton* button : sheet.findChildren<QPushButton*>())
        if (button->text() == "Add") button->click();
    EXPECT_EQ(result, QVAddTabSheet::kAdd);

    sheet.show();
    for (QPushButton* button : sheet.findChildren<QPushButton*>())
        if (button->text() == "Cancel") button->click();
    EXPECT_EQ(result, QVAddTabSheet::kCancel);
}

}  // namespace
