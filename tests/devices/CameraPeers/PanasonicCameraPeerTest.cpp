// Panasonic cameras end to end against tests/peers/panasonic_camera_peer.py on
// 127.0.0.1: the start-up request and its parser as the camera client runs
// them, PTZ steps and presets, then video through the input-stream factory as
// the recording graph opens it (the older models' live-id request first).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "devices/Panasonic/PanasonicIpCameras.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/Wait.h"

namespace QVLib {
namespace {

using Network::InputStreams::IInputStreamDelegate;
using Network::InputStreams::IInputStreamPtr;
using Network::InputStreams::InitStreamParams;
using Network::InputStreams::InputStreamFactory;

const std::string kPanasonicJpeg = std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg";

class Pictures : public IInputStreamDelegate {
  public:
    void inputStreamSample(IInputStreamPtr, const AutoVideoSample& sample) override {
        if (sample->getType() != VideoSample::kAudio) ++video;
    }
    void inputStreamDisconnected(IInputStreamPtr) override {}
    void inputStreamAccessDenied(IInputStreamPtr, int) override { ++denied; }
    void inputStreamConnected(IInputStreamPtr, const AutoVideoSample&) override {}

    int video = 0;
    int denied = 0;
};

class PanasonicCameraPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(access(QVTest::kPython, X_OK) == 0, "no /usr/bin/python3");
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ = std::make_shared<Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        log_ = (QVTest::makeTempFolder("panasonic-camera-peer") / "requests.log").string();
    }
    void TearDown() override {
        if (io_) QVTest::drain(*io_, std::chrono::milliseconds(200));
    }

    std::unique_ptr<QVTest::PeerProcess> startCamera(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"--jpeg", kPanasonicJpeg, "--log",      log_,
                                        "--user", "operator",     "--password", "p@ss w:rd"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return QVTest::startPythonPeer("panasonic_camera_peer.py", all);
    }

    AutoContainer camera(int port) {
        AutoContainer c = Container::create();
        c->setApi(PanasonicNewIpCamera::getInstance());
        c->resetResolutionAndDefaults();
        c->setParam(ParamName::Address, "127.0.0.1");
        c->setParamInt(ParamName::Port, port);
        c->setParam(ParamName::UserName, "operator");
        c->setParam(ParamName::Password, "p@ss w:rd");
        return c;
    }

    // One request of the camera's driver, as the camera client sends it: the status.
    int send(Container* on, int id) {
        auto delegate = std::make_shared<QVTest::RecordingDelegate>();
        Request request;
        EXPECT_TRUE(on->getApi()->getDeviceRequest(id, on, request)) << id;
        HttpServer::Request http(request, on);
        loaders_->createLoader(delegate, http, id, nullptr);
        EXPECT_TRUE(QVTest::runUntil(*io_, [&] { return delegate->finished; })) << id;
        reply_ = delegate->received;
        return delegate->status;
    }

    // The start-up request 0 and its parser, as the camera client runs it.
    int start(Container* c, std::string& error) {
        Request request;
        if (!c->getApi()->getDeviceRequest(arInit0, c, request)) return -100;
        if (send(c, arInit0) >= 400) return -102;
        Network::Parser::IInitRequestParserPtr parser;
        if (c->getApi()->getInitRequestParser(arInit0, parser) != 0) return -103;
        const auto* data = reinterpret_cast<const uint8_t*>(reply_.data());
        return parser->parse(arInit0, data, data + reply_.size(), c, error);
    }

    // Video as the recording graph opens it: the live-id request first when
    // the driver has one, with the driver's video parser.
    int readVideo(Container* c, int wanted) {
        c->chooseNearestResolution();
        Request video;
        Request liveId;
        EXPECT_TRUE(c->getApi()->getDeviceRequest(arGetJpeg, c, video));
        auto pictures = std::make_shared<Pictures>();
        InitStreamParams params;
        params.delegate = pictures;
        params.container = AutoContainer(c);
        params.request = &video;
        if (c->getApi()->getDeviceRequest(arGetLiveId, c, liveId)) params.preRequest = &liveId;
        params.videoParser = c->getApi()->getInitVideoParser();
        IInputStreamPtr stream = InputStreamFactory(loaders_).createInputStream(params);
        if (!stream) return 0;
        EXPECT_EQ(stream->start(), 0);
        QVTest::runUntil(
            *io_, [&] { return pictures->video >= wanted; }, std::chrono::seconds(30));
        stream->close();
        EXPECT_EQ(pictures->denied, 0);
        return pictures->video;
    }

