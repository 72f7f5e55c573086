// The schedule editor, the schedule sheet and the schedules list offscreen,
// driven by clicks, keys and strokes against a recorder answering from a
// table.
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "ui/settings/ScheduleEditor.h"
#include "ui/settings/SchedulesPane.h"
#include "support/Screenshot.h"
#include "ui/settings/SettingsFixture.h"

namespace Ui::Settings {
namespace {

using QVTest::dragThrough;

std::string day(const std::string& text, int d) {
    return text.substr(d * 24, 24);
}

class ScheduleEditor : public QVTest::SettingsPaneTest {};

TEST_F(ScheduleEditor, TemplatesAndStrokesEditTheText) {
    QVScheduleControl editor;
    editor.resize(600, 300);
    editor.show();
    editor.setSchedule("");
    EXPECT_EQ(editor.schedule(), std::string(168, '1'));

    // "Business Hours" is two steps down the menu.
    editor.templatesBox()->setFocus();
    QTest::keyClick(editor.templatesBox(), Qt::Key_Down);
    QTest::keyClick(editor.templatesBox(), Qt::Key_Down);
    EXPECT_EQ(editor.templatesBox()->currentText(), "Business Hours");
    EXPECT_EQ(day(editor.schedule(), 3), std::string(8, '0') + std::string(10, '1') + std::string(6, '0'));
    EXPECT_EQ(day(editor.schedule(), 0), std::string(24, '0'));

    // A stroke from Monday 5:00, off, switches on up to 9:00 and on into
    // Tuesday; one from Monday 12:00, on, switches off to 16:00.
    QVScheduleView* view = editor.view();
    const auto cells = [view](std::vector<QPoint> points, int d, int from, int to) {
        for (int h = from; from <= to ? h <= to : h >= to; h += from <= to ? 1 : -1)
            points.push_back(view->cellCentre(d, h));
        return points;
    };
    dragThrough(view, cells(cells({}, 1, 5, 9), 2, 9, 6));
    dragThrough(view, cells({}, 1, 12, 16));
    EXPECT_EQ(day(editor.schedule(), 1), std::string(5, '0') + std::string(7, '1') + std::string(5, '0') +
                                             std::string(1, '1') + std::string(6, '0'));
    EXPECT_EQ(day(editor.schedule(), 2), std::string(6, '0') + std::string(12, '1') + std::string(6, '0'));
    // The last hour column is reachable; loading a text keeps the menu.
    dragThrough(view, {view->cellCentre(6, 23)});
    EXPECT_EQ(editor.schedule()[167], '1');
    editor.setSchedule(std::string(168, '0'));
    EXPECT_EQ(editor.templatesBox()->currentText(), "Business Hours");
}

TEST_F(ScheduleEditor, OnlyTheLeftButtonPaintsAndHoursReadAsATwentyFourHourDay) {
    QVScheduleControl editor;
    editor.resize(720, 300);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.setSchedule(std::string(168, '0'));
    QVScheduleView* view = editor.view();
    const QImage before = QVTest::saveScreenshot(editor, "schedule-grid-before-right-click");

    // A right click, and a right-button stroke over Monday, change nothing.
    QTest::mouseClick(view, Qt::RightButton, {}, view->cellCentre(3, 10));
    const auto send = [view](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, view->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    send(QEvent::MouseButtonPress, view->cellCentre(1, 4), Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, view->cellCentre(1, 8), Qt::NoButton, Qt::RightButton);
    send(QEvent::MouseButtonRelease, view->cellCentre(1, 8), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(editor.schedule(), std::string(168, '0'));
    const QImage after = QVTest::saveScreenshot(editor, "schedule-grid-after-right-click");
    EXPECT_EQ(QVTest::changedPixels(before, after, before.rect()), 0);

    // A left stroke with a right click in the middle keeps painting on.
    send(QEvent::MouseButtonPress, view->cellCentre(2, 4), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonPress, view->cellCentre(2, 5), Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    send(QEvent::MouseButtonRelease, view->cellCentre(2, 5), Qt::RightButton, Qt::LeftButton);
    send(QEvent::MouseMove, view->cellCentre(2, 5), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, view->cellCentre(2, 6), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, view->cellCentre(2, 6), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(day(editor.schedule(), 2), std::string(4, '0') + "111" + std::string(17, '0'));
    const QImage painted = QVTest::saveScreenshot(editor, "schedule-grid-tuesday-painted");
    const QRect tuesday = QRect(view->cellCentre(2, 4), view->cellCentre(2, 6)).adjusted(-3, -2, 3, 2);
    EXPECT_GT(QVTest::changedPixels(after, painted, tuesday), tuesday.width() * tuesday.height() / 2);
}

// A recorder with one built-in schedule, one in use by a camera and one
// free user schedule.
const char* const kSchedulesPaneSchedules = R"([
  {"Id": "1", "Name": "Always", "Schedule": "", "Optional": "0"},
  {"Id": "5", "Name": "Nights", "Schedule": "", "Optional": "1", "Comment": "Gate,Front Door"},
  {"Id": "6", "Name": "Weekends", "Schedule": "", "Optional": "1"}])";

class SchedulesList : public QVTest::SettingsPaneTest {
  protected:
    void SetUp() override {
        SettingsPaneTest::SetUp();
        std::string nights(168, '0');
        nights[24 + 22] = '1';
        schedules_ = kSchedulesPaneSchedules;
        schedules_.replace(schedules_.find(R"("Schedule": "", "Optional": "1", "Comment")"), 14,
                           R"("Schedule": ")" + nights + R"(")");
        recorder->fake.table[140] = {schedules_};
        pane = std::make_unique<QVRecSchedulesListControl>(recorder, log);
        pane->resize(500, 300);
        pane->show();
        pane->refresh();
        recorder->fake.answer();
    }
    void select(int row) {
        QTableWidget* t = pane->table();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(row, 0)).center());
    }

    std::string schedules_;
    std::shared_ptr<QVTest::MergingRecorder> recorder = std::make_shared<QVTest::MergingRecorder>();
    std::unique_ptr<QVRecSchedulesListControl> pane;
};

TEST_F(SchedulesList, BuiltInRowsAreTitlesAndOnlyFreeUserSchedulesCanBeRemoved) {
    ASSERT_EQ(pane->table()->rowCount(), 3);
    EXPECT_EQ(pane->store().count(), 3);
    EXPECT_TRUE(pane->table()->item(0, 0)->font().bold());
    EXPECT_FALSE(pane->table()->item(1, 0)->font().bold());
    // The recorder joins the names with a bare comma; the list spaces them.
    EXPECT_EQ(pane->table()->item(1, 1)->text(), "Gate, Front Door");
    QVTest::saveScreenshot(*pane, "schedules-list-used-by");
    struct Case {
        int row;
        bool edit, remove;
    };
    for (const Case& c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}}) {
        select(c.row);
        EXPECT_EQ(pane->editButton()->isEnabled(), c.edit) << c.row;
        EXPECT_EQ(pane->removeButton()->isEnabled(), c.remove) << c.row;
    }
}

