// The users, schedule, storage and space-used endpoints over a real Recorder
// that runs on the harness's service thread, with its configuration and
// catalogue in a temporary folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "api/endpoints/ScheduleCRUD.h"
#include "api/endpoints/StorageCRUD.h"
#include "api/endpoints/UsersCRUD.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Recorder/Recorder.h"
#include "support/Peers.h"
#include "recorder/Database/TestCatalogue.h"

namespace {

namespace fs = std::filesystem;

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ContainerType;
using QVLib::ParamName;
using QVLib::HttpServer::UsersCRUD;
using QVLib::HttpServer::CRUD::Schedule;
using QVLib::Recorder::Recorder;
using QVTest::EndpointHarness;
using QVTest::HttpReply;

class RecorderEndpointsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = "/tmp/qv_endpoints_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        storage_ = base_ / "qv_storage";
        configPath_ = storage_ / "qvnvr.config";
        // One mounted volume besides the storage folder, from a mounts table
        // of the test's own.
        disk_ = base_ / "media" / "Disk";
        fs::create_directories(disk_);
        std::ofstream(base_ / "mounts") << "/dev/sdx " << disk_.string() << " ext4 rw 0 0\n";

        // The Recorder runs on the harness's I/O context, which the harness
        // owns; the Recorder only borrows it.
        std::shared_ptr<boost::asio::io_context> io(&h_.io(), [](boost::asio::io_context*) {});
        backups_ = std::make_unique<QVLib::DBBackupThread>(QVTest::testCatalogue());
        Recorder::Options options;
        options.clock = QVLib::makeSystemClock();
        options.backupThread = backups_.get();
        options.startTranscoderQueue = false;
        options.computerName = "testhost";
        options.configuration.listInterfaces = [] {
            return std::vector<QVLib::Recorder::NetworkInterface>{};
        };
        options.folders.cleanupFirstDelay = std::chrono::hours(1);
        QVLib::Util::FileSystem::VolumeSources volumes;
        volumes.mountsFile = (base_ / "mounts").string();
        volumes.roots = {(base_ / "media").string()};
        options.folders.volumeSources = volumes;
        recorder_ = std::make_shared<Recorder>(QVTest::testCatalogue(), io, (base_ / "ssl/").string(),
                                               configPath_.string(), storage_.string(),
                                               QVLib::Recorder::RecorderComponents{}, options);
        h_.onService([&] { recorder_->start((storage_ / "qvdb").string(), "TestApp"); });
        // The first clean-up pass of the folders is over before the test goes on.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            h_.onService([&] {
                const auto& folders = recorder_->getVideoFolderManager();
                ready = folders->getCleanupPasses() >= 1 && !folders->isCleanupRunning();
            });
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(ready);

        h_.add("/qvnvr/users", std::make_shared<UsersCRUD>(recorder_.get()));
        h_.add("/qvnvr/schedule", std::make_shared<Schedule>(&recorder_->schedules(), recorder_.get()));
        h_.add("/qvnvr/storage", std::make_shared<QVLib::HttpServer::CRUD::Storage>(&recorder_->storage()));
        h_.add("/qvnvr/space/used", std::make_shared<QVLib::HttpServer::CRUD::SpaceUsed>(
                                        &recorder_->spaceUsed(), recorder_->clock()));
        h_.start();
    }

    void TearDown() override {
        if (recorder_) {
            std::promise<void> stopped;
            h_.onService([&] { recorder_->stop([&] { stopped.set_value(); }); });
            EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
            h_.onService([&] { recorder_.reset(); });
        }
        h_.stop();
        backups_.reset();
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // Runs `f` with the Recorder on its thread.
    template <typename F>
    void withRecorder(F&& f) {
        h_.onService([&] { f(*recorder_); });
    }
    // One entry of the storage list.
    struct Place {
        std::string id, address, isRecording;
    };
    // The storage list as the API gives it, in its order.
    std::vector<Place> storages() {
        const HttpReply reply = h_.get("/qvnvr/storage");
        std::vector<Place> out;
        boost::property_tree::ptree tree;
        std::istringstream in(reply.body);
        try {
            boost::property_tree::read_json(in, tree);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << ": " << reply.body;
            return out;
        }
        for (const auto& [unused, entry] : tree)
            out.push_back({entry.get("Id", ""), entry.get("Address", ""), entry.get("IsRecording", "")});
        return out;
    }
    std::string configFile() {
        std::ifstream in(configPath_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    EndpointHarness h_;
    fs::path base_, storage_, configPath_, disk_;
    std::unique_ptr<QVLib::DBBackupThread> backups_;
    std::shared_ptr<Recorder> recorder_;
};

TEST_F(RecorderEndpointsTest, UsersRoundTripThroughTheRecorder) {
    HttpReply reply = h_.post("/qvnvr/users", R"({"Name":"alice","Password":"wonder1","Role":2,)"
                                              R"("children":[{"Id":3},{"Id":7}]})");
    ASSERT_TRUE(reply.success()) << reply.body;
    const std::string aliceId = reply.json("id");
    reply = h_.post("/qvnvr/users", R"({"Name":"bob","Password":"builder1"})");
    ASSERT_TRUE(reply.success()) << reply.body;
    const std::string bobId = reply.json("id");
    EXPECT_NE(aliceId, bobId);

    // The Recorder keeps a hash that logs the user in; neither the password
    // nor the hash leaves it, in replies or in the saved configuration.
    withRecorder([&](Recorder& r) {
        EXPECT_TRUE(r.authenticate("alice", "wonder1"));
        EXPECT_FALSE(r.authenticate("alice", "wonder2"));
    });
    const HttpReply list = h_.get("/qvnvr/users");
    EXPECT_EQ(list.body.find("Password"), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find("pbkdf2"), std::string::npos) << list.body;
    EXPECT_EQ(configFile().find("wonder1"), std::string::npos);
    // The cameras given, as the Recorder lists them back.
    const HttpReply alice = h_.get("/qvnvr/users/" + aliceId);
    EXPECT_EQ(alice.json("Name"), "alice");
    EXPECT_EQ(alice.json("Role"), "2");
    EXPECT_NE(list.body.find("\"Name\": \"alice\",\n    \"Role\": \"2\",\n    \"children\": [\n        {\n"
                             "            \"Id\": \"3\"\n        },\n        {\n            \"Id\": \"7\"\n"),
              std::string::npos)
        << list.body;
    // A user added without cameras sees every camera.
    EXPECT_NE(list.body.find("\"Name\": \"bob\",\n    \"Role\": \"1\",\n    \"children\": [\n        {\n"
                             "            \"Id\": \"0\"\n"),
              std::string::npos)
        << list.body;

    // Names stay unique and follow the rule; nothing changes on a refusal.
    EXPECT_EQ(h_.post("/qvnvr/users", R"({"Name":"bob","Password":"builder2"})").message(),
              "could not add the user. error: -1");
    EXPECT_EQ(h_.put("/qvnvr/users/" + bobId, R"({"Name":"alice"})").message(), UsersCRUD::kUpdateFailed);
    EXPECT_EQ(h_.put("/qvnvr/users/" + bobId, R"({"Name":"bob smith"})").message(), UsersCRUD::kBadName);
    EXPECT_EQ(h_.get("/qvnvr/users/" + bobId).json("Name"), "bob");

    // A new password replaces the old one; full rights drop the camera list.
    reply = h_.put("/qvnvr/users/" + aliceId, R"({"Password":"wonder2","Role":"0","Name":"alice2"})");
    EXPECT_EQ(reply.message(), UsersCRUD::kUpdated) << reply.body;
    withRecorder([&](Recorder& r) {
        EXPECT_TRUE(r.authenticate("alice2", "wonder2"));
        EXPECT_FALSE(r.authenticate("alice2", "wonder1"));
    });
    EXPECT_EQ(h_.get("/qvnvr/users").body.find("\"Id\": \"7\""), std::string::npos);

    EXPECT_EQ(h_.del("/qvnvr/users/" + bobId).message(), UsersCRUD::kRemoved);
    EXPECT_EQ(h_.del("/qvnvr/users/" + bobId).message(), "could not delete user. error: -1");
    withRecorder([&](Recorder& r) { EXPECT_FALSE(r.authenticate("bob", "builder1")); });

    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    EXPECT_TRUE(QVTest::isValidJson(list.body)) << list.body;
}

TEST_F(RecorderEndpointsTest, SchedulesRoundTripThroughTheRecorder) {
    // Two cameras of the configuration use the built-in schedule 3.
    withRecorder([&](Recorder& r) {
        Container* cameras = r.getCameras();
        for (const auto& [id, name, choice] :
             {std::tuple(3, "Door", ParamName::Schedule),
              std::tuple(4, "Yard", ParamName::ScheduleNotifyiPhoneOnMotion)}) {
            Container* camera = cameras->createChild();
            camera->setParamInt(ParamName::Id, id);
            camera->setParam(ParamName::Name, name);
            camera->setParamInt(choice, 3);
        }
    });
    HttpReply list = h_.get("/qvnvr/schedule");
    EXPECT_NE(list.body.find("\"Id\": \"3\",\n    \"Name\": \"Monday-Friday, 8am-6pm\",\n"
                             "    \"Comment\": \"Door,Yard\",\n    \"Schedule\": \""),
              std::string::npos)
        << list.body;
    EXPECT_EQ(h_.get("/qvnvr/schedule/3", h_.as("viewer")).json("Comment"), "Door");

    const std::string week = std::string(24, '0') + std::string(144, '1');
    HttpReply reply = h_.post("/qvnvr/schedule", R"({"Name":"Late","Schedule":")" + week + "\"}");
    ASSERT_EQ(reply.message(), Schedule::kAdded) << reply.body;
    const std::string id = reply.json("id");
    const HttpReply added = h_.get("/qvnvr/schedule/" + id);
    EXPECT_EQ(added.body, "{\n    \"Id\": \"" + id +
                              "\",\n    \"Name\": \"Late\",\n    \"Comment\": \"\",\n" +
                              "    \"Schedule\": \"" + week + "\",\n    \"Optional\": \"1\"\n}\n");

    EXPECT_EQ(
        h_.post("/qvnvr/schedule", R"({"Name":"Bad","Schedule":")" + std::string(167, '1') + "\"}").message(),
        Schedule::kAddFailed);
    EXPECT_EQ(h_.put("/qvnvr/schedule/3", R"({"Name":"Office"})").message(), Schedule::kUpdateFailed);
    EXPECT_EQ(h_.put("/qvnvr/schedule/" + id, R"({"Schedule":"01"})").message(), Schedule::kUpdateFailed);
    EXPECT_EQ(h_.put("/qvnvr/schedule/" + id, R"({"Name":"Later"})").message(), Schedule::kUpdated);
    EXPECT_EQ(h_.get("/qvnvr/schedule/" + id).json("Schedule"), week);

    // A schedule in use stays; an unused added one goes.
    withRecorder([&](Recorder& r) { r.getCameras()->getChild(0)->setParam(ParamName::ScheduleInEvent, id); });
    EXPECT_EQ(h_.del("/qvnvr/schedule/" + id).message(), Schedule::kRemoveFailed);
    withRecorder([&](Recorder& r) { r.getCameras()->getChild(0)->removeParam(ParamName::ScheduleInEvent); });
    EXPECT_EQ(h_.del("/qvnvr/schedule/" + id).message(), Schedule::kRemoved);
    EXPECT_EQ(h_.get("/qvnvr/schedule/" + id).message(), Schedule::kUnknownSchedule);
    EXPECT_EQ(h_.del("/qvnvr/schedule/1").message(), Schedule::kRemoveFailed);

    // The storage folder, which records, and no recordings yet.
    const HttpReply storage = h_.get("/qvnvr/storage");
    const std::vector<Place> places = storages();
    ASSERT_FALSE(places.empty()) << storage.body;
    EXPECT_EQ(places.front().address, storage_.string());
    EXPECT_EQ(places.front().isRecording, "1");
    EXPECT_EQ(h_.get("/qvnvr/space/used/all?start=-3600").body, "[]");
    // An unknown location is answered with the system's text of EPERM.
    EXPECT_EQ(h_.put("/qvnvr/storage/999999", R"({"IsRecording":"1"})").message(), std::strerror(EPERM));
    EXPECT_EQ(h_.put("/qvnvr/storage/999999", R"({"IsRecording":"0"})").message(), std::strerror(EPERM));

    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    EXPECT_TRUE(QVTest::isValidJson(list.body)) << list.body;
    EXPECT_TRUE(QVTest::isValidJson(storage.body)) << storage.body;
}