    // The requests the camera logged, each with its authorization and status
    // (the camera answers 200 only with the right credentials).
    std::vector<std::string> logged() const {
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The camera logs a request after it answered it, so the line may come a
    // moment after the client has read the answer.
    bool sawRequest(const std::string& target, int status) const {
        return QVTest::waitUntil([&] {
            for (const std::string& line : logged())
                if (line.find("\"path\": \"" + target + "\"") != std::string::npos &&
                    line.find("\"status\": " + std::to_string(status)) != std::string::npos)
                    return true;
            return false;
        });
    }

    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<Network::Client::AsioUrlLoaderFactory> loaders_;
    std::string log_;
    std::string reply_;
};

TEST_F(PanasonicCameraPeerTest, NewModelStartUpPtzPresetsAndVideo) {
    auto peer = startCamera({"--family", "new", "--model", "BB-HCM735", "--function", "1d00"});
    ASSERT_GT(peer->port(), 0);
    AutoContainer c = camera(peer->port());
    std::string error;
    ASSERT_EQ(start(c.get(), error), 0) << error;
    EXPECT_EQ(c->getApi(), PanasonicNewIpCamera::getInstance());
    EXPECT_EQ(c->getParam(ParamName::ModelName, false), "Panasonic BB-HCM735");
    EXPECT_EQ(c->getParamInt(ParamName::PtzCapabilities, false), 69);
    ASSERT_EQ(c->getChildCount(), 9);

    EXPECT_EQ(send(c.get(), arPtzLeft), 200);
    EXPECT_EQ(send(c.get(), arPtzZoomIn), 200);
    EXPECT_EQ(send(c->getChild(2), arPtzGotoPreset), 200);
    EXPECT_GE(readVideo(c.get(), 5), 5);

    EXPECT_TRUE(sawRequest("/Get?Func=Model&Kind=1", 200));
    EXPECT_TRUE(sawRequest("/Set?Func=Pan&Kind=0&DegMode=4", 200));
    EXPECT_TRUE(sawRequest("/Set?Func=Zoom&Kind=0&ZoomMode=4", 200));
    EXPECT_TRUE(sawRequest("/nphControlCamera?Direction=Preset&PresetOperation=Move&Data=3", 200));
    // The capability defaults and the nearest resolution to 1280x960.
    EXPECT_TRUE(sawRequest("/nphMotionJpeg?Resolution=640&Quality=Motion&Framerate=5", 200));
    // Credentials go only in answer to the camera's challenge, and are the user's.
    for (const std::string& line : logged())
        EXPECT_EQ(line.find("\"auth\": \"bad\""), std::string::npos) << line;
}

TEST_F(PanasonicCameraPeerTest, OldModelMovesToTheOldDriverAndStreamsWithItsSession) {
    auto peer = startCamera({"--family", "old", "--model", "WV-NS202A"});
    ASSERT_GT(peer->port(), 0);
    AutoContainer c = camera(peer->port());
    std::string error;
    ASSERT_EQ(start(c.get(), error), 0) << error;
    EXPECT_EQ(c->getApi(), PanasonicOldIpCamera::getInstance());
    EXPECT_EQ(c->getParamInt(ParamName::PtzCapabilities, false), 71);
    ASSERT_EQ(c->getChildCount(), 9);

    EXPECT_EQ(send(c.get(), arPtzUpLeft), 200);
    EXPECT_EQ(send(c.get(), arPtzStop), 200);
    EXPECT_EQ(send(c->getChild(8), arPtzGotoPreset), 200);
    EXPECT_GE(readVideo(c.get(), 5), 5);
    EXPECT_EQ(c->getParam(ParamName::Session, false), "51207");

    EXPECT_TRUE(sawRequest("/cgi-bin/directctrl?rpan=-80&rtilt=-80", 200));
    EXPECT_TRUE(sawRequest("/cgi-bin/directctrl?rpan=0&rtilt=0", 200));
    EXPECT_TRUE(sawRequest("/cgi-bin/camctrl?preset=9", 200));
    EXPECT_TRUE(sawRequest("/cgi-bin/getuid?FILE=2&vcodec=jpeg", 200));
    EXPECT_TRUE(sawRequest("/cgi-bin/jpeg?connect=start&framerate=5&resolution=640&UID=51207", 200));
}

TEST_F(PanasonicCameraPeerTest, CameraThatRefusesTheLogin) {
    auto peer = startCamera({"--family", "new", "--model", "BB-HCM735"});
    ASSERT_GT(peer->port(), 0);
    AutoContainer c = camera(peer->port());
    c->removeParam(ParamName::UserName);
    c->removeParam(ParamName::Password);
    std::string error;
    EXPECT_EQ(start(c.get(), error), -102);
    // No credentials were made up for the camera.
    ASSERT_TRUE(QVTest::waitUntil([&] { return !logged().empty(); }));
    const std::vector<std::string> lines = logged();
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("\"auth\": \"none\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"status\": 401"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace QVLib
