// The cameras sidebar in the program's window, with its embedded recorder,
// on a real X display: a camera that stops shows offline in the sidebar yet
// can still be edited, removed and searched there and in the Cameras menu,
// and one deleted through the API leaves it, with no request refused on the
// way; a camera reached directly is exported from the Cameras menu to a
// camera file; the camera status sheet opened from the recorder settings
// lists the cameras and opens a camera's own web page; the FTP page's Help
// and the Maps menu's Add reach what they name;
// another recorder reached over HTTPS with its own certificate is listed
// with the certificate's fingerprint, trusted in an alert answered later, and
// then connected. Screenshots are saved beside the build folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <functional>

#include <memory>
#include <string>
#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/ParamName.h"
#include "platform/widgets/Sheets.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/Screenshot.h"
#include "support/ViewerWithRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/addserver/AddServerSheet.h"
#include "ui/devices/CameraFile.h"
#include "ui/devices/QVDeviceTreeControl.h"
#include "ui/document/DocumentDevicesController.h"
#include "ui/settings/CamerasPane.h"
#include "ui/document/MyDocument.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/display/Display.h"
#include "viewer/manager/QVManager.h"
#include "viewer/clients/QVMHClient.h"

namespace {

using QVLib::Container;
using QVLib::ParamName;
using Ui::MyDocument;
using Ui::QVMacViewerApp;
namespace Rules = Ui::DeviceRules;

// The client hears of cameras and their connection through its events poll,
// which waits up to 20 s between requests; the recorder gives up on a
// silent camera after its own timeouts.
constexpr int kEventWaitMs = ViewerTesting::ViewerWithRecorder::kCameraWaitMs;

class CamerasSidebarEndToEnd : public ViewerTesting::ViewerWithRecorder {
  protected:
    CamerasSidebarEndToEnd() : ViewerWithRecorder(Display::Real) {}
    void TearDown() override {
        ViewerWithRecorder::TearDown();
        if (!path_.isEmpty()) qputenv("PATH", path_);
    }

    // The desktop's opener replaced by one found first on PATH that writes
    // what it is given to opened(): the program starts it as it would the
    // real one.
    void replaceOpener() {
        ASSERT_TRUE(bin_.isValid());
        QFile script(bin_.filePath("xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.part\" && cp \"$0.part\" \"" +
                     QFile::encodeName(bin_.filePath("opened.txt")) + "\"\n");
        script.close();
        ASSERT_TRUE(
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        path_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin_.path()) + ":" + path_);
    }
    QString opened() const {
        QFile file(bin_.filePath("opened.txt"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }

    // Clicks a row of the sidebar, as a user selects it.
    void clickRow(const QString& name) {
        QTreeView* view = deviceTree().tree();
        const QModelIndex index = sidebarRow(name).siblingAtColumn(1);
        ASSERT_TRUE(index.isValid()) << name.toStdString();
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        ASSERT_EQ(deviceTree().containerOf(sidebarRow(name)), deviceTree().selectedContainer())
            << name.toStdString();
    }
    // A menu of the window's menu bar opened by a click on its title, and
    // one of its items clicked.
    QMenu* openMenu(const QString& title) {
        QMenuBar* bar = window_->menuBar();
        for (QAction* a : bar->actions()) {
            if (a->text() != title || a->menu() == nullptr) continue;
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(a).center());
            EXPECT_TRUE(QTest::qWaitFor([&] { return a->menu()->isVisible(); }, 5000)) << title.toStdString();
            return a->menu();
        }
        ADD_FAILURE() << "no menu " << title.toStdString();
        return nullptr;
    }
    static QAction* itemOf(QMenu* menu, const QString& title) {
        for (QAction* a : menu->actions())
            if (a->text() == title) return a;
        return nullptr;
    }
    static void clickItem(QMenu* menu, QAction* item) {
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }
    static QDialog* dialogTitled(const QString& title) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w);
                d != nullptr && d->isVisible() && d->windowTitle() == title)
                return d;
        return nullptr;
    }
    // The recorder settings, opened from the Cameras menu.
    QDialog* openRecorderSettings() {
        QMenu* cameras = openMenu("Cameras");
        if (cameras == nullptr) return nullptr;
        clickItem(cameras, itemOf(cameras, "Recorder Settings..."));
        QDialog* sheet = nullptr;
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return (sheet = dialogTitled("Recorder Settings")) != nullptr; }, 10000));
        return sheet;
    }

    QTemporaryDir bin_;
    QByteArray path_;
};

