#include "recorder/Recorder/Recorder.h"

#include <cerrno>
#include <condition_variable>
#include <optional>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "QVLib/Container/FakeApi.h"
#include "QVLib/Event/EventRecord.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Services/QVILocalAccessToken.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"
#include "recorder/Database/DBEvent.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Recorder/Interfaces/ILiveImages.h"
#include "recorder/Recorder/Interfaces/IRecSpaceUsed.h"
#include "recorder/Recorder/Interfaces/IRecorderMailAccounts.h"
#include "recorder/Recorder/Interfaces/IRecorderMapInfo.h"
#include "recorder/Recorder/Interfaces/IRecorderMotionPolygons.h"
#include "recorder/Recorder/Interfaces/IRecorderPTZ.h"
#include "recorder/Recorder/Interfaces/IRecorderSystemInfo.h"
#include "recorder/Recorder/Interfaces/ISchedule.h"
#include "recorder/Recorder/Interfaces/IStorage.h"
#include "recorder/Recorder/Graph/CameraClient.h"
#include "recorder/Recorder/Graph/CameraStatus.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/RecorderStartSupport.h"
#include "support/CatalogueFile.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "support/Wait.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Recorder {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDriverName = "Test.Recorder.Camera";

Testing::FakeApi& driver() {
    return Testing::registeredFakeApi(kDriverName);
}

// A graph that only records what the recorder does with it; the test feeds
// its output chain itself.
class FakeGraph final : public ICameraGraph {
  public:
    explicit FakeGraph(GraphParts parts) : parts(std::move(parts)) {}
    void start() override { ++starts; }
    void close() override { ++closes; }
    int getStatus(CameraStatus& status) override {
        status.videoState = 0;
        status.codec = "JPEG";
        return 0;
    }
    GraphParts parts;
    int starts = 0;
    int closes = 0;
};

class EventLog final : public IEventDelegate {
  public:
    void onEvent(const EventRecord& record) override { records.push_back({record.device, record.type}); }
    std::vector<std::pair<int32_t, int32_t>> records;
};

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

RecordedFileList cataloguedFiles() {
    RecordedFileList files;
    RecFileDB(QVTest::testCatalogue()).selectAllFiles(files, 0);
    return files;
}

using Testing::jpegAt;

class RecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        driver();
        const bool shm = access("/dev/shm", W_OK) == 0;
        std::string pattern = shm ? "/dev/shm/qv_recorder_XXXXXX" : "/tmp/qv_recorder_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        storage_ = base_ / "qv_storage";
        dbFolder_ = storage_ / "qvdb";
        configPath_ = storage_ / "qvnvr.config";
        log_ = Testing::LogCapture::install();
    }
    void TearDown() override {
        if (recorder_) finish();
        setLogSink(nullptr);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // Starts a recorder on the test's folders, as the service root does.
    void begin(std::function<void(RecorderComponents&)> adjust = {},
               std::function<void(Recorder::Options&)> adjustOptions = {}) {
        log_ = Testing::LogCapture::install();
        io_ = std::make_shared<boost::asio::io_context>();
        // Graphs' camera clients reach their cameras through the loader
        // factory, which runs on the service's context.
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        backups_ = std::make_unique<DBBackupThread>(QVTest::testCatalogue());
        graphs_.clear();
        events_ = std::make_shared<EventLog>();
        RecorderComponents components = Testing::fakeCameraComponents(driver());
        // A description without a device type makes no camera.
        components.createCamera = [copy = components.createCamera](Container* cameras, Container* description,
                                                                   Container* schedules) -> Container* {
            if (!description->hasParam(ParamName::DeviceType, false)) return nullptr;
            return copy(cameras, description, schedules);
        };
        components.createGraph = [this](const GraphParts& parts) {
            auto graph = std::make_shared<FakeGraph>(parts);
            graphs_.push_back(graph);
            return graph;
        };
        if (adjust) adjust(components);
        Recorder::Options options = Testing::quietRecorderOptions(backups_.get(), "testhost");
        options.streams = std::make_shared<Network::InputStreams::InputStreamFactory>(loaders_);
        if (adjustOptions) adjustOptions(options);
        recorder_ = std::make_shared<Recorder>(QVTest::testCatalogue(), io_, (base_ / "ssl/").string(),
                                               configPath_.string(), storage_.string(), components, options);
        recorder_->start(dbFolder_.string(), "TestApp");
        recorder_->getEventManager()->addListener(events_);
        // The first clean-up pass (re-indexing included) is over before the
        // test goes on.
        ASSERT_TRUE(QVTest::runUntil(*io_, [&] {
            return recorder_->getVideoFolderManager()->getCleanupPasses() >= 1 &&
                   !recorder_->getVideoFolderManager()->isCleanupRunning();
        }));
    }

    void finish() {
        recorder_->stopAndWait();
        recorder_.reset();
        backups_.reset();
        // Requests the cameras left (closed with them) end at the context's
        // next turn and let go of it.
        io_->restart();
        io_->poll();
    }

    int addCamera(const std::string& name) {
        AutoContainer description = Testing::fakeCameraDescription(kDriverName, name);
        std::vector<std::pair<std::string, std::string>> details;
        EXPECT_EQ(recorder_->addCamera(description.get(), details), 0);
        return recorder_->getCameraIds().back();
    }

    // Samples one second apart ending ten seconds ago, through the graph's
    // output chain as a camera's samples go.
    void feed(int count) {
        ASSERT_FALSE(graphs_.empty());
        const double now = Time::now().getCFAbsoluteTime();
        for (int k = 0; k < count; ++k)
            ASSERT_EQ(graphs_.back()->parts.output->addSample(jpegAt(now - 10 - count + k), false), 0);
    }

    fs::path base_, storage_, dbFolder_, configPath_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::unique_ptr<DBBackupThread> backups_;
    std::shared_ptr<Recorder> recorder_;
    std::vector<std::shared_ptr<FakeGraph>> graphs_;
    std::shared_ptr<EventLog> events_;
    std::shared_ptr<Testing::LogCapture> log_;
};

TEST_F(RecorderTest, FirstStartMakesTheConfigurationAndANewCatalogue) {
    begin();
    EXPECT_TRUE(log_->contains("creating new database"));
    EXPECT_TRUE(log_->contains("READY"));
    EXPECT_TRUE(fs::exists(configPath_));
    EXPECT_TRUE(fs::exists(dbFolder_ / "qvnvr.db"));
    EXPECT_TRUE(fs::is_directory(storage_ / "map"));
    Container* root = recorder_->getRoot();
    EXPECT_EQ(root->getParam(ParamName::Name, false), "testhost");
    EXPECT_EQ(root->getParamInt(ParamName::V, false), ConfigurationStore::kCurrentVersion);
    EXPECT_TRUE(root->hasNamedChild(ContainerType::Users));
    EXPECT_TRUE(root->hasNamedChild(ContainerType::Maps));
    EXPECT_EQ(root->findNamedChild(ContainerType::Schedules)->getChildCount(), 5);
    // The storage folder is the one recording location.
    ASSERT_EQ(recorder_->getVideoFolderManager()->getAvailable().size(), 1u);
    EXPECT_NE(recorder_->getVideoFolderManager()->getAvailable().begin()->second.find("TestApp"),
              std::string::npos);
    EXPECT_TRUE(recorder_->getCameraIds().empty());
}

