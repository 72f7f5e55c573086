// Sony, Mobotix, CNB, JVC and Ubiquiti cameras end to end against stubs of
// their replies on 127.0.0.1: start-up requests, PTZ moves and presets as the
// drivers expand them, then video through the input-stream factory. The
// stubs answer 400 to a command their camera would not take, and log every
// request with whether it carried the credentials.
//
// Peers: tests/peers/vendor_camera_peer.py (Sony, Mobotix, CNB, JVC) and
// tests/peers/rtsp_gst_camera.py at the Ubiquiti path form.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "devices/CNB/CNBIpCamera.h"
#include "devices/CameraPeers/CameraPeerFixture.h"
#include "devices/JVC/JvcIpCamera.h"
#include "devices/Mobotix/MobotixIpCameras.h"
#include "devices/Sony/SonyIpCameras.h"
#include "devices/Ubiquiti/UbiquitiIpCamera.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVLib {
namespace {

using Testing::kJpeg;
using Testing::readLines;

class VendorStubCameraPeerTest : public Testing::VendorCameraPeerTest {
  protected:
    // A stub camera of the vendor; `more` follow (--user, --password).
    std::unique_ptr<QVTest::PeerProcess> startStub(const std::string& vendor,
                                                   const std::vector<std::string>& more = {}) {
        log_ = (folder_ / (vendor + ".log")).string();
        std::vector<std::string> arguments{"--vendor", vendor, "--jpeg", kJpeg, "--log", log_};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return QVTest::startPythonPeer("vendor_camera_peer.py", arguments);
    }

    AutoContainer cameraAt(IHttpApi* api, int port) {
        AutoContainer camera = Container::create();
        camera->setApi(api);
        camera->resetResolutionAndDefaults();
        camera->setParam(ParamName::Address, "127.0.0.1");
        camera->setParamInt(ParamName::Port, port);
        return camera;
    }

    // Every request the stub logged, path and query with its credentials state.
    std::vector<std::string> logged() const { return readLines(log_); }

    // Sends each id and expects the stub to take it (it answers 400 to a
    // command it does not know).
    void expectTaken(Container* target, const std::vector<int>& ids) {
        for (int id : ids) EXPECT_EQ(send(target, id)->status, 200) << id;
    }

    std::string log_;
};

std::vector<int> moves() {
    std::vector<int> ids;
    for (int id = arPtzUp; id <= arPtzZoomOut; ++id) ids.push_back(id);
    return ids;
}

TEST_F(VendorStubCameraPeerTest, SonyPresetInquiryPtzAndMotionJpeg) {
    auto stub = startStub("sony");
    ASSERT_GT(stub->port(), 0);
    AutoContainer camera = cameraAt(SonyPTZIpCamera::getInstance(), stub->port());

    // The inquiry, and its reply through the driver's parser.
    auto inquiry = send(camera.get(), arOInit0);
    ASSERT_EQ(inquiry->status, 200);
    Network::Parser::IInitRequestParserPtr parser;
    ASSERT_EQ(camera->getApi()->getInitRequestParser(arOInit0, parser), 0);
    std::string error;
    const auto* data = reinterpret_cast<const uint8_t*>(inquiry->received.data());
    EXPECT_EQ(parser->parse(arOInit0, data, data + inquiry->received.size(), camera.get(), error), 0);
    ASSERT_EQ(camera->getChildCount(), 3);
    EXPECT_EQ(camera->getChild(2)->getParam(ParamName::Name, false), "gate");
    EXPECT_EQ(camera->getParamInt(ParamName::PtzCapabilities, false), 120);

    expectTaken(camera.get(), moves());
    expectTaken(camera->getChild(2), {arPtzGotoPreset});
    EXPECT_GE(readVideo(camera.get(), 5), 5);

    const std::vector<std::string> lines = logged();
    ASSERT_GE(lines.size(), 13u);
    EXPECT_EQ(lines[0], "/command/inquiry.cgi?inq=presetposition noauth");
    EXPECT_EQ(lines[1], "/command/ptzf.cgi?relative=0803 noauth");
    EXPECT_EQ(lines[11], "/command/presetposition.cgi?PresetCall=5 noauth");
    EXPECT_EQ(lines[12], "/image noauth");
}

TEST_F(VendorStubCameraPeerTest, MobotixPicturesInSizeAndQualityAndTheM24) {
    auto stub = startStub("mobotix");
    ASSERT_GT(stub->port(), 0);
    for (IHttpApi* api : {static_cast<IHttpApi*>(MobotixIpCamera::getInstance()),
                          static_cast<IHttpApi*>(MobotixIpCameraM24::getInstance())}) {
        SCOPED_TRACE(api->getTypeName());
        AutoContainer camera = cameraAt(api, stub->port());
        if (api->hasQualityLevels()) camera->setParam(ParamName::Quality, api->getQualityValue(1));
        EXPECT_GE(readVideo(camera.get(), 3), 3);
        expectTaken(camera.get(), {arGetJpegRecorded, arGetCameraEvents});
    }
    const std::vector<std::string> lines = logged();
    ASSERT_FALSE(lines.empty());
    // The default picture size of a new camera is the largest the driver lists.
    EXPECT_EQ(lines.front(), "/cgi-bin/image.jpg?size=1280x960&quality=55&textdisplay=disable noauth");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "/record/current.jpg noauth"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "/server/events/ noauth"), lines.end());
}

