// The document window's device and server actions, offscreen: the real
// cameras sidebar, the real add-server sheet and real tiles; the windows of
// later versions are recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "devices/PseudoDrivers.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/SecretStore.h"
#include "platform/core/Settings.h"
#include "platform/core/Timers.h"
#include "platform/widgets/Sheets.h"
#include "support/LogCapture.h"
#include "support/Screenshot.h"
#include "ui/addserver/AddServerSheet.h"
#include "ui/devices/QVDeviceTreeControl.h"
#include "ui/document/MyDocument.h"
#include "ui/document/QVDocumentSettings.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/view/QVImageStreamView.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/manager/QVManager.h"
#include "viewer/context/ViewerContext.h"

namespace {

using QVLib::Container;
using QVLib::ParamName;
using Ui::MyDocument;

Viewer::ManagerContext managerContext(const std::shared_ptr<Platform::ITimerService>& timers) {
    Viewer::ManagerContext context;
    context.recorders.timers = timers;
    context.devices.timers = timers;
    return context;
}

// The desktop's keyring, in memory.
class MemorySecrets final : public Platform::SecretStore {
  public:
    bool store(const QString& key, const QString&, const QString& secret, QString&) override {
        secrets[key] = secret;
        return true;
    }
    std::optional<QString> lookup(const QString& key, QString&) override {
        const auto found = secrets.find(key);
        if (found == secrets.end()) return std::nullopt;
        return found->second;
    }
    bool remove(const QString& key, QString&) override { return secrets.erase(key) > 0; }
    std::map<QString, QString> secrets;
};

// Every text in a saved model, keys and values, one per line.
void collectTexts(const QVariant& value, QString& out) {
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            out += it.key() + "\n";
            collectTexts(it.value(), out);
        }
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : value.toList()) collectTexts(item, out);
    } else {
        out += value.toString() + "\n";
    }
}

struct SheetCall {
    std::shared_ptr<Viewer::QVIClient> client;
    bool addCameraOnLaunch;
    std::string editId;
    std::string removeId;
};

class DocumentDevices : public ::testing::Test {
  protected:
    DocumentDevices() {
        settings = std::make_unique<Platform::Settings>(dir.filePath("viewer.conf"));
        cameraApi.setFriendlyName("Camera");
        document = makeDocument();
        document->resize(1000, 700);
        document->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(document.get()));
    }
    ~DocumentDevices() override {
        document.reset();
        grid.reset();
    }

    std::unique_ptr<MyDocument> makeDocument() {
        Ui::DocumentParts parts;
        parts.settings = settings.get();
        parts.manager = manager;
        parts.model.manager = manager.get();
        parts.model.secrets = secrets;
        parts.model.saveView = [this] {
            ++saves;
            return QVariantMap{};
        };
        auto control = std::make_unique<Ui::QVDeviceTreeControl>();
        tree = control.get();
        parts.deviceControl = std::move(control);
        parts.savedFileFolders = {dir.path()};
        parts.openPath = [this](const QString& path) { opened.push_back(path); };
        parts.showRecorderSheet = [this](const std::shared_ptr<Viewer::QVIClient>& client, bool add,
                                         const std::string& edit, const std::string& remove) {
            recorderSheets.push_back({client, add, edit, remove});
        };
        parts.showCameraPreferences = [this](Container* camera, bool) { preferences.push_back(camera); };
        parts.makeTile = [this]() -> Viewer::TilePtr {
            Ui::TileServices services;
            services.timers = timers;
            services.clock = clock;
            return std::make_shared<Ui::QVImageStreamControl>(manager.get(), viewer, services, grid.get());
        };
        return std::make_unique<MyDocument>(std::move(parts));
    }

    // A camera client as the add-server sheet leaves it.
    std::shared_ptr<Viewer::QVIClient> cameraClient(const std::string& name) {
        auto client = manager->createClientForApi(&cameraApi);
        client->container()->setParam(ParamName::Name, name);
        client->container()->setParamInt(ParamName::IsCamera, 1);
        return client;
    }
    // A saved picture or movie of the camera with its file in `folder`.
    QString savedItem(Container* camera, bool movie, const QString& folder) {
        Container* item = movie ? QVLib::addMovieContainer(camera) : QVLib::addSnapshotContainer(camera);
        const QString path = folder + "/" + QString::fromStdString(item->getParam(ParamName::UUID, false)) +
                             (movie ? ".mov" : ".jpg");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
        item->setParam(movie ? ParamName::SavedMoviePath : ParamName::SavedImagePath, path.toStdString());
        item->setParam(ParamName::Name, movie ? "Clip" : "Snap");
        return path;
    }
    // The confirmation now open: its texts, answered with the button titled `answer`.
    struct Panel {
        QString title;  // the window's title bar
        QString text;
        QString informative;
        QStringList buttons;
    };
    Panel answer(const QString& button) {
        Panel panel;
        auto* box = qobject_cast<QMessageBox*>(Platform::openSheetOf(document.get()));
        EXPECT_NE(box, nullptr);
        if (!box) return panel;
        panel.title = box->windowTitle();
        panel.text = box->text();
        panel.informative = box->informativeText();
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        QPushButton* chosen = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            panel.buttons << b->text();
            if (b->text() == button) chosen = qobject_cast<QPushButton*>(b);
        }
        EXPECT_NE(chosen, nullptr);
        if (chosen) chosen->click();
        QApplication::processEvents();
        return panel;
    }
    bool hasPanel() { return qobject_cast<QMessageBox*>(Platform::openSheetOf(document.get())) != nullptr; }
    Ui::AddServerSheet* sheet() {
        return dynamic_cast<Ui::AddServerSheet*>(document->devices().addServerSheetController());
    }

    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    std::unique_ptr<Platform::Settings> settings;
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    // The clients' and tiles' delays never run by themselves.
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>(
        QVLib::Time(QVLib::Time::kOffset2001 + 1000 * QVLib::Time::kTicksPerSecond));
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    Viewer::ViewerContext viewer{clock};
    std::shared_ptr<Viewer::QVManager> manager = Viewer::QVManager::create(managerContext(timers));
    std::unique_ptr<QWidget> grid = std::make_unique<QWidget>();
    QVLib::Testing::FakeApi cameraApi{QVLib::IpCameraKind, "Camera.Test"};
    Ui::QVDeviceTreeControl* tree = nullptr;
    std::unique_ptr<MyDocument> document;
    int saves = 0;
    std::vector<QString> opened;
    std::vector<SheetCall> recorderSheets;
    std::vector<Container*> preferences;
};

