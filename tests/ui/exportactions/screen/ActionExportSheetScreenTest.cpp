// The action export sheet on a display of its own: an action with a
// running download and a history, drawn as the user sees it (the picture
// is saved beside the build folder).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTextEdit>

#include <filesystem>

#include "QVLib/Util/Clock.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "platform/core/Settings.h"
#include "support/Screenshot.h"
#include "ui/exportactions/QVActionExportSheet.h"
#include "viewer/exportactions/QVExportActionManager.h"
#include "viewer/exportactions/QVExportActionThread.h"
#include "viewer/exportactions/SchedulerFakes.h"

namespace {

namespace fs = std::filesystem;

TEST(ActionExportSheetScreen, ShowsTheActionItsProgressAndItsHistoryNewestFirst) {
    const fs::path folder = QVTest::makeTempDir("actionsheet-screen");
    ASSERT_FALSE(folder.empty());
    auto clock = std::make_shared<QVLib::ManualClock>(QVLib::Time::fromDayString("20260112"));
    auto timers = std::make_shared<Platform::ManualTimerService>(clock);
    Platform::Settings settings(QString::fromStdString((folder / "viewer.conf").string()));
    ExportActionTesting::FakeModel model;
    auto thread = std::make_shared<Viewer::QVExportActionThread>(timers, settings);
    Viewer::QVExportActionManager manager(*thread, model, (folder / "Movies").string());

    auto action = std::make_shared<Viewer::QVExportAction>();
    action->cameraUuid = "cam-uuid";
    action->filename = manager.getDefaultFileName(model.findCamera("cam-uuid"));
    action->isDaily = true;
    action->isMonthly = true;
    action->addHistory(*clock, "Started download from 01/10/26 12:00:00 AM UTC to 01/11/26 12:00:00 AM UTC");
    clock->advance(std::chrono::minutes(3));
    action->addHistory(*clock, "Saved 2400 images to 3_day_20260110.mov");
    action->downloadProgress = 0.4;
    manager.addAction(action);

    Ui::ExportActions::ActionSheetServices services;
    services.manager = &manager;
    services.timers = timers;
    QPointer<Ui::ExportActions::QVActionExportSheet> sheet =
        Ui::ExportActions::openActionExportSheet(model.findCamera("cam-uuid"), model.client, services);
    ASSERT_NE(sheet.data(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
    timers->advance(Ui::ExportActions::QVActionExportSheet::kPollDelay);
    QApplication::processEvents();

    const QImage picture = QVTest::saveScreenshot(*sheet, "action-export-sheet");
    auto* history = sheet->findChild<QTextEdit*>();
    ASSERT_NE(history, nullptr);
    const QRect historyArea(history->mapTo(sheet.data(), QPoint(0, 0)), history->size());
    EXPECT_GT(QVTest::darkPixels(picture, historyArea), 200);  // the two lines are drawn
    auto* progress = sheet->findChild<QProgressBar*>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->value(), 400);
    EXPECT_LT(history->toPlainText().indexOf("Saved 2400"), history->toPlainText().indexOf("Started"));

    delete sheet.data();
    fs::remove_all(folder);
}

}  // namespace
