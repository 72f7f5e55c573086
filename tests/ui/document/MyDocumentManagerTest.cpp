// The document window as the manager's subscriber and the logger's delegate:
// tiles selected and restarted, the local recorder reconnected, alerts as
// events, pictures and movies saved under their camera. Real tiles on a
// manual clock, a fake cameras sidebar, files in a temporary folder.
#include "ui/document/MyDocument.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "bridge/streams/InputStream.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "media/Export/QVQTFileWriter.h"
#include "platform/core/Timers.h"
#include "platform/widgets/Sheets.h"
#include "support/Peers.h"
#include "support/StubClient.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/control/TileFakes.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/log/Logger.h"
#include "viewer/manager/QVManager.h"
#include "viewer/session/ClipWriting.h"
#include "viewer/support/ContainerDict.h"
#include "viewer/context/ViewerContext.h"

namespace {

using namespace std::chrono_literals;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::VideoSample;
using TileTesting::FakeStream;
using Ui::MyDocument;
using Ui::QVImageStreamControl;

// 2026-12-15 12:00:00 UTC in seconds since 2001-01-01.
constexpr double kNow = 819'028'800.0;

QVLib::Testing::FakeApi& cameraApi() {
    static auto* api = new QVLib::Testing::FakeApi(QVLib::IpCameraKind, "FakeCam");
    return *api;
}

class TestClient final : public QVTest::StubClient {
  public:
    Container* addCamera(const std::string& name, int id) {
        Container* camera = own_->createChild();
        camera->setApi(&cameraApi());
        camera->setParam(ParamName::Name, name);
        camera->setParamInt(ParamName::Id, id);
        camera->setParam(ParamName::UUID, "cam-" + std::to_string(id));
        camera->setParam(ParamName::CurrentUUID, "current-" + std::to_string(id));
        return camera;
    }
};

// The cameras sidebar: what the document asked of it.
class FakeDeviceControl final : public Ui::QVDeviceControl {
  public:
    explicit FakeDeviceControl(const MyDocument* const* document) : document_(document) {}
    void setDelegate(Ui::QVDeviceControlDelegate*) override {}
    QWidget* view() override { return nullptr; }
    QMenu* addMenu() override { return nullptr; }
    void addKnownService(const std::string&) override {}
    void removeKnownService(const std::string&) override {}
    void showItem(Container* container) override { shown.push_back(container); }
    void selectContainer(Container* container) override {
        selected.push_back(container);
        // The tree's own selection callback would run here.
        selectingForTouch.push_back(*document_ && (*document_)->devices().isChangingSelection());
    }
    void updateContainer(Container* container) override { updated.push_back(container); }
    void setRootContainer(Container*) override { ++rebuilds; }
    Container* selectedContainer() const override { return nullptr; }
    bool canEditContainer(Container*) const override { return false; }
    bool canRemoveContainer(Container*) const override { return false; }
    bool canSearchContainer(Container*) const override { return false; }
    bool canViewContainer(Container*) const override { return false; }
    void onSearchDevice() override {}

    std::vector<Container*> shown;
    std::vector<Container*> selected;
    std::vector<bool> selectingForTouch;
    std::vector<Container*> updated;
    int rebuilds = 0;

  private:
    const MyDocument* const* document_;
};

struct SheetLog {
    int resets = 0;
    std::vector<std::string> errors;
    bool destroyed = false;
};

class FakeSheet final : public Ui::QVAddServerSheetController {
  public:
    FakeSheet(SheetLog& log, Viewer::QVIClient* client) : log_(log), client_(client) {}
    ~FakeSheet() override { log_.destroyed = true; }
    void setDelegate(Ui::QVAddServerSheetControllerDelegate*) override {}
    Container* container() const override { return nullptr; }
    void setContainer(Container*) override {}
    Viewer::QVIClient* client() const override { return client_; }
    void setClient(Viewer::QVIClient* client) override { client_ = client; }
    void reset() override { ++log_.resets; }
    void setError(const std::string& text) override { log_.errors.push_back(text); }
    QWidget* window() override { return nullptr; }

