// ONVIF and Axis cameras end to end against real peers on 127.0.0.1: the
// start-up requests run in order with their reply parsers as the camera
// client runs them (restarts included), then PTZ requests, then video through
// the input-stream factory.
//
// Peers: tests/peers/onvif_camera_peer.py (checks the WS-Security digest,
// reports addresses of another host), tests/peers/rtsp_gst_camera.py (the
// ONVIF camera's RTSP stream) and tests/peers/axis_camera_peer.py (VAPIX 3, 2
// or 1).

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "devices/CameraPeers/CameraPeerFixture.h"
#include "devices/Axis/AxisIpCameras.h"
#include "devices/ONVIF/OnvifIpCamera.h"
#include "support/Peers.h"
#include "support/PeerProcess.h"

namespace QVLib {
namespace {

using Testing::kJpeg;
using Testing::readLines;
using Testing::VendorCameraPeerTest;

TEST_F(VendorCameraPeerTest, OnvifFromCapabilitiesToSamples) {
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(),
                    "the GStreamer RTSP server cannot run here: install gir1.2-gst-rtsp-server-1.0, "
                    "python3-gi and gstreamer1.0-plugins-good/-ugly/-bad (scripts/setup.sh)");
    auto rtsp = QVTest::startRtspCamera({"--user", "viewer", "--password", "s3cret"});
    const int rtspPort = rtsp->port();
    ASSERT_GT(rtspPort, 0);