TEST_F(RecorderTest, CamerasAreAddedUpdatedAndRemovedWithTheirGraphs) {
    begin();
    const int first = addCamera("Door");
    const int second = addCamera("Yard");
    ASSERT_EQ(graphs_.size(), 2u);
    EXPECT_EQ(graphs_[0]->starts, 1);
    EXPECT_EQ(graphs_[0]->parts.camera.get(), recorder_->getCameras()->findChild(ParamName::Id, first));
    CameraStatus status;
    EXPECT_EQ(recorder_->getCameraStatus(first, status), 0);
    EXPECT_EQ(status.codec, "JPEG");

    // An update never takes the camera's identity from the request.
    Container* stored = recorder_->getCameras()->findChild(ParamName::Id, second);
    stored->setParam(ParamName::UUID, "uuid-kept");
    stored->setParam(ParamName::CurrentUUID, "current-kept");
    AutoContainer change = Container::create();
    change->setParamInt(ParamName::Id, second);
    change->setParam(ParamName::UUID, "uuid-new");
    change->setParam(ParamName::CurrentUUID, "current-new");
    change->setParam(ParamName::Name, "Back yard");
    EXPECT_EQ(recorder_->updateCamera(change.get()), 0);
    stored = recorder_->getCameras()->findChild(ParamName::Id, second);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getParam(ParamName::Name, false), "Back yard");
    EXPECT_EQ(stored->getParam(ParamName::UUID, false), "uuid-kept");
    EXPECT_EQ(stored->getParam(ParamName::CurrentUUID, false), "current-kept");
    // The old graph is closed and a new one runs.
    ASSERT_EQ(graphs_.size(), 3u);
    EXPECT_EQ(graphs_[1]->closes, 1);
    EXPECT_EQ(graphs_[2]->starts, 1);
    EXPECT_EQ(recorder_->getGraph(second), graphs_[2]);

    EXPECT_EQ(recorder_->removeCamera(first), 0);
    EXPECT_EQ(graphs_[0]->closes, 1);
    EXPECT_EQ(recorder_->getGraph(first), nullptr);
    EXPECT_EQ(recorder_->getCameras()->findChild(ParamName::Id, first), nullptr);
    EXPECT_EQ(recorder_->getCameraStatus(first, status), -1);
    EXPECT_EQ(recorder_->getRemovedCameraIds(), std::set<int>{first});

    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {first, kEventCameraAdded},
        {second, kEventCameraAdded},
        {second, kEventCameraUpdated},
        {first, kEventCameraRemoved},
    };
    EXPECT_EQ(events_->records, expected);
    // The events are in the table, and the clean-up that follows a removal
    // drops the removed camera's from the event cache at once, but for the
    // removal itself, which the clients' events polls still read.
    DBEventList cached;
    QVTest::testCatalogue().events().selectEventsFromId(-100, 0, cached);
    ASSERT_EQ(cached.size(), 3u);
    for (const DBEventRecord& event : cached)
        EXPECT_TRUE(event.channelKey == second || event.type == kEventCameraRemoved) << event.type;

    // The saved configuration holds the change.
    finish();
    begin();
    ASSERT_EQ(recorder_->getCameraIds(), std::vector<int>{second});
    ASSERT_EQ(graphs_.size(), 1u);
    EXPECT_EQ(graphs_[0]->starts, 1);
    EXPECT_EQ(recorder_->getCameras()->getChild(0)->getParam(ParamName::Name, false), "Back yard");
}

