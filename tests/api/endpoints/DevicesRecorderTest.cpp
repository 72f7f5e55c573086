// The cameras and camera status endpoints over a real Recorder in a folder of
// the test's own: a camera added, read, changed and removed through HTTP is
// the camera the Recorder keeps, with its driver, its recording graph and its
// password.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "QVLib/Container/IHttpApi.h"
#include "api/endpoints/CameraStatusCRUD.h"
#include "api/endpoints/DevicesCRUD.h"
#include "api/support/EndpointHarness.h"
#include "QVLib/Container/DriverRegistry.h"
#include "devices/BuiltinDrivers.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Recorder/Graph/CameraStatus.h"
#include "recorder/Recorder/Recorder.h"
#include "support/LogCapture.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Recorder {
namespace {

namespace fs = std::filesystem;

// A graph that connects nowhere and reports a received stream.
class DevicesRecorderGraph final : public ICameraGraph {
  public:
    void start() override {}
    void close() override {}
    int getStatus(CameraStatus& status) override {
        status.addressState = 0;
        status.initState = 0;
        status.videoState = 0;
        status.codec = "JPEG";
        return 0;
    }
};

TEST(DevicesEndpointOverRecorder, CameraAddedReadChangedAndRemovedIsTheRecordersCamera) {
    DriverRegistry drivers;
    Devices::registerBuiltinDrivers(drivers);
    std::string pattern = "/tmp/qv_devices_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    struct RemoveFolder {
        fs::path path;
        ~RemoveFolder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } removeFolder{base};
    const fs::path storage = base / "qv_storage";

    QVLib::Testing::ScopedLogCapture log;
    QVTest::EndpointHarness h;
    // The Recorder runs on the harness's service thread, like the endpoints.
    std::shared_ptr<boost::asio::io_context> io(&h.io(), [](boost::asio::io_context*) {});
    DBBackupThread backups(QVTest::testCatalogue());
    int graphsMade = 0;
    RecorderComponents components;
    components.createGraph = [&graphsMade](const GraphParts&) {
        ++graphsMade;
        return std::make_shared<DevicesRecorderGraph>();
    };
    Recorder::Options options;
    options.clock = QVLib::makeSystemClock();
    options.drivers = &drivers;
    options.backupThread = &backups;
    options.startTranscoderQueue = false;
    options.computerName = "testhost";
    options.configuration.listInterfaces = [] { return std::vector<NetworkInterface>{}; };
    options.folders.cleanupFirstDelay = std::chrono::hours(1);
    std::shared_ptr<Recorder> recorder;
    h.onService([&] {
        recorder = std::make_shared<Recorder>(QVTest::testCatalogue(), io, (base / "ssl/").string(),
                                              (storage / "qvnvr.config").string(), storage.string(),
                                              components, options);
        recorder->start((storage / "qvdb").string(), "TestApp");
    });
    // Stops the Recorder on its thread, also when an assertion ends the test early.
    struct Finish {
        QVTest::EndpointHarness& h;
        std::shared_ptr<Recorder>& recorder;
        ~Finish() {
            if (!recorder) return;
            std::promise<void> stopped;
            h.onService([&] { recorder->stop([&] { stopped.set_value(); }); });
            EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
            h.onService([&] { recorder.reset(); });
        }
    } finish{h, recorder};
    ASSERT_NE(recorder, nullptr);
    h.add("/qvnvr/devices", std::make_shared<HttpServer::DevicesCRUD>(*recorder, recorder->drivers()));
    h.add("/qvnvr/status/camera", std::make_shared<HttpServer::CRUD::CameraStatusCRUD>(*recorder));
    h.start();