  private:
    SheetLog& log_;
    Viewer::QVIClient* client_;
};

struct EventLog final : Viewer::QVEventRecordListener {
    void onEventRecord(const Viewer::EventRecordPtr& event, Viewer::QVIClient* client) override {
        events.push_back(event);
        clients.push_back(client);
    }
    std::vector<Viewer::EventRecordPtr> events;
    std::vector<Viewer::QVIClient*> clients;
};

QVLib::AutoVideoSample jpegPicture(double time) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::green);
    QVLib::AutoVideoSample sample;
    EXPECT_EQ(Bridge::createJpegSample(image, &sample, 0.9), 0);
    sample->setTime(time);
    return sample;
}

QVLib::AutoVideoSample pngPicture() {
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return VideoSample::createPngSample(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                        static_cast<uint64_t>(bytes.size()));
}

bool isJpegFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    return file.read(2) == QByteArray("\xFF\xD8", 2);
}

class DocumentManagerTest : public ::testing::Test {
  protected:
    DocumentManagerTest() {
        clock->setWall(QVLib::Time::fromCFAbsoluteTime(kNow));
        QDir().mkpath(dir.filePath("pictures"));
        QDir().mkpath(dir.filePath("movies"));
        manager->addClient(clientA);
        manager->addClient(clientB);
        manager->addEventListener(events);

        Ui::TileServices services;
        services.timers = timers;
        services.clock = clock;
        services.openStream = [this](const QVLib::AutoContainer& stream) -> Ui::InputStreamPtr {
            auto opened = std::make_shared<FakeStream>();
            streams[stream->getParent()].push_back(opened);
            return opened;
        };

        Ui::DocumentParts parts;
        parts.manager = manager;
        parts.model.manager = manager.get();
        parts.makeTile = [this, services] {
            return std::make_shared<QVImageStreamControl>(manager.get(), viewer, services);
        };
        auto control = std::make_unique<FakeDeviceControl>(&documentPointer);
        tree = control.get();
        parts.deviceControl = std::move(control);
        parts.connectToLocalNvr = [this] { ++reconnects; };
        parts.moviesPath = dir.filePath("movies") + "/";
        parts.picturesPath = dir.filePath("pictures") + "/";
        parts.openPath = [this](const QString& path) { opened.push_back(path); };
        parts.clock = clock;
        parts.log = viewer.log;
        document = std::make_unique<MyDocument>(std::move(parts));
        documentPointer = document.get();
    }
    ~DocumentManagerTest() override { document.reset(); }

    // Binds the camera to a tile of the display and lets its stream start.
    std::shared_ptr<QVImageStreamControl> showCamera(Container* camera,
                                                     const std::shared_ptr<Viewer::QVIClient>& client) {
        auto tile =
            std::dynamic_pointer_cast<QVImageStreamControl>(document->display()->addCamera(camera, client));
        EXPECT_TRUE(tile);
        timers->advance(QVImageStreamControl::kStartDelay);
        return tile;
    }
    QMessageBox* openAlert() { return qobject_cast<QMessageBox*>(Platform::openSheetOf(document.get())); }
    void answer(QMessageBox* box, const QString& button) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) return b->click();
        ADD_FAILURE() << "no button " << button.toStdString();
    }
    Container* group(Container* camera, QVLib::ContainerType type) { return camera->findNamedChild(type); }
    // A clip as a tile's session leaves it in the movies folder.
    Viewer::SavedClip writeClip(const std::vector<QVLib::AutoVideoSample>& pictures) {
        const std::unique_ptr<Viewer::IClipDiskWriter> writer = Viewer::makeSpoolingClipWriter();
        const std::string folder = dir.filePath("movies").toStdString();
        EXPECT_EQ(writer->begin(folder, QVLib::QVQTFileWriter::kDefaultLimitInBytes), 0);
        for (const QVLib::AutoVideoSample& picture : pictures) EXPECT_EQ(writer->add(picture), 0);
        Viewer::SavedClip clip;
        EXPECT_EQ(writer->finish(folder + "/clip.mov", &clip), 0);
        return clip;
    }

    QTemporaryDir dir;
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    Viewer::ViewerContext viewer{clock};
    std::shared_ptr<Viewer::QVManager> manager = Viewer::QVManager::create({});
    std::shared_ptr<TestClient> clientA = std::make_shared<TestClient>();
    std::shared_ptr<TestClient> clientB = std::make_shared<TestClient>();
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::map<const Container*, std::vector<std::shared_ptr<FakeStream>>> streams;
    FakeDeviceControl* tree = nullptr;
    const MyDocument* documentPointer = nullptr;
    int reconnects = 0;
    std::vector<QString> opened;
    // What an add-server sheet the window holds reports; it outlives the
    // window, which may still hold the sheet when a test ends.
    SheetLog sheetLog;
    std::unique_ptr<MyDocument> document;
};

