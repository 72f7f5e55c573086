// The add-camera wizard on a real X display over the program's window with
// its embedded recorder. A GStreamer RTSP camera is added through driver
// detection: the detection sheet lists the drivers the recorder found for
// its address, the first one is chosen and the camera added with it. An
// ffmpeg MJPEG camera, whose every page (the root page included) is its
// stream, is detected as well, then added by choosing its type. The
// recorder's camera list (read with curl) shows both, and their tiles show
// moving pictures. Each page is saved as a screenshot beside the build
// folder. Both cameras listen on ports the system picks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "bridge/requests/QVMHServer.h"
#include "platform/core/Timers.h"
#include "platform/widgets/Sheets.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "ui/addcamera/sheets/QVRecAddCameraSheet.h"
#include "ui/app/DocumentWiring.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/app/ViewerAppFixture.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/manager/QVManager.h"

namespace {

using QVLib::ParamName;
using Ui::MyDocument;
using Ui::QVMacViewerApp;
using Ui::AddCamera::QVRecAddCameraSheet;

constexpr int kStartWaitMs = 90000;
constexpr int kDetectWaitMs = 180000;
constexpr int kListWaitMs = 180000;
constexpr int kPictureWaitMs = 120000;
QRect inWindow(const QWidget& widget, const QWidget& window) {
    return QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size());
}

class AddCameraScreen : public ViewerTesting::ViewerAppTest {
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
        window_->resize(1000, 700);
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

    // The wizard over the window, as the recorder's cameras page opens it.
    QVRecAddCameraSheet* openWizard() {
        auto* client = dynamic_cast<Bridge::QVMHServer*>(app_->localClient()->server());
        EXPECT_NE(client, nullptr);
        auto server = std::make_shared<Bridge::QVMHServer>(client->container(), client->loaders());
        auto* sheet = new QVRecAddCameraSheet(
            server, context_.log, {}, {}, timers_, [](const QUrl&) {}, window_.get());
        result_.reset();
        Platform::openSheet(sheet, [this](int code) { result_ = code; });
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->nextButton()->isEnabled(); }, kStartWaitMs))
            << "the type list never came\n"
            << log_->all();
        return sheet;
    }

    static void shoot(QWidget& widget, const char* name) {
        QTest::qWait(150);
        QVTest::saveScreenshot(widget, name);
    }

    // Waits for the parameters page, fills the rows the test names, adds.
    void finishOnParameters(QVRecAddCameraSheet* sheet, const std::map<ParamName, std::string>& values,
                            const char* shot) {
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return sheet->currentPage() == sheet->parametersPage(); }, kStartWaitMs))
            << log_->all();
        QTableWidget* table = sheet->parametersPage()->table();
        const QVLib::CapabilityList& capabilities =
            sheet->wizard().infoControl().container()->getCapabilities();
        for (const auto& [id, value] : values) {
            bool found = false;
            ParamName rowId{};
            const QVLib::Capability* capability = nullptr;
            for (int row = 0; capabilities.getAt(row, rowId, capability) == 0; ++row) {
                if (rowId != id) continue;
                auto* field = qobject_cast<QLineEdit*>(sheet->parametersPage()->editorAt(row));
                ASSERT_NE(field, nullptr) << QVLib::getParamDisplayName(id);
                field->clear();
                QTest::keyClicks(field, QString::fromStdString(value));
                found = true;
            }
            EXPECT_TRUE(found) << "no row for " << QVLib::getParamDisplayName(id) << " of "
                               << table->rowCount();
        }
        shoot(*sheet, shot);
        QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return result_.has_value(); }, kStartWaitMs)) << log_->all();
        EXPECT_GT(*result_, 0) << log_->all();
    }

    // "Detect Compatible Driver" on the type page; once the sheet lists a
    // driver, chooses the first row. The chosen driver's entry.
    QVariantMap detectAndChooseFirst(QVRecAddCameraSheet* sheet, const char* shot) {
        QTest::mouseClick(sheet->typePage()->detectButton(), Qt::LeftButton);
        Ui::AddCamera::QVDetectCompatibleDriverSheet* detection = sheet->typePage()->detectionSheet();
        EXPECT_NE(detection, nullptr);
        if (detection == nullptr) return {};
        EXPECT_TRUE(QTest::qWaitForWindowExposed(detection));
        const bool listed =
            QTest::qWaitFor([&] { return detection->driversTable()->rowCount() > 0; }, kDetectWaitMs);
        EXPECT_TRUE(listed) << detection->detection().title().toStdString() << "\n" << log_->all();
        if (!listed) return {};
        QTableWidget* drivers = detection->driversTable();
        QTest::mouseClick(drivers->viewport(), Qt::LeftButton, {},
                          drivers->visualItemRect(drivers->item(0, 0)).center());
        const std::optional<QString> name = detection->detection().choosenDriverFriendlyName();
        EXPECT_TRUE(name.has_value());
        // The entry stays selected by its type when a poll reorders the list.
        QVariantMap chosen;
        for (const QVariant& entry : detection->detection().foundDrivers()) {
            if (name && entry.toMap().value(QStringLiteral("friendlyType")).toString() == *name)
                chosen = entry.toMap();
        }
        EXPECT_FALSE(chosen.isEmpty());
        shoot(*detection, shot);
        QTest::mouseClick(detection->chooseButton(), Qt::LeftButton);
        EXPECT_EQ(sheet->typePage()->detectionSheet(), nullptr);
        if (name) {
            EXPECT_TRUE(name->startsWith(sheet->typePage()->brands()->currentText() + QStringLiteral(" | ")))
                << name->toStdString();
        }
        return chosen;
    }

    std::string curlCameras() {
        const std::string token = app_->serviceThread().localAccessToken();
        const int port = Ui::LocalRecorder::portFromToken(token);
        return QVTest::runProgram({"curl", "-s", "--max-time", "20", "-u", "admin:" + token,
                                   "http://127.0.0.1:" + std::to_string(port) + "/qvnvr/devices"})
            .out;
    }

    Platform::QtTimerService timers_{QVLib::makeSystemClock()};
    std::unique_ptr<QVMacViewerApp> app_;
    std::unique_ptr<MyDocument> window_;
    std::optional<int> result_;
};