    const QVTest::HttpReply added =
        h.post("/qvnvr/devices",
               "{\"DeviceType\": \" ONVIF.IpCamera\", \"Name\": \"Porch\", \"Address\": \"127.0.0.1\", "
               "\"Port\": \"9\", \"UserName\": \"admin\", \"Password\": \"pw-porch\"}");
    ASSERT_EQ(added.message(), "camera is added") << added.body;
    const std::string id = added.json("id");
    ASSERT_FALSE(id.empty());
    const int cameraId = std::stoi(id);
    h.onService([&] {
        const Container* camera = recorder->getCameras()->findChild(ParamName::Id, cameraId);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->getParam(ParamName::Password, false), "pw-porch");
        EXPECT_EQ(camera->getParamInt(ParamName::IsCamera, false), 1);
        ASSERT_NE(camera->getApi(), nullptr);
        EXPECT_NE(recorder->getGraph(cameraId), nullptr);
    });
    EXPECT_EQ(graphsMade, 1);

    // The Recorder's camera is listed and read with its driver's name and
    // the defaults it was made with, without its password.
    const QVTest::HttpReply listed = h.get("/qvnvr/devices");
    EXPECT_EQ(listed.body.rfind("[{", 0), 0u) << listed.body;
    EXPECT_NE(listed.body.find("\"Name\": \"Porch\""), std::string::npos) << listed.body;
    const QVTest::HttpReply read = h.get("/qvnvr/devices/" + id);
    EXPECT_EQ(read.json("Id"), id);
    EXPECT_EQ(read.json("Name"), "Porch");
    EXPECT_EQ(read.json("DeviceType"), " ONVIF.IpCamera");
    EXPECT_EQ(read.json("DeviceTypeFriendlyName"), "ONVIF-Compatible IP Camera");
    EXPECT_EQ(read.json("Schedule"), "1");
    for (const std::string& body : {listed.body, read.body})
        EXPECT_EQ(body.find("pw-"), std::string::npos) << body;

    // A refused change reaches nothing: the camera is not even restarted.
    EXPECT_EQ(h.put("/qvnvr/devices/" + id, "{\"Name\": \"Back\", \"Port\": \"nine\"}").message(),
              "invalid value of Port");
    EXPECT_EQ(graphsMade, 1);

    const QVTest::HttpReply changed = h.put("/qvnvr/devices/" + id,
                                            "{\"Name\": \"Front porch\", \"Password\": \"pw-porch-2\", "
                                            "\"Port\": 10, \"DeviceType\": \"RTSP.Other\"}");
    EXPECT_EQ(changed.message(), "camera is updated") << changed.body;
    h.onService([&] {
        const Container* camera = recorder->getCameras()->findChild(ParamName::Id, cameraId);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->getParam(ParamName::Name, false), "Front porch");
        EXPECT_EQ(camera->getParam(ParamName::Password, false), "pw-porch-2");
        EXPECT_EQ(camera->getParam(ParamName::Port, false), "10");
        EXPECT_EQ(camera->getParam(ParamName::DeviceType, false), " ONVIF.IpCamera");
    });
    EXPECT_EQ(graphsMade, 2);
    EXPECT_EQ(h.get("/qvnvr/devices/" + id).json("Name"), "Front porch");

    const QVTest::HttpReply status = h.get("/qvnvr/status/camera/" + id);
    EXPECT_EQ(status.json("videoState"), "0") << status.body;
    EXPECT_EQ(status.json("codec"), "JPEG");

    EXPECT_EQ(h.del("/qvnvr/devices/" + id).message(), "camera is deleted");
    h.onService([&] {
        EXPECT_EQ(recorder->getCameras()->findChild(ParamName::Id, cameraId), nullptr);
        EXPECT_EQ(recorder->getGraph(cameraId), nullptr);
    });
    EXPECT_EQ(h.get("/qvnvr/devices/" + id).message(), "unexpected device ID");
    EXPECT_EQ(h.get("/qvnvr/devices").body, "[]");
    EXPECT_EQ(h.get("/qvnvr/status/camera/" + id).message(), "unexpected camera ID " + id);
    EXPECT_EQ(h.del("/qvnvr/devices/" + id).message(), "could not delete camera");

    // The passwords reached the Recorder and no log line.
    for (const auto& call : log.calls()) {
        EXPECT_EQ(call.message.find("pw-"), std::string::npos) << call.message;
        EXPECT_EQ(call.comment.find("pw-"), std::string::npos) << call.comment;
    }
}

}  // namespace
}  // namespace QVLib::Recorder
