// The storage and space-used endpoints through the real listener.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "api/endpoints/StorageCRUD.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Recorder/Interfaces/IRecSpaceUsed.h"
#include "recorder/Database/CatalogueFixture.h"
#include "recorder/Database/Catalogue.h"
#include "recorder/Recorder/Interfaces/IStorage.h"
#include "recorder/Recorder/Operations/StorageOperations.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"
#include "support/Peers.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::Time;
using QVLib::HttpServer::CRUD::SpaceUsed;
using QVLib::HttpServer::CRUD::Storage;
using QVLib::Recorder::DiskSpace;
using QVLib::Recorder::StorageOperations;
using QVLib::Recorder::VideoFolderManager;
using QVLib::Recorder::CRUD::IRecSpaceUsed;
using QVLib::Recorder::CRUD::SpaceUsedEntry;
using QVTest::EndpointHarness;
using QVTest::HttpReply;

// Two locations; the switch records what it was asked and refuses an
// unknown location as the Recorder does.
class StorageEndpointStore final : public QVLib::Recorder::CRUD::IStorage {
  public:
    void listStorages(std::function<void(AutoContainer)> done) override {
        AutoContainer list = Container::create();
        add(*list, 1, "Disk\\One", "D:\\rec\\qv", "1000.000000", "250.000000", true);
        add(*list, 2, "Backup", "/media/backup/qv", "2000.000000", "2000.000000", false);
        done(std::move(list));
    }
    std::error_code setStorageEnabled(int pathId, bool enabled) override {
        calls.push_back(std::to_string(pathId) + (enabled ? " on" : " off"));
        // A location whose folder cannot be made (a full disk).
        if (pathId == 8) return std::make_error_code(std::errc::no_space_on_device);
        if (pathId != 1 && pathId != 2) return std::make_error_code(std::errc::operation_not_permitted);
        return {};
    }
    std::vector<std::string> calls;

  private:
    static void add(Container& list, int id, const std::string& name, const std::string& address,
                    const std::string& capacity, const std::string& available, bool recording) {
        Container* location = list.createChild();
        location->clearParams();
        location->setParamInt(ParamName::Id, id);
        location->setParam(ParamName::Name, name);
        location->setParam(ParamName::Address, address);
        location->setParam(ParamName::Capacity, capacity);
        location->setParam(ParamName::Available, available);
        if (recording) location->setParamInt(ParamName::IsRecording, 1);
    }
};

class SpaceUsedEndpointStore final : public IRecSpaceUsed {
  public:
    int getSpaceUsed(Time since, std::vector<SpaceUsedEntry>& out) override {
        asked.push_back(since);
        if (result != 0) return result;
        out = entries;
        return 0;
    }
    std::vector<SpaceUsedEntry> entries;
    std::vector<Time> asked;
    int result = 0;
};

TEST(StorageEndpoint, ListsLocationsAndSwitchesRecording) {
    StorageEndpointStore store;
    EndpointHarness h;
    h.add("/qvnvr/storage", std::make_shared<Storage>(&store));
    h.start();

    const HttpReply list = h.get("/qvnvr/storage", h.as("viewer"));
    EXPECT_EQ(
        list.body,
        "[{\n    \"Id\": \"1\",\n    \"Name\": \"Disk_One\",\n    \"Address\": \"D:_rec_qv\",\n"
        "    \"IsRecording\": \"1\",\n    \"Capacity\": \"1000.000000\",\n    \"Available\": "
        "\"250.000000\"\n}\n,"
        "{\n    \"Id\": \"2\",\n    \"Name\": \"Backup\",\n    \"Address\": \"\\/media\\/backup\\/qv\",\n"
        "    \"Capacity\": \"2000.000000\",\n    \"Available\": \"2000.000000\"\n}\n]");

    struct Case {
        std::string path;
        std::string body;
        bool asViewer;
        std::string expected;  // the message, or the status for a 401
        std::string call;      // what reached the Recorder, empty for nothing
    };
    const std::vector<Case> cases = {
        {"/qvnvr/storage/2", R"({"IsRecording":true})", false, Storage::kUpdated, "2 on"},
        {"/qvnvr/storage/2", R"({"IsRecording":"1"})", false, Storage::kUpdated, "2 on"},
        {"/qvnvr/storage/2", R"({"IsRecording":7})", false, Storage::kUpdated, "2 on"},
        {"/qvnvr/storage/1", R"({"IsRecording":false})", false, Storage::kUpdated, "1 off"},
        {"/qvnvr/storage/1", R"({"IsRecording":""})", false, Storage::kUpdated, "1 off"},
        {"/qvnvr/storage/1", R"({})", false, "missing or invalid argument: IsRecording", ""},
        {"/qvnvr/storage/1", R"({"isrecording":1})", false, "missing or invalid argument: IsRecording", ""},
        {"/qvnvr/storage/9", R"({"IsRecording":1})", false, Storage::kNotPermitted, "9 on"},
        // The system's text ("No space left on device") stays in the log.
        {"/qvnvr/storage/8", R"({"IsRecording":1})", false, Storage::kUpdateFailed, "8 on"},
        {"/qvnvr/storage/1", R"({"IsRecording":"yes"})", false, "invalid value of IsRecording", ""},
        {"/qvnvr/storage/1", R"({"IsRecording":{"a":1}})", false, "invalid value of IsRecording", ""},
        {"/qvnvr/storage/1", R"({"IsRecording":)", false, Storage::kNotJson, ""},
        {"/qvnvr/storage/x", R"({"IsRecording":1})", false, "incorrect request", ""},
        {"/qvnvr/storage/1", R"({"IsRecording":1})", true, "401", ""},
    };
    for (const Case& c : cases) {
        h.onService([&] { store.calls.clear(); });
        const HttpReply reply =
            h.put(c.path, c.body, c.asViewer ? std::optional(h.as("viewer")) : std::nullopt);
        const std::string outcome = reply.status == 200 ? reply.message() : std::to_string(reply.status);
        EXPECT_EQ(outcome, c.expected) << c.path << " " << c.body;
        std::vector<std::string> calls;
        h.onService([&] { calls = store.calls; });
        EXPECT_EQ(calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call})
            << c.path << " " << c.body;
    }
    // Removing or adding a location is not offered.
    EXPECT_EQ(h.del("/qvnvr/storage/1").message(), "could not delete resource");

    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    EXPECT_TRUE(QVTest::isValidJson(list.body)) << list.body;
}

