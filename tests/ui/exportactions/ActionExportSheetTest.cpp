#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QtTest/QTest>

#include <filesystem>

#include "QVLib/Util/Clock.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "platform/core/Settings.h"
#include "platform/widgets/Sheets.h"
#include "support/Screenshot.h"
#include "ui/export/sheets/QVExportTimelapseControl.h"
#include "ui/exportactions/QVActionExportSheet.h"
#include "viewer/exportactions/QVExportActionManager.h"
#include "viewer/exportactions/QVExportActionThread.h"
#include "viewer/exportactions/SchedulerFakes.h"

namespace {

namespace fs = std::filesystem;
using Ui::ExportActions::QVActionExportSheet;
using Viewer::QVExportAction;

class ActionExportSheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = QVTest::makeTempDir("actionsheet");
        ASSERT_FALSE(folder.empty());
        clock->setWall(QVLib::Time::fromDayString("20260112"));
        settingsPath = QString::fromStdString((folder / "viewer.conf").string());
        settings = std::make_unique<Platform::Settings>(settingsPath);
        thread = std::make_shared<Viewer::QVExportActionThread>(timers, *settings);
        manager =
            std::make_unique<Viewer::QVExportActionManager>(*thread, model, (folder / "movies").string());
        camera = model.findCamera("cam-uuid");
    }
    void TearDown() override {
        if (QDialog* open = Platform::openSheetOf(nullptr)) open->reject();
        delete sheet.data();
        QApplication::processEvents();
        manager.reset();
        thread.reset();
        fs::remove_all(folder);
    }

    void open(QVLib::Container* forCamera = nullptr) {
        Ui::ExportActions::ActionSheetServices services;
        services.manager = manager.get();
        services.timers = timers;
        services.open = [this](const QString& path) {
            opened << path;
            return true;
        };
        sheet =
            Ui::ExportActions::openActionExportSheet(forCamera ? forCamera : camera, model.client, services);
        ASSERT_NE(sheet.data(), nullptr);
    }
    Viewer::ExportActionPtr actionFor(const std::string& uuid, int lastExportedDay = 0) {
        auto action = std::make_shared<QVExportAction>();
        action->cameraUuid = uuid;
        action->filename = (folder / (uuid + ".mov")).string();
        action->isDaily = true;
        action->isMonthly = false;
        action->lastExportedDay = lastExportedDay;
        manager->addAction(action);
        return action;
    }
    QMessageBox* alert() { return qobject_cast<QMessageBox*>(Platform::openSheetOf(sheet.data())); }
    void choose(QMessageBox* box, const QString& text) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) return b->click();
        ADD_FAILURE() << "no button " << text.toStdString();
    }
    size_t storedActions() { return Viewer::loadExportActions(Platform::Settings(settingsPath)).size(); }

    fs::path folder;
    QString settingsPath;
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    std::unique_ptr<Platform::Settings> settings;
    ExportActionTesting::FakeModel model;
    std::shared_ptr<Viewer::QVExportActionThread> thread;
    std::unique_ptr<Viewer::QVExportActionManager> manager;
    QVLib::Container* camera = nullptr;
    QPointer<QVActionExportSheet> sheet;
    QStringList opened;
};

TEST_F(ActionExportSheetTest, ACameraWithoutAnActionGetsTheDefaultFileMonthlyVolumesAndAnEditedWindow) {
    open();
    EXPECT_EQ(sheet->cameraName(), "Front door");
    EXPECT_EQ(sheet->filename().toStdString(),
              (folder / "movies" / "Export" / "Action" / "cam-uuid" / "3.mov").string());
    EXPECT_TRUE(fs::is_directory(folder / "movies" / "Export" / "Action" / "cam-uuid"));
    EXPECT_TRUE(sheet->isMonthly());
    EXPECT_FALSE(sheet->isDaily());
    EXPECT_TRUE(sheet->isDirty());
    EXPECT_FALSE(sheet->canDelete());
    EXPECT_EQ(sheet->selectedCameraIndex(), -1);
    EXPECT_TRUE(sheet->cameras().isEmpty());
    sheet->onPlay();
    sheet->onShowFolder();
    EXPECT_EQ(opened, (QStringList{sheet->filename(), QFileInfo(sheet->filename()).absolutePath()}));
}

