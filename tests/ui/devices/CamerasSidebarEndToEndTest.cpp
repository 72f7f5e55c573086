// The cameras sidebar in the program's window, with its embedded recorder,
// on a real X display: a camera that stops shows offline in the sidebar and
// one deleted through the API leaves it, with no request refused on the way;
// another recorder reached over HTTPS with its own certificate is listed
// with the certificate's fingerprint, trusted in an alert answered later, and
// then connected. Screenshots are saved beside the build folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>

#include <functional>

#include <memory>
#include <string>
#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "app/recorder/QvrecorderChild.h"
#include "platform/widgets/Sheets.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "ui/app/DocumentWiring.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/app/ViewerAppFixture.h"
#include "ui/addserver/AddServerSheet.h"
#include "ui/devices/QVDeviceTreeControl.h"
#include "ui/document/DocumentDevicesController.h"
#include "ui/document/MyDocument.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/display/Display.h"
#include "viewer/clients/QVMHClient.h"

namespace {

using QVLib::Container;
using QVLib::ParamName;
using Ui::MyDocument;
using Ui::QVMacViewerApp;
namespace Rules = Ui::DeviceRules;

constexpr int kStartWaitMs = 90000;
// The client hears of cameras and their connection through its events poll,
// which waits up to 20 s between requests; the recorder gives up on a
// silent camera after its own timeouts.
constexpr int kEventWaitMs = 180000;

// Another recorder, as its own program on system-picked ports.
class OtherRecorder final : public QVTest::Qvrecorder {
  public:
    void TestBody() override {}
    void begin() {
        SetUp();
        startOnPickedPorts(Https::On);
    }
    void end() { TearDown(); }
    using Qvrecorder::console;
    using Qvrecorder::httpsPort;
    using Qvrecorder::token;
    using Qvrecorder::waitStarted;
};

class CamerasSidebarEndToEnd : public ViewerTesting::ViewerAppTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a display (runs under xvfb-run)";
        ViewerAppTest::SetUp();
    }
    void TearDown() override {
        window_.reset();
        app_.reset();
        ViewerAppTest::TearDown();
    }

    void start() {
        app_ = makeApp();
        app_->initApp(QVMacViewerApp::Preferences::Apply);
        window_ = std::make_unique<MyDocument>(Ui::makeDocumentParts(*app_, [] {}));
        Ui::showRecorderStatus(*app_, *window_);
        window_->loadMacSettings();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return app_->localClient() != nullptr &&
                       app_->localClient()->getParamValue(ParamName::IsSessionObtained) == "1";
            },
            kStartWaitMs))
            << log_->all();
    }

    std::string api(const std::string& method, const std::string& path, const std::string& body = {}) {
        const std::string token = app_->serviceThread().localAccessToken();
        const int port = Ui::LocalRecorder::portFromToken(token);
        std::vector<std::string> command = {"curl", "-s",        "--max-time", "20",
                                            "-u",   ":" + token, "-X",         method};
        if (!body.empty()) command.insert(command.end(), {"-d", body});
        command.push_back("http://127.0.0.1:" + std::to_string(port) + path);
        return QVTest::runProgram(command).out;
    }

    Ui::QVDeviceTreeControl& tree() {
        return *dynamic_cast<Ui::QVDeviceTreeControl*>(window_->devices().deviceControl());
    }
    // The sidebar's row named `name` (its first line), or null.
    QModelIndex row(const QString& name) {
        const QAbstractItemModel* model = tree().tree()->model();
        const std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) {
            for (int r = 0; r < model->rowCount(parent); ++r) {
                const QModelIndex index = model->index(r, 0, parent);
                if (index.siblingAtColumn(1).data().toString().section('\n', 0, 0) == name) return index;
                if (const QModelIndex below = find(index); below.isValid()) return below;
            }
            return QModelIndex();
        };
        return find({});
    }

    std::unique_ptr<QVMacViewerApp> app_;
    std::unique_ptr<MyDocument> window_;
};