TEST_F(DocumentManagerTest, TouchSelectsOnlyThatTileAndItsCameraWhileTheTreeIsToldItIsATouch) {
    Container* door = clientA->addCamera("Door", 1);
    Container* yard = clientA->addCamera("Yard", 2);
    auto doorTile = showCamera(door, clientA);
    auto yardTile = showCamera(yard, clientA);
    // The tiles' views stand in the grid.
    EXPECT_EQ(doorTile->view()->parentWidget(), document->gridView());
    EXPECT_EQ(yardTile->view()->parentWidget(), document->gridView());

    manager->delayedTouch(yardTile.get());
    EXPECT_TRUE(yardTile->isSelected());
    EXPECT_FALSE(doorTile->isSelected());
    ASSERT_EQ(tree->selected, (std::vector<Container*>{yard}));
    EXPECT_EQ(tree->selectingForTouch, (std::vector<bool>{true}));
    EXPECT_FALSE(document->devices().isChangingSelection());

    // A camera dropped on a tile selects it the same way.
    manager->imageControlOnDroppedCamera(doorTile.get(), "current-1");
    EXPECT_TRUE(doorTile->isSelected());
    EXPECT_FALSE(yardTile->isSelected());
    EXPECT_EQ(tree->selected.back(), door);
    EXPECT_FALSE(document->devices().isChangingSelection());
}

TEST_F(DocumentManagerTest, UpdateRestartsOnlyTheRunningTilesOfThatClient) {
    Container* door = clientA->addCamera("Door", 1);
    Container* hall = clientA->addCamera("Hall", 2);
    Container* gate = clientB->addCamera("Gate", 3);
    auto running = showCamera(door, clientA);
    auto stopped = showCamera(hall, clientA);
    auto other = showCamera(gate, clientB);
    stopped->stop();
    ASSERT_EQ(streams[door].size(), 1u);
    ASSERT_EQ(streams[gate].size(), 1u);
    const int rebuilds = tree->rebuilds;
    const int hallStops = streams[hall].back()->stops;

    manager->clientChanged(*clientA);
    EXPECT_EQ(tree->rebuilds, rebuilds + 1);
    EXPECT_EQ(streams[door].back()->stops, 1);
    EXPECT_TRUE(running->isRunning());
    timers->advance(QVImageStreamControl::kStartDelay);
    EXPECT_EQ(streams[door].size(), 2u) << "the running tile starts again";
    EXPECT_EQ(streams[hall].back()->stops, hallStops);
    EXPECT_FALSE(stopped->isRunning());
    EXPECT_EQ(streams[gate].size(), 1u);
    EXPECT_EQ(streams[gate].back()->stops, 0);

    // A client without a tile restarts nothing.
    auto idle = std::make_shared<TestClient>();
    manager->addClient(idle);
    manager->clientChanged(*idle);
    timers->advance(QVImageStreamControl::kStartDelay);
    EXPECT_EQ(streams[door].size(), 2u);
    EXPECT_EQ(streams[gate].size(), 1u);
}