TEST_F(CamerasSidebarEndToEnd, ACameraThatStopsShowsOfflineAndADeletedOneLeaves) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg");
    auto camera = startMjpegCamera();
    ASSERT_TRUE(camera) << "the MJPEG camera did not start";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(postCamera(mjpegCamera("Box", camera->port())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebarRow("Box").isValid(); }, kEventWaitMs)) << log_->all();
    EXPECT_EQ(sidebarRow("Box").siblingAtColumn(1).data(Qt::ToolTipRole).toString(), "Online");

    // The camera goes: the recorder says so, and the sidebar shows it.
    camera->stop(SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return sidebarRow("Box").isValid() &&
                   sidebarRow("Box").siblingAtColumn(1).data(Qt::ToolTipRole).toString() == "Offline";
        },
        kEventWaitMs))
        << log_->all();
    QVTest::saveScreenshot(*window_, "cameras-sidebar-camera-offline");

    // Its stream is what failed, not its recorder: it is still edited,
    // removed and searched, from the sidebar and from the Cameras menu.
    clickRow("Box");
    EXPECT_TRUE(deviceTree().editButton()->isEnabled());
    EXPECT_TRUE(deviceTree().removeButton()->isEnabled());
    EXPECT_TRUE(deviceTree().searchButton()->isEnabled());
    EXPECT_FALSE(deviceTree().viewButton()->isEnabled());
    QMenu* cameras = openMenu("Cameras");
    ASSERT_NE(cameras, nullptr);
    for (const char* title : {"Edit", "Remove", "Search"}) {
        ASSERT_NE(itemOf(cameras, title), nullptr) << title;
        EXPECT_TRUE(itemOf(cameras, title)->isEnabled()) << title;
    }
    EXPECT_FALSE(itemOf(cameras, "View")->isEnabled());
    QVTest::saveScreenshot(*window_, "cameras-sidebar-failing-camera-menu");
    clickItem(cameras, itemOf(cameras, "Edit"));
    QDialog* settings = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (settings = dialogTitled("Recorder Settings")) != nullptr; }, 10000));
    settings->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogTitled("Recorder Settings") == nullptr; }, 10000));

    // Deleted through the API: it leaves the sidebar without a restart.
    const std::string id = app_->localClient()->container()->getChild(0)->getParam(ParamName::Id, false);
    EXPECT_NE(api("DELETE", "/qvnvr/devices/" + id).body.find("\"success\": \"true\""), std::string::npos);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sidebarRow("Box").isValid(); }, kEventWaitMs)) << log_->all();

    // Every request of the viewer carried the token from the first, and the
    // loopback connection was not warned of.
    EXPECT_EQ(log_->countContaining("ACCESS DENIED"), 0) << log_->all();
    EXPECT_EQ(log_->countContaining("plain HTTP"), 0) << log_->all();
}

