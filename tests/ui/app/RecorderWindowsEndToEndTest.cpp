// The recorder's windows reached from the program's window, with its
// embedded recorder, on a real X display, and what the recorder keeps
// afterwards read back through its API or with ffprobe: the schedule grid
// painted only by the primary button; maps with a camera placed on them,
// whose name reads on light and dark plans and whose menu item outlives a
// refresh of the maps; two recorded movies merged into the movies folder's
// merge folder; and a camera with sound added through the wizard with its
// typed URL, recorded with its audio track. Screenshots are saved beside the
// build folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSize>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "support/ViewerWithRecorder.h"
#include "ui/addcamera/sheets/QVRecAddCameraSheet.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/app/RecorderMovies.h"
#include "ui/devices/QVDeviceTree.h"
#include "ui/document/MyDocument.h"
#include "ui/maps/MapEditSheet.h"
#include "ui/maps/MapView.h"
#include "ui/merge/QVMergeFilesSheet.h"
#include "ui/monitor/QVMapMonitoringSheet.h"
#include "ui/settings/CamerasPane.h"
#include "ui/settings/MapsPane.h"
#include "ui/settings/RecorderSheet.h"
#include "ui/settings/ScheduleEditor.h"
#include "ui/settings/SchedulesPane.h"
#include "viewer/clients/QVMHClient.h"

namespace {

namespace fs = std::filesystem;
using QVLib::ParamName;

constexpr QSize kWindowSize(1000, 700);
constexpr int kReplyWaitMs = 30000;
// A recorder cuts its movies every minute; a slow run may take much longer.
constexpr int kRecordingWaitMs = 300000;

// A plan of `size` filled with `background`, walls drawn in `walls`, as JPEG.
QByteArray plan(const QColor& background, const QColor& walls) {
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setPen(QPen(walls, 4));
    painter.drawRect(10, 10, 300, 220);
    painter.drawLine(160, 10, 160, 100);
    painter.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return out;
}

// The JSON objects anywhere in `value` whose "Name" is `name`.
void objectsNamed(const QJsonValue& value, const QString& name, std::vector<QJsonObject>& out) {
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray()) objectsNamed(v, name, out);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.value("Name").toString() == name) out.push_back(object);
        for (const QJsonValue& v : object) objectsNamed(v, name, out);
    }
}

// The streams ffprobe reads in a movie, "codec_type" one a line.
std::string streamTypes(const fs::path& movie) {
    return QVTest::runProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                               "csv=p=0", movie.string()})
        .out;
}

class RecorderWindowsEndToEnd : public ViewerTesting::ViewerWithRecorder {
  protected:
    RecorderWindowsEndToEnd() : ViewerWithRecorder(Display::Real) {}

    void SetUp() override {
        ViewerTesting::keepTestFoldersInMemory();
        ViewerWithRecorder::SetUp();
    }

    // The recorder's object named `name` in the list at `path`; empty when
    // it lists none or more than one.
    QJsonObject listed(const std::string& path, const QString& name) {
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(api("GET", path).body));
        std::vector<QJsonObject> found;
        objectsNamed(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()), name,
                     found);
        return found.size() == 1 ? found.front() : QJsonObject();
    }

    // A menu of the window's menu bar opened by a click on its title.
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
    // The recorder settings opened from the Cameras menu, on the tab titled
    // `tab`.
    Ui::Settings::QVRecorderSheet* openRecorderSettings(const QString& tab) {
        QMenu* cameras = openMenu("Cameras");
        if (cameras == nullptr) return nullptr;
        clickItem(cameras, itemOf(cameras, "Recorder Settings..."));
        Ui::Settings::QVRecorderSheet* sheet = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (sheet = topLevel<Ui::Settings::QVRecorderSheet>()) != nullptr; }, 10000));
        if (sheet == nullptr) return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        QTabBar* bar = sheet->toolbar();
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabText(i) == tab) QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
        EXPECT_EQ(bar->tabText(bar->currentIndex()), tab);
        return sheet;
    }
    void closeRecorderSettings(Ui::Settings::QVRecorderSheet* sheet) {
        sheet->reject();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return topLevel<Ui::Settings::QVRecorderSheet>() == nullptr; }, 10000));
    }
};