// Every place in the storage list has an id of its own (the storage
// folder's recording location is listed once, as the storage folder), and a
// change by id reaches the place named and no other.
TEST_F(RecorderEndpointsTest, StorageIdsAreUniqueAndAChangeReachesOnlyThatPlace) {
    // The two places by address, each id listed once.
    auto listed = [&] {
        const std::vector<Place> places = storages();
        EXPECT_EQ(places.size(), 2u);
        std::set<std::string> ids;
        std::map<std::string, Place> byAddress;
        for (const Place& p : places) {
            EXPECT_TRUE(ids.insert(p.id).second) << "id " << p.id << " twice";
            byAddress[p.address] = p;
        }
        return byAddress;
    };
    const std::string folder = storage_.string();
    const std::string disk = disk_.string();
    std::map<std::string, Place> places = listed();
    const std::string folderId = places[folder].id;
    const std::string diskId = places[disk].id;
    ASSERT_FALSE(folderId.empty() || diskId.empty());
    EXPECT_EQ(places[folder].isRecording, "1");
    EXPECT_EQ(places[disk].isRecording, "");

    struct Step {
        const char* what;
        std::string id;
        const char* body;
        const char* folderRecording;
        const char* diskRecording;
    };
    const Step steps[] = {
        {"the disk joins the rotation", diskId, R"({"IsRecording":"1"})", "1", "1"},
        {"the storage folder leaves it", folderId, R"({"IsRecording":"0"})", "", "1"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(h_.put("/qvnvr/storage/" + step.id, step.body).message(),
                  QVLib::HttpServer::CRUD::Storage::kUpdated);
        places = listed();
        EXPECT_EQ(places[folder].id, folderId);
        EXPECT_EQ(places[disk].id, diskId);
        EXPECT_EQ(places[folder].isRecording, step.folderRecording);
        EXPECT_EQ(places[disk].isRecording, step.diskRecording);
    }
    withRecorder([&](Recorder& r) {
        const auto& available = r.getVideoFolderManager()->getAvailable();
        ASSERT_EQ(available.size(), 1u);
        EXPECT_EQ(std::to_string(available.begin()->first), diskId);
        EXPECT_EQ(available.begin()->second, (disk_ / "TestApp").string());
    });
}

}  // namespace
