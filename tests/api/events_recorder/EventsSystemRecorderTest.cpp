// The events and system endpoints over a real Recorder started in a
// temporary folder: the endpoint and the recorder agree on what an event
// and the recorder's description hold, and port changes reach the stored
// configuration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Event/EventRecord.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Util/Time.h"
#include "api/endpoints/EventsEndpoints.h"
#include "api/endpoints/SystemInfoEndpoint.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Recorder/Interfaces/IRecEvents.h"
#include "recorder/Recorder/Interfaces/IRecorderSystemInfo.h"
#include "recorder/Recorder/Graph/CameraStatus.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"
#include "recorder/Recorder/Recorder.h"
#include "recorder/Recorder/RecorderStartSupport.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "support/Peers.h"
#include "recorder/Database/TestCatalogue.h"

namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;
using namespace QVLib;
using QVTest::HttpReply;

constexpr const char* kDriverName = "Test.EventsEndpoint.Camera";

Testing::FakeApi& driver() {
    return Testing::registeredFakeApi(kDriverName);
}

// A camera graph that never connects anywhere.
class IdleGraph final : public Recorder::ICameraGraph {
  public:
    void start() override {}
    void close() override {}
    int getStatus(Recorder::CameraStatus&) override { return 0; }
};

pt::ptree parse(const std::string& text) {
    pt::ptree tree;
    std::istringstream in(text);
    pt::read_json(in, tree);
    return tree;
}