// ---- Schedules ----------------------------------------------------------------

TEST_F(RecorderWindowsEndToEnd, OnlyTheLeftButtonPaintsTheScheduleGridThatTheRecorderStores) {
    QV_REQUIRE_PROGRAMS("curl");
    ASSERT_NO_FATAL_FAILURE(start(kWindowSize));
    const std::string never(168, '0');
    const std::string made =
        api("POST", "/qvnvr/schedule", R"({"Name": "Nights", "Schedule": ")" + never + "\"}").body;
    ASSERT_FALSE(listed("/qvnvr/schedule", "Nights").isEmpty()) << made;
    ASSERT_EQ(listed("/qvnvr/schedule", "Nights").value("Schedule").toString().toStdString(), never);

    auto* settings = openRecorderSettings("Schedules");
    ASSERT_NE(settings, nullptr);
    Ui::Settings::QVRecSchedulesListControl* pane = settings->schedulesPane();
    // Opens the edit sheet of "Nights" from its row, drags over Monday's
    // hours 2 to 5 with `button`, updates, and waits for the recorder's
    // answer; what the grid held when sent.
    const auto dragAndUpdate = [&](Qt::MouseButton button, const char* shot) -> std::string {
        QTableWidget* table = pane->table();
        int row = -1;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (int r = 0; r < table->rowCount(); ++r)
                    if (table->item(r, 0) && table->item(r, 0)->text() == "Nights") row = r;
                return row >= 0;
            },
            kReplyWaitMs));
        if (row < 0) return {};
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualItemRect(table->item(row, 0)).center());
        EXPECT_TRUE(pane->editButton()->isEnabled());
        QTest::mouseClick(pane->editButton(), Qt::LeftButton);
        Ui::Settings::QVRecEditScheduleSheet* sheet = pane->openSheet();
        EXPECT_NE(sheet, nullptr);
        if (sheet == nullptr) return {};
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_FALSE(sheet->isReadOnly());
        Ui::Settings::QVScheduleView* grid = sheet->scheduleControl()->view();
        EXPECT_EQ(grid->timeString(), never);
        QTest::mousePress(grid, button, {}, grid->cellCentre(1, 2));
        for (int hour = 3; hour <= 5; ++hour) QTest::mouseMove(grid, grid->cellCentre(1, hour));
        QTest::mouseRelease(grid, button, {}, grid->cellCentre(1, 5));
        QTest::qWait(100);
        QVTest::saveScreenshot(*sheet, shot);
        const std::string sent = grid->timeString();
        QPointer<Ui::Settings::QVRecEditScheduleSheet> open(sheet);
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull() || !open->isVisible(); }, kReplyWaitMs))
            << (open ? open->statusLabel()->text().toStdString() : std::string()) << log_->all();
        return sent;
    };

    // The secondary button changes nothing, in the grid or in the recorder.
    EXPECT_EQ(dragAndUpdate(Qt::RightButton, "schedule-right-drag"), never);
    EXPECT_EQ(listed("/qvnvr/schedule", "Nights").value("Schedule").toString().toStdString(), never);

    // The primary button paints the four hours it went over, and the
    // recorder stores exactly what the grid showed.
    const std::string painted = dragAndUpdate(Qt::LeftButton, "schedule-left-drag");
    EXPECT_EQ(std::count(painted.begin(), painted.end(), '1'), 4) << painted;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return listed("/qvnvr/schedule", "Nights").value("Schedule").toString().toStdString() == painted;
        },
        kReplyWaitMs))
        << listed("/qvnvr/schedule", "Nights").value("Schedule").toString().toStdString();
    closeRecorderSettings(settings);
}

// ---- Maps ---------------------------------------------------------------------