TEST_F(DocumentDevices, TheSidebarIsTheDeviceTreeOfTheManagersClients) {
    EXPECT_EQ(document->camerasView(), tree->view());
    EXPECT_EQ(document->deviceControl(), tree);
    auto client = cameraClient("Porch");
    document->setManagerToDeviceControl();
    ASSERT_TRUE(tree->indexFor(client->container()).isValid());
    EXPECT_EQ(tree->indexFor(client->container()).siblingAtColumn(1).data().toString(), "Porch");

    // The row's name is drawn in the sidebar (unselected: dark on light).
    tree->selectContainer(nullptr);
    QApplication::processEvents();
    const QImage picture = QVTest::saveScreenshot(*document, "document_devices");
    const QRect rowArea = tree->tree()->visualRect(tree->indexFor(client->container()).siblingAtColumn(1));
    const QRect area(tree->tree()->viewport()->mapTo(document.get(), rowArea.topLeft()), rowArea.size());
    EXPECT_GT(QVTest::darkPixels(picture, area, 120), 10);
}

// A recorder's row has no thumbnail: its title starts beside its small
// status mark, where a camera's thumbnail stands, so "This Computer" is
// whole in the sidebar at its width on opening.
TEST_F(DocumentDevices, ThisComputersTitleIsWholeInTheSidebarsDefaultWidth) {
    const auto recorder = manager->createClientForApi(QVLib::VelmoraNvrApi::getInstance());
    recorder->container()->setParam(ParamName::Name, "Recorder");
    recorder->container()->setParam(ParamName::L, "local");
    Container* camera = recorder->container()->createChild();
    camera->setParamInt(ParamName::IsCamera, 1);
    camera->setParam(ParamName::Id, "7");
    camera->setParam(ParamName::Name, "Hall");
    document->setManagerToDeviceControl();
    const QModelIndex row = tree->indexFor(recorder->container());
    ASSERT_TRUE(row.isValid());
    QTreeView* view = tree->tree();
    EXPECT_TRUE(view->isFirstColumnSpanned(row.row(), row.parent()));
    tree->selectContainer(nullptr);
    QApplication::processEvents();
    const QImage picture = QVTest::saveScreenshot(*document, "document_devices_this_computer");

    const QRect rowArea = view->visualRect(row.siblingAtColumn(0));
    const int thumbnail = view->columnWidth(0);
    ASSERT_GT(thumbnail, 40);
    QFont bold = view->font();
    bold.setBold(true);
    // The mark, the gaps and the title in bold fit the row.
    const int needed = 4 + 16 + 4 + QFontMetrics(bold).horizontalAdvance("This Computer") + 2;
    EXPECT_GE(rowArea.width(), needed) << "row " << rowArea.width() << " px, thumbnail column " << thumbnail;
    EXPECT_LT(rowArea.left() + needed, view->viewport()->width());
    // And the title is drawn over the thumbnail column's place, beside the mark.
    const QRect titleStart(
        view->viewport()->mapTo(document.get(), QPoint(rowArea.left() + 24, rowArea.top())),
        QSize(thumbnail - 24 - rowArea.left(), rowArea.height()));
    EXPECT_GT(QVTest::darkPixels(picture, titleStart, 120), 10);
}