class EventsSystemRecorderTest : public ::testing::Test {
  protected:
    // The catalogue belongs to one thread, and the endpoints run on the
    // harness's service thread: the recorder lives there too, on the
    // harness's I/O context.
    void SetUp() override {
        driver();
        std::string pattern = "/tmp/qv_events_api_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        const fs::path storage = base_ / "qv_storage";
        configPath_ = storage / "qvnvr.config";
        log_ = Testing::LogCapture::install();
        io_ = std::shared_ptr<boost::asio::io_context>(&h_.io(), [](boost::asio::io_context*) {});
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        backups_ = std::make_unique<DBBackupThread>(QVTest::testCatalogue());

        Recorder::RecorderComponents components = Testing::fakeCameraComponents(driver());
        components.createGraph = [](const Recorder::GraphParts&) { return std::make_shared<IdleGraph>(); };
        const Recorder::Recorder::Options options =
            Testing::quietRecorderOptions(backups_.get(), "eventshost");
        h_.onService([&] {
            recorder_ = std::make_shared<Recorder::Recorder>(QVTest::testCatalogue(), io_,
                                                             (base_ / "ssl/").string(), configPath_.string(),
                                                             storage.string(), components, options);
            recorder_->start((storage / "qvdb").string(), "TestApp");
        });
        ASSERT_TRUE(waitOnService([&] {
            return recorder_->getVideoFolderManager()->getCleanupPasses() >= 1 &&
                   !recorder_->getVideoFolderManager()->isCleanupRunning();
        }));
    }
    void TearDown() override {
        h_.onService([&] {
            if (recorder_) recorder_->stopAndWait();
            recorder_.reset();
        });
        h_.stop();
        backups_.reset();
        setLogSink(nullptr);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // Asks `condition` on the service thread until it holds (at most 10 s).
    template <typename Condition>
    bool waitOnService(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool holds = false;
            h_.onService([&] { holds = condition(); });
            if (holds) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    int addCamera(const std::string& name) {
        AutoContainer description = Testing::fakeCameraDescription(kDriverName, name);
        int id = 0;
        h_.onService([&] {
            std::vector<std::pair<std::string, std::string>> details;
            EXPECT_EQ(recorder_->addCamera(description.get(), details), 0);
            id = recorder_->getCameraIds().back();
        });
        return id;
    }

    QVTest::EndpointHarness h_;
    fs::path base_, configPath_;
    std::shared_ptr<Testing::LogCapture> log_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::unique_ptr<DBBackupThread> backups_;
    std::shared_ptr<Recorder::Recorder> recorder_;
};

TEST_F(EventsSystemRecorderTest, EndpointsAndRecorderAgree) {
    const Time before(Time::now().getTicks() - 60 * Time::kTicksPerSecond);
    const int door = addCamera("Door");
    const int yard = addCamera("Yard/2");
    // Each new camera leaves a "Camera Added" event in the catalogue.
    std::vector<EventRecord> stored;
    ASSERT_TRUE(waitOnService([&] {
        stored.clear();
        recorder_->recEvents().getEventsFromId(0, 10, false, stored);
        return stored.size() == 2;
    }));

    h_.add("/qvnvr/events", std::make_shared<HttpServer::CRUD::RecEvents>(&recorder_->recEvents()));
    h_.add("/qvnvr/eventthumbnail",
           std::make_shared<HttpServer::CRUD::EventThumbnail>(&recorder_->recEvents()));
    h_.add("/qvnvr/deviceevents", std::make_shared<HttpServer::CRUD::DeviceEvents>(&recorder_->recEvents()));
    h_.add("/qvnvr/system", std::make_shared<HttpServer::CRUD::SystemInfo>(&recorder_->systemInfo()));
    h_.start();

    const HttpReply events = h_.get("/qvnvr/events/0?deviceName=1&eventName=1");
    const pt::ptree list = parse(events.body);
    ASSERT_EQ(list.size(), 2u) << events.body;
    std::vector<std::string> seen;
    for (const auto& [key, event] : list) {
        EXPECT_EQ(event.get<std::string>("type"), "4001");
        EXPECT_EQ(event.get<std::string>("eventName"), "Camera Added");
        const std::optional<Time> time = Time::from3339(event.get<std::string>("time"));
        ASSERT_TRUE(time);
        EXPECT_GE(*time, before);
        seen.push_back(event.get<std::string>("device") + " " + event.get<std::string>("deviceName") + " " +
                       event.get<std::string>("id"));
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{std::to_string(door) + " Door " + std::to_string(stored[0].id),
                                        std::to_string(yard) + " Yard/2 " + std::to_string(stored[1].id)}));
    // The viewer of the harness sees camera 3 only, which this recorder lacks.
    EXPECT_EQ(h_.get("/qvnvr/events/0", h_.as("viewer")).body, "[]");

    const std::string window = "?starttime=" + before.to3339Z() + "&duration=600&deviceName=1";
    const pt::ptree ofYard = parse(h_.get("/qvnvr/deviceevents/" + std::to_string(yard) + window).body);
    ASSERT_EQ(ofYard.size(), 1u);
    EXPECT_EQ(ofYard.front().second.get<std::string>("deviceName"), "Yard/2");
    // Events without a picture answer with the placeholder; a camera without
    // a running graph takes no user event.
    const HttpReply thumbnail = h_.get("/qvnvr/eventthumbnail/" + std::to_string(stored[0].id));
    EXPECT_EQ(thumbnail.header("Content-Type"), "image/jpeg");
    const AutoVideoSample placeholder = VideoSample::createBuiltinJpeg80x60();
    EXPECT_EQ(thumbnail.body,
              std::string(reinterpret_cast<const char*>(placeholder->getData()), placeholder->getSize()));
    EXPECT_EQ(h_.post("/qvnvr/deviceevents/" + std::to_string(door), "").message(), "could not create event");

    std::string rootId;
    int rootPort = 0;
    h_.onService([&] {
        rootId = recorder_->getRoot()->getParam(ParamName::Id, false);
        rootPort = recorder_->getRoot()->getParamInt(ParamName::Port, false);
    });
    const HttpReply system = h_.get("/qvnvr/system/system");
    const pt::ptree info = parse(system.body);
    EXPECT_EQ(info.get<std::string>("version"), "10");
    EXPECT_EQ(info.get<std::string>("friendlyVersion"), "6.49");
    EXPECT_EQ(info.get<std::string>("modelName"), "Trevalo");
    EXPECT_EQ(info.get<std::string>("name"), "eventshost");
    EXPECT_EQ(info.get<std::string>("id"), rootId);
    EXPECT_EQ(info.get<std::string>("cameras"), "2");
    EXPECT_EQ(info.get<std::string>("httpPort"), std::to_string(rootPort));
    EXPECT_EQ(info.get<std::string>("os"), "linux");

    // Accepted ports are stored in the configuration file; refused ones
    // change nothing.
    EXPECT_EQ(h_.put("/qvnvr/system/system", R"({"httpPort": 18080, "httpsPort": 0})").message(),
              "system is updated");
    EXPECT_EQ(h_.put("/qvnvr/system/system", R"({"httpPort": 0})").message(),
              "invalid httpPort: expected a whole number from 1 to 65535");
    const pt::ptree changed = parse(h_.get("/qvnvr/system/system").body);
    EXPECT_EQ(changed.get<std::string>("httpPort"), "18080");
    EXPECT_EQ(changed.get<std::string>("httpsPort"), "0");
    std::ifstream in(configPath_);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_NE(file.str().find("18080"), std::string::npos);

    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    EXPECT_TRUE(QVTest::isValidJson(events.body));
    EXPECT_TRUE(QVTest::isValidJson(system.body));
}

}  // namespace
