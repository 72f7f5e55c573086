// The viewer's loaders and sources against real peers: ffmpeg's MJPEG and
// raw G.711 servers, and the Python camera with Basic, Digest and slow
// bodies. The recorder service's I/O context runs on a thread of its own.

#include <gtest/gtest.h>

#include <QTest>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/streams/QVHttpAudioInputStream.h"
#include "bridge/streams/QVUniversalVideoSource.h"
#include "platform/core/Timers.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace Bridge {
namespace {

class SampleCounter final : public QVInputStreamDelegate {
  public:
    void inputStreamOnSample(QVInputStreamProtocol&, QVLib::VideoSample* sample) override {
        ++samples;
        lastType = sample->getType();
        lastSize = sample->getSize();
    }
    void inputStreamOnConnectionLost(QVInputStreamProtocol&) override { ++losses; }
    int samples = 0, losses = 0, lastType = -1;
    uint64_t lastSize = 0;
};

class Outcome final : public QVUrlLoaderCallback {
  public:
    void urlLoaderComplete(QVIObjCUrlLoader&) override { ++completes; }
    void urlLoaderDidFailWithError(QVIObjCUrlLoader&, const LoaderError&) override { ++failures; }
    void urlLoaderDidReceiveData(QVIObjCUrlLoader&) override { ++blocks; }
    int completes = 0, failures = 0, blocks = 0;
};

class ViewerPeer : public ::testing::Test {
  protected:
    ViewerPeer() {
        LoaderContext loaderContext;
        loaderContext.clock = QVLib::makeSystemClock();
        loaderContext.streams = streams;
        loaders = std::make_shared<QVUrlLoaderFactory>(loaderContext);
        context.loaders = loaders;
        context.timers = timers;
    }

    QVTest::IoThread io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io.io, QVLib::makeSystemClock());
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams =
        std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
    std::shared_ptr<QVUrlLoaderFactory> loaders;
    std::shared_ptr<Platform::QtTimerService> timers =
        std::make_shared<Platform::QtTimerService>(QVLib::makeSystemClock());
    VideoSourceContext context;
};

std::vector<std::string> mjpegServer(int port) {
    return {"ffmpeg",
            "-nostdin",
            "-loglevel",
            "error",
            "-re",
            "-f",
            "lavfi",
            "-i",
            "testsrc=s=320x240:r=10",
            "-f",
            "mpjpeg",
            "-listen",
            "1",
            "http://127.0.0.1:" + std::to_string(port) + "/"};
}

TEST_F(ViewerPeer, ALiveMjpegCameraPlaysAndComesBackAfterItsServerRestarts) {
    QV_REQUIRE_PROGRAMS("ffmpeg");
    auto peer = QVTest::startPeerOnFreePort(mjpegServer);
    ASSERT_NE(peer, nullptr);
    const int port = peer->port();
    QVLib::Testing::FakeApi api(1, "Test | MJPEG");
    api.putRequest(QVUniversalVideoSource::kLiveVideoRequest,
                   QVLib::Request("http://{3}:{9}/", "", nullptr, 0, QVLib::Request::ModeStream, 0));
    QVLib::AutoContainer camera = QVLib::Container::create();
    camera->setApi(&api);
    camera->setParam(QVLib::ParamName::Address, "127.0.0.1");
    camera->setParam(QVLib::ParamName::Port, std::to_string(port));
    auto delegate = std::make_shared<SampleCounter>();
    auto source = QVUniversalVideoSource::streamWithCamera(context, camera);
    source->setDelegate(delegate);
    ASSERT_EQ(source->startStream(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->samples >= 5; }, 20000));
    EXPECT_EQ(delegate->lastType, QVLib::VideoSample::kJpeg);

    // The camera goes away: the loss is reported; it comes back on its port
    // and the source plays again by itself.
    peer->stop(SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->losses >= 1; }, 20000));
    QVTest::PeerProcess again(mjpegServer(port));
    ASSERT_TRUE(again.waitUntilListening(port));
    const int before = delegate->samples;
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->samples >= before + 5; }, 30000));
    source->stopStream();
}

TEST_F(ViewerPeer, RawG711AudioArrivesAsFixedSizeSamples) {
    QV_REQUIRE_PROGRAMS("ffmpeg");
    auto peer = QVTest::startPeerOnFreePort([](int port) -> std::vector<std::string> {
        return {"ffmpeg",
                "-nostdin",
                "-loglevel",
                "error",
                "-re",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=440:sample_rate=8000",
                "-c:a",
                "pcm_mulaw",
                "-f",
                "mulaw",
                "-listen",
                "1",
                "http://127.0.0.1:" + std::to_string(port) + "/"};
    });
    ASSERT_NE(peer, nullptr);
    auto delegate = std::make_shared<SampleCounter>();
    auto audio = QVHttpAudioInputStream::initWithBytesPerSample(240, loaders, timers);
    audio->setDelegate(delegate);
    audio->setUrl("http://127.0.0.1:" + std::to_string(peer->port()) + "/", Credentials{}, true);
    audio->startStream();
    // 8000 bytes a second: 33 samples of 240 bytes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->samples >= 20; }, 20000));
    EXPECT_EQ(delegate->lastType, QVLib::VideoSample::kAudio);
    EXPECT_EQ(delegate->lastSize, 240u);
    audio->stopStream();
}

TEST_F(ViewerPeer, CredentialsAnswerBasicAndDigestChallengesAndSlowBodiesArriveInPieces) {
    QV_REQUIRE_PROGRAMS(QVTest::kPython);
    auto peer = QVTest::startPythonPeer("http_auth_peer.py");
    ASSERT_TRUE(peer && peer->port() > 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(peer->port());
    struct Case {
        std::string path;
        Credentials creds;
        bool completes;
        int status;
    } cases[] = {
        {"/basic", {"admin", "secret"}, true, 200},
        {"/digest", {"admin", "secret"}, true, 200},
        {"/digest", {"admin", "wrong"}, false, 401},
        {"/basic", {}, false, 401},
    };
    for (const Case& c : cases) {
        auto outcome = std::make_shared<Outcome>();
        QVLib::Request request(base + c.path, "", nullptr, 0, QVLib::Request::ModeOne, 0);
        UrlLoaderPtr loader = loaders->loaderWithCredentials(c.creds, request, outcome, 0, nullptr);
        loader->connect();
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->completes + outcome->failures > 0; }, 20000))
            << c.path;
        EXPECT_EQ(outcome->completes, c.completes ? 1 : 0) << c.path << " " << c.creds.passw;
        EXPECT_EQ(loader->responseStatusCode(), c.status) << c.path << " " << c.creds.passw;
    }

    auto outcome = std::make_shared<Outcome>();
    UrlLoaderPtr slow = loaders->rawLoaderWithCredentials(
        Credentials{}, QVLib::Request(base + "/slowbody", "", nullptr, 0, QVLib::Request::ModeOne, 0),
        outcome, 0);
    slow->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->completes > 0; }, 20000));
    EXPECT_GT(outcome->blocks, 1);
    EXPECT_EQ(slow->totalData().size(), 30u);
}

}  // namespace
}  // namespace Bridge