TEST_F(RecorderWindowsEndToEnd, ACamerasNameReadsOnLightAndDarkPlansAndTheMenuOutlivesARefresh) {
    QV_REQUIRE_PROGRAMS("curl");
    ASSERT_NO_FATAL_FAILURE(start(kWindowSize));
    ASSERT_TRUE(postCamera(
        R"({"DeviceType": " IpCamera.rtsp", "Name": "Gate", "StreamUri": "rtsp://127.0.0.1:9/none", "Schedule": 2})"));
    QVLib::Container* gate = waitForCamera("Gate");
    ASSERT_NE(gate, nullptr) << log_->all();

    // Two plans added on the settings' maps page, the camera dropped from the
    // editor's device tree onto the middle of each.
    auto* settings = openRecorderSettings("Maps");
    ASSERT_NE(settings, nullptr);
    Ui::Settings::QVRecMapsListControl* maps = settings->mapsPane();
    const std::map<QString, QByteArray> plans = {{"Light", plan(QColor(245, 245, 240), Qt::darkGray)},
                                                 {"Dark", plan(QColor(15, 15, 20), Qt::lightGray)}};
    for (const auto& [name, jpeg] : plans) {
        const QString path = QString::fromStdString((root_ / (name.toStdString() + ".jpg")).string());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(jpeg);
        file.close();
        QTest::mouseClick(maps->addButton(), Qt::LeftButton);
        Ui::Settings::QVAddMapSheet* add = maps->openAddSheet();
        ASSERT_NE(add, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(add));
        QTest::keyClicks(add->nameField(), name);
        add->setFilename(path);
        QTest::mouseClick(add->addButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QVLib::Container* map = maps->mapsGroup()->findChild(ParamName::Name, name.toStdString());
                return map != nullptr && map->getSample();
            },
            kReplyWaitMs))
            << log_->all();
    }
    for (const auto& [name, jpeg] : plans) {
        QTableWidget* table = maps->table();
        int row = -1;
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 1) && table->item(r, 1)->text() == name) row = r;
        ASSERT_GE(row, 0) << name.toStdString();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualItemRect(table->item(row, 1)).center());
        QTest::mouseClick(maps->editButton(), Qt::LeftButton);
        Ui::Maps::QVRecMapEditControl* edit = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (edit = topLevel<Ui::Maps::QVRecMapEditControl>()) != nullptr; }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(edit));

        // The editor's device tree is a tree to drag from: none of the
        // sidebar's buttons, and no menu on a camera.
        auto* tree = edit->findChild<QTreeView*>();
        ASSERT_NE(tree, nullptr);
        for (QToolButton* button : edit->findChildren<QToolButton*>())
            EXPECT_FALSE(button->isVisible()) << button->toolTip().toStdString();
        auto* model = dynamic_cast<Ui::QVDeviceTreeModel*>(tree->model());
        ASSERT_NE(model, nullptr);
        const QModelIndex cameraRow = model->indexForContainer(gate);
        ASSERT_TRUE(cameraRow.isValid());
        tree->scrollTo(cameraRow);
        const QPoint onCamera = tree->visualRect(cameraRow).center();
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, onCamera);
        QContextMenuEvent context(QContextMenuEvent::Mouse, onCamera,
                                  tree->viewport()->mapToGlobal(onCamera));
        QApplication::sendEvent(tree->viewport(), &context);
        QTest::qWait(200);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();

        std::unique_ptr<QMimeData> data(model->mimeData({cameraRow}));
        ASSERT_NE(data, nullptr);
        Ui::Maps::QVMapView* view = edit->mapView();
        const QPointF at(view->width() / 2.0, view->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &drop);
        ASSERT_EQ(edit->editingMap()->getChildCount(), 1);
        QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return topLevel<Ui::Maps::QVRecMapEditControl>() == nullptr; },
                                    kReplyWaitMs));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string info = api("GET", "/qvnvr/map/info").body;
            std::size_t count = 0;
            const std::string uuid = gate->getParam(ParamName::UUID, true);
            for (std::size_t at = info.find(uuid); at != std::string::npos; at = info.find(uuid, at + 1))
                ++count;
            return count == 2;
        },
        kReplyWaitMs))
        << api("GET", "/qvnvr/map/info").body;
    // The page lists the maps again after each save; the menu shows what it
    // listed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QVLib::Container* group = maps->mapsGroup();
            if (group->getChildCount() != 2) return false;
            for (const QVLib::Container* map : group->getChildren())
                if (map->getChildCount() != 1) return false;
            return true;
        },
        kReplyWaitMs));
    closeRecorderSettings(settings);

    // Each plan opened from the Maps menu: the name stands in dark text on a
    // light plate over the plan's own colour.
    for (const auto& [name, jpeg] : plans) {
        QMenu* menu = openMenu("Maps");
        ASSERT_NE(menu, nullptr);
        QAction* item = itemOf(menu, name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        clickItem(menu, item);
        Ui::Monitor::QVMapMonitoringSheet* monitor = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (monitor = topLevel<Ui::Monitor::QVMapMonitoringSheet>()) != nullptr; }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor));
        Ui::Maps::QVMapView* view = monitor->mapView();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return view->container() != nullptr && view->container()->getSample() &&
                       !monitor->isLoadingPicture();
            },
            kReplyWaitMs));
        ASSERT_EQ(view->container()->getParam(ParamName::Name, true), name.toStdString());
        ASSERT_EQ(view->container()->getChildCount(), 1);
        QTest::qWait(200);
        QVTest::saveScreenshot(*monitor, "map-label-on-" + name.toLower() + "-plan");
        const QImage picture = view->grab().toImage();
        const QPoint centre = view->pointCenterInWidget(view->container()->getChild(0)).toPoint();
        // The name's box: 20 pixels high, 5 above the point.
        const QRect label(centre.x() - 14, centre.y() - 23, 28, 16);
        const int pixels = label.width() * label.height();
        int light = 0;
        for (int y = label.top(); y <= label.bottom(); ++y)
            for (int x = label.left(); x <= label.right(); ++x) light += qGray(picture.pixel(x, y)) > 200;
        EXPECT_GT(light, pixels / 2) << name.toStdString() << ": no light plate behind the name";
        EXPECT_GT(QVTest::darkPixels(picture, label, 90), pixels / 20)
            << name.toStdString() << ": no dark text on the plate";
        // Beside the plate the plan shows its own colour.
        const QRect beside(centre.x() - 100, centre.y() - 60, 20, 20);
        const int plan = qGray(picture.pixel(beside.center()));
        EXPECT_EQ(plan > 128, name == "Light") << name.toStdString() << " plan grey " << plan;
        monitor->close();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return topLevel<Ui::Monitor::QVMapMonitoringSheet>() == nullptr; }, 10000));
    }

    // An item of a menu built before the maps are read again opens the map
    // now listed under its Id, not the one it was built from (held here, so
    // its memory cannot pass for the new one).
    QMenu* menu = openMenu("Maps");
    ASSERT_NE(menu, nullptr);
    QPointer<QAction> dark = itemOf(menu, "Dark");
    ASSERT_FALSE(dark.isNull());
    menu->close();
    const auto mapsGroup = [&] {
        return app_->localClient()->container()->findNamedChild(QVLib::ContainerType::Maps);
    };
    const QVLib::AutoContainer before(mapsGroup());
    settings = openRecorderSettings("Maps");
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return mapsGroup() != nullptr && mapsGroup() != before.get() && mapsGroup()->getChildCount() == 2;
        },
        kReplyWaitMs));
    QVLib::Container* current = mapsGroup()->findChild(ParamName::Name, std::string("Dark"));
    ASSERT_NE(current, nullptr);
    ASSERT_FALSE(dark.isNull());
    dark->trigger();
    Ui::Monitor::QVMapMonitoringSheet* monitor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (monitor = topLevel<Ui::Monitor::QVMapMonitoringSheet>()) != nullptr; }, 10000));
    EXPECT_EQ(monitor->mapView()->container(), current);
    EXPECT_EQ(current->getChildCount(), 1);
    monitor->close();
    closeRecorderSettings(settings);
}