TEST_F(CamerasSidebarEndToEnd, AnotherRecordersCertificateIsShownTrustedInAnAlertAndPinned) {
    ViewerTesting::OtherRecorder other;
    other.begin(ViewerTesting::OtherRecorder::Https::On);
    ASSERT_TRUE(other.waitStarted()) << other.console();
    ASSERT_NE(other.httpsPort(), 0) << other.console();
    ASSERT_NO_FATAL_FAILURE(start());

    // Connect to Recorder: the sheet, filled as a user would.
    window_->devices().onConnectToRecorder();
    auto* sheet = dynamic_cast<Ui::AddServerSheet*>(window_->devices().addServerSheetController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->protocolField()->currentData().toString(), "https");
    sheet->nameField()->setText("Other");
    sheet->addressField()->setText("127.0.0.1");
    sheet->portField()->setValue(other.httpsPort());
    sheet->userField()->setText("admin");
    sheet->passwordField()->setText(QString::fromStdString(other.token()));
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);

    // First contact: the entry says why, the alert shows the fingerprint; the
    // window stays usable while it waits for an answer. The recorder's
    // settings wait for the connection.
    QMessageBox* alert = nullptr;
    bool settingsBeforeConnected = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QDialog* open = Platform::openSheetOf(nullptr);
            alert = qobject_cast<QMessageBox*>(open);
            if (open != nullptr && alert == nullptr) {
                settingsBeforeConnected = true;
                open->reject();
                return false;
            }
            if (alert && alert->text().indexOf("Trust the certificate") == -1) {
                alert->buttons().front()->click();
                alert = nullptr;
            }
            return alert != nullptr;
        },
        kEventWaitMs))
        << log_->all();
    ASSERT_TRUE(sidebarRow("Other").isValid());
    EXPECT_NE(sidebarRow("Other").siblingAtColumn(1).data().toString().indexOf("SHA-256 fingerprint"), -1)
        << sidebarRow("Other").siblingAtColumn(1).data().toString().toStdString();
    EXPECT_NE(alert->informativeText().indexOf("SHA-256 fingerprint"), -1);
    QVTest::saveScreenshot(*window_, "cameras-sidebar-certificate-offered");
    QAbstractButton* trust = nullptr;
    for (QAbstractButton* b : alert->buttons())
        if (b->text() == Ui::QVDeviceTreeControl::kTrustTitle) trust = b;
    ASSERT_NE(trust, nullptr);
    EXPECT_FALSE(settingsBeforeConnected) << "the settings opened before the recorder was reached";
    trust->click();

    // Pinned with the entry, and connected with it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QModelIndex entry = sidebarRow("Other");
            return entry.isValid() && entry.siblingAtColumn(1).data(Qt::ToolTipRole).toString() == "Online";
        },
        kEventWaitMs))
        << (sidebarRow("Other").isValid()
                ? sidebarRow("Other").siblingAtColumn(1).data().toString().toStdString()
                : std::string("no entry"))
        << log_->all();
    Container* entry = deviceTree().containerOf(sidebarRow("Other"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getParam(ParamName::CertificatePin, false).size(), 64u);
    QVTest::saveScreenshot(*window_, "cameras-sidebar-certificate-trusted");

    // Connected: now its settings open, and reach it.
    QDialog* settings = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settings = Platform::openSheetOf(nullptr);
            return settings != nullptr && settings->windowTitle() == "Recorder Settings";
        },
        kEventWaitMs))
        << log_->all();
    QTest::qWait(500);
    QVTest::saveScreenshot(*settings, "cameras-sidebar-new-recorder-settings");
    for (QWidget* shown : settings->findChildren<QWidget*>()) {
        if (!shown->isVisible()) continue;
        const QString text = shown->property("text").toString();
        EXPECT_EQ(text.indexOf("Could not connect"), -1) << text.toStdString();
    }
    settings->reject();
    other.end();
}

// Two cameras of the embedded recorder show in the tree with their
// thumbnails; one dragged from the tree onto an empty tile plays live there.
TEST_F(CamerasSidebarEndToEnd, TwoCamerasShowThumbnailsAndOneDraggedOntoAnEmptyTilePlaysThere) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg");
    auto yard = startMjpegCamera("testsrc=s=320x240:r=10", "ffmpeg-yard.txt");
    auto gate = startMjpegCamera("smptebars=s=320x240:r=10", "ffmpeg-gate.txt");
    ASSERT_TRUE(yard && gate) << "the MJPEG cameras did not start";
    ASSERT_NO_FATAL_FAILURE(start());
    for (const auto& [name, port] :
         {std::pair<std::string, int>{"Yard", yard->port()}, {"Gate", gate->port()}})
        ASSERT_TRUE(postCamera(mjpegCamera(name, port)));
    // Both rows, each with a thumbnail from its camera.
    const auto hasThumbnail = [&](const char* name) {
        const QModelIndex index = sidebarRow(name);
        return index.isValid() && index.data(Ui::QVDeviceTreeModel::IconNameRole).toString() == "thumbnail";
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasThumbnail("Yard") && hasThumbnail("Gate"); }, kEventWaitMs))
        << log_->all();

    // An empty tile of the display.
    ASSERT_NE(window_->display(), nullptr);
    Ui::QVImageStreamControl* empty = nullptr;
    for (const auto& control : tiles())
        if (empty == nullptr && control->view()->isVisible() && control->camera() == nullptr)
            empty = control.get();
    ASSERT_NE(empty, nullptr) << "no empty tile";
    QWidget* target = empty->view();
    const QImage before = target->grab().toImage();

    // The drag the tree writes, dropped on the tile.
    std::unique_ptr<QMimeData> data(deviceTree().tree()->model()->mimeData({sidebarRow("Gate")}));
    ASSERT_NE(data, nullptr);
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    ASSERT_TRUE(drop.isAccepted());
    ASSERT_NE(empty->camera(), nullptr);
    EXPECT_EQ(empty->camera()->getParam(ParamName::Name, true), "Gate");

    // Live pictures: the tile fills with the camera's colour bars.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage now = target->grab().toImage();
            return now.size() == before.size() &&
                   QVTest::changedPixels(before, now, now.rect()) > now.width() * now.height() / 4;
        },
        kEventWaitMs))
        << log_->all();
    QTest::qWait(300);
    QVTest::saveScreenshot(*window_, "cameras-sidebar-thumbnails-and-dropped-camera");
}