// Removing a camera prunes the event picture folders (up to 100,000 files
// each): the service thread only hands them over, a worker removes them.
TEST_F(RecorderTest, RemovingACameraPrunesPictureFoldersOffTheServiceThread) {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<std::thread::id> removers;
    begin({}, [&](Recorder::Options& options) {
        options.removePictureFolder = [&](const std::string& folder) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return open; });
            removers.push_back(std::this_thread::get_id());
            fs::remove_all(folder);
        };
    });
    const int id = addCamera("Door");
    const fs::path events = Database::getEventsPath(QVTest::testCatalogue());
    for (const char* name : {"0", "1", "2", "3", "4"}) {
        fs::create_directories(events / name);
        writeBytes(events / name / "1.jpg", "x");
    }
    // Returns while the remover is held.
    EXPECT_EQ(recorder_->removeCamera(id), 0);
    EXPECT_TRUE(fs::exists(events / "0" / "1.jpg"));
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    recorder_->waitForPictureRemovals();
    EXPECT_FALSE(fs::exists(events / "0"));
    EXPECT_FALSE(fs::exists(events / "1"));
    EXPECT_TRUE(fs::exists(events / "2" / "1.jpg"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(removers.size(), 2u);
    for (const std::thread::id& remover : removers) EXPECT_NE(remover, std::this_thread::get_id());
}

// A removed camera's events go in steps of the service loop, all but the
// removal's own; another camera's events and the removed one's after the
// removal stay.
TEST_F(RecorderTest, RemovedCamerasEventsAreDeletedInStepsOfTheServiceLoop) {
    begin();
    const int door = addCamera("Door");
    const int yard = addCamera("Yard");
    const int events = 2 * Recorder::kEventsDeletedPerTurn + 10;
    const uint64_t step = 60 * Time::kTicksPerSecond;
    const uint64_t first = Time::now().getTicks() - static_cast<uint64_t>(events + 1) * step;
    for (const int camera : {door, yard}) {
        Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
        const std::string sql =
            "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " +
            std::to_string(events) + ") INSERT INTO EVENTS (CHANNEL_KEY, TIME, TYPE, ID) SELECT " +
            std::to_string(camera) + ", " + std::to_string(first) + " + k * " + std::to_string(step) +
            ", 101, " + std::to_string(camera * 1000000) + " + k FROM n;";
        ASSERT_EQ(db.exec(sql.c_str()), 0);
    }
    const auto count = [](int camera) {
        DBEventList list;
        QVTest::testCatalogue().events().selectEvents(camera, 0, list, 0.0, 1e12);
        return list.size();
    };

    ASSERT_EQ(recorder_->removeCamera(door), 0);
    // One step is done when the removal answers; the rest wait for the loop.
    const size_t afterOneStep = count(door);
    EXPECT_GT(afterOneStep, 1u);
    EXPECT_LT(afterOneStep, static_cast<size_t>(events));
    ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return count(door) <= 1; }));
    DBEventList left;
    QVTest::testCatalogue().events().selectEvents(door, 0, left, 0.0, 1e12);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().type, kEventCameraRemoved);
    EXPECT_EQ(count(yard), static_cast<size_t>(events) + 1);  // and its "Camera Added"
}

// A configuration that cannot be written: adding, removing and changing a
// camera answer kNotSaved and leave the cameras (and their graphs) as the
// file holds them, so the next start shows no change that was refused.
TEST_F(RecorderTest, CameraChangesThatCannotBeSavedAreRefusedAndUndone) {
    bool full = false;
    begin({}, [&](Recorder::Options& options) {
        options.configuration.beforeSaveStep = [&](ConfigurationStore::SaveStep step) {
            return full && step == ConfigurationStore::SaveStep::WriteTemporary ? ENOSPC : 0;
        };
    });
    const int door = addCamera("Door");
    ASSERT_EQ(graphs_.size(), 1u);
    full = true;

    AutoContainer yard = Testing::fakeCameraDescription(kDriverName, "Yard");
    std::vector<std::pair<std::string, std::string>> details;
    EXPECT_EQ(recorder_->addCamera(yard.get(), details), CRUD::kNotSaved);
    EXPECT_EQ(recorder_->getCameraIds(), std::vector<int>{door});
    ASSERT_EQ(graphs_.size(), 2u);
    EXPECT_EQ(graphs_[1]->closes, 1);

    EXPECT_EQ(recorder_->removeCamera(door), CRUD::kNotSaved);
    EXPECT_EQ(recorder_->getCameraIds(), std::vector<int>{door});
    ASSERT_NE(recorder_->getGraph(door), nullptr);
    EXPECT_EQ(recorder_->getGraph(door)->getCameraClient(), nullptr);  // a fake graph
    EXPECT_TRUE(recorder_->getRemovedCameraIds().empty());

    AutoContainer change = Container::create();
    change->setParamInt(ParamName::Id, door);
    change->setParam(ParamName::Name, "Front door");
    EXPECT_EQ(recorder_->updateCamera(change.get()), CRUD::kNotSaved);
    EXPECT_EQ(recorder_->getCameras()->findChild(ParamName::Id, door)->getParam(ParamName::Name, false),
              "Door");
    // The camera records on: its newest graph runs.
    ASSERT_NE(recorder_->getGraph(door), nullptr);
    EXPECT_EQ(std::static_pointer_cast<FakeGraph>(recorder_->getGraph(door))->closes, 0);
    const std::vector<std::pair<int32_t, int32_t>> events = {{door, kEventCameraAdded}};
    EXPECT_EQ(events_->records, events);

    full = false;
    finish();
    begin();
    EXPECT_EQ(recorder_->getCameraIds(), std::vector<int>{door});
    EXPECT_EQ(recorder_->getCameras()->getChild(0)->getParam(ParamName::Name, false), "Door");
}