    // The user's security choice: the camera wants the UsernameToken either way.
    for (const char* choice : {"secure", "plain"}) {
        SCOPED_TRACE(choice);
        const std::string log = (folder_ / (std::string(choice) + ".log")).string();
        auto onvif = QVTest::startPythonPeer("onvif_camera_peer.py",
                                             {"--user", "viewer", "--password", "s3cret", "--rtsp-port",
                                              std::to_string(rtspPort), "--log", log});
        ASSERT_GT(onvif->port(), 0);
        const std::string base = "http://127.0.0.1:" + std::to_string(onvif->port());

        AutoContainer camera = Container::create();
        camera->setApi(OnvifIpCamera::getInstance());
        camera->resetResolutionAndDefaults();
        camera->setParam(ParamName::Address, "127.0.0.1");
        camera->setParamInt(ParamName::Port, onvif->port());
        camera->setParam(ParamName::UserName, "viewer");
        camera->setParam(ParamName::Password, "s3cret");
        camera->setParam(OnvifIpCamera::kSecurityParam, choice);

        std::string error;
        std::vector<int> trace;
        ASSERT_EQ(start(camera.get(), error, trace), 0) << error;
        const bool plain = std::string(choice) == "plain";
        EXPECT_EQ(trace, plain ? (std::vector<int>{0, 0, 1, 2, 3, 4}) : (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_EQ(camera->getParam(ParamName::ModelName, false), "Acme Dome 7");
        // The reported addresses name 192.0.2.55:8080; requests stay on the camera.
        EXPECT_EQ(camera->getParam(ParamName::MediaServiceAddress, false), base + "/onvif/media_service");
        EXPECT_EQ(camera->getParam(ParamName::PTZServiceAddress, false), base + "/onvif/ptz_service");
        EXPECT_EQ(camera->getParam(ParamName::StreamUri, false),
                  "rtsp://127.0.0.1:" + std::to_string(onvif->port()) + "/h264");
        EXPECT_EQ(camera->getParamInt(ParamName::ReportedRtspPort, false), rtspPort);
        EXPECT_EQ(camera->getParam(ParamName::Profile, false), "main");
        EXPECT_EQ(camera->getParam(ParamName::TransportProtocol, false), "TCP");
        EXPECT_EQ(camera->getParamInt(ParamName::PtzCapabilities, false), 5);
        // A refusal leaves the header that worked; the user's choice stays otherwise.
        EXPECT_EQ(camera->getParam(OnvifIpCamera::kSecurityParam, false),
                  plain ? OnvifIpCamera::securityHeader("secure") : "secure");

        // PTZ: left is a negative pan velocity; the move is stopped with Stop.
        EXPECT_EQ(send(camera.get(), arPtzLeft)->status, 200);
        EXPECT_EQ(send(camera.get(), arPtzStop)->status, 200);

        const std::vector<std::string> lines = readLines(log);
        ASSERT_EQ(lines.size(), trace.size() + 2);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const bool refused = plain && i == 0;
            EXPECT_NE(lines[i].find(refused ? "\"authenticated\": false" : "\"authenticated\": true"),
                      std::string::npos)
                << lines[i];
        }
        EXPECT_NE(lines[lines.size() - 2].find("ContinuousMove"), std::string::npos);
        EXPECT_NE(lines[lines.size() - 2].find("x=\\\"-0.2\\\" y=\\\"0\\\""), std::string::npos)
            << lines[lines.size() - 2];
        EXPECT_NE(lines.back().find("\"operation\": \"Stop\""), std::string::npos);

        EXPECT_GE(readVideo(camera.get(), 10), 10);
    }
}

TEST_F(VendorCameraPeerTest, OnvifCameraThatRefusesEveryHeader) {
    const std::string log = (folder_ / "refuses.log").string();
    // A camera that wants the UsernameToken, and a user whose password is wrong.
    auto onvif = QVTest::startPythonPeer("onvif_camera_peer.py",
                                         {"--user", "viewer", "--password", "s3cret", "--log", log});
    ASSERT_GT(onvif->port(), 0);
    AutoContainer camera = Container::create();
    camera->setApi(OnvifIpCamera::getInstance());
    camera->setParam(ParamName::Address, "127.0.0.1");
    camera->setParamInt(ParamName::Port, onvif->port());
    camera->setParam(ParamName::Protocol, "http");
    camera->setParam(ParamName::UserName, "viewer");
    camera->setParam(ParamName::Password, "wrong");
    std::string error;
    std::vector<int> trace;
    EXPECT_EQ(start(camera.get(), error, trace), -10);
    EXPECT_EQ(error, "Sender not Authorized");
    EXPECT_EQ(trace, (std::vector<int>{0, 0, 0}));
}

TEST_F(VendorCameraPeerTest, AxisGenerationsInputsPresetsAndVideo) {
    const struct {
        const char* label;
        const char* generation;
        const char* sources;
        const char* unknownStatus;
        int result;
        IHttpApi* driver;
        std::vector<int> trace;
    } cases[] = {
        {"VAPIX 3", "3", "1", "404", 0, AxisVapix3IpCamera::getInstance(), {0}},
        {"VAPIX 3, four sources", "3", "4", "404", 0, AxisVapix3IpCamera4Channels::getInstance(), {0}},
        {"VAPIX 2", "2", "1", "404", 0, AxisVapix2IpCamera::getInstance(), {0, 0}},
        {"VAPIX 2, four sources", "2", "4", "404", 0, AxisVapix2IpCamera4Channels::getInstance(), {0, 0}},
        {"VAPIX 1 answering unknown pages", "1", "1", "200", 0, AxisVapix1IpCamera::getInstance(), {0, 0, 0}},
        // The VAPIX 2 list request lets no error reply through: a camera that
        // answers it with 404 ends its start-up there.
        {"VAPIX 1 answering 404", "1", "1", "404", -102, AxisVapix2IpCamera::getInstance(), {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string log = (folder_ / "axis.log").string();
        std::filesystem::remove(log);
        auto axis = QVTest::startPythonPeer(
            "axis_camera_peer.py", {"--generation", c.generation, "--sources", c.sources, "--ptz", "--jpeg",
                                    kJpeg, "--log", log, "--unknown-status", c.unknownStatus});
        ASSERT_GT(axis->port(), 0);
        AutoContainer camera = Container::create();
        camera->setApi(AxisVapix3IpCamera::getInstance());
        camera->resetResolutionAndDefaults();
        camera->setParam(ParamName::Address, "127.0.0.1");
        camera->setParamInt(ParamName::Port, axis->port());

        std::string error;
        std::vector<int> trace;
        EXPECT_EQ(start(camera.get(), error, trace), c.result) << error;
        EXPECT_EQ(trace, c.trace);
        EXPECT_EQ(camera->getApi(), c.driver);
        if (c.result != 0) {
            EXPECT_EQ(error, "Camera reported error: 404");
            continue;
        }
        const bool vapix1 = std::string(c.generation) == "1";
        if (!vapix1) {
            EXPECT_EQ(camera->getParam(ParamName::ModelName, false), "AXIS Q6000-E");
            EXPECT_EQ(camera->getParamInt(ParamName::PtzCapabilities, false), 71);
            ASSERT_EQ(camera->getChildCount(), 2);
            EXPECT_EQ(camera->getChild(1)->getParam(ParamName::Name, false), "Gate");
            EXPECT_EQ(camera->getParamInt(ParamName::NeedMonitorCameraMD, false), 0);
            EXPECT_EQ(camera->getParam(ParamName::InputChannel, false),
                      std::string(c.sources) == "4" ? "0" : "");

            // PTZ: a move, its stop and a preset.
            EXPECT_EQ(send(camera.get(), arPtzLeft)->status, 200);
            EXPECT_EQ(send(camera.get(), arPtzStop)->status, 200);
            EXPECT_EQ(send(camera->getChild(1), arPtzGotoPreset)->status, 200);
        }
        camera->chooseNearestResolution();
        EXPECT_GE(readVideo(camera.get(), 3), 3);

        const std::vector<std::string> lines = readLines(log);
        auto sent = [&](const std::string& text) {
            for (const std::string& line : lines)
                if (line.find(text) != std::string::npos) return true;
            return false;
        };
        if (!vapix1) {
            EXPECT_TRUE(sent("/axis-cgi/com/ptz.cgi?continuouspantiltmove=-10,0"));
            EXPECT_TRUE(sent("/axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0"));
            EXPECT_TRUE(sent("/axis-cgi/com/ptz.cgi?gotoserverpresetno=2"));
        }
        const bool four = std::string(c.sources) == "4";
        EXPECT_EQ(sent("camera=1"), four);
    }
}

}  // namespace
}  // namespace QVLib