// ---- Recordings ---------------------------------------------------------------

// The finished movies below the recorder's storage folder.
std::vector<fs::path> finishedMovies(const fs::path& storage) {
    return ViewerTesting::movies(storage);
}

TEST_F(RecorderWindowsEndToEnd, TwoRecordedMoviesMergeIntoTheMergeFolderWithTheirSummedDuration) {
    QV_REQUIRE_PROGRAMS("curl", "ffprobe");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    const auto rtsp = startWithRtspCamera(kWindowSize);
    ASSERT_TRUE(rtsp) << log_->all();
    ASSERT_TRUE(
        postCamera(R"({"DeviceType": " IpCamera.rtsp", "Name": "Yard", "StreamUri": "rtsp://127.0.0.1:)" +
                   std::to_string(rtsp->port()) + R"(/h264", "Schedule": 1})"));
    QVLib::Container* yard = waitForCamera("Yard");
    ASSERT_NE(yard, nullptr) << log_->all();
    const fs::path storage = app_->recorderStorageFolder();

    // The recorder cuts its first movie after a minute; a camera that stops
    // recording closes the second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finishedMovies(storage).size() >= 1; }, kRecordingWaitMs))
        << log_->all();
    const std::string id = yard->getParam(ParamName::Id, false);
    // Never for both schedules: the test picture moves, and the event
    // schedule (always, by default) would go on recording its motion.
    const std::string stopped =
        api("PUT", "/qvnvr/devices/" + id, R"({"Schedule": 2, "ScheduleInEvent": 2})").body;
    ASSERT_NE(stopped.find("\"success\": \"true\""), std::string::npos) << stopped;
    ASSERT_TRUE(QTest::qWaitFor([&] { return finishedMovies(storage).size() >= 2; }, kRecordingWaitMs))
        << log_->all();
    const std::vector<fs::path> recorded = finishedMovies(storage);
    ASSERT_EQ(recorded.size(), 2u);
    // Chosen together in the file panel: from one folder.
    const fs::path chosen = root_ / "chosen";
    fs::create_directories(chosen);
    double summed = 0;
    int frames = 0;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        fs::copy_file(recorded[i], chosen / ("part" + std::to_string(i + 1) + ".mov"));
        const ViewerTesting::Probe p = ViewerTesting::probe(recorded[i]);
        ASSERT_GT(p.duration, 0) << recorded[i];
        summed += p.duration;
        frames += p.frames;
    }

    // Tools > Merge Files...: the target is proposed in the merge folder
    // right inside the movies export folder.
    QMenu* tools = openMenu("Tools");
    ASSERT_NE(tools, nullptr);
    clickItem(tools, itemOf(tools, "Merge Files..."));
    Ui::Merge::QVMergeFilesSheet* merge = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (merge = topLevel<Ui::Merge::QVMergeFilesSheet>()) != nullptr; },
                                10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(merge));
    const QFileInfo target(merge->targetFilename());
    const QDir exportFolder(app_->context().folders.movies);
    EXPECT_EQ(target.absolutePath(), exportFolder.absoluteFilePath("Merge"))
        << merge->targetFilename().toStdString();
    EXPECT_FALSE(merge->targetFilename().contains("Export/Export")) << merge->targetFilename().toStdString();
    EXPECT_TRUE(target.absoluteDir().exists());
    EXPECT_TRUE(target.fileName().endsWith(".mov"));
    ASSERT_FALSE(target.exists());

    // Add...: both movies chosen in the file panel.
    QSignalSpy added(merge, &Ui::Merge::QVMergeFilesSheet::sourcesAdded);
    QPushButton* addButton = nullptr;
    for (QPushButton* b : merge->findChildren<QPushButton*>())
        if (b->text() == "Add...") addButton = b;
    ASSERT_NE(addButton, nullptr);
    QTest::mouseClick(addButton, Qt::LeftButton);
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (panel = topLevel<QFileDialog>()) != nullptr; }, 10000));
    panel->setDirectory(QString::fromStdString(chosen.string()));
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("\"part1.mov\" \"part2.mov\"");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(added.wait(kReplyWaitMs) || added.count() > 0);
    ASSERT_EQ(merge->table()->rowCount(), 2);
    const QRegularExpression time24("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$");
    for (int row = 0; row < 2; ++row)
        for (int column : {1, 2}) {
            const QString text = merge->table()->item(row, column)->text();
            EXPECT_TRUE(time24.match(text).hasMatch()) << text.toStdString();
        }
    QTest::qWait(100);
    QVTest::saveScreenshot(*merge, "merge-two-recorded-movies");

    QSignalSpy finished(merge, &Ui::Merge::QVMergeFilesSheet::mergeFinished);
    QTest::mouseClick(merge->mergeButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.count() > 0 || finished.wait(kRecordingWaitMs)) << log_->all();
    EXPECT_EQ(finished.front().front().toInt(), 0);
    const ViewerTesting::Probe merged = ViewerTesting::probe(target.absoluteFilePath().toStdString());
    ASSERT_GT(merged.duration, 0) << target.absoluteFilePath().toStdString();
    const double frame = summed / frames;
    EXPECT_NEAR(merged.duration, summed, 2 * frame);
    EXPECT_NEAR(merged.frames, frames, 2);
    merge->close();
}