TEST_F(DocumentDevices, NewDevicesTakeTheFirstFreeNumberOrTheGivenNameAsBonjourName) {
    for (const char* taken : {"Camera #1", "Camera #3"}) cameraClient(taken);
    EXPECT_EQ(Ui::DocumentDevicesController::numberedName(manager->container(), "Camera"), "Camera #2");
    EXPECT_EQ(Ui::DocumentDevicesController::numberedName(manager->container(), "Other"), "Other #1");

    document->devices().deviceControlAddDevice(tree, &cameraApi, nullptr, nullptr, 0, false);
    ASSERT_NE(sheet(), nullptr);
    Container* c = sheet()->container();
    EXPECT_EQ(c->getParam(ParamName::Name, false), "Camera #2");
    EXPECT_FALSE(c->hasParam(ParamName::BonjourName, false));
    EXPECT_EQ(c->getParamInt(ParamName::Port, false), cameraApi.getDefaultPort());
    // The sheet edits its own copy; nothing joins the root before Add.
    EXPECT_FALSE(manager->container()->hasChild(c));
    EXPECT_TRUE(sheet()->window()->isVisible());

    // A second request reuses the sheet with a new Container.
    const std::string name = "Lobby";
    const std::string address = "10.0.0.9";
    Ui::QVAddServerSheetController* first = document->devices().addServerSheetController();
    document->devices().deviceControlAddDevice(tree, &cameraApi, &name, &address, 8080, false);
    EXPECT_EQ(document->devices().addServerSheetController(), first);
    c = sheet()->container();
    EXPECT_EQ(c->getParam(ParamName::Name, false), "Lobby");
    EXPECT_EQ(c->getParam(ParamName::BonjourName, false), "Lobby");
    EXPECT_EQ(c->getParam(ParamName::Address, false), "10.0.0.9");
    EXPECT_EQ(c->getParamInt(ParamName::Port, false), 8080);
}

TEST_F(DocumentDevices, AddingACameraMakesALoggedInClientAndRemovingItForgetsItsService) {
    const std::string name = "Lobby";
    document->devices().deviceControlAddDevice(tree, &cameraApi, &name, nullptr, 0, false);
    // The address is required: without it nothing is made.
    QTest::mouseClick(sheet()->addButton(), Qt::LeftButton);
    EXPECT_TRUE(manager->clients().empty());
    auto* required = qobject_cast<QMessageBox*>(Platform::openSheetOf(sheet()->window()));
    ASSERT_NE(required, nullptr);
    required->buttons().front()->click();
    sheet()->addressField()->setText("10.0.0.9");
    QTest::mouseClick(sheet()->addButton(), Qt::LeftButton);
    ASSERT_EQ(manager->clients().size(), 1u);
    const auto client = manager->clients().front();
    Container* c = client->container();
    EXPECT_EQ(c->getParam(ParamName::Name, false), "Lobby");
    EXPECT_EQ(c->getParamInt(ParamName::Duration, false), Ui::DocumentDevicesController::kNewCameraDuration);
    EXPECT_EQ(c->getParamInt(ParamName::Category, false), QVLib::IpCameraKind);
    EXPECT_EQ(c->getParamInt(ParamName::IsCamera, false), 1);
    EXPECT_TRUE(c->getCapabilities().hasCapability(ParamName::ServerMotionDetection));
    EXPECT_TRUE(c->getCapabilities().hasCapability(ParamName::ServerFaceDetection));
    EXPECT_EQ(c->getParam(ParamName::ServerMotionDetection, false), "1");
    EXPECT_TRUE(tree->isKnownService("Lobby"));
    EXPECT_GE(saves, 1);
    // A camera without log-in requests reports at once: the sheet closes and
    // the tree shows the new camera.
    EXPECT_EQ(sheet(), nullptr);
    QTest::qWait(0);
    document->devices().removeContainer(c);
    EXPECT_TRUE(manager->clients().empty());
    EXPECT_FALSE(tree->isKnownService("Lobby"));
}

