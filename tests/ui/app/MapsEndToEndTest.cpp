// The recorder settings' maps page closed the moment a change is made, on a
// real X display with the embedded recorder: the change still reaches the
// recorder (read back through its API with curl) and the viewer's own maps,
// the ones the Maps menu opens. Screenshots are saved beside the build
// folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <filesystem>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "support/Peers.h"
#include "support/Screenshot.h"
#include "support/ViewerWithRecorder.h"
#include "ui/document/MyDocument.h"
#include "ui/maps/MapEditSheet.h"
#include "ui/maps/MapView.h"
#include "ui/monitor/QVMapMonitoringSheet.h"
#include "ui/settings/MapsPane.h"
#include "ui/settings/RecorderSheet.h"
#include "viewer/clients/QVMHClient.h"

namespace {

using QVLib::ParamName;

constexpr QSize kWindowSize(1000, 700);
constexpr int kReplyWaitMs = 30000;

class MapsEndToEnd : public ViewerTesting::ViewerWithRecorder {
  protected:
    MapsEndToEnd() : ViewerWithRecorder(Display::Real) {}

    // The item titled `title` of the window's menu titled `menu`, as the
    // menu shows it when it opens; null when there is none.
    QAction* menuItem(const QString& menu, const QString& title) {
        for (QAction* entry : window_->menuBar()->actions()) {
            if (entry->text() != menu || entry->menu() == nullptr) continue;
            QMenu* opened = entry->menu();
            opened->popup(window_->mapToGlobal(QPoint(20, 20)));
            EXPECT_TRUE(QTest::qWaitFor([&] { return opened->isVisible(); }, 5000));
            QAction* found = nullptr;
            for (QAction* item : opened->actions())
                if (item->text() == title) found = item;
            opened->close();
            return found;
        }
        return nullptr;
    }

    // The recorder settings, on their maps page, opened by the Maps menu's
    // Add item.
    Ui::Settings::QVRecorderSheet* openMapsPage() {
        QAction* add = menuItem("Maps", "Add");
        EXPECT_NE(add, nullptr);
        if (add == nullptr) return nullptr;
        add->trigger();
        Ui::Settings::QVRecorderSheet* sheet = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (sheet = topLevel<Ui::Settings::QVRecorderSheet>()) != nullptr; }, 10000));
        if (sheet != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        }
        return sheet;
    }

    // The viewer's own map named `name` (the local client's), or null.
    QVLib::Container* viewersMap(const std::string& name) const {
        QVLib::Container* maps = app_->localClient()->container()->findNamedChild(QVLib::ContainerType::Maps);
        return maps != nullptr ? maps->findChild(ParamName::Name, name) : nullptr;
    }

    // The recorder's map named `name` as its API lists it; empty when none.
    QJsonObject recordersMap(const QString& name) {
        const QJsonArray maps =
            QJsonDocument::fromJson(QByteArray::fromStdString(api("GET", "/qvnvr/map/info").body)).array();
        for (const QJsonValue& map : maps)
            if (map.toObject().value("Name").toString() == name) return map.toObject();
        return {};
    }
};

// A plain light plan of 320 x 240 as a JPEG file.
bool saveFloorPlan(const QString& path) {
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 235));
    return image.save(path, "JPEG", 90);
}

