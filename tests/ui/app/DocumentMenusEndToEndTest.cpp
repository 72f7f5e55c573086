// The document window's menus as the program wires them, on a real X display
// against the embedded recorder: Recorder Settings opens the recorder sheet
// whose cameras page lists a camera added with curl and opens its edit sheet
// over itself; the maps menu offers "Add"; the maintenance page's reset
// stops the recorder and deletes the application's own folders only; the
// version check puts the service's banner under the device tree.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTableWidget>
#include <QToolButton>
#include <QTest>

#include <filesystem>
#include <fstream>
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
#include "ui/camera/sheets/QVRecEditCameraSheet.h"
#include "ui/devices/QVDeviceTreeControl.h"
#include "ui/export/sheets/QVExportSheetController.h"
#include "ui/exportactions/QVActionExportSheet.h"
#include "ui/storage/QVCamStorageWindowControl.h"
#include "ui/document/DocumentMenusController.h"
#include "ui/import/QVImportCamerasWizardSheet.h"
#include "ui/layouts/QVLayoutEditWindow.h"
#include "ui/layouts/QVLayoutListWindow.h"
#include "ui/merge/QVMergeFilesSheet.h"
#include "ui/usage/StorageUsage.h"
#include "ui/version/QVAdRecorder.h"
#include "ui/version/VersionCheck.h"
#include "ui/settings/RecorderSheet.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/manager/QVManager.h"

namespace {

namespace fs = std::filesystem;
using QVLib::ParamName;
using Ui::MyDocument;
using Ui::QVMacViewerApp;

constexpr int kDocumentMenusReplyWaitMs = 30000;
constexpr QSize kDocumentMenusWindowSize(960, 640);

class DocumentMenusEndToEnd : public ViewerTesting::ViewerWithRecorder {
  protected:
    DocumentMenusEndToEnd() : ViewerWithRecorder(Display::Real) {}