TEST_F(SchedulesList, RemoveAsksFirstAndCancelSendsNothing) {
    select(2);
    QTest::mouseClick(pane->removeButton(), Qt::LeftButton);
    EXPECT_EQ(alertText(), "Are you sure you want to remove schedule \"Weekends\"?");
    ASSERT_TRUE(answerAlert("Cancel"));
    EXPECT_TRUE(recorder->fake.sentWith(141).empty());

    QTest::mouseClick(pane->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(answerAlert("Remove"));
    ASSERT_EQ(recorder->fake.sentWith(141).size(), 1U);
    EXPECT_EQ(recorder->fake.sentWith(141)[0]->method, "DELETE");
    EXPECT_TRUE(recorder->fake.sentWith(141)[0]->urlEndsWith("/schedule/6"));
    // A refused removal is shown, and the list is read again.
    recorder->fake.table[141] = {R"({"success": "false", "message": "Schedule is in use"})"};
    recorder->fake.answer();
    ASSERT_EQ(catcher->alerts.size(), 1U);
    EXPECT_EQ(catcher->alerts[0].title, "Could not remove the schedule");
    EXPECT_EQ(catcher->alerts[0].message, "Schedule is in use");
    EXPECT_EQ(recorder->fake.sentWith(140).size(), 2U);
}

TEST_F(SchedulesList, EditingSendsTheOwnIdAndAFailedUpdateKeepsTheSheetOpen) {
    select(1);
    QTest::mouseClick(pane->editButton(), Qt::LeftButton);
    QVRecEditScheduleSheet* sheet = pane->openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->saveButton()->text(), "Update");
    EXPECT_EQ(sheet->nameField()->text(), "Nights");
    EXPECT_EQ(sheet->scheduleControl()->schedule()[24 + 22], '1');
    sheet->nameField()->clear();
    QTest::keyClicks(sheet->nameField(), "Late nights");
    QVScheduleView* view = sheet->scheduleControl()->view();
    dragThrough(view, {view->cellCentre(1, 23)});
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    ASSERT_EQ(recorder->fake.sentWith(142).size(), 1U);
    const auto* sent = recorder->fake.sentWith(142)[0];
    EXPECT_EQ(sent->method, "PUT");
    EXPECT_TRUE(sent->urlEndsWith("/schedule/5"));
    EXPECT_EQ(sent->field("Id"), "5");
    EXPECT_EQ(sent->field("Name"), "Late nights");
    EXPECT_EQ(sent->field("Schedule").substr(24 + 22, 2), "11");

    recorder->fake.table[142] = {R"({"success": "false", "message": "Name is too long"})"};
    recorder->fake.answer();
    EXPECT_EQ(pane->openSheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_TRUE(sheet->statusLabel()->text().contains("Could not update the schedule."));
    EXPECT_TRUE(sheet->statusLabel()->text().contains("Name is too long"));
    ASSERT_EQ(catcher->alerts.size(), 1U);
    EXPECT_EQ(catcher->alerts[0].title, "Could not update the schedule.");
    EXPECT_EQ(sheet->nameField()->text(), "Late nights");

    // Cancel sends nothing more and reads the list again.
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(pane->openSheet(), nullptr);
    EXPECT_EQ(recorder->fake.sentWith(142).size(), 1U);
    EXPECT_EQ(recorder->fake.sentWith(140).size(), 2U);
}

TEST_F(SchedulesList, AddProposesTheSameNameEachTimeAndSendsTheGrid) {
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(pane->addButton(), Qt::LeftButton);
        QVRecEditScheduleSheet* sheet = pane->openSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->nameField()->text(), "Schedule #1");
        EXPECT_EQ(sheet->saveButton()->text(), "Add");
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        ASSERT_EQ(recorder->fake.sentWith(139).size(), static_cast<std::size_t>(round + 1));
        EXPECT_EQ(recorder->fake.sentWith(139).back()->method, "POST");
        EXPECT_EQ(recorder->fake.sentWith(139).back()->field("Schedule"), std::string(168, '1'));
        recorder->fake.table[139] = {R"({"success": "true", "id": "9"})"};
        recorder->fake.answer();
        EXPECT_EQ(pane->openSheet(), nullptr);
    }
    EXPECT_EQ(recorder->fake.sentWith(140).size(), 3U);
}

TEST_F(SchedulesList, AFailedListKeepsTheTableAndSaysSo) {
    recorder->fake.table[140] = {"", Bridge::LoaderError{"posix", 111, "connection refused"}};
    pane->refresh();
    recorder->fake.answer();
    EXPECT_EQ(pane->table()->rowCount(), 3);
    ASSERT_EQ(catcher->alerts.size(), 1U);
    EXPECT_EQ(catcher->alerts[0].title, "Could not connect to the Recorder");
}

}  // namespace
}  // namespace Ui::Settings