// Without doubles the cameras come from the recorder factory and run the
// recording graph.
TEST_F(RecorderTest, DefaultPartsAreTheRecorderFactoryAndTheRecordingGraph) {
    begin([](RecorderComponents& components) { components = RecorderComponents{}; });
    std::map<std::string, std::string> types;
    recorder_->listCameraTypes(types);
    EXPECT_EQ(types.count(kDriverName), 1u);
    CapabilityList capabilities;
    EXPECT_EQ(recorder_->getCameraType(kDriverName, capabilities), 0);
    EXPECT_EQ(recorder_->getCameraType("No.Such.Driver", capabilities), -1);

    const int id = addCamera("Door");
    ASSERT_NE(recorder_->getGraph(id), nullptr);
    ASSERT_NE(recorder_->getMovieOutput(id), nullptr);
    // The live pictures and the PTZ requests reach the recording graph: a
    // picture (none yet) rather than "no graph", and the camera client's own
    // answer to a command it does not know.
    AutoVideoSample picture;
    EXPECT_EQ(recorder_->liveImages().getLiveImage(id, picture, 0, 0, 0, 1.0f), 0);
    EXPECT_EQ(recorder_->ptz().ptzMove(id, 99), CameraClient::kPtzBadCommand);
    EXPECT_EQ(recorder_->getCameras()->findChild(ParamName::Id, id)->getParam(ParamName::Name, false),
              "Door");
    EXPECT_EQ(recorder_->removeCamera(id), 0);
    EXPECT_EQ(recorder_->getGraph(id), nullptr);
}

