// The JPEG and MJPEG stream drivers' requests, built from a camera Container,
// loaded by the HTTP client against a real peer (tests/peers/http_auth_peer.py).

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "devices/GenericDrivers.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVLib {
namespace {

using Network::Client::AsioUrlLoaderFactory;
using Network::Client::ConfiguredLoaderFactory;
using QVTest::RecordingDelegate;

class GenericDriversLoaderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without the peer, SetUp skips (or fails under CI) each test.
        if (!QVTest::haveProgram(QVTest::kPython)) return;
        peer_ = QVTest::startPythonPeer("http_auth_peer.py");
        ASSERT_TRUE(peer_->started());
        port_ = peer_->port();
        ASSERT_GT(port_, 0) << "the peer reported no port";
    }
    static void TearDownTestSuite() { peer_.reset(); }

    void SetUp() override {
        QV_REQUIRE_PROGRAMS(QVTest::kPython);
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
    }
    void TearDown() override {
        if (loader_) loader_->close();
        if (io_) QVTest::drain(*io_);
    }

    // A camera of the driver whose StreamUri is the path on the peer.
    AutoContainer camera(IHttpApi* api, const std::string& path) {
        AutoContainer c = Container::create();
        c->setApi(api);
        c->resetResolutionAndDefaults();
        c->setParam(ParamName::StreamUri, "http://127.0.0.1:" + std::to_string(port_) + path);
        c->setParam(ParamName::UserName, "admin");
        c->setParam(ParamName::Password, "secret");
        return c;
    }

    // Loads the driver's video request for the camera and returns the delegate.
    std::shared_ptr<RecordingDelegate> loadVideo(const AutoContainer& cam) {
        Request video;
        EXPECT_TRUE(cam->getApi()->getRequest(arGetJpeg, video));
        auto delegate = std::make_shared<RecordingDelegate>();
        loader_ = ConfiguredLoaderFactory(loaders_, video, cam.get()).load(delegate, arGetJpeg, nullptr);
        EXPECT_TRUE(QVTest::runUntil(*io_, [&] { return delegate->finished; }));
        return delegate;
    }

    static inline int port_ = 0;
    static inline std::unique_ptr<QVTest::PeerProcess> peer_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    Network::Client::IUrlLoaderPtr loader_;
};

// The whole StreamUri, query included, reaches the camera as typed.
TEST_F(GenericDriversLoaderTest, StreamUriIsRequestedAsTyped) {
    for (IHttpApi* api : {static_cast<IHttpApi*>(JpegIpCamera::getInstance()),
                          static_cast<IHttpApi*>(MjpegIpCamera::getInstance())}) {
        SCOPED_TRACE(api->getTypeName());
        AutoContainer cam = camera(api, "/echo?resolution=640x480&fps=10");
        auto delegate = loadVideo(cam);
        EXPECT_EQ(delegate->status, 200);
        const std::string echoed = QVTest::bodyOf(delegate->received);
        EXPECT_EQ(echoed.substr(0, echoed.find("\r\n")), "GET /echo?resolution=640x480&fps=10 HTTP/1.1");
    }
}

// The camera's user name and password answer a Digest challenge.
TEST_F(GenericDriversLoaderTest, CredentialsOfTheCameraAnswerTheChallenge) {
    AutoContainer cam = camera(JpegIpCamera::getInstance(), "/digest");
    EXPECT_EQ(loadVideo(cam)->status, 200);

    cam->setParam(ParamName::Password, "wrong");
    EXPECT_EQ(loadVideo(cam)->status, 401);
}

}  // namespace
}  // namespace QVLib