// A camera reached directly is written to a camera file from the Cameras
// menu, its password left out; a recorder's camera offers no export.
TEST_F(CamerasSidebarEndToEnd, ACameraReachedDirectlyIsExportedFromTheCamerasMenu) {
    ASSERT_NO_FATAL_FAILURE(start());
    QVLib::IHttpApi* mjpeg = app_->manager()->drivers().findApi(" IpCamera.mjpeg");
    ASSERT_NE(mjpeg, nullptr);
    const auto porch = app_->manager()->createClientForApi(mjpeg);
    Container* camera = porch->container();
    camera->setParam(ParamName::Name, "Porch");
    camera->setParam(ParamName::Address, "127.0.0.1");
    camera->setParamInt(ParamName::Port, 8089);
    camera->setParam(ParamName::UserName, "admin");
    camera->setParam(ParamName::Password, "s3cret");
    window_->devices().setManagerToDeviceControl();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebarRow("Porch").isValid(); }, 10000));

    // The recorder: nothing to export.
    clickRow(deviceTree().tree()->model()->index(0, 1).data().toString().section('\n', 0, 0));
    ASSERT_EQ(deviceTree().selectedContainer(), app_->localClient()->container());
    QMenu* cameras = openMenu("Cameras");
    ASSERT_NE(cameras, nullptr);
    ASSERT_NE(itemOf(cameras, "Export..."), nullptr);
    EXPECT_FALSE(itemOf(cameras, "Export...")->isEnabled());
    cameras->close();

    clickRow("Porch");
    cameras = openMenu("Cameras");
    ASSERT_NE(cameras, nullptr);
    QAction* exportItem = itemOf(cameras, "Export...");
    ASSERT_TRUE(exportItem->isEnabled());
    clickItem(cameras, exportItem);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = topLevel<QFileDialog>()) != nullptr; }, 10000));
    EXPECT_EQ(dialog->selectedFiles().value(0).section('/', -1), "Porch.cam");
    QTemporaryDir out;
    const QString path = out.filePath("Porch.cam");
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // The path pasted into the name field (typing it key by key races the
    // field's completer), then Return.
    name->setText(path);
    QVTest::saveScreenshot(*dialog, "cameras-menu-export-dialog");
    QTest::keyClick(name, Qt::Key_Return);
    const auto shown = [] {
        std::string out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible())
                out += d->windowTitle().toStdString() + ";";
        return out;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path); }, 10000)) << shown();

    QVLib::AutoContainer back = Container::create();
    QString error;
    ASSERT_EQ(Ui::CameraFile::readFile(path, "Camera", back.get(), &error), 0) << error.toStdString();
    EXPECT_EQ(back->getParam(ParamName::Name, false), "Porch");
    EXPECT_EQ(back->getParam(ParamName::Address, false), "127.0.0.1");
    EXPECT_EQ(back->getParamInt(ParamName::Port, false), 8089);
    EXPECT_FALSE(back->hasParam(ParamName::Password, false));
}