// The recorder's other interfaces work on its own configuration, graphs and
// folders.
TEST_F(RecorderTest, OtherInterfacesWorkOnTheRecordersStateAndGraphs) {
    begin();
    const int id = addCamera("Door");
    ASSERT_EQ(graphs_.size(), 1u);
    Container* root = recorder_->getRoot();

    // Schedules: added to and removed from the recorder's tree.
    AutoContainer schedule = Container::create();
    schedule->setParam(ParamName::Name, "Nights");
    schedule->setParam(ParamName::Schedule, std::string(168, '0'));
    ASSERT_EQ(recorder_->schedules().addSchedule(schedule.get()), 0);
    const int scheduleId = schedule->getParamInt(ParamName::Id, false);
    Container* stored = root->findNamedChild(ContainerType::Schedules);
    ASSERT_NE(stored->findChild(ParamName::Id, scheduleId), nullptr);
    EXPECT_EQ(recorder_->schedules().removeSchedule(scheduleId), 0);
    EXPECT_EQ(stored->findChild(ParamName::Id, scheduleId), nullptr);

    // Storage: the recorder's folder manager.
    std::optional<AutoContainer> storageList;
    recorder_->storage().listStorages([&](AutoContainer list) { storageList = std::move(list); });
    ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return storageList.has_value(); }));
    AutoContainer storages = std::move(*storageList);
    // The one location, the storage folder's recording folder, is listed
    // once, as the storage folder.
    const auto& [locationId, folder] = *recorder_->getVideoFolderManager()->getAvailable().begin();
    int listed = 0;
    for (Container* place : storages->getChildren())
        if (place->getParamInt(ParamName::Id, false) == locationId) {
            ++listed;
            EXPECT_EQ(place->getParam(ParamName::Address, false), storage_.string());
            EXPECT_EQ(place->getParam(ParamName::IsRecording, false), "1");
        }
    EXPECT_EQ(listed, 1) << folder;

    // A double graph has neither a camera client nor live pictures; an
    // unknown camera has no graph at all.
    EXPECT_EQ(recorder_->ptz().ptzMove(id, 1), CRUD::IRecorderPTZ::kNoGraph);
    EXPECT_EQ(recorder_->ptz().ptzMove(id + 100, 1), CRUD::IRecorderPTZ::kNoGraph);
    AutoVideoSample picture;
    EXPECT_EQ(recorder_->liveImages().getLiveImage(id + 100, picture, 0, 0, 0, 1.0f), -1);
    EXPECT_EQ(recorder_->liveImages().getLiveImage(id, picture, 0, 0, 0, 1.0f), -1);

    // Motion polygons: stored on the camera, which restarts with them.
    const std::string triangle =
        R"({"polygons":[{"points":[{"x":0,"y":0},{"x":1,"y":0},{"x":0.5,"y":0.75}]}]})";
    EXPECT_EQ(recorder_->motionPolygons().setMotionPolygons(id, triangle), 0);
    ASSERT_EQ(graphs_.size(), 2u);
    EXPECT_EQ(graphs_[0]->closes, 1);
    EXPECT_EQ(graphs_[1]->starts, 1);
    EXPECT_EQ(recorder_->getGraph(id), graphs_[1]);
    EXPECT_EQ(recorder_->motionPolygons().getMotionPolygons(id), triangle);

    // Maps: a new map in the recorder's Maps collection.
    AutoContainer map = Container::create();
    map->setParam(ParamName::Name, "Ground floor");
    int mapId = 0;
    ASSERT_EQ(recorder_->maps().createMap(map.get(), mapId), 0);
    Container* storedMap = root->findNamedChild(ContainerType::Maps)->findChild(ParamName::Id, mapId);
    ASSERT_NE(storedMap, nullptr);
    EXPECT_EQ(storedMap->getParam(ParamName::Name, false), "Ground floor");

    // System: the recorder's name and camera count.
    const CRUD::SystemInfo info = recorder_->systemInfo().getSystemInfo();
    EXPECT_EQ(info.name, "testhost");
    EXPECT_EQ(info.cameras, 1);

    // The local access token is kept in the configuration that is saved.
    EXPECT_EQ(recorder_->localAccessToken().setLocalAccessToken("token-1"), 0);
    EXPECT_EQ(recorder_->localAccessToken().getLocalAccessToken(), "token-1");

    // A mail account read back never carries its password.
    AutoContainer account = Container::create();
    account->setParamInt(ParamName::Id, 1);
    account->setParam(ParamName::Password, "secret");
    ASSERT_EQ(recorder_->mailAccounts().updateMailAccount(account.get()), 0);
    AutoContainer read = recorder_->mailAccounts().getMailAccount(1);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->hasParam(ParamName::Password, false));

    // Everything above reached the saved configuration.
    finish();
    begin();
    root = recorder_->getRoot();
    EXPECT_EQ(recorder_->motionPolygons().getMotionPolygons(id), triangle);
    EXPECT_NE(root->findNamedChild(ContainerType::Maps)->findChild(ParamName::Id, mapId), nullptr);
    EXPECT_EQ(recorder_->localAccessToken().getLocalAccessToken(), "token-1");
}