TEST_F(CamerasSidebarEndToEnd, ACameraThatStopsShowsOfflineAndADeletedOneLeaves) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg");
    auto camera = QVTest::startPythonPeer("mjpeg_ffmpeg_camera.py", {"--source", "testsrc=s=320x240:r=10"},
                                          (root_ / "ffmpeg.txt").string());
    ASSERT_TRUE(camera && camera->port() > 0) << "the MJPEG camera did not start";
    start();
    const std::string added =
        api("POST", "/qvnvr/devices",
            R"({"DeviceType": " IpCamera.mjpeg", "Name": "Box", "StreamUri": "http://127.0.0.1:)" +
                std::to_string(camera->port()) + R"(/"})");
    ASSERT_NE(added.find("\"success\": \"true\""), std::string::npos) << added;
    ASSERT_TRUE(QTest::qWaitFor([&] { return row("Box").isValid(); }, kEventWaitMs)) << log_->all();
    EXPECT_EQ(row("Box").siblingAtColumn(1).data(Qt::ToolTipRole).toString(), "Online");

    // The camera goes: the recorder says so, and the sidebar shows it.
    camera->stop(SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return row("Box").isValid() &&
                   row("Box").siblingAtColumn(1).data(Qt::ToolTipRole).toString() == "Offline";
        },
        kEventWaitMs))
        << log_->all();
    QVTest::saveScreenshot(*window_, "cameras-sidebar-camera-offline");

    // Deleted through the API: it leaves the sidebar without a restart.
    const std::string id = app_->localClient()->container()->getChild(0)->getParam(ParamName::Id, false);
    EXPECT_NE(api("DELETE", "/qvnvr/devices/" + id).find("\"success\": \"true\""), std::string::npos);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !row("Box").isValid(); }, kEventWaitMs)) << log_->all();

    // Every request of the viewer carried the token from the first, and the
    // loopback connection was not warned of.
    EXPECT_EQ(log_->countContaining("ACCESS DENIED"), 0) << log_->all();
    EXPECT_EQ(log_->countContaining("plain HTTP"), 0) << log_->all();
}

TEST_F(CamerasSidebarEndToEnd, AnotherRecordersCertificateIsShownTrustedInAnAlertAndPinned) {
    OtherRecorder other;
    other.begin();
    ASSERT_TRUE(other.waitStarted()) << other.console();
    ASSERT_NE(other.httpsPort(), 0) << other.console();
    start();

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
    ASSERT_TRUE(row("Other").isValid());
    EXPECT_NE(row("Other").siblingAtColumn(1).data().toString().indexOf("SHA-256 fingerprint"), -1)
        << row("Other").siblingAtColumn(1).data().toString().toStdString();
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
            const QModelIndex entry = row("Other");
            return entry.isValid() && entry.siblingAtColumn(1).data(Qt::ToolTipRole).toString() == "Online";
        },
        kEventWaitMs))
        << (row("Other").isValid() ? row("Other").siblingAtColumn(1).data().toString().toStdString()
                                   : std::string("no entry"))
        << log_->all();
    Container* entry = tree().containerOf(row("Other"));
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
    auto yard = QVTest::startPythonPeer("mjpeg_ffmpeg_camera.py", {"--source", "testsrc=s=320x240:r=10"},
                                        (root_ / "ffmpeg-yard.txt").string());
    auto gate = QVTest::startPythonPeer("mjpeg_ffmpeg_camera.py", {"--source", "smptebars=s=320x240:r=10"},
                                        (root_ / "ffmpeg-gate.txt").string());
    ASSERT_TRUE(yard && yard->port() > 0 && gate && gate->port() > 0) << "the MJPEG cameras did not start";
    start();
    for (const auto& [name, port] :
         {std::pair<std::string, int>{"Yard", yard->port()}, {"Gate", gate->port()}}) {
        const std::string added =
            api("POST", "/qvnvr/devices",
                R"({"DeviceType": " IpCamera.mjpeg", "Name": ")" + name +
                    R"(", "StreamUri": "http://127.0.0.1:)" + std::to_string(port) + R"(/"})");
        ASSERT_NE(added.find("\"success\": \"true\""), std::string::npos) << added;
    }
    // Both rows, each with a thumbnail from its camera.
    const auto hasThumbnail = [&](const char* name) {
        const QModelIndex index = row(name);
        return index.isValid() && index.data(Ui::QVDeviceTreeModel::IconNameRole).toString() == "thumbnail";
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasThumbnail("Yard") && hasThumbnail("Gate"); }, kEventWaitMs))
        << log_->all();

    // An empty tile of the display.
    const std::shared_ptr<Viewer::QVDisplay> display = window_->display();
    ASSERT_NE(display, nullptr);
    Ui::QVImageStreamControl* empty = nullptr;
    for (int i = 0; display->getImageControl(i) != nullptr && empty == nullptr; ++i) {
        auto* control = dynamic_cast<Ui::QVImageStreamControl*>(display->getImageControl(i).get());
        if (control != nullptr && control->view()->isVisible() && control->camera() == nullptr)
            empty = control;
    }
    ASSERT_NE(empty, nullptr) << "no empty tile";
    QWidget* target = empty->view();
    const QImage before = target->grab().toImage();

    // The drag the tree writes, dropped on the tile.
    std::unique_ptr<QMimeData> data(tree().tree()->model()->mimeData({row("Gate")}));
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

}  // namespace
