// The layout editor and list sheets offscreen over a real display: clicks
// reach the merging rules through the widget's flipped coordinates, Add is
// the only way a layout reaches the display, and presets are never deleted.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "platform/widgets/Sheets.h"
#include "ui/layouts/LayoutSheets.h"
#include "ui/layouts/QVLayoutEditView.h"
#include "ui/layouts/QVLayoutEditWindow.h"
#include "ui/layouts/QVLayoutListWindow.h"
#include "viewer/display/DisplayFakes.h"

namespace Ui::Layouts {
namespace {

using QVLib::LayoutItem;

bool holds(const QVLib::Layout& layout, LayoutItem item) {
    return std::find(layout.items.begin(), layout.items.end(), item) != layout.items.end();
}

// A widget point in the given third of the cell (0..2 each way, counted
// from the left and from the BOTTOM).
QPoint pointIn(const QVLayoutEditView& view, LayoutItem item, int thirdX, int thirdY) {
    const QRectF r = view.widgetRectForItem(item);
    return QPoint(static_cast<int>(r.left() + r.width() * (thirdX + 0.5) / 3),
                  static_cast<int>(r.bottom() - r.height() * (thirdY + 0.5) / 3));
}

class LayoutSheets : public ::testing::Test {
  protected:
    LayoutSheets() {
        window.resize(700, 500);
        window.show();
    }
    QVLib::Layout userLayout(const std::string& name) {
        QVLib::Layout layout;
        layout.setGrid(2, 1);
        layout.name = name;
        return layout;
    }

