// The recorder settings sheet on a real X display against the program's
// embedded recorder, in real time: a JPEG map added on its maps page shows
// with its picture and is read back with curl byte for byte; two of the
// recorder's cameras dragged from the device tree onto the map editor are
// saved with it. The sheet is saved as a screenshot beside the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "bridge/requests/QVMHServer.h"
#include "platform/core/Timers.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/app/ViewerAppFixture.h"
#include "ui/devices/QVDeviceTree.h"
#include "ui/maps/MapEditSheet.h"
#include "platform/widgets/Sheets.h"
#include "ui/settings/MapsPane.h"
#include "ui/settings/RecorderSheet.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/log/Logger.h"

namespace {

using QVLib::ParamName;
using Ui::QVMacViewerApp;
using namespace Ui::Settings;

constexpr int kStartWaitMs = 90000;
constexpr int kReplyWaitMs = 30000;

// A floor plan: rooms drawn on white.
QByteArray floorPlan() {
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::darkGray, 4));
    painter.drawRect(10, 10, 300, 220);
    painter.drawLine(160, 10, 160, 150);
    painter.drawLine(10, 120, 120, 120);
    painter.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return out;
}

class MapsScreen : public ViewerTesting::ViewerAppTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a display (runs under xvfb-run)";
        ViewerAppTest::SetUp();
    }
    void TearDown() override {
        app_.reset();
        ViewerAppTest::TearDown();
    }

    std::string curl(const std::string& path, const std::string& out,
                     const std::vector<std::string>& extra = {}) {
        const std::string token = app_->serviceThread().localAccessToken();
        const int port = Ui::LocalRecorder::portFromToken(token);
        std::vector<std::string> command = {"curl",           "-s", "--max-time", "20", "-u",
                                            "admin:" + token, "-o", out};
        command.insert(command.end(), extra.begin(), extra.end());
        command.push_back("http://127.0.0.1:" + std::to_string(port) + "/qvnvr" + path);
        return QVTest::runProgram(command).out;
    }

    std::unique_ptr<QVMacViewerApp> app_;
    Platform::QtTimerService timers_{QVLib::makeSystemClock()};
};

TEST_F(MapsScreen, AMapAddedOnTheMapsPageIsStoredByteForByte) {
    QV_REQUIRE_PROGRAMS("curl");
    app_ = makeApp();
    app_->initApp(QVMacViewerApp::Preferences::Apply);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return app_->localClient() != nullptr &&
                   app_->localClient()->getParamValue(ParamName::IsSessionObtained) == "1";
        },
        kStartWaitMs))
        << log_->all();
    auto* client = dynamic_cast<Bridge::QVMHServer*>(app_->localClient()->server());
    ASSERT_NE(client, nullptr);
    auto server = std::make_shared<Bridge::QVMHServer>(client->container(), client->loaders());

    auto sheet = std::make_unique<QVRecorderSheet>(app_->localClient(), server, app_->context().log, timers_,
                                                   CameraSheets{}, QVRecorderSheet::Options{});
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    QTabBar* bar = sheet->toolbar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(4).center());
    ASSERT_EQ(sheet->page(), QVRecorderSheet::Page::Maps);
    QVRecMapsListControl* maps = sheet->mapsPane();

    const QByteArray plan = floorPlan();
    const QString path = QString::fromStdString((root_ / "plan.jpg").string());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(plan);
    }
    QTest::mouseClick(maps->addButton(), Qt::LeftButton);
    QVAddMapSheet* add = maps->openAddSheet();
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(add));
    QTest::keyClicks(add->nameField(), "Ground floor");
    add->setFilename(path);
    QVTest::saveScreenshot(*add, "maps-1-add-map");
    QTest::mouseClick(add->addButton(), Qt::LeftButton);

    // Listed with its picture once the upload and the list came back.
    QVLib::Container* map = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            map = maps->mapsGroup()->findChild(ParamName::Name, std::string("Ground floor"));
            return map != nullptr && map->getSample();
        },
        kReplyWaitMs))
        << log_->all();
    QTest::qWait(200);
    QVTest::saveScreenshot(*sheet, "maps-2-maps-page");

    const std::string id = map->getParam(ParamName::Id, false);
    ASSERT_FALSE(id.empty());
    const std::string out = (root_ / "read-back.jpg").string();
    curl("/map/image/" + id, out);
    QFile readBack(QString::fromStdString(out));
    ASSERT_TRUE(readBack.open(QIODevice::ReadOnly));
    EXPECT_EQ(readBack.readAll(), plan);

    // Two cameras of the recorder, dragged from the device tree onto the map
    // in the edit sheet and saved: the recorder keeps their points.
    for (const char* name : {"Gate", "Yard"}) {
        const std::string added = (root_ / (std::string(name) + ".json")).string();
        curl("/devices", added,
             {"-X", "POST", "-d",
              std::string(R"({"DeviceType": " IpCamera.mjpeg", "Name": ")") + name +
                  R"(", "StreamUri": "http://127.0.0.1:9/"})"});
    }
    QVLib::Container* recorder = app_->localClient()->container();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->getChildCount() >= 2; }, kStartWaitMs)) << log_->all();
    QVLib::Container* top = recorder;
    while (top->getParent() != nullptr) top = top->getParent();
    Ui::QVDeviceTreeModel tree;
    tree.setRoot(top);

    maps->table()->selectRow(0);
    QTest::mouseClick(maps->editButton(), Qt::LeftButton);
    auto* edit = qobject_cast<Ui::Maps::QVRecMapEditControl*>(Platform::openSheetOf(sheet.get()));
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit));
    std::vector<std::string> dropped;
    for (const auto& [index, x, y] : {std::tuple{0, 0.25, 0.25}, std::tuple{1, 0.7, 0.7}}) {
        QVLib::Container* camera = recorder->getChild(index);
        std::unique_ptr<QMimeData> data(tree.mimeData({tree.indexForContainer(camera)}));
        ASSERT_NE(data, nullptr) << "the tree drags a camera";
        dropped.push_back(camera->getParam(ParamName::UUID, true));
        Ui::Maps::QVMapView* view = edit->mapView();
        const QPointF at(view->width() * x, view->height() * y);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &drop);
    }
    ASSERT_EQ(edit->editingMap()->getChildCount(), 2);
    edit->mapViewOnCameraClicked(edit->mapView(), edit->editingMap()->getChild(0));
    QTest::qWait(200);
    QVTest::saveScreenshot(*edit, "maps-3-edit-map");
    QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
    const std::string info = (root_ / "info.json").string();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            curl("/map/info", info);
            QFile f(QString::fromStdString(info));
            if (!f.open(QIODevice::ReadOnly)) return false;
            const QByteArray text = f.readAll();
            return text.contains(QByteArray::fromStdString(dropped[0])) &&
                   text.contains(QByteArray::fromStdString(dropped[1]));
        },
        kReplyWaitMs))
        << log_->all();
}

}  // namespace