// Space used reads the catalogue the recorder writes its movies into.
TEST_F(RecorderTest, SpaceUsedCountsTheRecordersMovies) {
    begin();
    const int id = addCamera("Door");
    feed(12);
    finish();
    begin();
    std::vector<CRUD::SpaceUsedEntry> used;
    ASSERT_EQ(recorder_->spaceUsed().getSpaceUsed(Time(), used), 0);
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].cameraId, id);
    EXPECT_EQ(used[0].images, 12);
    EXPECT_GT(used[0].totalBytes, 0);
}

TEST_F(RecorderTest, CameraOperationsRefuseUnknownIdsAndDescriptions) {
    begin();
    AutoContainer noType = Container::create();
    std::vector<std::pair<std::string, std::string>> details;
    EXPECT_EQ(recorder_->addCamera(noType.get(), details), Recorder::kCameraRefused);
    AutoContainer change = Container::create();
    change->setParamInt(ParamName::Id, 42);
    EXPECT_EQ(recorder_->updateCamera(change.get()), Recorder::kCameraNotFound);
    EXPECT_EQ(recorder_->removeCamera(42), Recorder::kCameraNotFound);
    EXPECT_EQ(recorder_->restartCamera(42), Recorder::kCameraNotFound);
    CapabilityList capabilities;
    std::string typeName;
    EXPECT_EQ(recorder_->getCameraCapabilities(42, capabilities, typeName), -1);
    EXPECT_TRUE(recorder_->getCameraIds().empty());
    EXPECT_TRUE(events_->records.empty());

    const int id = addCamera("Door");
    EXPECT_EQ(recorder_->getCameraCapabilities(id, capabilities, typeName), 0);
    EXPECT_EQ(typeName, kDriverName);
}

TEST_F(RecorderTest, DuplicateSchedulesAreRemovedKeepingTheFirst) {
    begin();
    Container* schedules = recorder_->getRoot()->getNamedChild(ContainerType::Schedules);
    for (int k = 0; k < 2; ++k) {
        Container* copy = schedules->createChild();
        copy->setParamInt(ParamName::Id, schedules->generateChildId(ParamName::Id));
        copy->setParam(ParamName::Name, "Always");
        copy->setParam(ParamName::Schedule, std::string(168, '0'));
    }
    recorder_->save();
    finish();
    begin();
    schedules = recorder_->getRoot()->getNamedChild(ContainerType::Schedules);
    int always = 0;
    for (const Container* schedule : schedules->getChildren())
        if (schedule->getParam(ParamName::Name, false) == "Always") {
            ++always;
            EXPECT_EQ(schedule->getParamInt(ParamName::Id, false), 1);
            EXPECT_EQ(schedule->getParam(ParamName::Schedule, false), std::string(168, '1'));
        }
    EXPECT_EQ(always, 1);
    EXPECT_EQ(schedules->getChildCount(), 5);
}

// A load that fails after some cameras started closes their graphs before
// the partly loaded tree goes.
TEST_F(RecorderTest, FailedLoadClosesTheGraphsItStarted) {
    begin();
    const int door = addCamera("Door");
    addCamera("Yard");
    finish();
    begin([this](RecorderComponents& components) {
        components.createGraph = [this](const GraphParts& parts) -> std::shared_ptr<ICameraGraph> {
            if (parts.camera->getParam(ParamName::Name, false) == "Yard")
                throw std::runtime_error("broken camera");
            auto graph = std::make_shared<FakeGraph>(parts);
            graphs_.push_back(graph);
            return graph;
        };
    });
    // The file started "Door" and failed at "Yard": that graph was closed.
    // The previous copy (from before "Yard" was added) then loaded, and its
    // "Door" runs.
    EXPECT_TRUE(log_->contains("Recorder::load failed"));
    EXPECT_TRUE(log_->contains("loaded previous configuration"));
    ASSERT_EQ(graphs_.size(), 2u);
    EXPECT_EQ(graphs_[0]->starts, 1);
    EXPECT_EQ(graphs_[0]->closes, 1);
    EXPECT_EQ(graphs_[1]->closes, 0);
    EXPECT_EQ(recorder_->getGraph(door), graphs_[1]);
    EXPECT_EQ(recorder_->getCameraIds(), std::vector<int>{door});
}