TEST_F(DocumentManagerTest, OnlyTheLocalRecordersRefusedTokenReconnects) {
    struct Case {
        const char* mark;
        int state;
        int reconnects;
    };
    const Case cases[] = {
        {"local", 401, 1}, {"local", 1, 0}, {"local", 0, 0}, {"", 401, 0}, {"remote", 401, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mark) + " " + std::to_string(c.state));
        reconnects = 0;
        tree->updated.clear();
        auto client = std::make_shared<TestClient>();
        client->container()->setParam(ParamName::L, c.mark);
        client->container()->setParamInt(Viewer::QVMHClient::kOnlineState, c.state);
        manager->addClient(client);
        manager->clientOnlineStateChanged(*client);
        EXPECT_EQ(reconnects, c.reconnects);
        EXPECT_EQ(tree->updated, (std::vector<Container*>{client->container()}));
        manager->removeClient(client);
    }
}

TEST_F(DocumentManagerTest, AlertsBecomeEventsOfTheirContainerInTheShownSidebar) {
    Container* door = clientA->addCamera("Door", 7);
    document->hideEventsSidebar();

    viewer.log->alertError(__FILE__, __LINE__, nullptr, "Disk full", "Free some space", "comment", "url");
    EXPECT_TRUE(document->isEventsSidebarShown());
    ASSERT_EQ(events->events.size(), 1u);
    const Bridge::QVEventRecord& plain = *events->events[0];
    EXPECT_EQ(plain.type(), 105);
    EXPECT_EQ(plain.deviceId(), 0);
    EXPECT_EQ(plain.deviceUUID(), "");
    EXPECT_EQ(plain.customTitle(), "Disk full");
    EXPECT_EQ(plain.comment(), "Free some space");
    EXPECT_DOUBLE_EQ(plain.time(), kNow);
    EXPECT_EQ(events->clients[0], nullptr);

    viewer.log->alertError(__FILE__, __LINE__, door, "Camera lost", "Check the cable", "", "");
    ASSERT_EQ(events->events.size(), 2u);
    EXPECT_EQ(events->events[1]->deviceId(), 7);
    EXPECT_EQ(events->events[1]->deviceUUID(), "cam-7");
    EXPECT_EQ(events->clients[1], clientA.get());
}

TEST_F(DocumentManagerTest, AFailedClientIsAnEventAndKeepsTheAddServerSheetOpenWithoutIt) {
    clientB->container()->setParam(ParamName::Name, "Office <b>NVR</b>");
    SheetLog& sheet = sheetLog;
    document->devices().setAddServerSheetController(std::make_unique<FakeSheet>(sheet, clientB.get()));

    manager->clientFailedWithError(*clientB, "timed out");
    const QString title =
        "Cannot connect to \"Office <b>NVR</b>\". Make sure the configuration is correct.\n"
        "timed out";
    ASSERT_EQ(events->events.size(), 1u);
    EXPECT_EQ(events->events[0]->customTitle(), title);
    EXPECT_EQ(events->events[0]->comment(), "Make sure the configuration is correct and try again.");
    EXPECT_EQ(events->clients[0], clientB.get());
    // No panel is shown.
    EXPECT_EQ(openAlert(), nullptr);
    ASSERT_NE(document->devices().addServerSheetController(), nullptr);
    EXPECT_EQ(sheet.resets, 1);
    EXPECT_EQ(sheet.errors, (std::vector<std::string>{title.toStdString()}));
    EXPECT_EQ(document->devices().addServerSheetController()->client(), nullptr);
    EXPECT_EQ(manager->clients(), (std::vector<Viewer::QVManager::ClientPtr>{clientA}));

    // A failure of another client leaves the sheet alone.
    document->devices().addServerSheetController()->setClient(clientB.get());
    manager->clientFailedWithError(*clientA, "refused");
    EXPECT_EQ(sheet.resets, 1);
}

TEST_F(DocumentManagerTest, TheAddedServersUpdateClosesTheSheetAndShowsIt) {
    SheetLog& sheet = sheetLog;
    document->devices().setAddServerSheetController(std::make_unique<FakeSheet>(sheet, clientA.get()));
    manager->clientChanged(*clientB);
    EXPECT_FALSE(sheet.destroyed);

    manager->clientChanged(*clientA);
    EXPECT_EQ(document->devices().addServerSheetController(), nullptr);
    // Deleted once the event loop is back (its own button may have called).
    QTest::qWait(0);
    EXPECT_TRUE(sheet.destroyed);
    EXPECT_EQ(tree->shown, (std::vector<Container*>{clientA->container()}));
}