TEST_F(AddCameraScreen, DetectionListsDriversAndAddedRtspAndMjpegCamerasShowMovingPictures) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    const auto rtsp = QVTest::startRtspCamera();
    ASSERT_GT(rtsp->port(), 0) << "the RTSP camera did not start";
    const auto mjpeg = QVTest::startPythonPeer("mjpeg_ffmpeg_camera.py");
    ASSERT_GT(mjpeg->port(), 0) << "the MJPEG camera did not start";
    ASSERT_NO_FATAL_FAILURE(start());

    // The RTSP camera: its address, then a driver that detection finds.
    QVRecAddCameraSheet* sheet = openWizard();
    QTest::keyClicks(sheet->credentialsPage()->addressField(),
                     QString::fromStdString("127.0.0.1:" + std::to_string(rtsp->port())));
    EXPECT_FALSE(sheet->backButton()->isVisible()) << "the wizard goes forward only";
    shoot(*sheet, "add-camera-1-credentials");
    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
    ASSERT_EQ(sheet->currentPage(), sheet->typePage());
    EXPECT_FALSE(sheet->backButton()->isVisible());
    shoot(*sheet, "add-camera-2-type");
    const QVariantMap chosen = detectAndChooseFirst(sheet, "add-camera-3-detection");
    // The type page holds the chosen driver.
    const auto selected = sheet->wizard().selectCamTypeControl().selectedModel();
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->id, chosen.value(QStringLiteral("type")).toString()) << selected->name.toStdString();
    shoot(*sheet, "add-camera-4-type-detected");
    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(
        finishOnParameters(sheet, {{ParamName::Name, "Yard"}}, "add-camera-5-parameters"));

    // The MJPEG camera: detection finds drivers for it; it is then added
    // with its model chosen from the catalogue and its stream's address on
    // the parameters page.
    sheet = openWizard();
    QTest::keyClicks(sheet->credentialsPage()->addressField(),
                     QString::fromStdString("127.0.0.1:" + std::to_string(mjpeg->port())));
    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
    ASSERT_EQ(sheet->currentPage(), sheet->typePage());
    QTest::mouseClick(sheet->typePage()->detectButton(), Qt::LeftButton);
    Ui::AddCamera::QVDetectCompatibleDriverSheet* detection = sheet->typePage()->detectionSheet();
    ASSERT_NE(detection, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return detection->driversTable()->rowCount() > 0; }, kDetectWaitMs))
        << detection->detection().title().toStdString() << "\n"
        << log_->all();
    EXPECT_EQ(detection->driversTable()->item(0, 1)->text(), QStringLiteral("JPEG"));
    shoot(*detection, "add-camera-6-mjpeg-detection");
    QTest::mouseClick(detection->cancelButton(), Qt::LeftButton);
    ASSERT_EQ(sheet->typePage()->detectionSheet(), nullptr);
    QComboBox* brands = sheet->typePage()->brands();
    const int brand = brands->findText(QStringLiteral("MJPEG Stream"));
    ASSERT_GE(brand, 0);
    brands->setCurrentIndex(brand);
    shoot(*sheet, "add-camera-7-type-chosen");
    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
    // The stream's address is the one typed on the first page, not asked again.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return sheet->currentPage() == sheet->parametersPage(); }, kStartWaitMs));
    EXPECT_EQ(sheet->wizard().infoControl().container()->getParam(ParamName::StreamUri, false),
              "http://127.0.0.1:" + std::to_string(mjpeg->port()));
    EXPECT_FALSE(sheet->backButton()->isVisible());
    ASSERT_NO_FATAL_FAILURE(
        finishOnParameters(sheet, {{ParamName::Name, "Gate"}}, "add-camera-8-parameters"));

    // The recorder lists both.
    const std::string listed = curlCameras();
    EXPECT_NE(listed.find("\"Yard\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"Gate\""), std::string::npos) << listed;

    // Both on tiles, with moving pictures.
    app_->localClient()->refresh();
    std::map<std::string, QVLib::Container*> cameras;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QVLib::Container* recorder = app_->localClient()->container();
            for (int i = 0; i < recorder->getChildCount(); ++i)
                cameras[recorder->getChild(i)->getParam(ParamName::Name, false)] = recorder->getChild(i);
            return cameras.count("Yard") && cameras.count("Gate");
        },
        kListWaitMs))
        << log_->all();
    std::vector<std::shared_ptr<Ui::QVImageStreamControl>> tiles;
    for (const char* name : {"Yard", "Gate"}) {
        QVLib::Container* camera = cameras[name];
        tiles.push_back(std::dynamic_pointer_cast<Ui::QVImageStreamControl>(
            window_->display()->addCamera(camera, app_->manager()->getClientForCamera(camera))));
        ASSERT_NE(tiles.back(), nullptr) << name;
    }
    for (const auto& tile : tiles) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(tile->currentSample()); }, kPictureWaitMs))
            << tile->camera()->getParam(ParamName::Name, false) << "\n"
            << log_->all();
    }
    QTest::qWait(500);
    const QImage first = QVTest::saveScreenshot(*window_, "add-camera-9-tiles");
    QTest::qWait(1500);
    const QImage second = QVTest::saveScreenshot(*window_, "add-camera-10-tiles-later");
    for (const auto& tile : tiles) {
        const QRect area = inWindow(*tile->view(), *window_);
        EXPECT_GT(QVTest::changedPixels(first, second, area), area.width() * area.height() / 200)
            << tile->camera()->getParam(ParamName::Name, false) << ": the picture does not move";
    }
}

