// The recorder settings sheet offscreen: its toolbar driven by clicks, the
// panes it holds answering from a table, the delayed camera action on a
// manual clock.
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableWidget>

#include "platform/core/Timers.h"
#include "support/StubClient.h"
#include "ui/maps/MapEditSheet.h"
#include "ui/settings/RecorderSheet.h"
#include "ui/settings/SchedulesPane.h"
#include "ui/settings/SettingsFixture.h"

namespace Ui::Settings {
namespace {

using namespace std::chrono_literals;

class RecorderSheet : public QVTest::SettingsPaneTest {
  protected:
    void SetUp() override {
        SettingsPaneTest::SetUp();
        recorder->fake.table[140] = {R"([{"Id": "1", "Name": "Always", "Optional": "0"}])"};
        recorder->fake.table[134] = {R"([{"Id": "3", "Name": "Gate"}, {"Id": "4", "Name": "Yard"}])"};
        recorder->fake.table[169] = {R"({"cameras": [], "unknown": []})"};
        recorder->fake.table[157] = {R"({"Name": "recorder"})"};
        recorder->fake.table[111] = {"[]"};
    }

    // The sheet opened as the document opens it, its end code recorded.
    QVRecorderSheet* open(QVRecorderSheet::Options options = {}) {
        CameraSheets sheets;
        sheets.editCamera = [this](QWidget*, int id, CameraSheets::Ended) { edited.push_back(id); };
        auto* sheet = new QVRecorderSheet(&client, recorder, log, timers, sheets, options);
        Platform::openSheet(sheet, [this](int code) { ended.push_back(code); });
        recorder->fake.answer();
        recorder->fake.answer();
        return sheet;
    }
    static void clickSegment(QVRecorderSheet* sheet, int segment) {
        QTabBar* bar = sheet->toolbar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(segment).center());
    }
    // The alert open over the sheet: its text, then a button clicked.
    static QString alertOver(QWidget* sheet) {
        auto* box = qobject_cast<QMessageBox*>(Platform::openSheetOf(sheet));
        return box != nullptr ? box->text() : QString();
    }
    static bool answerOver(QWidget* sheet, const QString& button) {
        auto* box = qobject_cast<QMessageBox*>(Platform::openSheetOf(sheet));
        if (box == nullptr) return false;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) {
                QTest::mouseClick(b, Qt::LeftButton);
                return true;
            }
        return false;
    }
    std::size_t sent(int number) const { return recorder->fake.sentWith(number).size(); }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers{clock};
    std::shared_ptr<QVTest::MergingRecorder> recorder = std::make_shared<QVTest::MergingRecorder>();
    QVTest::StubClient client;
    std::vector<int> edited;
    std::vector<int> ended;
};

