// Cameras of the camera model catalogue, added to a running qvrecorder
// through the devices endpoint by nothing but their type name, address, port
// and credentials: a GStreamer RTSP camera at the stream path (with a query)
// of a generic RTSP model, and a Python HTTP camera at the JPEG and MJPEG
// paths of a JPEG/MJPEG model, whose paths carry the credentials in the
// query. The HTTP camera answers only when the credentials arrive intact, and
// the password holds "&", "?", "/", "@", "=" and "#". Each camera is recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "app/recorder/QvrecorderChild.h"
#include "devices/Catalogue/CameraCatalogue.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace {

using namespace QVTest;

// Long enough for each camera's first movie to be cut (a minute) and catalogued.
constexpr std::chrono::seconds kCatalogueRecordFor{80};
constexpr const char* kHttpUser = "ad@m/n";
constexpr const char* kHttpPassword = "p&w?x=/@#1";
constexpr const char* kRtspUser = "viewer";
constexpr const char* kRtspPassword = "s3cret";

using Reply = CurlReply;

// The path (without its query) of a catalogue driver's request 101, as the
// table gives it after the base URL or the RTSP address.
std::string tablePath(const std::string& typeName) {
    static QVLib::DriverRegistry drivers;
    QVLib::Devices::registerCameraCatalogue(drivers);
    QVLib::IHttpApi* api = drivers.findApi(typeName);
    QVLib::Request request;
    if (!api || !api->getRequest(QVLib::arGetJpeg, request)) return {};
    std::string url = request.url;
    for (const char* prefix : {"{15}://{3}:{9}", "rtsp://{3}:{86}"})
        if (url.rfind(prefix, 0) == 0) url.erase(0, std::string(prefix).size());
    return url;
}

std::string withoutQuery(const std::string& path) {
    return path.substr(0, path.find('?'));
}

class QvrecorderCatalogue : public Qvrecorder {
  protected:
    Reply api(const std::string& method, const std::string& path, const std::string& body = {}) const {
        return Qvrecorder::api(method, base_ + path, body);
    }

    int addCamera(const std::string& json) { return addDevice(json); }

    std::string base_;
};

TEST_F(QvrecorderCatalogue, ModelsAddedByTypeNameAreRecorded) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    QV_REQUIRE_PEER(runProgram({kPython, peerScript("rtsp_gst_camera.py"), "--check"}).exitCode == 0,
                    "the GStreamer RTSP camera needs python3-gi and the GStreamer plugins");
    const fs::space_info disk = fs::space(root_);
    ASSERT_GT(disk.available, disk.capacity / 20) << root_ << " is on a disk the recorder counts as full";

    // The models: their paths come from the catalogue itself.
    const std::string rtspType = "RTSP.Dahua | H.264";
    const std::string jpegType = "JPEG.NEO Coolcam | (JPEG)";
    const std::string mjpegType = "MJPEG.NEO Coolcam | (MJPEG)";
    const std::string rtspPath = tablePath(rtspType);
    const std::string jpegPath = tablePath(jpegType);
    const std::string mjpegPath = tablePath(mjpegType);
    ASSERT_EQ(withoutQuery(rtspPath), "/cam/realmonitor") << "a path the RTSP camera serves";
    ASSERT_NE(rtspPath.find('?'), std::string::npos);
    ASSERT_NE(jpegPath.find("{12}"), std::string::npos) << "the password travels in the query";
    ASSERT_NE(mjpegPath.find("{12}"), std::string::npos);

    const PeerProcess rtsp({kPython, peerScript("rtsp_gst_camera.py"), "--port", "0", "--user", kRtspUser,
                            "--password", kRtspPassword},
                           PeerPort::Reported);
    ASSERT_GT(rtsp.port(), 0) << "the RTSP camera did not start";
    const fs::path requestLog = root_ / "http-camera-requests.txt";
    auto http =
        startPythonPeer("catalogue_http_camera.py",
                        {"--picture", std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg", "--jpeg",
                         withoutQuery(jpegPath), "--mjpeg", withoutQuery(mjpegPath), "--user", kHttpUser,
                         "--password", kHttpPassword, "--request-log", requestLog.string()});
    ASSERT_TRUE(http->started() && http->port() > 0) << "the HTTP camera did not start";

    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_NE(httpPort(), 0) << console();
    base_ = httpUrl("");

    const std::time_t addedAt = std::time(nullptr);
    const auto since = std::chrono::steady_clock::now();
    struct Camera {
        std::string type;
        int id;
    };
    const std::string httpCamera = "\"Address\": \"127.0.0.1\", \"Port\": " + std::to_string(http->port()) +
                                   ", \"UserName\": \"" + kHttpUser + "\", \"Password\": \"" + kHttpPassword +
                                   "\", \"Schedule\": 1}";
    const Camera cameras[] = {
        {rtspType, addCamera("{\"DeviceType\": \"" + rtspType +
                             "\", \"Name\": \"Dome\", \"Address\": \"127.0.0.1\", \"PortRTSP\": " +
                             std::to_string(rtsp.port()) + ", \"UserName\": \"" + kRtspUser +
                             "\", \"Password\": \"" + kRtspPassword + "\", \"Schedule\": 1}")},
        {jpegType, addCamera("{\"DeviceType\": \"" + jpegType + "\", \"Name\": \"Snap\", " + httpCamera)},
        {mjpegType, addCamera("{\"DeviceType\": \"" + mjpegType + "\", \"Name\": \"Stream\", " + httpCamera)},
    };
    for (const Camera& camera : cameras) ASSERT_GE(camera.id, 0) << camera.type;
    const Reply list = api("GET", "/qvnvr/devices");
    for (const Camera& camera : cameras)
        EXPECT_NE(list.body.find("\"DeviceType\": \"" + camera.type + "\""), std::string::npos) << list.body;

    std::this_thread::sleep_for(kCatalogueRecordFor - (std::chrono::steady_clock::now() - since));
    for (const Camera& camera : cameras) {
        SCOPED_TRACE(camera.type);
        const Reply info = recordedInfo(camera.id, addedAt - 5);
        EXPECT_EQ(info.status, 200);
        EXPECT_FALSE(firstMatch(info.body, "\"start\": \"([^\"]+)\"").empty())
            << "a recorded movie\n"
            << info.body << console() << readFile(requestLog);
    }

    // The HTTP camera saw the credentials encoded for the query, and the
    // recorder's picture and stream requests at the table's paths.
    const std::string requests = readFile(requestLog);
    const std::string query = "?user=ad%40m%2Fn&pwd=p%26w%3Fx%3D%2F%40%231";
    EXPECT_NE(requests.find(withoutQuery(jpegPath) + query), std::string::npos) << requests;
    EXPECT_NE(requests.find(withoutQuery(mjpegPath) + query), std::string::npos) << requests;
}

}  // namespace