    QAction* item(const char* objectName) const { return window_->findChild<QAction*>(objectName); }
    // The menu bar's item with the title, in any menu.
    QAction* titled(const QString& title) const {
        for (QAction* action : window_->findChildren<QAction*>())
            if (action->text() == title) return action;
        return nullptr;
    }
};

TEST_F(DocumentMenusEndToEnd, RecorderSettingsOpenWithTheCameraSheetsAndTheResetDeletesOnlyOwnFolders) {
    QV_REQUIRE_PROGRAMS("curl");
    ASSERT_NO_FATAL_FAILURE(start(kDocumentMenusWindowSize));
    ASSERT_TRUE(postCamera(mjpegCamera("Porch", 9)));

    // The maps menu of a recorder without maps: "Add" alone, enabled.
    QMenu* maps = window_->mapsMenu();
    emit maps->aboutToShow();
    ASSERT_EQ(maps->actions().size(), 1);
    EXPECT_EQ(maps->actions().at(0)->text(), "Add");
    EXPECT_TRUE(maps->actions().at(0)->isEnabled());

    // No report address in the settings (the default): the report says so.
    QAction* report = item("menuReportError");
    ASSERT_NE(report, nullptr);
    report->trigger();
    auto* notConfigured = qobject_cast<QMessageBox*>(Platform::openSheetOf(window_.get()));
    ASSERT_NE(notConfigured, nullptr);
    EXPECT_EQ(notConfigured->informativeText(), Ui::DocumentMenusController::kReportNotConfigured);
    notConfigured->buttons().at(0)->click();
    QApplication::processEvents();

    // Cameras > Recorder Settings...
    QAction* settings = item("menuRecorderSettings");
    ASSERT_NE(settings, nullptr);
    window_->validateActions();
    ASSERT_TRUE(settings->isEnabled());
    settings->trigger();
    auto* sheet = qobject_cast<Ui::Settings::QVRecorderSheet*>(Platform::openSheetOf(window_.get()));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    Ui::Settings::QVRecCamerasListControl* cameras = sheet->camerasPane();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return cameras->table()->rowCount() == 1 &&
                   cameras->table()->findItems("Porch", Qt::MatchContains).size();
        },
        kDocumentMenusReplyWaitMs))
        << log_->all();
    QTest::qWait(200);
    QVTest::saveScreenshot(*sheet, "menus-recorder-sheet");

    // Edit opens the edit-camera sheet over the recorder sheet.
    cameras->table()->selectRow(0);
    QTest::mouseClick(cameras->editButton(), Qt::LeftButton);
    Ui::Camera::QVRecEditCameraSheet* edit = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (edit = sheet->findChild<Ui::Camera::QVRecEditCameraSheet*>()) != nullptr; },
        kDocumentMenusReplyWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->saveButton()->isEnabled(); }, kDocumentMenusReplyWaitMs))
        << log_->all();
    EXPECT_TRUE(edit->titleLabel()->text().contains("Porch"));
    QTest::mouseClick(edit->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sheet->findChild<Ui::Camera::QVRecEditCameraSheet*>() == nullptr; }, 5000));

    // The maintenance page: Reset All, confirmed.
    fs::create_directories(root_ / "data" / "Other");
    std::ofstream(root_ / "data" / "Other" / "keep.txt") << "x";
    ASSERT_TRUE(fs::exists(dataFolder() / "qv_storage")) << "the recorder keeps its files there";
    QSignalSpy reset(app_.get(), &QVMacViewerApp::resetDone);
    sheet->setPage(Ui::Settings::QVRecorderSheet::Page::Maintenance);
    QTest::mouseClick(sheet->maintenancePane()->resetButton(), Qt::LeftButton);
    auto* question = qobject_cast<QMessageBox*>(Platform::openSheetOf(sheet));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), Ui::Settings::QVRecMaintenanceControl2::kQuestion);
    for (QAbstractButton* button : question->buttons())
        if (button->text() == "Reset All") button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reset.count() == 1; }, kDocumentMenusReplyWaitMs));
    EXPECT_EQ(app_->serviceThread().state(), Ui::QVRecServiceThread::State::Stopped);
    EXPECT_FALSE(fs::exists(dataFolder()));
    EXPECT_FALSE(fs::exists(settingsFile()));
    EXPECT_TRUE(fs::exists(root_ / "data" / "Other" / "keep.txt"));
    EXPECT_TRUE(window_->menus().isResetting());
    // Closing the window afterwards writes nothing back.
    window_->close();
    EXPECT_FALSE(fs::exists(settingsFile()));
}

}  // namespace