TEST_F(DocumentManagerTest, ACameraChosenOutsideTheTilesGoesOnTheDisplay) {
    Container* gate = clientB->addCamera("Gate", 3);
    manager->cameraTouched(gate, *clientB);
    const Viewer::TilePtr tile = document->display()->imageControlForCamera(gate);
    ASSERT_TRUE(tile);
    EXPECT_EQ(std::dynamic_pointer_cast<QVImageStreamControl>(tile)->client(), clientB);
}

TEST_F(DocumentManagerTest, SavedPicturesAreJpegEntriesNamedByTheirTime) {
    Container* door = clientA->addCamera("Door", 1);
    const double sampleTime = kNow - 86'400 * 30;
    struct Case {
        const char* what;
        QVLib::AutoVideoSample sample;
        double nameTime;  // 0: nothing is saved
    };
    const uint8_t nal[] = {0, 0, 0, 2, 0x65, 0x88};
    const uint8_t audio[] = {1, 2, 3, 4};
    Case cases[] = {
        {"JPEG without a time", jpegPicture(0), kNow},
        {"JPEG with a time", jpegPicture(sampleTime), sampleTime},
        {"RGB pixels", VideoSample::createRgb24Sample(16, 8, nullptr), kNow},
        {"PNG", pngPicture(), kNow},
        {"H.264", VideoSample::create(nal, sizeof nal, VideoSample::kH264, nullptr, 16, 8), 0},
        {"audio", VideoSample::createAudioSample(audio, sizeof audio), 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.sample);
        opened.clear();
        tree->shown.clear();
        Container* snapshots = group(door, QVLib::ContainerType::Snapshots);
        const std::size_t before = snapshots ? snapshots->getChildren().size() : 0;

        document->saveImage(c.sample.get(), door);

        snapshots = group(door, QVLib::ContainerType::Snapshots);
        const std::size_t after = snapshots ? snapshots->getChildren().size() : 0;
        if (c.nameTime == 0) {
            EXPECT_EQ(after, before);
            EXPECT_TRUE(opened.empty());
            continue;
        }
        ASSERT_EQ(after, before + 1);
        Container* entry = snapshots->getChildren().back();
        EXPECT_EQ(QString::fromStdString(entry->getParam(ParamName::Name, false)),
                  MyDocument::entryName(c.nameTime));
        const QString path = dir.filePath("pictures") + "/" +
                             QString::fromStdString(entry->getParam(ParamName::UUID, false)) + ".jpg";
        EXPECT_EQ(QString::fromStdString(entry->getParam(ParamName::SavedImagePath, false)), path);
        EXPECT_TRUE(isJpegFile(path));
        EXPECT_EQ(tree->shown, (std::vector<Container*>{entry}));
        EXPECT_EQ(opened, (std::vector<QString>{path}));
    }
}

// A tile's snapshot is on disk under its camera-and-time name already: the
// entry names that file, which is what opens, and no second copy is written.
TEST_F(DocumentManagerTest, ASnapshotSavedByItsTileIsFiledNotWrittenAgain) {
    Container* door = clientA->addCamera("Door", 1);
    const QString named = dir.filePath("pictures") + "/Door 2027-12-08 23-06-40.jpg";
    QFile file(named);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the tile's picture");
    file.close();
    const QStringList before = QDir(dir.filePath("pictures")).entryList(QDir::Files);

    document->saveImage(jpegPicture(kNow).get(), door, named.toStdString());

    Container* snapshots = group(door, QVLib::ContainerType::Snapshots);
    ASSERT_TRUE(snapshots);
    ASSERT_EQ(snapshots->getChildren().size(), 1u);
    EXPECT_EQ(QString::fromStdString(snapshots->getChildren()[0]->getParam(ParamName::SavedImagePath, false)),
              named);
    EXPECT_EQ(QDir(dir.filePath("pictures")).entryList(QDir::Files), before);
    EXPECT_EQ(opened, (std::vector<QString>{named}));
}