// Stopping hands every camera's current movie to the writer, waits until it
// is written and catalogued, and only then writes the last backup.
TEST_F(RecorderTest, StopWritesAndCataloguesTheCurrentMovieBeforeTheLastBackup) {
    begin();
    const int id = addCamera("Door");
    feed(12);
    EXPECT_TRUE(cataloguedFiles().empty());
    finish();
    EXPECT_EQ(graphs_[0]->closes, 1);

    // The catalogue file on disk holds the row: the backup came after it.
    EXPECT_EQ(Testing::fileRowsOnDisk(dbFolder_ / "qvnvr.db"), 1);
    begin();
    const RecordedFileList files = cataloguedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.front().channelKey, id);
    EXPECT_EQ(files.front().imagesCount, 12u);
    EXPECT_TRUE(fs::exists(files.front().path));
    EXPECT_GT(fs::file_size(files.front().path), 0u);
}

// The catalogue falls back to its copy when the main file is damaged, and to
// a new catalogue when both are; a damaged file is kept aside, never
// deleted, and no recording is lost.
TEST_F(RecorderTest, DamagedCataloguesFallBackAndKeepRecordings) {
    begin();
    addCamera("Door");
    feed(5);
    finish();
    const fs::path main = dbFolder_ / "qvnvr.db";
    const fs::path copy = dbFolder_ / "qvnvr2.db";
    // A start with a good catalogue rewrites the copy from it, and a journal
    // the main file does not have goes from beside the copy.
    writeBytes(dbFolder_ / "qvnvr2.db-journal", "stale");
    begin();
    EXPECT_FALSE(log_->contains("falling back to the backup database"));
    EXPECT_EQ(fileBytes(copy), fileBytes(main));
    EXPECT_FALSE(fs::exists(dbFolder_ / "qvnvr2.db-journal"));
    ASSERT_EQ(cataloguedFiles().size(), 1u);
    const std::string movie = cataloguedFiles().front().path;
    finish();

    const std::string garbage(8192, 'x');
    writeBytes(main, garbage);
    begin();
    EXPECT_TRUE(log_->contains("falling back to the backup database"));
    EXPECT_FALSE(log_->contains("creating new database"));
    EXPECT_EQ(fileBytes(main), fileBytes(copy));
    EXPECT_EQ(fileBytes(dbFolder_ / "qvnvr.db.damaged"),
              std::vector<uint8_t>(garbage.begin(), garbage.end()));
    ASSERT_EQ(cataloguedFiles().size(), 1u);
    EXPECT_EQ(Database::getDatabasePath(QVTest::testCatalogue()), main.string());
    finish();

    writeBytes(main, garbage);
    writeBytes(copy, garbage + "y");
    writeBytes(dbFolder_ / "qvnvr.db-journal", "journal");
    begin();
    EXPECT_TRUE(log_->contains("creating new database"));
    // Both kept aside; the earlier damaged file keeps its name.
    EXPECT_EQ(fileBytes(dbFolder_ / "qvnvr.db.damaged.1").size(), garbage.size());
    EXPECT_EQ(fileBytes(dbFolder_ / "qvnvr.db.damaged.1-journal").size(), 7u);
    EXPECT_EQ(fileBytes(dbFolder_ / "qvnvr2.db.damaged").size(), garbage.size() + 1);
    EXPECT_FALSE(fs::exists(dbFolder_ / "qvnvr.db-journal"));
    // The new catalogue has the default location again, the recording is
    // still on disk and catalogued again by the first clean-up pass.
    EXPECT_EQ(recorder_->getVideoFolderManager()->getAvailable().size(), 1u);
    EXPECT_TRUE(fs::exists(movie));
    const RecordedFileList files = cataloguedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.front().path, movie);
}

}  // namespace
}  // namespace QVLib::Recorder