// The status sheet, reached from the recorder settings: its selector lists
// the viewer's cameras (not a directly reached camera's presets), View in
// Browser opens the camera's own page, and a camera that is not on a
// recorder shows no status of the one before.
TEST_F(CamerasSidebarEndToEnd, TheStatusSheetListsCamerasAndOpensTheCamerasOwnPage) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg");
    auto box = startMjpegCamera();
    ASSERT_TRUE(box) << "the MJPEG camera did not start";
    replaceOpener();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(postCamera(mjpegCamera("Box", box->port(),
                                       R"(, "Protocol": "http", "Address": "127.0.0.1", "Port": ")" +
                                           std::to_string(box->port()) + R"(")")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebarRow("Box").isValid(); }, kEventWaitMs)) << log_->all();
    // A camera reached directly, with a preset below it.
    const auto porch =
        app_->manager()->createClientForApi(app_->manager()->drivers().findApi(" IpCamera.mjpeg"));
    porch->container()->setParam(ParamName::Name, "Porch");
    porch->container()->createChild()->setParam(ParamName::Name, "Door preset");

    QDialog* settings = openRecorderSettings();
    ASSERT_NE(settings, nullptr);
    auto* pane = settings->findChild<Ui::Settings::QVRecCamerasListControl*>();
    ASSERT_NE(pane, nullptr);
    QTableWidget* table = pane->table();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 1; }, kEventWaitMs));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualItemRect(table->item(0, 0)).center());
    QPushButton* status = pane->statusButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->isEnabled(); }, 10000));
    QTest::mouseClick(status, Qt::LeftButton);
    QDialog* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = dialogTitled("Camera Status")) != nullptr; }, 10000));

    auto* selector = sheet->findChild<QComboBox*>("cameras");
    ASSERT_NE(selector, nullptr);
    QStringList names;
    for (int i = 0; i < selector->count(); ++i) names << selector->itemText(i);
    EXPECT_EQ(names, QStringList({"Box", "Porch"}));
    EXPECT_EQ(selector->currentText(), "Box");

    // The recorder's status arrives; the browser gets the camera's page.
    QLabel* video = nullptr;
    for (QLabel* l : sheet->findChildren<QLabel*>())
        if (l->property("look").isValid()) video = l;
    ASSERT_TRUE(QTest::qWaitFor([&] { return video != nullptr && !video->text().isEmpty(); }, kEventWaitMs));
    QVTest::saveScreenshot(*sheet, "camera-status-sheet");
    QPushButton* browser = nullptr;
    for (QPushButton* b : sheet->findChildren<QPushButton*>())
        if (b->text() == "View in Browser") browser = b;
    ASSERT_NE(browser, nullptr);
    QTest::mouseClick(browser, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened().isEmpty(); }, 20000));
    EXPECT_EQ(opened(), QString("http://127.0.0.1:%1").arg(box->port()));

    // A camera that is not on a recorder: the status of the one before goes.
    selector->showPopup();
    QTest::keyClick(selector->view(), Qt::Key_Down);
    QTest::keyClick(selector->view(), Qt::Key_Return);
    ASSERT_EQ(selector->currentText(), "Porch");
    for (QLabel* l : sheet->findChildren<QLabel*>()) {
        if (!l->property("look").isValid()) continue;
        EXPECT_TRUE(l->text().isEmpty()) << l->text().toStdString();
    }
    QTest::qWait(300);
    QVTest::saveScreenshot(*sheet, "camera-status-sheet-camera-not-on-a-recorder");
    sheet->reject();
    settings->reject();
}

// The FTP page's Help, reached from the Cameras menu, opens the site's
// article on uploads; the Maps menu's Add opens the recorder settings on
// their maps page.
TEST_F(CamerasSidebarEndToEnd, FtpHelpAndMapsAddReachWhatTheyName) {
    replaceOpener();
    ASSERT_NO_FATAL_FAILURE(start());
    QDialog* settings = openRecorderSettings();
    ASSERT_NE(settings, nullptr);
    auto* tabs = settings->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    int ftp = -1;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == "FTP") ftp = i;
    ASSERT_GE(ftp, 0);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(ftp).center());
    QPushButton* help = nullptr;
    for (QPushButton* b : settings->findChildren<QPushButton*>())
        if (b->text() == "Help" && b->isVisible()) help = b;
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(help->isEnabled());
    QVTest::saveScreenshot(*settings, "recorder-settings-ftp-help");
    QTest::mouseClick(help, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened().isEmpty(); }, 20000));
    EXPECT_EQ(opened(), "https://www.qvision-systems.net/store/index.php/kb/article?id=21");
    settings->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogTitled("Recorder Settings") == nullptr; }, 10000));

    QMenu* maps = openMenu("Maps");
    ASSERT_NE(maps, nullptr);
    clickItem(maps, itemOf(maps, "Add"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (settings = dialogTitled("Recorder Settings")) != nullptr; }, 10000));
    tabs = settings->findChild<QTabBar*>();
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Maps");
    QTest::qWait(300);
    QVTest::saveScreenshot(*settings, "recorder-settings-from-maps-add");
    settings->reject();
}

}  // namespace