    DisplayTesting::FakeOwner owner;
    DisplayTesting::FakeClients clients;
    int serial = 0;
    Viewer::QVDisplay display{&owner, &clients,
                              [this] { return std::make_shared<DisplayTesting::FakeTile>(++serial); }};
    QWidget window;
};

TEST_F(LayoutSheets, TheEditorStartsAsANamedThreeByThreeGridAndMergesOnAClick) {
    QVLayoutEditWindow editor;
    editor.resize(600, 450);
    editor.show();
    QVLayoutEditView& view = *editor.view();
    EXPECT_EQ(view.cols(), 3);
    EXPECT_EQ(view.rows(), 3);
    EXPECT_EQ(editor.name(), "3x3");
    EXPECT_EQ(editor.nameField()->text(), "3x3");
    EXPECT_EQ(editor.colsMenu()->currentText(), "3");
    EXPECT_EQ(QVLayoutEditWindow::colValues().size(), 10);
    EXPECT_FALSE(editor.resetButton()->isEnabled());

    // The right-middle third of the bottom-left cell: the widget's bottom,
    // so a missed flip would hit the top-left cell instead.
    QTest::mouseClick(&view, Qt::LeftButton, {}, pointIn(view, {0, 0, 1, 1}, 2, 1));
    EXPECT_EQ(view.layout().items.size(), 8u);
    EXPECT_TRUE(holds(view.layout(), {0, 0, 2, 1}));
    EXPECT_TRUE(view.canReset());
    EXPECT_TRUE(editor.resetButton()->isEnabled());

    // A column count from the menu discards the merge.
    editor.colsMenu()->setCurrentIndex(3);
    EXPECT_EQ(view.cols(), 4);
    EXPECT_EQ(view.rows(), 3);
    EXPECT_EQ(view.layout().items.size(), 12u);
    EXPECT_FALSE(view.canReset());

    QTest::mouseClick(&view, Qt::LeftButton, {}, pointIn(view, {1, 1, 1, 1}, 1, 2));
    EXPECT_TRUE(holds(view.layout(), {1, 1, 1, 2}));
    editor.resetButton()->click();
    EXPECT_EQ(view.layout().items.size(), 12u);
    EXPECT_EQ(view.cols(), 4);

    // A click on an edge without an arrow changes nothing.
    QTest::mouseClick(&view, Qt::LeftButton, {}, pointIn(view, {0, 1, 1, 1}, 0, 1));
    EXPECT_FALSE(view.canReset());
}

TEST_F(LayoutSheets, OnlyAddPutsTheEditedLayoutOnTheDisplay) {
    const std::size_t presets = display.layouts().size();
    int cancelled = 0;
    QVLayoutEditWindow* editor = openLayoutEditor(&window, display, [&](int added) { cancelled = added; });
    editor->cancelButton()->click();
    EXPECT_EQ(cancelled, -1);
    EXPECT_EQ(display.layouts().size(), presets);

    int added = -2;
    editor = openLayoutEditor(&window, display, [&](int index) { added = index; });
    ASSERT_EQ(Platform::openSheetOf(&window), editor);
    QVLayoutEditView& view = *editor->view();
    QTest::mouseClick(&view, Qt::LeftButton, {}, pointIn(view, {0, 0, 1, 1}, 2, 1));
    QTest::keyClicks(editor->nameField(), "Wide");
    editor->addButton()->click();
    ASSERT_EQ(added, static_cast<int>(presets));
    const QVLib::Layout& layout = display.layouts().back();
    EXPECT_EQ(layout.name, "3x3Wide");
    EXPECT_EQ(layout.items.size(), 8u);
    EXPECT_TRUE(holds(layout, {0, 0, 2, 1}));
}

TEST_F(LayoutSheets, TheListSelectsTheFirstUserLayoutAndNeverDeletesAPreset) {
    {
        QVLayoutListWindow list(display);
        EXPECT_EQ(list.defaultLayoutCount(), 4);
        EXPECT_EQ(list.table()->rowCount(), 4);
        EXPECT_EQ(list.table()->item(2, 0)->text(), "3x3");
        EXPECT_TRUE(list.table()->selectionModel()->selectedRows().isEmpty());
        EXPECT_FALSE(list.deleteButton()->isEnabled());
        // A preset chosen by hand: Delete stays off, and the action refuses it.
        list.table()->selectRow(1);
        EXPECT_FALSE(list.canRemove());
        EXPECT_FALSE(list.deleteButton()->isEnabled());
        list.onDelete();
        EXPECT_EQ(display.layouts().size(), 4u);
    }

    display.addLayout(userLayout("Mine"));
    display.addLayout(userLayout("Other"));
    bool closed = false;
    QVLayoutListWindow* list = openLayoutList(&window, display, [&] { closed = true; });
    ASSERT_EQ(list->table()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list->table()->selectionModel()->selectedRows().first().row(), 4);
    EXPECT_TRUE(list->deleteButton()->isEnabled());
    list->deleteButton()->click();
    ASSERT_EQ(display.layouts().size(), 5u);
    EXPECT_EQ(display.layouts().back().name, "Other");
    EXPECT_EQ(list->table()->rowCount(), 5);
    EXPECT_FALSE(list->deleteButton()->isEnabled());
    list->closeButton()->click();
    EXPECT_TRUE(closed);
}

TEST_F(LayoutSheets, ADeletedLayoutStaysGoneOnTheOtherTabs) {
    QVLib::Layout first = userLayout("First");
    QVLib::Layout second = userLayout("Second");
    second.setGrid(1, 2);
    second.name = "Second";
    display.addLayout(first);
    display.addLayout(second);
    // Another tab uses the second user layout.
    display.setScreenIndex(1);
    display.setLayout(5);
    display.setScreenIndex(0);

    QVLayoutListWindow list(display);
    ASSERT_EQ(list.table()->selectionModel()->selectedRows().first().row(), 4);
    list.onDelete();
    ASSERT_EQ(display.layouts().size(), 5u);

    display.setScreenIndex(1);
    ASSERT_EQ(display.layouts().size(), 5u) << "the deleted layout came back";
    EXPECT_EQ(display.layouts()[4].name, "Second");
    EXPECT_EQ(display.layout(), 4);
}

}  // namespace
}  // namespace Ui::Layouts