namespace {

// The windows the program plugs into the menus open from their items.
TEST_F(DocumentMenusEndToEnd, TheProgramsWindowsOpenFromTheirItems) {
    ASSERT_NO_FATAL_FAILURE(start(kDocumentMenusWindowSize));
    for (QAction* bar : window_->menuBar()->actions())
        if (bar->menu() != nullptr) emit bar->menu()->aboutToShow();
    for (const char* title : {"Merge Files...", "Pair Device...", "Import Cameras..."}) {
        ASSERT_NE(titled(title), nullptr) << title;
        EXPECT_TRUE(titled(title)->isEnabled()) << title;
    }

    // Layout > Add ...: the editor's layout joins the menu.
    QMenu* layouts = window_->layoutMenu();
    emit layouts->aboutToShow();
    const qsizetype before = layouts->actions().size();
    QAction* addLayout = nullptr;
    QAction* removeLayout = nullptr;
    for (QAction* action : layouts->actions()) {
        if (action->data().toInt() == Ui::DocumentMenusController::kAddLayoutTag) addLayout = action;
        if (action->data().toInt() == Ui::DocumentMenusController::kRemoveLayoutTag) removeLayout = action;
    }
    ASSERT_NE(addLayout, nullptr);
    ASSERT_TRUE(addLayout->isEnabled());
    addLayout->trigger();
    auto* editor = qobject_cast<Ui::Layouts::QVLayoutEditWindow*>(Platform::openSheetOf(window_.get()));
    ASSERT_NE(editor, nullptr);
    editor->setName("Wide");
    editor->addButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Platform::openSheetOf(window_.get()) == nullptr; },
                                kDocumentMenusReplyWaitMs));
    emit layouts->aboutToShow();
    EXPECT_EQ(layouts->actions().size(), before + 1);

    // Layout > Remove ...: the list of layouts.
    ASSERT_NE(removeLayout, nullptr);
    emit layouts->aboutToShow();
    for (QAction* action : layouts->actions())
        if (action->data().toInt() == Ui::DocumentMenusController::kRemoveLayoutTag) removeLayout = action;
    removeLayout->trigger();
    auto* list = qobject_cast<Ui::Layouts::QVLayoutListWindow*>(Platform::openSheetOf(window_.get()));
    ASSERT_NE(list, nullptr);
    list->reject();
    QApplication::processEvents();

    // View > Show Storage Info shows the storage window; the same item,
    // now "Hide Storage Info", closes it.
    QAction* storage = item("menuStorageInfo");
    ASSERT_NE(storage, nullptr);
    window_->validateActions();
    ASSERT_TRUE(storage->isEnabled());
    storage->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return topLevel<Ui::Usage::QVStorageWindowControl>() != nullptr; }));
    EXPECT_EQ(storage->text(), Ui::DocumentMenusController::kHideStorageInfo);
    storage->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return topLevel<Ui::Usage::QVStorageWindowControl>() == nullptr; }));

    // Tools > Merge Files... and File > Import Cameras...: their windows.
    titled("Merge Files...")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return topLevel<Ui::Merge::QVMergeFilesSheet>() != nullptr; }));
    topLevel<Ui::Merge::QVMergeFilesSheet>()->close();
    titled("Import Cameras...")->trigger();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return topLevel<Ui::Import::QVImportCamerasWizardSheet>() != nullptr; }));
    topLevel<Ui::Import::QVImportCamerasWizardSheet>()->close();
    QApplication::processEvents();
}

// The window's daily version check, as the program wires it: with the
// service's address set, the report reaches the service and its reply's
// entry shows as the banner under the device tree. The test's service has
// its own certificate, which the test trusts for the whole process.
TEST_F(DocumentMenusEndToEnd, TheVersionCheckShowsTheServicesBannerUnderTheDeviceTree) {
    QV_REQUIRE_PEER(std::filesystem::exists(QVTest::kPython), "Debian's python3 is not installed");
    QV_REQUIRE_PROGRAMS("openssl");
    QTemporaryDir service;
    ASSERT_TRUE(service.isValid());
    const auto path = [&](const char* name) { return service.filePath(name).toStdString(); };
    const auto made =
        QVTest::runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                            path("key.pem"), "-out", path("cert.pem")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    fs::create_directories(path("out"));
    std::ofstream(path("answers.json")) << R"({"/store/index.php/analytics/checkversion":
        "{\"ads\": [{\"text\": \"Version 9 is out\", \"button\": \"Get it\", \"url\": \"https://a.example\"}]}"})";
    auto peer = QVTest::startPythonPeer(
        "cloud_service_peer.py", {path("out"), path("cert.pem"), path("key.pem"), path("answers.json")});
    ASSERT_NE(peer, nullptr);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration before = tls;
    tls.addCaCertificates(QSslCertificate::fromPath(service.filePath("cert.pem")));
    QSslConfiguration::setDefaultConfiguration(tls);
    struct Restore {
        QSslConfiguration tls;
        ~Restore() { QSslConfiguration::setDefaultConfiguration(tls); }
    } restore{before};

    ASSERT_NO_FATAL_FAILURE(start(kDocumentMenusWindowSize));
    app_->settings().setValue(Ui::Version::kVersionCheckAddressKey,
                              QString("https://127.0.0.1:%1").arg(peer->port()));
    auto* devices = dynamic_cast<Ui::QVDeviceTreeControl*>(window_->deviceControl());
    ASSERT_NE(devices, nullptr);
    QWidget* sidebar = devices->deviceTree().view()->parentWidget();
    ASSERT_NE(sidebar, nullptr);
    const int treeHeight = devices->deviceTree().view()->height();
    EXPECT_TRUE(window_->menus().isVersionCheckPending()) << "the first check waits five minutes";

    window_->menus().checkForNewerVersion();
    Ui::Version::QVAdRecorder* banner = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (banner = sidebar->findChild<Ui::Version::QVAdRecorder*>()) != nullptr; },
        kDocumentMenusReplyWaitMs))
        << log_->all();
    EXPECT_TRUE(fs::exists(path("out/1.json"))) << "the service got the report";
    EXPECT_EQ(banner->adText(), "Version 9 is out");
    EXPECT_TRUE(banner->buttonView()->text().contains("https://a.example"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return devices->deviceTree().view()->height() < treeHeight; }))
        << "the banner takes its room from the tree";
    QVTest::saveScreenshot(*window_, "menus-version-banner");

    // The next day's reply replaces the banner rather than adding one.
    const QPointer<Ui::Version::QVAdRecorder> first = banner;
    window_->menus().checkForNewerVersion();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(path("out/2.json")); }, kDocumentMenusReplyWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return first.isNull() && sidebar->findChildren<Ui::Version::QVAdRecorder*>().size() == 1; },
        kDocumentMenusReplyWaitMs));
    EXPECT_TRUE(window_->menus().isVersionCheckPending()) << "the next check is a day away";
}

