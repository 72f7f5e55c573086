// The camera status endpoint through a real listener: which members each
// connection state shows, and who may read which camera.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/endpoints/CameraStatusCRUD.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Recorder/Interfaces/IRecorderCameraStatus.h"
#include "recorder/Recorder/Graph/CameraStatus.h"
#include "support/Peers.h"

namespace {

using QVLib::Recorder::CameraStatus;

class CameraStatusFakeRecorder : public QVLib::Recorder::CRUD::IRecorderCameraStatus {
  public:
    int getCameraStatus(int cameraId, CameraStatus& status) override {
        const auto it = cameras.find(cameraId);
        if (it == cameras.end()) return -1;
        status = it->second;
        return 0;
    }
    std::map<int, CameraStatus> cameras;
};

CameraStatus receiving() {
    CameraStatus s;
    s.addressState = 0;
    s.initState = 0;
    s.videoState = 0;
    s.codec = "H.264";
    s.resolution = "1920x1080";
    s.bitrate = 2000000;
    s.framerate = 12.5;
    // Error texts of states that did not fail are not shown.
    s.addressError = "old address error";
    s.videoError = "old video error";
    return s;
}

CameraStatus lost() {
    CameraStatus s;
    s.addressState = 3;
    s.addressError = "no route to 10.0.0.3";
    s.initState = 3;
    s.initError = "init1 failed";
    s.videoState = 3;
    s.videoError = "rtsp://10.0.0.3/live closed";
    s.codec = "JPEG";
    s.bitrate = 100;
    s.framerate = 1.0;
    return s;
}

CameraStatus denied() {
    CameraStatus s;
    s.addressState = 0;
    s.initState = 0;
    s.videoState = 4;
    s.videoError = "401";
    return s;
}

TEST(CameraStatusEndpoint, StatesShowTheirMembersToThoseWhoMaySeeTheCamera) {
    QVTest::EndpointHarness h;
    CameraStatusFakeRecorder recorder;
    recorder.cameras[1] = receiving();
    recorder.cameras[2] = CameraStatus{};
    recorder.cameras[3] = lost();
    recorder.cameras[4] = denied();
    h.add("/qvnvr/status/camera", std::make_shared<QVLib::HttpServer::CRUD::CameraStatusCRUD>(recorder));
    h.start();

    struct Case {
        std::string what;
        std::string path;
        std::string who;
        // The whole reply when it begins with "{", else its message.
        std::string expect;
    };
    const std::vector<Case> cases = {
        {"receiving", "/qvnvr/status/camera/1", "token",
         "{\n"
         "    \"addressState\": \"0\",\n"
         "    \"initState\": \"0\",\n"
         "    \"videoState\": \"0\",\n"
         "    \"codec\": \"H.264\",\n"
         "    \"resolution\": \"1920x1080\",\n"
         "    \"bitrate\": \"2000000\",\n"
         "    \"framerate\": \"12.5\"\n"
         "}\n"},
        {"just added", "/qvnvr/status/camera/2", "admin",
         "{\n    \"addressState\": \"2\",\n    \"initState\": \"2\",\n    \"videoState\": \"2\"\n}\n"},
        {"lost, read by the viewer", "/qvnvr/status/camera/3", "viewer",
         "{\n"
         "    \"addressState\": \"3\",\n"
         "    \"addressError\": \"no route to 10.0.0.3\",\n"
         "    \"initState\": \"3\",\n"
         "    \"initError\": \"init1 failed\",\n"
         "    \"videoState\": \"3\",\n"
         "    \"videoError\": \"rtsp:\\/\\/10.0.0.3\\/live closed\",\n"
         "    \"codec\": \"JPEG\"\n"
         "}\n"},
        {"access denied", "/qvnvr/status/camera/4", "token",
         "{\n    \"addressState\": \"0\",\n    \"initState\": \"0\",\n    \"videoState\": \"4\"\n}\n"},
        {"no such camera", "/qvnvr/status/camera/99", "token", "unexpected camera ID 99"},
        {"the id as given", "/qvnvr/status/camera/+99", "token", "unexpected camera ID +99"},
        {"another camera than the viewer's", "/qvnvr/status/camera/1", "viewer", "unexpected camera ID 1"},
        {"not a number", "/qvnvr/status/camera/x1", "token", "incorrect request"},
        {"the collection", "/qvnvr/status/camera", "token", "could not list resources"},
    };

    const bool python = QVTest::havePython3();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QVTest::HttpReply reply = h.get(c.path, c.who == "token" ? h.token() : h.as(c.who));
        ASSERT_EQ(reply.status, 200);
        if (c.expect[0] == '{') {
            EXPECT_EQ(reply.body, c.expect);
        } else {
            EXPECT_EQ(reply.message(), c.expect) << reply.body;
        }
        if (python) {
            EXPECT_TRUE(QVTest::isValidJson(reply.body)) << reply.body;
        }
    }
    QV_REQUIRE_PEER(python, "python3 is not installed");
}

}  // namespace