TEST_F(MapsEndToEnd, AnAddAndAPlacementMadeAsTheSettingsCloseReachTheRecorderAndTheMapsMenu) {
    QV_REQUIRE_PROGRAMS("curl");
    ASSERT_NO_FATAL_FAILURE(start(kWindowSize));
    ASSERT_TRUE(postCamera(
        R"({"DeviceType": " IpCamera.rtsp", "Name": "Gate", "StreamUri": "rtsp://127.0.0.1:9/none", "Schedule": 2})"));
    QVLib::Container* gate = waitForCamera("Gate");
    ASSERT_NE(gate, nullptr) << log_->all();
    const std::string uuid = gate->getParam(ParamName::UUID, true);
    ASSERT_FALSE(uuid.empty());

    // A map added, and the settings closed at once: the recorder keeps the
    // map and its picture.
    const QString path = QString::fromStdString((root_ / "plan.jpg").string());
    ASSERT_TRUE(saveFloorPlan(path));
    Ui::Settings::QVRecorderSheet* settings = openMapsPage();
    ASSERT_NE(settings, nullptr);
    QPointer<Ui::Settings::QVRecMapsListControl> page(settings->mapsPane());
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    Ui::Settings::QVAddMapSheet* add = page->openAddSheet();
    ASSERT_NE(add, nullptr);
    QTest::keyClicks(add->nameField(), "Plan");
    add->setFilename(path);
    QTest::mouseClick(add->addButton(), Qt::LeftButton);
    settings->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.isNull(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recordersMap("Plan").isEmpty(); }, kReplyWaitMs))
        << api("GET", "/qvnvr/map/info").body;
    const std::string mapId = recordersMap("Plan").value("Id").toString().toStdString();
    const std::filesystem::path picture = root_ / "recorders-plan.jpg";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QVTest::CurlReply reply = QVTest::curlRequest(
                ":" + recorderToken(), "GET", recorderUrl("/qvnvr/map/image/" + mapId), {}, picture);
            return reply.status == 200 &&
                   QImage(QString::fromStdString(picture.string()), "JPEG").size() == QSize(320, 240);
        },
        kReplyWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewersMap("Plan") != nullptr; }, kReplyWaitMs));

    // The camera placed on it and saved, and the settings closed at once.
    settings = openMapsPage();
    ASSERT_NE(settings, nullptr);
    page = settings->mapsPane();
    QTableWidget* table = page->table();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 1 && table->item(0, 1) != nullptr; },
                                kReplyWaitMs));
    ASSERT_EQ(table->item(0, 1)->text(), "Plan");
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualItemRect(table->item(0, 1)).center());
    QTest::mouseClick(page->editButton(), Qt::LeftButton);
    Ui::Maps::QVRecMapEditControl* edit = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (edit = topLevel<Ui::Maps::QVRecMapEditControl>()) != nullptr; },
                                10000));
    edit->mapViewOnCameraDropped(edit->mapView(),
                                 QString::fromStdString(gate->getParam(ParamName::CurrentUUID, true)),
                                 QPointF(0.5, 0.5));
    ASSERT_EQ(edit->editingMap()->getChildCount(), 1U);
    QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
    settings->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.isNull(); }, 10000));

    // The recorder keeps the placement ...
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QJsonArray placed = recordersMap("Plan").value("children").toArray();
            return placed.size() == 1 &&
                   placed[0].toObject().value("Reference").toString().toStdString() == uuid;
        },
        kReplyWaitMs))
        << api("GET", "/qvnvr/map/info").body;
    // ... and so does the viewer's map, which the Maps menu opens.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QVLib::Container* plan = viewersMap("Plan");
            return plan != nullptr && plan->getChildCount() == 1 &&
                   plan->getChild(0)->getParam(ParamName::Reference, false) == uuid;
        },
        kReplyWaitMs))
        << log_->all();
    QAction* item = menuItem("Maps", "Plan");
    ASSERT_NE(item, nullptr);
    item->trigger();
    // The window shows the map once its picture is in.
    Ui::Monitor::QVMapMonitoringSheet* monitor = nullptr;
    const auto pictureShown = [&] {
        monitor = topLevel<Ui::Monitor::QVMapMonitoringSheet>();
        QVLib::Container* shown = monitor != nullptr ? monitor->mapView()->container() : nullptr;
        return shown != nullptr && shown->getSample() && !monitor->isLoadingPicture();
    };
    ASSERT_TRUE(QTest::qWaitFor(pictureShown, kReplyWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor));
    EXPECT_EQ(monitor->mapView()->container()->getChildCount(), 1U);
    QTest::qWait(200);
    QVTest::saveScreenshot(*monitor, "map-placed-as-settings-closed");
    monitor->close();
}

}  // namespace
