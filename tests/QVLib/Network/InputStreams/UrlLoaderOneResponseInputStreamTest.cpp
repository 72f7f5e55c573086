// The snapshot-polling input stream against a scripted peer
// (tests/peers/stream_camera_peer.py) on 127.0.0.1.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/InputStreams/StreamTestSupport.h"
#include "QVLib/Network/InputStreams/UrlLoaderOneResponseInputStream.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVLib::Network::InputStreams {
namespace {

using Client::AsioUrlLoaderFactory;
using QVTest::RecordingStreamDelegate;

class UrlLoaderOneResponseInputStreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without the peer, SetUp skips (or fails under CI) each test.
        if (!QVTest::haveProgram(QVTest::kPython)) return;
        peer_ = QVTest::startPythonPeer("stream_camera_peer.py", {QV_TEST_DATA});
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
        delegate_ = std::make_shared<RecordingStreamDelegate>();
        fetch("/reset");
    }
    void TearDown() override {
        if (stream_) stream_->close();
        stream_.reset();
        if (io_) QVTest::drain(*io_, std::chrono::milliseconds(200));
    }

    static std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    std::shared_ptr<UrlLoaderOneResponseInputStream> makeStream(const std::string& path,
                                                                OneResponseDelays delays = fastDelays(),
                                                                const std::string& prePath = "") {
        camera_ = Container::create();
        auto main = QVTest::makeRequest(loaders_, url(path), Request::ModeOne, camera_.get());
        auto pre = prePath.empty()
                       ? nullptr
                       : QVTest::makeRequest(loaders_, url(prePath), Request::ModeOne, camera_.get());
        stream_ = std::make_shared<UrlLoaderOneResponseInputStream>(main, delegate_, pre, nullptr, delays);
        return stream_;
    }

    // While refused: 20, 40, 80, 80, ... ms.
    static OneResponseDelays fastDelays() {
        return {std::chrono::milliseconds(1), std::chrono::milliseconds(20), std::chrono::milliseconds(80)};
    }

    std::string fetch(const std::string& path) {
        auto recorder = std::make_shared<QVTest::RecordingDelegate>();
        HttpServer::Request request;
        request.url = url(path);
        auto loader = loaders_->createLoader(recorder, request, 0, nullptr);
        EXPECT_TRUE(QVTest::runUntil(*io_, [&] { return recorder->finished; }));
        return QVTest::bodyOf(recorder->received);
    }

    int countOf(const std::string& target) {
        const std::string body = fetch("/count");
        const std::string key = "\"" + target + "\": ";
        const std::size_t at = body.find(key);
        return at == std::string::npos ? 0 : std::stoi(body.substr(at + key.size()));
    }

    bool runUntil(const std::function<bool()>& condition) { return QVTest::runUntil(*io_, condition); }
    void runFor(std::chrono::milliseconds duration) {
        io_->restart();
        io_->run_for(duration);
    }

    static inline int port_ = 0;
    static inline std::unique_ptr<QVTest::PeerProcess> peer_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::shared_ptr<RecordingStreamDelegate> delegate_;
    AutoContainer camera_;
    std::shared_ptr<UrlLoaderOneResponseInputStream> stream_;
};

TEST_F(UrlLoaderOneResponseInputStreamTest, EveryReplyGivesOneSample) {
    auto stream = makeStream("/snapshot");
    stream->start();
    EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 3; }));
    stream->stop();
    EXPECT_EQ(stream->getState(), InputStreamStateStopped);
    EXPECT_EQ(delegate_->events[0], "connected");
    EXPECT_EQ(delegate_->count("connected"), 1);
    EXPECT_EQ(static_cast<int>(delegate_->samples.size()), countOf("/snapshot"));
    for (std::size_t i = 0; i < delegate_->samples.size(); ++i) {
        EXPECT_TRUE(delegate_->samples[i].getIsJpeg());
        EXPECT_EQ(delegate_->samples[i]->getWidth(), 320);
        if (i > 0) {
            EXPECT_NE(delegate_->samples[i].get(), delegate_->samples[i - 1].get());
        }
    }
}

TEST_F(UrlLoaderOneResponseInputStreamTest, ReplyWithoutPictureIsALoss) {
    auto stream = makeStream("/missing");
    stream->start();
    // Polled again after the failure delay, and reported every time.
    ASSERT_TRUE(runUntil([&] { return delegate_->count("disconnected") >= 2; }));
    stream->stop();
    for (const std::string& event : delegate_->events) EXPECT_EQ(event, "disconnected");
    EXPECT_EQ(stream->getState(), InputStreamStateStopped);
}

// While the camera refuses, the refusal is reported once and the polls space
// out; a picture ends the outage, so the next refusal is news again, and so
// is the first refusal of a new run.
TEST_F(UrlLoaderOneResponseInputStreamTest, RefusalIsReportedOncePerOutageAndPollsSpaceOut) {
    const std::string path = "/guarded?kind=snapshot";
    auto stream = makeStream(path);
    const auto started = std::chrono::steady_clock::now();
    stream->start();
    ASSERT_TRUE(runUntil([&] { return countOf("/guarded") >= 4; }));
    // Waits of 20, 40 and 80 ms lie between the four requests.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(140));
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"denied:401"});
    EXPECT_EQ(stream->getState(), InputStreamStateConnecting);

    fetch("/access?mode=allow");
    ASSERT_TRUE(runUntil([&] { return delegate_->count("connected") == 1; }));
    fetch("/access?mode=deny");
    ASSERT_TRUE(runUntil([&] { return delegate_->count("denied:401") == 2; }));
    EXPECT_EQ(delegate_->count("disconnected"), 0);
    stream->stop();
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->count("denied:401") == 3; }));
}

