// A generic RTSP camera, as a user adds one, read end to end through the
// input-stream factory from a real RTSP server (GStreamer's, started by the
// test as tests/peers/rtsp_gst_camera.py on 127.0.0.1 with Digest
// authentication). The camera's RtspDriver choice is left as a new camera has
// it, or absent, or names a client: video must arrive with every RTSP client
// this build has.

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "devices/GenericDrivers.h"
#include "support/Peers.h"
#include "support/PeerProcess.h"

namespace QVLib {
namespace {

using Network::InputStreams::IInputStreamDelegate;
using Network::InputStreams::IInputStreamPtr;
using Network::InputStreams::InitStreamParams;
using Network::InputStreams::InputStreamFactory;

class Collector : public IInputStreamDelegate {
  public:
    void inputStreamSample(IInputStreamPtr, const AutoVideoSample& sample) override {
        samples.push_back(sample);
    }
    void inputStreamDisconnected(IInputStreamPtr) override { ++disconnected; }
    void inputStreamAccessDenied(IInputStreamPtr, int) override { ++denied; }
    void inputStreamConnected(IInputStreamPtr, const AutoVideoSample&) override { ++connected; }

    std::vector<AutoVideoSample> samples;
    int connected = 0;
    int disconnected = 0;
    int denied = 0;
};

class GenericRtspCameraTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QVTest::rtspCameraCanRun()) return;
        // On a port the system picks: no other test's camera can be the one
        // listening there.
        peer_ = QVTest::startRtspCamera({"--user", "viewer", "--password", "s3cret"});
        port_ = peer_->port();
        ASSERT_GT(port_, 0);
    }
    static void TearDownTestSuite() { peer_.reset(); }

    void SetUp() override {
        QV_REQUIRE_PEER(peer_,
                        "the GStreamer RTSP server cannot run here: install gir1.2-gst-rtsp-server-1.0, "
                        "python3-gi and gstreamer1.0-plugins-good/-ugly/-bad (scripts/setup.sh)");
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
    }
    void TearDown() override {
        if (io_) QVTest::drain(*io_, std::chrono::milliseconds(200));
    }

    // Opens the camera's video request through the factory as the recording
    // graph does and waits for samples; returns how many arrived.
    int readSamples(Container* camera, int wanted) {
        Request video;
        EXPECT_TRUE(camera->getApi()->getRequest(arGetJpeg, video));
        auto collector = std::make_shared<Collector>();
        InitStreamParams params;
        params.delegate = collector;
        params.container = AutoContainer(camera);
        params.request = &video;
        params.videoParser = camera->getApi()->getInitVideoParser();
        params.rtspDriver = camera->getParamInt(ParamName::RtspDriver, true);
        IInputStreamPtr stream = InputStreamFactory(loaders_).createInputStream(params);
        EXPECT_NE(stream, nullptr);
        if (!stream) return 0;
        EXPECT_EQ(stream->start(), 0);
        QVTest::runUntil(
            *io_, [&] { return static_cast<int>(collector->samples.size()) >= wanted; },
            std::chrono::seconds(30));
        stream->close();
        EXPECT_EQ(collector->denied, 0);
        EXPECT_GE(collector->connected, 1);
        return static_cast<int>(collector->samples.size());
    }

    std::string url(const char* path) const { return "rtsp://127.0.0.1:" + std::to_string(port_) + path; }

    static inline int port_ = 0;
    static inline std::unique_ptr<QVTest::PeerProcess> peer_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
};

TEST_F(GenericRtspCameraTest, VideoArrivesWhateverTheRtspDriverChoice) {
    // live555 is not part of this build: asking for it changes nothing.
    InputStreamFactory factory(loaders_);
    factory.setLive555RtspEnabled(true);
    EXPECT_FALSE(factory.isLive555RtspEnabled());

    const struct {
        const char* label;
        const char* rtspDriver;  // null: the parameter is absent
    } cases[] = {
        {"new camera (capability default, Live555)", "default"},
        {"absent", nullptr},
        {"ffmpeg", "1"},
        {"Velmora", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AutoContainer camera = Container::create();
        camera->setApi(RtspIpCamera::getInstance());
        camera->resetResolutionAndDefaults();
        if (!c.rtspDriver) {
            camera->removeParam(ParamName::RtspDriver);
        } else if (std::string(c.rtspDriver) != "default") {
            camera->setParam(ParamName::RtspDriver, c.rtspDriver);
        }
        camera->setParam(ParamName::StreamUri, url("/h264"));
        camera->setParam(ParamName::UserName, "viewer");
        camera->setParam(ParamName::Password, "s3cret");
        EXPECT_GE(readSamples(camera.get(), 10), 10);
    }
}

// A catalogue RTSP model: the path is the row's, address and RTSP port the user's.
TEST_F(GenericRtspCameraTest, CatalogueModelReadsFromAddressAndRtspPort) {
    static BaseRtspIpCamera model(RtspModelRow{"Test | JPEG over RTSP", "/jpeg", "viewer", "s3cret"});
    AutoContainer camera = Container::create();
    camera->setApi(&model);
    camera->setParam(ParamName::Address, "127.0.0.1");
    camera->setParamInt(ParamName::PortRTSP, port_);
    camera->resetResolutionAndDefaults();  // credentials from the row's defaults
    EXPECT_GE(readSamples(camera.get(), 5), 5);
}

}  // namespace
}  // namespace QVLib
