// From the program's main window, on a real X display, against its embedded
// recorder recording an MJPEG camera (ffmpeg): the side bar's Search opens
// the camera's recorded-video window, whose context menu offers the export
// actions and whose "Motion Scan" tab scans a region drawn over the video;
// View > Show Storage Info measures the recorder's storage folder with the
// movies it recorded, and the recorder settings' cameras page shows their
// space. Each window is saved as a screenshot beside the build folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "platform/widgets/Sheets.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "support/ViewerWithRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/camera/sheets/QVRecMotionPolygonView.h"
#include "ui/devices/QVDeviceTreeControl.h"
#include "ui/document/MyDocument.h"
#include "ui/export/sheets/QVMotionSearchViewControl.h"
#include "ui/exportactions/QVActionExportSheet.h"
#include "ui/settings/CamerasPane.h"
#include "ui/settings/RecorderSheet.h"
#include "ui/storage/QVCamStorageView.h"
#include "ui/storage/QVCamStorageWindowControl.h"
#include "ui/tabs/QVTabsView.h"
#include "ui/usage/StorageUsage.h"
#include "viewer/clients/QVMHClient.h"

namespace {

using QVLib::ParamName;
using Ui::QVMacViewerApp;
using Ui::Storage::QVCamStorageWindowControl;

constexpr int kReplyWaitMs = 30000;
// The recorder catalogues a movie when its minute ends.
constexpr int kRecordingWaitMs = 180000;
constexpr QSize kStorageReachWindowSize(960, 640);

class StorageReachScreen : public ViewerTesting::ViewerWithRecorder {
  protected:
    StorageReachScreen() : ViewerWithRecorder(Display::Real) {}

    // A camera recording the ffmpeg MJPEG peer, with its first movie
    // catalogued.
    QVLib::Container* recordingCamera(int port) {
        if (!postCamera(mjpegCamera("Porch", port, R"(, "Schedule": 1)"))) return nullptr;
        QVLib::Container* camera = waitForCamera("Porch", kReplyWaitMs);
        EXPECT_NE(camera, nullptr) << log_->all();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const std::string used = api("GET", "/qvnvr/space/used/all?start=-86400").body;
                return used.find("\"total\"") != std::string::npos &&
                       used.find("\"total\": \"0\"") == std::string::npos;
            },
            kRecordingWaitMs))
            << "no movie catalogued\n"
            << log_->all();
        return camera;
    }
    // The side bar's Search on the camera, by a click.
    QVCamStorageWindowControl* searchFromSideBar(QVLib::Container* camera) {
        auto* devices = dynamic_cast<Ui::QVDeviceTreeControl*>(window_->deviceControl());
        EXPECT_NE(devices, nullptr);
        if (devices == nullptr) return nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                devices->selectContainer(camera);
                return devices->searchButton()->isEnabled();
            },
            kStartWaitMs));
        QTest::mouseClick(devices->searchButton(), Qt::LeftButton);
        QVCamStorageWindowControl* storage = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (storage = topLevel<QVCamStorageWindowControl>()) != nullptr; }, kReplyWaitMs));
        if (storage != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(storage));
        }
        return storage;
    }
    static void clickTab(QVCamStorageWindowControl& storage, int index) {
        Ui::QVTabsView* strip = storage.tabView();
        const Ui::TabStripGeometry g{double(strip->width()), double(strip->height()),
                                     int(strip->items().size()), false, false};
        const QRectF cell = g.cellRect(index);
        QTest::mouseClick(strip, Qt::LeftButton, {},
                          QPoint(int(cell.center().x()), int(strip->height() - cell.center().y())));
        QApplication::processEvents();
    }
    template <class Button>
    static Button* titled(QWidget& parent, const QString& text) {
        for (Button* button : parent.findChildren<Button*>())
            if (button->text() == text) return button;
        return nullptr;
    }
};