// A camera that answers at once is polled 25 ms after each picture, unless
// its settings name a frame rate: then the polls keep to that rate. The
// stream's clock stands still, so every reply seems to come at once.
TEST_F(UrlLoaderOneResponseInputStreamTest, ConfiguredFrameRateCapsThePolling) {
    auto stream = makeStream("/snapshot", OneResponseDelays());
    camera_->setParamInt(ParamName::FramesPerSecond, 1);
    stream->setClock(std::make_shared<ManualClock>());
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() == 1; }));
    // Twelve polls at the 25 ms pace; none at one picture a second.
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(delegate_->samples.size(), 1u);
    EXPECT_EQ(countOf("/snapshot"), 1);

    // Without a frame rate the stream keeps its own pace.
    camera_->setParam(ParamName::FramesPerSecond, "");
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 4; }));
}

TEST(UrlLoaderOneResponseInputStream, DelayAfterPicture) {
    using std::chrono::milliseconds;
    struct Case {
        int framesPerSecond;
        int spentMs;
        int delayMs;
    };
    const Case cases[] = {
        {0, 0, 25},     // no rate configured: the plain delay
        {-3, 0, 25},    // nonsense rate: no cap
        {1, 0, 1000},   // an instant reply waits out the frame period
        {1, 400, 600},  // the time the attempt took counts
        {1, 990, 25},   // never less than the plain delay
        {1, 5000, 25},  // a slow camera is polled again at once
        {5, 50, 150},   // 200 ms period
        {3, 0, 334},    // the period is rounded up: never above the rate
        {100, 0, 25},   // a rate above the plain pace changes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.framesPerSecond << " fps, " << c.spentMs << " ms spent");
        EXPECT_EQ(UrlLoaderOneResponseInputStream::delayAfterPicture(milliseconds(25), c.framesPerSecond,
                                                                     milliseconds(c.spentMs)),
                  milliseconds(c.delayMs));
    }
}

TEST_F(UrlLoaderOneResponseInputStreamTest, PreRequestPageNamesThePictureBeforeEverySnapshot) {
    auto stream = makeStream("/{41}", fastDelays(), "/live?kind=html");
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 3; }));
    stream->stop();
    EXPECT_EQ(camera_->getParam(ParamName::StreamUri, false), "snap/pic.jpg");
    EXPECT_EQ(countOf("/snap/pic.jpg"), static_cast<int>(delegate_->samples.size()));
    EXPECT_EQ(countOf("/live"), static_cast<int>(delegate_->samples.size()));
}

// A restart cancels the pending poll; the cancelled wait must not start a
// second chain of polls next to the new one.
TEST_F(UrlLoaderOneResponseInputStreamTest, RestartKeepsOnePollingChain) {
    const OneResponseDelays slow{std::chrono::seconds(30), std::chrono::seconds(30)};
    auto stream = makeStream("/snapshot", slow);
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() == 1; }));
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() == 2; }));
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(delegate_->samples.size(), 2u);
    EXPECT_EQ(countOf("/snapshot"), 2);
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"connected", "sample", "connected", "sample"}));
}

TEST_F(UrlLoaderOneResponseInputStreamTest, StopOrCloseDuringThePreRequestEndsEverything) {
    for (const bool closeIt : {false, true}) {
        SCOPED_TRACE(closeIt);
        fetch("/reset");
        delegate_ = std::make_shared<RecordingStreamDelegate>();
        // The peer answers the pre-request only once the stream was stopped.
        auto stream = makeStream("/snap/{41}", fastDelays(), "/live?kind=html&gate=1");
        stream->start();
        ASSERT_TRUE(runUntil([&] { return countOf("/live") == 1; }));
        if (closeIt) {
            stream->close();
            stream_.reset();
            stream.reset();
        } else {
            stream->stop();
        }
        fetch("/release");
        runFor(std::chrono::milliseconds(500));
        EXPECT_TRUE(delegate_->events.empty());
        EXPECT_EQ(countOf("/snap/pic.jpg"), 0);
        if (stream) {
            EXPECT_EQ(stream->getState(), InputStreamStateStopped);
        }
    }
}

TEST_F(UrlLoaderOneResponseInputStreamTest, UnreachableCameraIsRetried) {
    auto camera = Container::create();
    const QVTest::ReservedPort refusing;
    ASSERT_GT(refusing.port(), 0);
    auto main =
        QVTest::makeRequest(loaders_, "http://127.0.0.1:" + std::to_string(refusing.port()) + "/snapshot",
                            Request::ModeOne, camera.get());
    stream_ =
        std::make_shared<UrlLoaderOneResponseInputStream>(main, delegate_, nullptr, nullptr, fastDelays());
    stream_->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->count("disconnected") >= 2; }));
    EXPECT_EQ(stream_->getState(), InputStreamStateConnecting);
}

TEST(UrlLoaderOneResponseInputStream, FindImagePath) {
    struct Case {
        const char* html;
        bool found;
        const char* path;
    };
    const Case cases[] = {
        {R"(<img src="../cgi/jpg/image.cgi?x=1">)", true, "cgi/jpg/image.cgi?x=1"},
        {"<img \t src =  \"../a.jpg\">", true, "a.jpg"},
        {R"(<img src="../">)", true, ""},
        {R"(<img src="/a.jpg">)", false, ""},
        {R"(<img alt="x" src="../a.jpg">)", false, ""},
        {R"(<imgsrc="../a.jpg">)", false, ""},
        {"no picture here", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        std::string path = "unchanged";
        EXPECT_EQ(UrlLoaderOneResponseInputStream::findImagePath(c.html, path), c.found);
        EXPECT_EQ(path, c.found ? c.path : "unchanged");
    }
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