// A camera that serves its stream at a path of its own: its whole URL is
// typed on the first page and the recorder's generic RTSP type chosen; the
// camera is added with that URL and shows moving pictures.
TEST_F(AddCameraScreen, ACameraAtItsOwnPathIsAddedWithTheTypedUrlAndTheRtspStreamType) {
    QV_REQUIRE_PROGRAMS("curl");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    const auto rtsp = QVTest::startRtspCamera();
    ASSERT_GT(rtsp->port(), 0) << "the RTSP camera did not start";
    ASSERT_NO_FATAL_FAILURE(start());

    const std::string url = "rtsp://127.0.0.1:" + std::to_string(rtsp->port()) + "/h264_audio";
    QVRecAddCameraSheet* sheet = openWizard();
    QTest::keyClicks(sheet->credentialsPage()->addressField(), QString::fromStdString(url));
    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
    ASSERT_EQ(sheet->currentPage(), sheet->typePage());
    // The recorder's generic stream types are offered.
    QComboBox* brands = sheet->typePage()->brands();
    EXPECT_GE(brands->findText(QStringLiteral("MJPEG Stream")), 0);
    const int brand = brands->findText(QStringLiteral("RTSP Stream"));
    ASSERT_GE(brand, 0);
    brands->setCurrentIndex(brand);
    shoot(*sheet, "add-camera-own-path-1-type");
    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return sheet->currentPage() == sheet->parametersPage(); }, kStartWaitMs));
    EXPECT_EQ(sheet->wizard().infoControl().container()->getParam(ParamName::StreamUri, false), url);
    ASSERT_NO_FATAL_FAILURE(
        finishOnParameters(sheet, {{ParamName::Name, "Porch"}}, "add-camera-own-path-2-parameters"));

    // The recorder holds it with that URL and its generic type, and no PTZ.
    std::string listed = curlCameras();
    for (std::size_t at = listed.find("\\/"); at != std::string::npos; at = listed.find("\\/", at))
        listed.erase(at, 1);
    EXPECT_NE(listed.find("\"Porch\""), std::string::npos) << listed;
    EXPECT_NE(listed.find(url), std::string::npos) << listed;
    EXPECT_NE(listed.find("IpCamera.rtsp"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("Ptz"), std::string::npos) << listed;

    app_->localClient()->refresh();
    QVLib::Container* camera = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QVLib::Container* recorder = app_->localClient()->container();
            for (int i = 0; i < recorder->getChildCount(); ++i)
                if (recorder->getChild(i)->getParam(ParamName::Name, false) == "Porch")
                    camera = recorder->getChild(i);
            return camera != nullptr;
        },
        kListWaitMs))
        << log_->all();
    auto tile = std::dynamic_pointer_cast<Ui::QVImageStreamControl>(
        window_->display()->addCamera(camera, app_->manager()->getClientForCamera(camera)));
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(tile->currentSample()); }, kPictureWaitMs))
        << log_->all();
    QTest::qWait(500);
    const QImage first = QVTest::saveScreenshot(*window_, "add-camera-own-path-3-tile");
    QTest::qWait(1500);
    const QImage second = QVTest::saveScreenshot(*window_, "add-camera-own-path-4-tile-later");
    const QRect area = inWindow(*tile->view(), *window_);
    EXPECT_GT(QVTest::changedPixels(first, second, area), area.width() * area.height() / 200)
        << "the picture does not move";
}

}  // namespace