TEST_F(StorageReachScreen, SearchOpensTheWindowWhoseMenuOffersActionsAndWhoseMotionScanScansADrawnRegion) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg");
    auto porch = startMjpegCamera("testsrc=s=320x240:r=10", "ffmpeg-porch.txt");
    ASSERT_TRUE(porch) << "the MJPEG camera did not start";
    ASSERT_NO_FATAL_FAILURE(start(kStorageReachWindowSize));
    QVLib::Container* camera = recordingCamera(porch->port());
    ASSERT_NE(camera, nullptr);
    QVCamStorageWindowControl* storage = searchFromSideBar(camera);
    ASSERT_NE(storage, nullptr);
    storage->resize(1000, 760);

    // A right click on the toolbar: the window's menu offers Actions...,
    // which opens the camera's export actions.
    ASSERT_NE(app_->exportActions(), nullptr);
    QString offered;
    QTimer::singleShot(300, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        QVTest::saveScreenshot(*storage, "storage-window-context-menu");
        QVTest::saveScreenshot(*menu, "storage-window-context-menu-items");
        for (QAction* action : menu->actions()) {
            offered += action->text() + ";";
            if (action->objectName() == "actions")
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        }
        if (menu->isVisible()) menu->close();
    });
    QToolBar* toolbar = storage->toolbar();
    const QPoint at(toolbar->width() - 20, toolbar->height() / 2);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, toolbar->mapToGlobal(at));
    QApplication::sendEvent(toolbar, &rightClick);
    EXPECT_EQ(offered, "Actions...;");
    Ui::ExportActions::QVActionExportSheet* actions = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (actions = topLevel<Ui::ExportActions::QVActionExportSheet>()) != nullptr; },
        kReplyWaitMs));
    QTest::qWait(200);
    QVTest::saveScreenshot(*actions, "storage-window-export-actions");
    actions->close();

    // Motion Scan: the pane in the timeline's place; Regions, Add and three
    // clicks on the video draw the region the scan is limited to.
    clickTab(*storage, QVCamStorageWindowControl::kMotionScanTab);
    Ui::Export::QVMotionSearchViewControl* pane = storage->motionSearchControl();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->isVisible());
    EXPECT_FALSE(storage->storageView()->isVisible());
    auto* regions = titled<QRadioButton>(*pane, "Regions");
    ASSERT_NE(regions, nullptr);
    QTest::mouseClick(regions, Qt::LeftButton, {}, QPoint(8, regions->height() / 2));
    QTest::mouseClick(titled<QPushButton>(*pane, "Add Region"), Qt::LeftButton);
    Ui::Camera::QVRecMotionPolygonView* overlay = storage->polygonView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->isVisible() && overlay->width() > 20; }, kReplyWaitMs));
    const QSize size = overlay->size();
    for (const QPoint point :
         {QPoint(size.width() / 5, size.height() / 5), QPoint(size.width() * 4 / 5, size.height() / 5),
          QPoint(size.width() / 2, size.height() * 4 / 5)})
        QTest::mouseClick(overlay, Qt::LeftButton, {}, point);
    ASSERT_EQ(storage->motionSearchGetPolygons().size(), 1u);
    EXPECT_EQ(storage->motionSearchGetPolygons()[0].size(), 3u);
    ASSERT_EQ(pane->search().query().polygons.size(), 1u);
    pane->setSpan(storage->playbackStartTime() - 600, storage->playbackStartTime() + 600);
    QTest::qWait(200);
    QVTest::saveScreenshot(*storage, "storage-window-motion-region");
    QTest::mouseClick(pane->scanButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pane->titleLabel()->text() == "Scan complete."; }, kRecordingWaitMs))
        << pane->titleLabel()->text().toStdString() << "\n"
        << log_->all();
    EXPECT_GT(pane->search().searchId(), 0) << "the recorder took the region's search";
    EXPECT_EQ(storage->eventList()->events().size(), pane->search().events().size());
    QTest::qWait(200);
    QVTest::saveScreenshot(*storage, "storage-window-motion-scanned");

    // Back to the timeline; closing the window deletes the recorder's search.
    clickTab(*storage, QVCamStorageWindowControl::kHourTab);
    EXPECT_TRUE(storage->storageView()->isVisible());
    EXPECT_FALSE(pane->isVisible());
    storage->close();
    QApplication::processEvents();
}

TEST_F(StorageReachScreen, StorageInfoMeasuresTheRecordersFolderAndTheCamerasPageShowsTheRecordedSpace) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg");
    auto porch = startMjpegCamera("testsrc=s=640x480:r=10", "ffmpeg-porch.txt");
    ASSERT_TRUE(porch) << "the MJPEG camera did not start";
    ASSERT_NO_FATAL_FAILURE(start(kStorageReachWindowSize));
    ASSERT_NE(recordingCamera(porch->port()), nullptr);

    // View > Show Storage Info: the disk of the recorder's storage folder,
    // with the movies recorded there.
    QAction* info = window_->findChild<QAction*>("menuStorageInfo");
    ASSERT_NE(info, nullptr);
    window_->validateActions();
    info->trigger();
    Ui::Usage::QVStorageWindowControl* usage = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (usage = topLevel<Ui::Usage::QVStorageWindowControl>()) != nullptr; }, kReplyWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !usage->capacity().isEmpty(); }, kReplyWaitMs));
    const std::string folder = app_->recorderStorageFolder();
    EXPECT_EQ(usage->locationPath().toStdString(), folder);
    EXPECT_TRUE(std::filesystem::equivalent(folder, dataFolder() / "qv_storage"));
    EXPECT_GT(usage->sizeOfAllNvrFiles(), 0);
    EXPECT_LE(usage->sizeOfAllNvrFiles(), Ui::Usage::totalMovieBytes(folder));
    QTest::qWait(200);
    QVTest::saveScreenshot(*usage, "storage-usage-recorder-folder");
    info->trigger();

    // Cameras > Recorder Settings...: the cameras page's Total and Last 24
    // Hours of the recording camera read in gigabytes.
    QAction* settings = window_->findChild<QAction*>("menuRecorderSettings");
    ASSERT_NE(settings, nullptr);
    window_->validateActions();
    settings->trigger();
    auto* sheet = qobject_cast<Ui::Settings::QVRecorderSheet*>(Platform::openSheetOf(window_.get()));
    ASSERT_NE(sheet, nullptr);
    Ui::Settings::QVRecCamerasListControl* cameras = sheet->camerasPane();
    QTableWidget* table = cameras->table();
    const auto column = [&](const QString& title) {
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->horizontalHeaderItem(c) && table->horizontalHeaderItem(c)->text() == title) return c;
        return -1;
    };
    const int total = column("Total");
    const int last = column("Last 24 Hours");
    ASSERT_GE(total, 0);
    ASSERT_GE(last, 0);
    const auto cell = [&](int c) {
        return table->rowCount() == 1 && table->item(0, c) ? table->item(0, c)->text() : QString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell(total).contains("GB") && cell(last).contains("GB"); },
                                kReplyWaitMs))
        << "Total: " << cell(total).toStdString() << " Last 24 Hours: " << cell(last).toStdString() << "\n"
        << api("GET", "/qvnvr/space/used/all?start=-86400").body << "\n"
        << log_->all();
    QTest::qWait(200);
    QVTest::saveScreenshot(*sheet, "storage-cameras-page-space");
    sheet->reject();
}

}  // namespace
