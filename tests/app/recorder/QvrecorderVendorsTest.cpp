// Cameras of the Sony, Mobotix, CNB, JVC and Ubiquiti drivers added to a
// running qvrecorder through the devices endpoint by their type names, each
// a stub of its vendor's replies (a GStreamer RTSP camera at the Ubiquiti
// path form), and recorded. A CNB camera added without its password is not
// logged in with the vendor's factory password: its status says the camera
// refused the login.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/recorder/QvrecorderChild.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace {

using namespace QVTest;

// Long enough for each camera's first movie to be cut (a minute) and catalogued.
constexpr std::chrono::seconds kVendorsRecordFor{80};
constexpr const char* kVendorUser = "root";
constexpr const char* kVendorPassword = "s3cret";
constexpr const char* kCnbFactoryPassword = "admin";

using Reply = CurlReply;

class QvrecorderVendors : public Qvrecorder {
  protected:
    Reply api(const std::string& method, const std::string& path, const std::string& body = {}) const {
        return Qvrecorder::api(method, base_ + path, body);
    }

    int addCamera(const std::string& type, const std::string& name, int port, const std::string& more) {
        const std::string json = "{\"DeviceType\": \"" + type + "\", \"Name\": \"" + name +
                                 "\", \"Address\": \"127.0.0.1\", \"Port\": " + std::to_string(port) +
                                 ", \"Schedule\": 1" + more + "}";
        return addDevice(json);
    }

    std::unique_ptr<PeerProcess> startStub(const std::string& vendor,
                                           const std::string& password = kVendorPassword) {
        return startPythonPeer(
            "vendor_camera_peer.py",
            {"--vendor", vendor, "--jpeg", std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg",
             "--log", (root_ / (vendor + "-" + password + ".log")).string(), "--user", kVendorUser,
             "--password", password});
    }

    std::string stubLog(const std::string& vendor, const std::string& password = kVendorPassword) const {
        return readFile(root_ / (vendor + "-" + password + ".log"));
    }

    std::string base_;
};

TEST_F(QvrecorderVendors, EveryVendorsCameraAddedByTypeNameIsRecorded) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    QV_REQUIRE_PEER(rtspCameraCanRun(),
                    "the GStreamer RTSP camera needs python3-gi and the GStreamer plugins");
    const fs::space_info disk = fs::space(root_);
    ASSERT_GT(disk.available, disk.capacity / 20) << root_ << " is on a disk the recorder counts as full";

    auto sony = startStub("sony");
    auto mobotix = startStub("mobotix");
    auto cnb = startStub("cnb");
    auto jvc = startStub("jvc");
    // A camera that keeps the vendor's factory password.
    auto cnbFactory = startStub("cnb", kCnbFactoryPassword);
    auto rtsp =
        startRtspCamera({"--user", kVendorUser, "--password", kVendorPassword, "--path", "/live/ch01_0"});
    for (const auto* peer : {sony.get(), mobotix.get(), cnb.get(), jvc.get(), cnbFactory.get(), rtsp.get()})
        ASSERT_TRUE(peer && peer->port() > 0) << "a camera did not start";

    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_NE(httpPort(), 0) << console();
    base_ = httpUrl("");

    const std::time_t addedAt = std::time(nullptr);
    const auto since = std::chrono::steady_clock::now();
    const std::string login =
        std::string(", \"UserName\": \"") + kVendorUser + "\", \"Password\": \"" + kVendorPassword + "\"";
    struct Camera {
        std::string type;
        int id;
    };
    const Camera cameras[] = {
        {"Sony.IpCamera.PTZ", addCamera("Sony.IpCamera.PTZ", "Dome", sony->port(), login)},
        {"MobotixIpCamera", addCamera("MobotixIpCamera", "Yard", mobotix->port(), login)},
        {"CNBIpCamera", addCamera("CNBIpCamera", "Gate", cnb->port(), login)},
        {"JVC.IpCamera", addCamera("JVC.IpCamera", "Hall", jvc->port(), login)},
        {"IpCamera.Ubiquiti",
         addCamera("IpCamera.Ubiquiti", "Door", rtsp->port(), login + ", \"InputChannel\": \"1\"")},
    };
    for (const Camera& camera : cameras) ASSERT_GE(camera.id, 0) << camera.type;
    // No user name, no password: nothing fills in the factory login.
    const int unlogged = addCamera("CNBIpCamera", "Shed", cnbFactory->port(), "");
    ASSERT_GE(unlogged, 0);

    const Reply list = api("GET", "/qvnvr/devices");
    for (const Camera& camera : cameras)
        EXPECT_NE(list.body.find("\"DeviceType\": \"" + camera.type + "\""), std::string::npos) << list.body;

    std::this_thread::sleep_for(kVendorsRecordFor - (std::chrono::steady_clock::now() - since));
    for (const Camera& camera : cameras) {
        SCOPED_TRACE(camera.type);
        const Reply info = recordedInfo(camera.id, addedAt - 5);
        EXPECT_EQ(info.status, 200);
        EXPECT_FALSE(firstMatch(info.body, "\"start\": \"([^\"]+)\"").empty()) << "a recorded movie\n"
                                                                               << info.body << console();
    }

    // The camera without a password: refused, told so, and never sent the factory one.
    const Reply status = api("GET", "/qvnvr/status/camera/" + std::to_string(unlogged));
    EXPECT_NE(status.body.find("\"videoState\": \"4\""), std::string::npos) << status.body;
    const std::string refused = stubLog("cnb", kCnbFactoryPassword);
    EXPECT_NE(refused.find("/jpg/image.jpg noauth"), std::string::npos) << refused;
    EXPECT_EQ(refused.find(" auth"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("badauth"), std::string::npos) << refused;

    // The start-up requests the recorder sent before the pictures.
    const std::string sonyLog = stubLog("sony");
    EXPECT_NE(sonyLog.find("/command/inquiry.cgi?inq=presetposition auth"), std::string::npos) << sonyLog;
    EXPECT_NE(sonyLog.find("/image auth"), std::string::npos) << sonyLog;
    const std::string cnbLog = stubLog("cnb");
    const std::size_t list0 = cnbLog.find("/cgi-bin/Param.cgi?action=list auth");
    const std::size_t update = cnbLog.find("/cgi-bin/Param.cgi?action=update&event.enableflag=1 auth");
    const std::size_t picture = cnbLog.find("/jpg/image.jpg auth");
    EXPECT_LT(list0, update) << cnbLog;
    EXPECT_LT(update, picture) << cnbLog;
    EXPECT_NE(picture, std::string::npos) << cnbLog;
    EXPECT_NE(stubLog("jvc").find("/api/video?encode=jpeg&framerate=5 auth"), std::string::npos);
    EXPECT_NE(stubLog("mobotix").find("&quality=40&textdisplay=disable auth"), std::string::npos);
}

}  // namespace