TEST_F(VendorStubCameraPeerTest, CnbStartUpPtzPresetsAndPictures) {
    auto stub = startStub("cnb", {"--user", "root", "--password", "s3cret"});
    ASSERT_GT(stub->port(), 0);
    AutoContainer camera = cameraAt(CNBIpCamera::getInstance(), stub->port());
    camera->setParam(ParamName::UserName, "root");
    camera->setParam(ParamName::Password, "s3cret");

    // The two start-up requests in order; nothing reads their replies.
    expectTaken(camera.get(), {arInit0, arInit1});
    std::vector<int> ptz = moves();
    ptz.push_back(arPtzStop);
    expectTaken(camera.get(), ptz);
    Container* preset = camera->createChild();
    preset->setParamInt(ParamName::Id, 4);
    expectTaken(preset, {arPtzGotoPreset});
    EXPECT_GE(readVideo(camera.get(), 3), 3);

    std::vector<std::string> sent;
    for (const std::string& line : logged())
        if (line.size() > 5 && line.compare(line.size() - 5, 5, " auth") == 0) sent.push_back(line);
    ASSERT_GE(sent.size(), 16u);
    EXPECT_EQ(sent[0], "/cgi-bin/Param.cgi?action=list auth");
    EXPECT_EQ(sent[1], "/cgi-bin/Param.cgi?action=update&event.enableflag=1 auth");
    EXPECT_EQ(sent[12], "/cnb-cgi/ptzCtl?cmd=255 auth");
    EXPECT_EQ(sent[13], "/cnb-cgi/ptzCtl?cmd=102&pr=4 auth");
    EXPECT_EQ(sent[14], "/jpg/image.jpg auth");
}

// The factory login is never tried on the user's behalf: a camera added
// without a password asks without one and is told its login was refused.
TEST_F(VendorStubCameraPeerTest, CnbCameraWithoutAPasswordIsRefusedNotLoggedInWithTheFactoryOne) {
    CNBIpCamera* cnb = CNBIpCamera::getInstance();
    auto stub =
        startStub("cnb", {"--user", cnb->getDefaultUserName(), "--password", cnb->getDefaultPassword()});
    ASSERT_GT(stub->port(), 0);
    AutoContainer camera = cameraAt(cnb, stub->port());
    EXPECT_EQ(camera->getParam(ParamName::Password, true), "");
    EXPECT_EQ(send(camera.get(), arInit0)->status, 401);
    int denied = 0;
    EXPECT_EQ(readVideo(camera.get(), 1, &denied), 0);
    EXPECT_GT(denied, 0);
    for (const std::string& line : logged()) EXPECT_EQ(line.substr(line.rfind(' ') + 1), "noauth") << line;
}

TEST_F(VendorStubCameraPeerTest, JvcFrameRateStepsAndTenPresets) {
    auto stub = startStub("jvc");
    ASSERT_GT(stub->port(), 0);
    AutoContainer camera = cameraAt(JvcIpCamera::getInstance(), stub->port());
    EXPECT_EQ(camera->getParam(ParamName::FramesPerSecond, false), "5");
    expectTaken(camera.get(), moves());
    for (int n = 1; n <= camera->getApi()->getPresetCount(); ++n) {
        Container* preset = camera->createChild();
        preset->setParamInt(ParamName::Id, n);
        expectTaken(preset, {arPtzGotoPreset});
    }
    EXPECT_GE(readVideo(camera.get(), 3), 3);

    const std::vector<std::string> lines = logged();
    ASSERT_GE(lines.size(), 21u);
    EXPECT_EQ(lines[0], "/api/param?camera.motion.tilt=-5.00 noauth");
    EXPECT_EQ(lines[4], "/api/param?camera.motion.tilt=-5.00&camera.motion.pan=+5.00 noauth");
    EXPECT_EQ(lines[19], "/api/param?camera.position10.status=goto noauth");
    EXPECT_EQ(lines[20], "/api/video?encode=jpeg&framerate=5 noauth");
}

TEST_F(VendorStubCameraPeerTest, UbiquitiChannelPathOverRtsp) {
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(),
                    "the GStreamer RTSP server cannot run here: install gir1.2-gst-rtsp-server-1.0, "
                    "python3-gi and gstreamer1.0-plugins-good/-ugly/-bad (scripts/setup.sh)");
    auto rtsp = QVTest::startRtspCamera({"--user", "ubnt", "--password", "s3cret", "--path", "/live/ch02_0"});
    ASSERT_GT(rtsp->port(), 0);
    AutoContainer camera = cameraAt(UbiquitiIpCamera::getInstance(), rtsp->port());
    EXPECT_EQ(camera->getParam(ParamName::UserName, false), "ubnt");
    camera->setParam(ParamName::Password, "s3cret");
    camera->setParam(ParamName::InputChannel, "2");
    EXPECT_GE(readVideo(camera.get(), 10), 10);
}

}  // namespace
}  // namespace QVLib