TEST_F(DocumentManagerTest, AnUnwritablePictureOpensNothingNotEvenTheCamerasOwn) {
    Container* door = clientA->addCamera("Door", 1);
    door->setParam(ParamName::SavedImagePath, dir.filePath("door.jpg").toStdString());
    // The pictures folder is gone: the file cannot be written.
    ASSERT_TRUE(QDir(dir.filePath("pictures")).removeRecursively());
    document->saveImage(jpegPicture(kNow).get(), door);
    Container* snapshots = group(door, QVLib::ContainerType::Snapshots);
    ASSERT_TRUE(snapshots);
    ASSERT_EQ(snapshots->getChildren().size(), 1u);
    EXPECT_FALSE(snapshots->getChildren()[0]->hasParam(ParamName::SavedImagePath, false));
    EXPECT_TRUE(opened.empty());
}

TEST_F(DocumentManagerTest, AMovieWithoutSamplesIsNotFound) {
    Container* door = clientA->addCamera("Door", 1);
    document->saveMovie(Viewer::SavedClip{}, door);
    QMessageBox* box = openAlert();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Export Failed");
    EXPECT_EQ(box->informativeText(), "Video is not found");
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons()[0]->text(), "Close");
    answer(box, "Close");
    EXPECT_EQ(group(door, QVLib::ContainerType::Movies), nullptr);
    EXPECT_TRUE(QDir(dir.filePath("movies")).isEmpty());
}

TEST_F(DocumentManagerTest, ASavedMovieGetsItsEntryAndPlaysFromTheAlert) {
    Container* door = clientA->addCamera("Door", 1);
    const double start = kNow - 3600;
    std::vector<QVLib::AutoVideoSample> pictures;
    for (int i = 0; i < 10; ++i) pictures.push_back(jpegPicture(start + i * 0.1));
    const Viewer::SavedClip clip = writeClip(pictures);
    ASSERT_EQ(clip.numSamples, 10);

    document->saveMovie(clip, door);
    Container* movies = group(door, QVLib::ContainerType::Movies);
    ASSERT_TRUE(movies);
    ASSERT_EQ(movies->getChildren().size(), 1u);
    Container* entry = movies->getChildren()[0];
    const QString path = QString::fromStdString(clip.path);
    EXPECT_EQ(QString::fromStdString(entry->getParam(ParamName::Name, false)), MyDocument::entryName(start));
    EXPECT_EQ(QString::fromStdString(entry->getParam(ParamName::SavedMoviePath, false)), path);
    EXPECT_EQ(entry->getParamInt(ParamName::PreviewFileOffset, false), clip.info.dataOffset);
    EXPECT_EQ(entry->getParamInt(ParamName::PreviewFileLen, false), clip.info.firstSampleSize);
    EXPECT_EQ(entry->getParamInt(ParamName::MovieFileSize, false), QFileInfo(path).size());
    EXPECT_NEAR(entry->getParamDouble(ParamName::StartTime, false), start, 1e-3);
    EXPECT_NEAR(entry->getParamDouble(ParamName::EndTime, false), start + 0.9, 1e-3);
    EXPECT_EQ(tree->shown, (std::vector<Container*>{entry}));

    QMessageBox* box = openAlert();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Export Completed");
    EXPECT_EQ(box->informativeText(), "The file is saved as " + path + ".");
    answer(box, "Play File");
    EXPECT_EQ(opened, (std::vector<QString>{path}));
}

TEST_F(DocumentManagerTest, ShowFileLocationOpensTheMoviesFolder) {
    Container* door = clientA->addCamera("Door", 1);
    document->saveMovie(writeClip({jpegPicture(kNow)}), door);
    QMessageBox* box = openAlert();
    ASSERT_TRUE(box);
    answer(box, "Show File Location");
    EXPECT_EQ(opened, (std::vector<QString>{dir.filePath("movies") + "/"}));
}

}  // namespace