// The side bar's Search on a camera of the embedded recorder opens its
// recorded-video window, as the program wires it: two minutes up to now,
// its Export item opening the export sheet and its Actions item the
// camera's export actions.
TEST_F(DocumentMenusEndToEnd, TheSidebarsSearchOpensTheCamerasRecordedVideoWithExportAndActions) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg");
    auto porch = startMjpegCamera("testsrc=s=320x240:r=10", "ffmpeg-porch.txt");
    ASSERT_TRUE(porch) << "the MJPEG camera did not start";
    ASSERT_NO_FATAL_FAILURE(start(kDocumentMenusWindowSize));
    ASSERT_TRUE(postCamera(mjpegCamera("Porch", porch->port())));
    QVLib::Container* camera = waitForCamera("Porch", kDocumentMenusReplyWaitMs);
    ASSERT_NE(camera, nullptr) << log_->all();
    auto* devices = dynamic_cast<Ui::QVDeviceTreeControl*>(window_->deviceControl());
    ASSERT_NE(devices, nullptr);
    // Search is offered once the recorder says the camera is online and recording.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            devices->selectContainer(camera);
            return devices->searchButton()->isEnabled();
        },
        kStartWaitMs))
        << log_->all();
    QTest::mouseClick(devices->searchButton(), Qt::LeftButton);

    Ui::Storage::QVCamStorageWindowControl* storage = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (storage = topLevel<Ui::Storage::QVCamStorageWindowControl>()) != nullptr; },
        kDocumentMenusReplyWaitMs));
    EXPECT_EQ(storage->camera(), camera);
    EXPECT_EQ(storage->client(), app_->manager()->getClientForCamera(camera));
    EXPECT_DOUBLE_EQ(storage->playbackDuration(), Ui::Storage::QVCamStorageWindowControl::kSearchPlaySeconds);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(storage));
    QTest::qWait(300);
    QVTest::saveScreenshot(*storage, "menus-camera-recorded-video");

    storage->action("export")->trigger();
    Ui::Export::QVExportSheetController* exportSheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return (exportSheet = storage->findChild<Ui::Export::QVExportSheetController*>()) != nullptr;
    }));
    EXPECT_NEAR(Bridge::toReferenceSeconds(exportSheet->date()), storage->playbackStartTime(), 0.01);
    exportSheet->close();

    ASSERT_NE(app_->exportActions(), nullptr) << "the scheduled exports start with the program";
    storage->action("actions")->trigger();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return topLevel<Ui::ExportActions::QVActionExportSheet>() != nullptr; }));
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<Ui::ExportActions::QVActionExportSheet*>(widget) != nullptr) widget->close();
    storage->close();
    QApplication::processEvents();
}

}  // namespace