TEST_F(RecorderWindowsEndToEnd, ACameraWithSoundAddedInTheWizardWithItsUrlIsRecordedWithItsAudio) {
    QV_REQUIRE_PROGRAMS("curl", "ffprobe");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    const auto rtsp = startWithRtspCamera(kWindowSize);
    ASSERT_TRUE(rtsp) << log_->all();

    // Cameras > Recorder Settings..., the cameras page's Add: the wizard.
    auto* settings = openRecorderSettings("Cameras");
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return settings->camerasPane()->addButton()->isEnabled(); }, kReplyWaitMs));
    QTest::mouseClick(settings->camerasPane()->addButton(), Qt::LeftButton);
    Ui::AddCamera::QVRecAddCameraSheet* wizard = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (wizard = settings->findChild<Ui::AddCamera::QVRecAddCameraSheet*>()) != nullptr; },
        10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->nextButton()->isEnabled(); }, kStartWaitMs))
        << log_->all();
    QPointer<Ui::AddCamera::QVRecAddCameraSheet> open(wizard);

    // Cameras the recorder found on the network come first; another camera
    // is added by its address.
    if (wizard->currentPage() == wizard->detectedPage())
        QTest::mouseClick(wizard->detectedPage()->addOtherButton(), Qt::LeftButton);
    ASSERT_EQ(wizard->currentPage(), wizard->credentialsPage());
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(rtsp->port()) + "/h264_audio";
    QTest::keyClicks(wizard->credentialsPage()->addressField(), QString::fromStdString(url));
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    ASSERT_EQ(wizard->currentPage(), wizard->typePage());
    QComboBox* brands = wizard->typePage()->brands();
    const int brand = brands->findText("RTSP Stream");
    ASSERT_GE(brand, 0);
    brands->setCurrentIndex(brand);
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return wizard->currentPage() == wizard->parametersPage(); }, kStartWaitMs))
        << log_->all();
    EXPECT_EQ(wizard->wizard().infoControl().container()->getParam(ParamName::StreamUri, false), url);
    QTest::qWait(100);
    QVTest::saveScreenshot(*wizard, "wizard-camera-with-sound");
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull() || !open->isVisible(); }, kStartWaitMs))
        << log_->all();
    closeRecorderSettings(settings);

    // The recorder holds the typed URL and the generic type, and no PTZ.
    QJsonObject camera;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QJsonDocument list =
                QJsonDocument::fromJson(QByteArray::fromStdString(api("GET", "/qvnvr/devices").body));
            for (const QJsonValue& v :
                 list.isArray() ? list.array() : list.object().value("devices").toArray())
                if (v.toObject().value("StreamUri").toString().toStdString() == url) camera = v.toObject();
            return !camera.isEmpty();
        },
        kReplyWaitMs))
        << api("GET", "/qvnvr/devices").body;
    EXPECT_EQ(camera.value("DeviceType").toString().trimmed(), "IpCamera.rtsp");
    for (const QString& key : camera.keys())
        EXPECT_FALSE(key.contains("Ptz", Qt::CaseInsensitive)) << key.toStdString();

    // It records; the movie closed at the recorder's stop has the sound.
    const fs::path storage = app_->recorderStorageFolder();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const fs::path& growing : ViewerTesting::filesEndingWith(storage, ".unfinished"))
                if (std::error_code ec; fs::file_size(growing, ec) > 200'000) return true;
            return !finishedMovies(storage).empty();
        },
        kRecordingWaitMs))
        << log_->all();
    window_.reset();
    app_.reset();
    const std::vector<fs::path> recorded = finishedMovies(storage);
    ASSERT_FALSE(recorded.empty());
    for (const fs::path& movie : recorded) {
        const std::string streams = streamTypes(movie);
        EXPECT_NE(streams.find("video"), std::string::npos) << movie << ": " << streams;
        EXPECT_NE(streams.find("audio"), std::string::npos) << movie << ": " << streams;
    }
}

}  // namespace