TEST_F(DocumentDevices, CancellingAfterAddRemovesTheHalfMadeClient) {
    // A camera whose client has not reported yet (one with log-in requests).
    document->devices().deviceControlAddDevice(tree, &cameraApi, nullptr, nullptr, 0, false);
    sheet()->setClient(cameraClient("Half").get());
    ASSERT_EQ(manager->clients().size(), 1u);
    QTest::mouseClick(sheet()->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(manager->clients().empty());
    EXPECT_EQ(document->devices().addServerSheetController(), nullptr);
    EXPECT_EQ(tree->tree()->model()->rowCount(), 0);

    // Cancelled before Add: nothing was made, nothing goes.
    cameraClient("Porch");
    document->devices().deviceControlAddDevice(tree, &cameraApi, nullptr, nullptr, 0, false);
    QTest::mouseClick(sheet()->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(manager->clients().size(), 1u);
}

TEST_F(DocumentDevices, ARecorderFromTheSheetBecomesAClientAndOpensItsSettings) {
    document->devices().onConnectToRecorder();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->container()->getParamInt(ParamName::Port, false),
              Ui::DocumentDevicesController::kRecorderPort);
    EXPECT_EQ(sheet()->container()->getParam(ParamName::Name, false), "Sorimel #1")
        << "the recorder driver's friendly name numbered";
    sheet()->addressField()->setText("10.0.0.20");
    QTest::mouseClick(sheet()->addButton(), Qt::LeftButton);
    ASSERT_EQ(manager->clients().size(), 1u);
    const auto client = manager->clients().front();
    EXPECT_NE(client->server(), nullptr);
    EXPECT_EQ(client->container()->getParam(ParamName::Address, false), "10.0.0.20");
    EXPECT_EQ(document->devices().addServerSheetController(), nullptr);
    EXPECT_TRUE(tree->indexFor(client->container()).isValid());

    // Its settings wait for the connection: while it connects they could
    // only say the recorder cannot be reached.
    EXPECT_TRUE(preferences.empty());
    document->devices().clientUpdated(*client);
    EXPECT_TRUE(preferences.empty()) << "not connected yet";
    client->container()->setParamInt(Viewer::QVMHClient::kOnlineState, 1);
    document->devices().clientOnlineStateChanged(*client);
    ASSERT_EQ(preferences.size(), 1u);
    EXPECT_EQ(preferences.front(), client->container());
    document->devices().clientUpdated(*client);
    EXPECT_EQ(preferences.size(), 1u) << "they open once";

    // A recorder that cannot connect gets the error, and no settings when
    // it comes back later.
    document->devices().onConnectToRecorder();
    ASSERT_NE(sheet(), nullptr);
    sheet()->addressField()->setText("10.0.0.21");
    QTest::mouseClick(sheet()->addButton(), Qt::LeftButton);
    ASSERT_EQ(manager->clients().size(), 2u);
    const auto failing = manager->clients().back();
    document->devices().clientFailed(*failing, "Connection refused");
    failing->container()->setParamInt(Viewer::QVMHClient::kOnlineState, 1);
    document->devices().clientOnlineStateChanged(*failing);
    EXPECT_EQ(preferences.size(), 1u);
}

TEST_F(DocumentDevices, APasswordTypedIntoTheSheetIsNeitherSavedInClearNorLogged) {
    const QString typed = "Typed-Secret-4711";
    QVLib::Testing::ScopedLogCapture log;
    document->devices().onConnectToRecorder();
    ASSERT_NE(sheet(), nullptr);
    QTest::keyClicks(sheet()->addressField(), "10.0.0.20");
    QTest::keyClicks(sheet()->userField(), "admin");
    QTest::keyClicks(sheet()->passwordField(), typed);
    QTest::mouseClick(sheet()->addButton(), Qt::LeftButton);
    ASSERT_EQ(manager->clients().size(), 1u);
    EXPECT_EQ(manager->clients().front()->container()->getParam(ParamName::Password, false),
              typed.toStdString());
    document->saveSettings();

    // The keyring has it; the settings file has neither its text nor any form of it.
    bool inStore = false;
    for (const auto& entry : secrets->secrets) inStore = inStore || entry.second == typed;
    EXPECT_TRUE(inStore);
    const std::optional<QVariantMap> saved =
        Ui::QVDocumentSettings::readArchive(settings->value(Ui::QVDocumentSettings::kModelKey).toByteArray());
    ASSERT_TRUE(saved.has_value());
    QString texts;
    collectTexts(*saved, texts);
    EXPECT_TRUE(texts.contains("10.0.0.20")) << "the saved model holds the recorder";
    EXPECT_FALSE(texts.contains(typed));
    QFile file(settings->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    EXPECT_FALSE(raw.contains(typed.toUtf8()));
    QByteArray utf16;
    for (const QChar c : typed) utf16.append('\0').append(static_cast<char>(c.unicode()));
    EXPECT_FALSE(raw.contains(utf16));
    for (const auto& call : log.calls()) {
        EXPECT_EQ(call.message.find(typed.toStdString()), std::string::npos) << call.message;
        EXPECT_EQ(call.comment.find(typed.toStdString()), std::string::npos) << call.comment;
    }
}

TEST_F(DocumentDevices, RemovingACameraDeletesItsSavedFilesThenTheClient) {
    const auto client = cameraClient("Porch");
    Container* camera = client->container();
    const QStringList files = {savedItem(camera, false, dir.path()), savedItem(camera, false, dir.path()),
                               savedItem(camera, true, dir.path())};
    document->setManagerToDeviceControl();

    document->devices().deviceControlDeleteContainer(tree, camera);
    const Panel panel = answer("Remove");
    // The question is the message; the title bar, which cuts long texts,
    // names the action alone.
    EXPECT_EQ(panel.title, "Remove Camera");
    EXPECT_EQ(panel.text, "Are you sure you want to remove camera \"Porch\"?");
    EXPECT_EQ(panel.informative, "All movies recorded from this camera will be removed.");
    EXPECT_EQ(panel.buttons, (QStringList{"Remove", "Cancel"}));
    for (const QString& file : files) EXPECT_FALSE(QFile::exists(file)) << file.toStdString();
    EXPECT_TRUE(manager->clients().empty());
    EXPECT_FALSE(tree->indexFor(camera).isValid());
}

TEST_F(DocumentDevices, RemovingAllSnapshotsKeepsTheCameraItsMoviesAndItsClient) {
    const auto client = cameraClient("Porch");
    Container* camera = client->container();
    const QString snap1 = savedItem(camera, false, dir.path());
    const QString snap2 = savedItem(camera, false, dir.path());
    const QString clip = savedItem(camera, true, dir.path());
    // A picture path outside the viewer's folders is forgotten, its file kept.
    const QString foreign = savedItem(camera, false, elsewhere.path());
    Container* snapshots = camera->findNamedChild(QVLib::ContainerType::Snapshots);
    document->setManagerToDeviceControl();

    // Cancel changes nothing.
    document->devices().deviceControlDeleteContainer(tree, snapshots);
    EXPECT_EQ(answer("Cancel").text,
              "Do you want to permanently remove all snapshots from camera \"Porch\"?");
    EXPECT_TRUE(QFile::exists(snap1));

    const int savesBefore = saves;
    document->devices().deviceControlDeleteContainer(tree, snapshots);
    answer("Remove");
    EXPECT_FALSE(QFile::exists(snap1));
    EXPECT_FALSE(QFile::exists(snap2));
    EXPECT_TRUE(QFile::exists(foreign));
    EXPECT_TRUE(QFile::exists(clip));
    EXPECT_EQ(camera->findNamedChild(QVLib::ContainerType::Snapshots), nullptr);
    ASSERT_NE(camera->findNamedChild(QVLib::ContainerType::Movies), nullptr);
    EXPECT_EQ(manager->clients().size(), 1u);
    EXPECT_EQ(tree->selectedContainer(), camera);
    EXPECT_GT(saves, savesBefore);
}

TEST_F(DocumentDevices, ARecorderCameraGoesThroughTheRecorderAndARecorderIsDisconnected) {
    const auto recorder = manager->createClientForApi(QVLib::VelmoraNvrApi::getInstance());
    recorder->container()->setParam(ParamName::Name, "Office <b>2</b>");
    Container* camera = recorder->container()->createChild();
    camera->setParamInt(ParamName::IsCamera, 1);
    camera->setParam(ParamName::Id, "7");
    camera->setParam(ParamName::Name, "Hall");
    document->setManagerToDeviceControl();

    document->devices().deviceControlDeleteContainer(tree, camera);
    EXPECT_FALSE(hasPanel());
    ASSERT_EQ(recorderSheets.size(), 1u);
    EXPECT_EQ(recorderSheets[0].client, recorder);
    EXPECT_FALSE(recorderSheets[0].addCameraOnLaunch);
    EXPECT_EQ(recorderSheets[0].removeId, "7");
    EXPECT_EQ(recorder->container()->getChildCount(), 1);

    document->devices().deviceControlDeleteContainer(tree, recorder->container());
    const Panel panel = answer("Disconnect");
    EXPECT_EQ(panel.title, "Disconnect Recorder");
    EXPECT_EQ(panel.text, "Are you sure you want to disconnect from Recorder \"Office <b>2</b>\"?");
    EXPECT_EQ(panel.informative, "The recorder will keep running.");
    EXPECT_TRUE(manager->clients().empty());
}

TEST_F(DocumentDevices, AnEditOfARecorderCameraChangesOnlyTheViewersCopyAndSavesNothing) {
    const auto recorder = manager->createClientForApi(QVLib::VelmoraNvrApi::getInstance());
    Container* camera = recorder->container()->createChild();
    camera->setParam(ParamName::UUID, "cam-uuid");
    camera->setParam(ParamName::Name, "Hall");
    const auto porch = cameraClient("Porch");
    const int savesBefore = saves;

    QVLib::AutoContainer edited = Container::create();
    edited->copyParams(camera);
    edited->setParam(ParamName::Name, "Main hall");
    document->devices().deviceControlUpdateContainer(tree, edited.get());
    EXPECT_EQ(camera->getParam(ParamName::Name, false), "Main hall");
    EXPECT_EQ(saves, savesBefore);

    // A camera client's edit reaches its client and is saved.
    QVLib::AutoContainer editedPorch = Container::create();
    editedPorch->copyParams(porch->container());
    editedPorch->setParam(ParamName::Address, "10.0.0.4");
    document->devices().deviceControlUpdateContainer(tree, editedPorch.get());
    EXPECT_EQ(porch->container()->getParam(ParamName::Address, false), "10.0.0.4");
    EXPECT_EQ(saves, savesBefore + 1);
}

TEST_F(DocumentDevices, AddWithoutDriverOpensTheSelectedRecordersAddCameraFlow) {
    // Without a recorder nothing happens, without a message.
    cameraClient("Porch");
    document->devices().onAddCamera();
    EXPECT_TRUE(recorderSheets.empty());
    EXPECT_FALSE(hasPanel());

    const auto recorder = manager->createClientForApi(QVLib::VelmoraNvrApi::getInstance());
    document->setManagerToDeviceControl();
    tree->selectContainer(recorder->container());
    document->devices().onAddCamera();
    ASSERT_EQ(recorderSheets.size(), 1u);
    EXPECT_EQ(recorderSheets[0].client, recorder);
    EXPECT_TRUE(recorderSheets[0].addCameraOnLaunch);
}

TEST_F(DocumentDevices, ViewingOpensSavedFilesAndPutsCamerasOnATile) {
    const auto client = cameraClient("Porch");
    const QString snap = savedItem(client->container(), false, dir.path());
    Container* entry = client->container()->findNamedChild(QVLib::ContainerType::Snapshots)->getChild(0);
    document->devices().deviceControlViewContainer(tree, entry);
    EXPECT_EQ(opened, std::vector<QString>{snap});

    document->devices().deviceControlViewContainer(tree, client->container());
    EXPECT_NE(document->display()->imageControlForCamera(client->container()), nullptr);
}

// Viewing more cameras than the tab has tiles: no camera leaves the grid;
// the user chooses a new tab for the one that has no room.
TEST_F(DocumentDevices, ViewingACameraOnAFullTabOffersANewTabAndMovesNoCamera) {
    std::vector<std::shared_ptr<Viewer::QVIClient>> clients;
    for (const char* name : {"One", "Two", "Three", "Four", "Five", "Six"})
        clients.push_back(cameraClient(name));
    const auto shown = [&] {
        std::vector<std::string> names;
        for (const Viewer::TilePtr& tile : document->display()->imageControls())
            if (tile->camera() && !tile->isViewHidden())
                names.push_back(tile->camera()->getParam(ParamName::Name, false));
        std::sort(names.begin(), names.end());
        return names;
    };
    // The start page shows: viewing shows the first tab with the camera.
    document->tabsView()->setActiveCellIndex(0);
    document->tabs().tabsViewOnTabSelected(*document->tabsView(), 0);
    for (int i = 0; i < 4; ++i) document->devices().deviceControlViewContainer(tree, clients[i]->container());
    EXPECT_EQ(document->tabsView()->activeCellIndex(), 1);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Four", "One", "Three", "Two"}));
    EXPECT_FALSE(hasPanel());

    // A fifth: the question; Cancel changes nothing.
    document->devices().deviceControlViewContainer(tree, clients[4]->container());
    const Panel cancelled = answer("Cancel");
    EXPECT_EQ(cancelled.text, Ui::DocumentTabsController::kGridFullTitle);
    EXPECT_EQ(cancelled.informative,
              "\"Five\" can open on a new tab. Every tile of this tab shows a camera.");
    EXPECT_EQ(cancelled.buttons, (QStringList{"New Tab", "Cancel"}));
    EXPECT_EQ(shown(), (std::vector<std::string>{"Four", "One", "Three", "Two"}));
    EXPECT_EQ(document->tabsView()->items(), (QStringList{"Start", "Video", "+"}));

    // New Tab: the camera shows on a new tab; the first keeps its four.
    document->devices().deviceControlViewContainer(tree, clients[4]->container());
    answer("New Tab");
    EXPECT_EQ(document->tabsView()->items(), (QStringList{"Start", "Video", "Tab #1", "+"}));
    EXPECT_EQ(document->tabsView()->activeCellIndex(), 2);
    EXPECT_EQ(shown(), std::vector<std::string>{"Five"});
    document->devices().deviceControlViewContainer(tree, clients[5]->container());
    EXPECT_FALSE(hasPanel()) << "the new tab has free tiles";
    EXPECT_EQ(shown(), (std::vector<std::string>{"Five", "Six"}));

    document->tabsView()->setActiveCellIndex(1);
    document->tabs().tabsViewOnTabSelected(*document->tabsView(), 1);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Four", "One", "Three", "Two"}));
}

// A recorder whose camera list brings a thousand new cameras to a full tab
// asks one question, not one per camera; another recorder asks
// its own, and once the question is answered the next camera may ask again.
TEST_F(DocumentDevices, ARecordersFloodOfCamerasOnAFullTabAsksOneQuestion) {
    for (const char* name : {"One", "Two", "Three", "Four"})
        document->devices().deviceControlViewContainer(tree, cameraClient(name)->container());
    ASSERT_FALSE(hasPanel());
    const auto questions = [&] {
        int open = 0;
        for (QMessageBox* box : document->findChildren<QMessageBox*>()) open += box->isVisible() ? 1 : 0;
        return open;
    };
    const auto touchCameras = [&](const std::shared_ptr<Viewer::QVIClient>& recorder,
                                  const std::string& prefix, int count) {
        for (int i = 0; i < count; ++i) {
            Container* camera = recorder->container()->createChild();
            camera->setParam(ParamName::Name, prefix + " " + std::to_string(i));
            camera->setParamInt(ParamName::Id, i + 1);
            manager->cameraTouched(camera, *recorder);
        }
    };
    const auto crowded = manager->createClientForApi(QVLib::VelmoraNvrApi::getInstance());
    const auto other = manager->createClientForApi(QVLib::VelmoraNvrApi::getInstance());
    ASSERT_TRUE(crowded && other);

    touchCameras(crowded, "Crowded", 1000);
    QApplication::processEvents();
    EXPECT_EQ(questions(), 1);
    touchCameras(other, "Other", 3);
    EXPECT_EQ(questions(), 2);

    // The crowded recorder's question, about its first camera: Cancel.
    QMessageBox* asked = nullptr;
    for (QMessageBox* box : document->findChildren<QMessageBox*>())
        if (box->isVisible() && box->informativeText().startsWith("\"Crowded 0\"")) asked = box;
    ASSERT_NE(asked, nullptr);
    for (QAbstractButton* button : asked->buttons())
        if (button->text() == "Cancel") button->click();
    QApplication::processEvents();
    EXPECT_EQ(questions(), 1);
    touchCameras(crowded, "Crowded again", 1);
    EXPECT_EQ(questions(), 2);
}

TEST_F(DocumentDevices, ViewingOpensOnlyFilesInsideTheViewersFolders) {
    const auto client = cameraClient("Porch");
    Container* camera = client->container();
    const QString inside = savedItem(camera, true, dir.path());
    ASSERT_TRUE(QFile::link(savedItem(camera, false, elsewhere.path()), dir.filePath("link.jpg")));
    const QString outsideName = QFileInfo(savedItem(camera, false, elsewhere.path())).fileName();
    struct Case {
        const char* what;
        QString path;
    } const cases[] = {
        {"a file elsewhere", elsewhere.filePath(outsideName)},
        {"a way out through the parent",
         dir.path() + "/../" + QFileInfo(elsewhere.path()).fileName() + "/" + outsideName},
        {"a link inside to a file elsewhere", dir.filePath("link.jpg")},
        {"a missing file", dir.filePath("gone.jpg")},
        {"the folder itself", dir.path()},
        {"a program", "/usr/bin/env"},
    };
    Container* entry = camera->findNamedChild(QVLib::ContainerType::Snapshots)->getChild(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        entry->setParam(ParamName::SavedImagePath, c.path.toStdString());
        document->devices().deviceControlViewContainer(tree, entry);
        EXPECT_TRUE(opened.empty());
        const Panel panel = answer("Close");
        EXPECT_EQ(panel.text, "The file cannot be opened");
        EXPECT_TRUE(panel.informative.contains(c.path));
    }
    Container* movie = camera->findNamedChild(QVLib::ContainerType::Movies)->getChild(0);
    document->devices().deviceControlViewContainer(tree, movie);
    EXPECT_EQ(opened, std::vector<QString>{inside});
    EXPECT_FALSE(hasPanel());
}

TEST_F(DocumentDevices, DraggingACameraRowOntoATileBindsItThere) {
    const auto client = cameraClient("Porch");
    document->setManagerToDeviceControl();
    const auto& tiles = document->display()->imageControls();
    ASSERT_FALSE(tiles.empty());
    auto* tile = dynamic_cast<Ui::QVImageStreamControl*>(tiles.front().get());
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->camera(), nullptr);

    QTreeView* view = tree->tree();
    const QModelIndex row = tree->indexFor(client->container());
    std::unique_ptr<QMimeData> data(view->model()->mimeData({row}));
    ASSERT_NE(data, nullptr);
    QWidget* target = tile->view();
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(tile->camera(), client->container());

    // Selecting the camera in the tree selects its tile and no other; no
    // selection clears it.
    tree->selectContainer(nullptr);
    tree->selectContainer(client->container());
    EXPECT_TRUE(tile->isSelected());
    for (const Viewer::TilePtr& other : tiles)
        if (other != tiles.front()) {
            EXPECT_FALSE(dynamic_cast<Ui::QVImageStreamControl&>(*other).isSelected());
        }
    tree->selectContainer(nullptr);
    EXPECT_FALSE(tile->isSelected());
}

TEST_F(DocumentDevices, TheWebSettingsPageTogglesWithTheGridAndFollowsTheSelection) {
    const auto recorder = manager->createClientForApi(QVLib::VelmoraNvrApi::getInstance());
    recorder->container()->setParam(ParamName::Address, "10.0.0.2");
    recorder->container()->setParam(ParamName::Port, "8080");
    Container* hall = recorder->container()->createChild();
    hall->setParamInt(ParamName::IsCamera, 1);
    hall->setParam(ParamName::Id, "7");
    Container* yard = recorder->container()->createChild();
    yard->setParamInt(ParamName::IsCamera, 1);
    yard->setParam(ParamName::Id, "../9");
    document->setManagerToDeviceControl();

    document->devices().deviceControlShowMainSettings(tree, hall);
    EXPECT_TRUE(document->tabs().isShowingNgSettings());
    EXPECT_EQ(document->tabs().webViewUrl(), "http://10.0.0.2:8080/n/settings/camera/7");
    EXPECT_TRUE(document->tabs().webView()->isVisible());
    EXPECT_FALSE(document->gridView()->isVisible());
    EXPECT_EQ(document->display()->screenIndex(), document->display()->screenCount() - 1);

    // The Id stays one segment of the path.
    tree->selectContainer(yard);
    EXPECT_EQ(document->tabs().webViewUrl(), "http://10.0.0.2:8080/n/settings/camera/..%2F9");

    document->devices().deviceControlShowMainSettings(tree, hall);
    EXPECT_FALSE(document->tabs().isShowingNgSettings());
    EXPECT_TRUE(document->tabs().webViewUrl().isEmpty());
    EXPECT_FALSE(document->tabs().webView()->isVisible());
    EXPECT_TRUE(document->gridView()->isVisible());
    EXPECT_EQ(document->display()->screenIndex(), document->tabsView()->activeCellIndex() - 1);
}

}  // namespace

namespace {

TEST(RemoveFile, DeletesFilesAndLinksButNeverFoldersOrTheirTargets) {
    QTemporaryDir dir;
    const QString file = dir.filePath("a.jpg");
    const QString folder = dir.filePath("folder");
    const QString inFolder = folder + "/kept.jpg";
    const QString link = dir.filePath("link.jpg");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    for (const QString& path : {file, inFolder}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(inFolder, link));

    Ui::DocumentSavedItemsController::removeFile(file.toStdString());
    Ui::DocumentSavedItemsController::removeFile(folder.toStdString());
    Ui::DocumentSavedItemsController::removeFile(link.toStdString());
    Ui::DocumentSavedItemsController::removeFile(dir.filePath("missing.jpg").toStdString());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFile::exists(inFolder));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

}  // namespace