// The members of each object of a JSON array (none when it is no array).
std::vector<std::map<std::string, std::string>> members(const std::string& body) {
    std::vector<std::map<std::string, std::string>> out;
    try {
        std::istringstream in(body);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(in, tree);
        for (const auto& [key, item] : tree) {
            std::map<std::string, std::string> entry;
            for (const auto& [name, value] : item) entry[name] = value.data();
            out.push_back(std::move(entry));
        }
    } catch (const boost::property_tree::json_parser_error&) {
    }
    return out;
}

// The real folder manager behind the endpoint, whose disk keeps its
// measurement waiting (a share that hangs): the request holds the folder
// worker, never the service thread, and is answered with the figures once
// the disk answers.
class StorageMeasureTest : public QVLib::Testing::CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        std::ofstream(root_ / "mounts") << "proc /proc proc rw 0 0\n";
        // The catalogue is made on the service thread, where the folder
        // manager reads it.
        h_.onService([&] { createCatalogue(); });
    }
    void TearDown() override {
        h_.stop();
        CatalogueTest::TearDown();
    }

    // The probe: held until open() (at most 10 s, so a caller held here
    // shows as a slow test, not a hang), then 4000 bytes with 1000 free.
    std::error_code probe(const std::string&, DiskSpace& out) {
        std::unique_lock lock(mutex_);
        probeThreads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
        out = DiskSpace{4000, 1000};
        return {};
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool waitForProbe() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !probeThreads_.empty(); });
    }

    EndpointHarness h_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<std::thread::id> probeThreads_;
};

TEST_F(StorageMeasureTest, AHangingDiskHoldsTheWorkerNotTheServiceThread) {
    // The harness owns its I/O context; the manager only posts to it.
    const std::shared_ptr<boost::asio::io_context> io(&h_.io(), [](boost::asio::io_context*) {});
    VideoFolderManager::Options options = VideoFolderManager::Options::withClock(QVLib::makeSystemClock());
    options.volumeSources = QVLib::Util::FileSystem::VolumeSources{(root_ / "mounts").string(), {}};
    auto folders = std::make_unique<VideoFolderManager>(
        catalogue_, AutoContainer(), io, "Trevalo", storage_.string(), options,
        [this](const std::string& folder, DiskSpace& out) { return probe(folder, out); });
    int pathId = 0;
    std::thread::id serviceThread;
    h_.onService([&] {
        serviceThread = std::this_thread::get_id();
        std::string folder = storage_.string();
        EXPECT_FALSE(folders->registerDefaultFolder(folder, pathId));
        EXPECT_FALSE(folders->addStorageLocation(pathId));
    });
    StorageOperations operations(
        catalogue_, [] { return nullptr; }, [&] { return folders.get(); }, QVLib::makeSystemClock());
    h_.add("/qvnvr/storage", std::make_shared<Storage>(&operations));
    h_.start();

    std::atomic<bool> answered{false};
    HttpReply list;
    std::thread client([&] {
        list = h_.get("/qvnvr/storage");
        answered = true;
    });
    EXPECT_TRUE(waitForProbe());
    // The disk is held: the service loop still answers other requests.
    EXPECT_EQ(h_.del("/qvnvr/storage/1").message(), "could not delete resource");
    h_.onService([] {});
    EXPECT_FALSE(answered);
    open();
    client.join();

    // The storage folder, once: the default location below it is that
    // volume's recording folder and carries its id. The figures were
    // measured on the worker.
    const std::vector<std::map<std::string, std::string>> got = members(list.body);
    ASSERT_EQ(got.size(), 1u) << list.body;
    EXPECT_EQ(got[0].at("Id"), std::to_string(pathId));
    EXPECT_EQ(got[0].at("Address"), storage_.string());
    EXPECT_EQ(got[0].at("IsRecording"), "1");
    EXPECT_EQ(got[0].at("Capacity"), "4000.000000");
    EXPECT_EQ(got[0].at("Available"), "1000.000000");
    {
        std::lock_guard lock(mutex_);
        for (const std::thread::id& thread : probeThreads_) EXPECT_NE(thread, serviceThread);
    }
    h_.onService([&] { folders.reset(); });
}

class SpaceUsedEndpointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_->setWall(*Time::from3339("2024-05-01T12:00:00Z"));
        SpaceUsedEntry door;
        door.cameraId = 3;
        door.firstStart = *Time::from3339("2024-05-01T11:00:00.250Z");
        door.oldestStart = *Time::from3339("2024-04-01T00:00:00Z");
        door.images = 250;
        door.durationSeconds = 10;
        door.bytes = 1000;
        door.totalBytes = 5000000000LL;
        SpaceUsedEntry yard;
        yard.cameraId = 4;
        yard.firstStart = door.firstStart;
        yard.oldestStart = door.oldestStart;
        yard.images = 3;
        yard.bytes = 100;
        yard.totalBytes = 100;
        store_.entries = {door, yard};
        h_.add("/qvnvr/space/used", std::make_shared<SpaceUsed>(&store_, clock_));
        h_.start();
    }
    Time asked() {
        Time since;
        h_.onService([&] { since = store_.asked.empty() ? Time() : store_.asked.back(); });
        return since;
    }

    std::shared_ptr<QVLib::ManualClock> clock_ = std::make_shared<QVLib::ManualClock>();
    SpaceUsedEndpointStore store_;
    EndpointHarness h_;
};

TEST_F(SpaceUsedEndpointTest, ReportsEachVisibleCameraSinceTheStart) {
    const std::string door =
        "{\n    \"id\": \"3\",\n    \"start\": \"2024-05-01T11:00:00.250Z\",\n"
        "    \"oldest\": \"2024-04-01T00:00:00.000Z\",\n    \"images\": \"250\",\n    \"duration\": \"10\",\n"
        "    \"bytes\": \"1000\",\n    \"total\": \"5000000000\",\n    \"bitrate\": \"800\",\n"
        "    \"framerate\": \"25\"\n}\n";
    const HttpReply all = h_.get("/qvnvr/space/used/all?start=-3600");
    EXPECT_EQ(asked(), *Time::from3339("2024-05-01T11:00:00Z"));
    // A camera without recorded time has a rate of 0.
    EXPECT_EQ(all.body.rfind("[" + door + ",{\n    \"id\": \"4\",", 0), 0u) << all.body;
    EXPECT_NE(all.body.find("\"bitrate\": \"0\",\n    \"framerate\": \"0\"\n}\n]"), std::string::npos)
        << all.body;

    // The viewer may see camera 3 only.
    const HttpReply viewer = h_.get("/qvnvr/space/used/all?start=2024-05-01T10:00:00.000Z", h_.as("viewer"));
    EXPECT_EQ(viewer.body, "[" + door + "]");
    EXPECT_EQ(asked(), *Time::from3339("2024-05-01T10:00:00Z"));

    // A start further back than the tick origin is the origin.
    EXPECT_EQ(h_.get("/qvnvr/space/used/all?start=-999999999999999").status, 200);
    EXPECT_EQ(asked(), Time());

    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    EXPECT_TRUE(QVTest::isValidJson(all.body)) << all.body;
    EXPECT_TRUE(QVTest::isValidJson(viewer.body)) << viewer.body;
}

TEST_F(SpaceUsedEndpointTest, EmptyAndRefusedRequests) {
    struct Case {
        std::string path;
        std::string expected;  // the body of a JSON array, or the error message
    };
    const std::vector<Case> cases = {
        {"/qvnvr/space/used/cam3?start=-60", SpaceUsed::kUnexpectedResource},
        {"/qvnvr/space/used/all", "missing or invalid argument: start"},
        // The query reader drops a name without a value.
        {"/qvnvr/space/used/all?start=", "missing or invalid argument: start"},
        {"/qvnvr/space/used/all?start=-", "incorrect request"},
        {"/qvnvr/space/used/all?start=-abc", "incorrect request"},
        {"/qvnvr/space/used/all?start=-1.5", "incorrect request"},
        {"/qvnvr/space/used/all?start=yesterday", "incorrect request"},
    };
    for (const Case& c : cases) EXPECT_EQ(h_.get(c.path).message(), c.expected) << c.path;

    // No camera with recordings since the start, or a start after now.
    h_.onService([&] { store_.entries.clear(); });
    EXPECT_EQ(h_.get("/qvnvr/space/used/all?start=-60").body, "[]");
    h_.onService([&] { store_.result = IRecSpaceUsed::kBadInterval; });
    EXPECT_EQ(h_.get("/qvnvr/space/used/all?start=2030-01-01T00:00:00Z").body, "[]");
}

}  // namespace