TEST_F(ActionExportSheetTest, SavingNeedsAKindOfFileThenCreatesAnActionThatLaterSavesKeepAsItIs) {
    open();
    sheet->setIsMonthly(false);
    sheet->onSave();
    QMessageBox* refused = alert();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->informativeText(), QVActionExportSheet::kChooseKindText);
    choose(refused, "Close");
    EXPECT_TRUE(manager->actions().empty());

    sheet->setIsDaily(true);
    sheet->timelapseControl()->setIsTimelapse(true);
    sheet->timelapseControl()->setTimelapseInSeconds(60);
    sheet->onSave();
    ASSERT_EQ(manager->actions().size(), 1u);
    const auto action = manager->actions()[0];
    EXPECT_EQ(action->cameraUuid, "cam-uuid");
    EXPECT_EQ(action->filename, sheet->filename().toStdString());
    EXPECT_TRUE(action->isDaily);
    EXPECT_FALSE(action->isMonthly);
    EXPECT_EQ(action->timelapse, std::chrono::seconds{60});
    EXPECT_FALSE(sheet->isDirty());
    EXPECT_TRUE(sheet->canDelete());
    EXPECT_EQ(sheet->cameras(), QStringList{"Front door"});
    EXPECT_EQ(sheet->selectedCameraIndex(), 0);
    EXPECT_EQ(storedActions(), 1u);

    // The scheduler ran a day meanwhile; an edit keeps what it did.
    action->lastExportedDay = 5000;
    action->addHistory(*clock, "Saved 3 images");
    auto other = actionFor("other-uuid");
    model.addCamera("other-uuid", 4, "Yard");
    sheet->setIsMonthly(true);
    sheet->onSave();
    ASSERT_EQ(manager->actions().size(), 2u);
    EXPECT_EQ(manager->actions()[1], action);  // the same object, moved to the end
    EXPECT_EQ(thread->actions().back(), action);
    EXPECT_EQ(action->lastExportedDay, 5000);
    ASSERT_EQ(action->history().size(), 1u);
    EXPECT_TRUE(action->isMonthly);
    EXPECT_EQ(Viewer::loadExportActions(Platform::Settings(settingsPath)).back()->lastExportedDay, 5000);
}

TEST_F(ActionExportSheetTest, ThePopUpListsCamerasThatArePresentAndLoadsTheChosenOnesAction) {
    actionFor("gone-uuid");
    auto yard = actionFor("yard-uuid");
    model.addCamera("yard-uuid", 4, "Yard");
    auto front = actionFor("cam-uuid");
    front->isMonthly = true;
    open();
    EXPECT_EQ(sheet->cameras(), (QStringList{"Yard", "Front door"}));
    EXPECT_EQ(sheet->selectedCameraIndex(), 1);
    EXPECT_FALSE(sheet->isDirty());
    EXPECT_TRUE(sheet->canDelete());
    EXPECT_TRUE(sheet->isMonthly());

    // The first name is the second action's: the missing camera before it
    // does not shift the choice.
    sheet->setSelectedCameraIndex(0);
    EXPECT_EQ(sheet->cameraName(), "Yard");
    EXPECT_EQ(sheet->filename().toStdString(), yard->filename);
    EXPECT_FALSE(sheet->isMonthly());
    // An index that names nothing changes nothing.
    sheet->setSelectedCameraIndex(7);
    EXPECT_EQ(sheet->cameraName(), "Yard");
}

TEST_F(ActionExportSheetTest, PollingShowsProgressAndHistoryAndMarksOutsideChangesAsEdits) {
    auto action = actionFor("cam-uuid");
    open();
    EXPECT_FALSE(sheet->isDirty());
    action->downloadProgress = 0.2567;
    action->addHistory(*clock, "Started download <from> & to");
    timers->advance(QVActionExportSheet::kPollDelay);
    EXPECT_EQ(sheet->currentProgress(), 256);
    EXPECT_TRUE(sheet->history().contains("Started download &lt;from&gt; &amp; to"));
    clock->advance(std::chrono::seconds(61));
    action->addHistory(*clock, "Newest");
    timers->advance(QVActionExportSheet::kPollDelay);
    EXPECT_LT(sheet->history().indexOf("Newest"), sheet->history().indexOf("Started download"));
    EXPECT_FALSE(sheet->isDirty());

    // Changed or dropped elsewhere: the window shows itself as edited.
    action->isMonthly = true;
    timers->advance(QVActionExportSheet::kPollDelay);
    EXPECT_TRUE(sheet->isDirty());
    manager->removeAction(action);
    timers->advance(QVActionExportSheet::kPollDelay);
    EXPECT_TRUE(sheet->isDirty());
    // Saving then makes a new action for the camera.
    sheet->onSave();
    ASSERT_EQ(manager->actions().size(), 1u);
    EXPECT_NE(manager->actions()[0], action);
}

TEST_F(ActionExportSheetTest, DeletingAsksThenRemovesTheActionAndClosesTheWindow) {
    auto action = actionFor("cam-uuid");
    open();
    sheet->onDelete();
    QMessageBox* confirm = alert();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->windowTitle(), "Confirm");
    EXPECT_EQ(confirm->informativeText(),
              "Are you sure you want to delete Daily Export Action for camera \"Front door\"?");
    choose(confirm, "Cancel");
    QApplication::processEvents();
    EXPECT_EQ(manager->actions().size(), 1u);

    sheet->onDelete();
    confirm = alert();
    ASSERT_NE(confirm, nullptr);
    choose(confirm, "Delete");
    QTRY_VERIFY(sheet.isNull());  // closed and deleted
    EXPECT_TRUE(manager->actions().empty());
    EXPECT_TRUE(thread->actions().empty());
    EXPECT_EQ(storedActions(), 0u);
    EXPECT_EQ(timers->pendingCount(), 0u);  // the polling ended with it
}

}  // namespace