TEST_F(RecorderSheet, EachSegmentShowsItsPaneAndCloseEndsTheSheet) {
    QVRecorderSheet* sheet = open();
    ASSERT_EQ(sheet->toolbar()->count(), 5);
    EXPECT_EQ(sheet->page(), QVRecorderSheet::Page::Cameras);
    EXPECT_EQ(sheet->currentPane(), sheet->camerasPane());
    EXPECT_TRUE(sheet->camerasPane()->isVisible());
    const std::size_t cameraLists = sent(134);
    const std::size_t scheduleLists = sent(140);

    struct Case {
        int segment;
        const char* label;
        QVRecorderSheet::Page page;
        QWidget* pane;
    };
    const std::vector<Case> cases{
        {1, "Schedules", QVRecorderSheet::Page::Schedules, sheet->schedulesPane()},
        {2, "Email", QVRecorderSheet::Page::Email, sheet->emailPane()},
        {3, "FTP", QVRecorderSheet::Page::Ftp, sheet->ftpPane()},
        {4, "Maps", QVRecorderSheet::Page::Maps, sheet->mapsPane()},
        {0, "Cameras", QVRecorderSheet::Page::Cameras, sheet->camerasPane()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(sheet->toolbar()->tabText(c.segment), c.label);
        clickSegment(sheet, c.segment);
        EXPECT_EQ(sheet->page(), c.page);
        EXPECT_EQ(sheet->currentPane(), c.pane);
        EXPECT_TRUE(c.pane->isVisible());
        // Exactly one page on show.
        for (QWidget* other :
             {static_cast<QWidget*>(sheet->camerasPane()), static_cast<QWidget*>(sheet->schedulesPane()),
              static_cast<QWidget*>(sheet->emailPane()), static_cast<QWidget*>(sheet->ftpPane()),
              static_cast<QWidget*>(sheet->mapsPane())})
            if (other != c.pane) {
                EXPECT_FALSE(other->isVisible());
            }
    }
    // The lists were asked for again when their pages came on show.
    EXPECT_EQ(sent(140), scheduleLists + 1);
    EXPECT_EQ(sent(134), cameraLists + 1);
    EXPECT_EQ(sent(144), 1U);
    EXPECT_THROW(sheet->setPage(static_cast<QVRecorderSheet::Page>(7)), std::logic_error);

    EXPECT_TRUE(ended.empty());
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_EQ(ended, std::vector<int>{0});
}

TEST_F(RecorderSheet, TheCameraActionItWasOpenedForRunsOneSecondLater) {
    struct Case {
        const char* name;
        int editCameraId;
        int removeCameraId;
        bool closeEarly;
        std::vector<int> edited;
        bool removalAsked;
    };
    const std::vector<Case> cases{
        {"edit", 3, 0, false, {3}, false},
        {"edit and remove: only the removal", 3, 4, false, {}, true},
        {"neither", 0, 0, false, {}, false},
        {"closed within the second", 3, 0, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edited.clear();
        QVRecorderSheet::Options options;
        options.editCameraId = c.editCameraId;
        options.removeCameraId = c.removeCameraId;
        QVRecorderSheet* sheet = open(options);
        EXPECT_EQ(sheet->isPostInitPending(), c.editCameraId != 0 || c.removeCameraId != 0);
        timers.advance(900ms);
        EXPECT_TRUE(edited.empty());
        EXPECT_EQ(Platform::openSheetOf(nullptr), sheet);
        if (c.closeEarly) QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
        timers.advance(100ms);
        EXPECT_EQ(edited, c.edited);
        EXPECT_EQ(alertOver(sheet) == "Are you sure you want to remove camera \"Yard\"?", c.removalAsked);
        if (c.removalAsked) {
            EXPECT_TRUE(answerOver(sheet, "Cancel"));
        }
        if (!c.closeEarly) sheet->onClose();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(RecorderSheet, ResetAsksFirstThenEndsTheSheet) {
    QVRecorderSheet* sheet = open();
    QSignalSpy reset(sheet, &QVRecorderSheet::resetAllRequested);
    sheet->setPage(QVRecorderSheet::Page::Maintenance);
    EXPECT_EQ(sheet->currentPane(), sheet->maintenancePane());

    QTest::mouseClick(sheet->maintenancePane()->resetButton(), Qt::LeftButton);
    EXPECT_EQ(alertOver(sheet), "Are you sure you want to reset all settings?");
    ASSERT_TRUE(answerOver(sheet, "Cancel"));
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(reset.count(), 0);

    QTest::mouseClick(sheet->maintenancePane()->resetButton(), Qt::LeftButton);
    ASSERT_TRUE(answerOver(sheet, "Reset All"));
    EXPECT_EQ(ended, std::vector<int>{0});
    EXPECT_EQ(reset.count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(RecorderSheet, TheMapsPageEditsAMapInTheMapEditSheet) {
    // This recorder's merge keeps the maps it has.
    QVLib::Container* known = recorder->container()->getNamedChild(QVLib::ContainerType::Maps)->createChild();
    known->setParam(QVLib::ParamName::Id, "5");
    known->setParam(QVLib::ParamName::Name, "Ground floor");
    recorder->fake.table[144] = {R"([{"Id": "5", "Name": "Ground floor"}])"};
    recorder->fake.table[146] = {R"({"success": "true"})"};
    QVRecorderSheet* sheet = open();
    clickSegment(sheet, 4);
    recorder->fake.answer();
    QTableWidget* table = sheet->mapsPane()->table();
    ASSERT_EQ(table->rowCount(), 1);
    table->selectRow(0);
    QTest::mouseClick(sheet->mapsPane()->editButton(), Qt::LeftButton);
    auto* edit = qobject_cast<Maps::QVRecMapEditControl*>(Platform::openSheetOf(sheet));
    ASSERT_NE(edit, nullptr);
    QVLib::Container* point = edit->editingMap()->createChild();
    point->setParam(QVLib::ParamName::Reference, "gate-uuid");
    QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
    ASSERT_EQ(sent(146), 1U);
    EXPECT_NE(recorder->fake.sentWith(146)[0]->body().find("gate-uuid"), std::string::npos);
    sheet->onClose();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(RecorderSheet, ARecorderWithoutADriverIsRefused) {
    auto bare = std::make_shared<QVTest::MergingRecorder>();
    bare->fake.container()->setApi(nullptr);
    EXPECT_THROW(QVRecorderSheet(&client, bare, log, timers, {}, {}), std::logic_error);
}

}  // namespace
}  // namespace Ui::Settings
