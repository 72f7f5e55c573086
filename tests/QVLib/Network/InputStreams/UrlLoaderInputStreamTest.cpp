// The multipart HTTP input stream against a scripted peer
// (tests/peers/stream_camera_peer.py) on 127.0.0.1.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "QVLib/Network/InputStreams/StreamTestSupport.h"
#include "QVLib/Network/InputStreams/UrlLoaderInputStream.h"
#include "QVLib/Util/CircularBuffer.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVLib::Network::InputStreams {
namespace {

using Client::AsioUrlLoaderFactory;
using QVTest::RecordingStreamDelegate;

constexpr std::chrono::milliseconds kFastReconnect{20};
// While refused: 20, 40, 80, 80, ... ms.
constexpr std::chrono::milliseconds kFastMaxRefusalDelay{80};

// Answers a live-session reply "liveid=<id>" with the id as StreamUri.
class LiveIdParser : public Parser::IInitVideoParser {
  public:
    int parse(const uint8_t* begin, const uint8_t* end,
              std::vector<std::pair<ParamName, std::string>>& result) override {
        const std::string text(begin, end);
        const std::size_t at = text.find("liveid=");
        if (at == std::string::npos) return -1;
        result.emplace_back(ParamName::StreamUri, text.substr(at + 7, text.find('\n', at) - at - 7));
        return 0;
    }
};

// A loader that no stream made; used to deliver callbacks from nowhere.
class StrayLoader : public Client::IUrlLoader {
  public:
    int getId() const override { return 0; }
    void* getUserData() const override { return nullptr; }
    bool isClosed() const override { return false; }
    CircularBuffer* getReceivedData() const override { return &buffer_; }
    const std::string& getMultipartBoundary() const override { return boundary_; }
    std::string getUrl() const override { return "http://stray/"; }
    int getLocalEndpoint(std::string&, int&) const override { return -1; }
    bool areResponseHeadersComplete() const override { return true; }
    int getStatus() const override { return 401; }
    void close() override {}
    const std::map<std::string, std::string>& getResponseHeaders() const override { return headers_; }
    int write(const char*, int) override { return -1; }

  private:
    mutable CircularBuffer buffer_{4096, 1024};
    std::string boundary_ = "myboundary";
    std::map<std::string, std::string> headers_;
};

class UrlLoaderInputStreamTest : public ::testing::Test {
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

    std::shared_ptr<UrlLoaderInputStream> makeStream(const std::string& path, const std::string& prePath = "",
                                                     Parser::IInitVideoParserPtr parser = nullptr) {
        camera_ = Container::create();
        main_ = QVTest::makeRequest(loaders_, url(path), Request::ModeStream, camera_.get());
        auto pre = prePath.empty()
                       ? nullptr
                       : QVTest::makeRequest(loaders_, url(prePath), Request::ModeOne, camera_.get());
        stream_ = std::make_shared<UrlLoaderInputStream>(main_, delegate_, pre, std::move(parser), io_.get(),
                                                         kFastReconnect, kFastMaxRefusalDelay);
        return stream_;
    }

    // A plain GET to the peer, run to its end; the body.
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
    // Lets the I/O context run for a while, for checks that nothing happens.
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
    ConfiguredLoaderFactoryPtr main_;
    std::shared_ptr<UrlLoaderInputStream> stream_;
};

TEST_F(UrlLoaderInputStreamTest, RecorderSampleStreamGivesH264AudioAndJpegSamples) {
    auto stream = makeStream("/samples?hold=1");
    EXPECT_EQ(stream->getState(), InputStreamStateStopped);
    EXPECT_EQ(stream->start(), 0);
    EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 9; }));
    EXPECT_EQ(stream->getState(), InputStreamStateConnected);

    ASSERT_GE(delegate_->events.size(), 2u);
    EXPECT_EQ(delegate_->events[0], "connected");
    EXPECT_EQ(delegate_->count("connected"), 1);
    EXPECT_EQ(delegate_->connectedSamples[0].get(), delegate_->samples[0].get());

    const auto& s = delegate_->samples;
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const AutoVideoSample& h264 = s[3 * n];
        const AutoVideoSample& audio = s[3 * n + 1];
        const AutoVideoSample& jpeg = s[3 * n + 2];
        ASSERT_TRUE(h264.getIsH264());
        ASSERT_TRUE(h264->getMediaType());
        EXPECT_EQ(h264->getMediaType()->getWidth(), 64);
        EXPECT_EQ(h264->getMediaType()->getHeight(), 48);
        EXPECT_DOUBLE_EQ(h264->getTime(), QVTest::kJan2018 + 1 + n);
        EXPECT_EQ(h264->getSn(), n == 0 ? 42u : 0u);
        EXPECT_EQ(h264.getIsKeyFrame(), n == 0);
        ASSERT_TRUE(audio.getIsAudio());
        EXPECT_EQ(audio->getSize(), 160u);
        EXPECT_DOUBLE_EQ(audio->getTime(), QVTest::kJan2018 + 1.5 + n);
        ASSERT_TRUE(jpeg.getIsJpeg());
        EXPECT_EQ(jpeg->getWidth(), 32);
        EXPECT_DOUBLE_EQ(jpeg->getTime(), QVTest::kJan2018 + 1.25 + n);
        EXPECT_EQ(jpeg->getSn(), 100u + n);
    }
    EXPECT_EQ(stream->stop(), 0);
    EXPECT_EQ(stream->getState(), InputStreamStateStopped);
}

TEST_F(UrlLoaderInputStreamTest, MjpegStreamsReconnectAfterTheirEnd) {
    for (const std::string query : {"length=1", "length=0", "length=1&boundary=b0undary"}) {
        SCOPED_TRACE(query);
        delegate_ = std::make_shared<RecordingStreamDelegate>();
        auto stream = makeStream("/mjpeg?n=3&" + query);
        stream->start();
        // Three pictures, the end of the response, and the same again after
        // the reconnect delay.
        ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 6; }));
        const std::vector<std::string> expected = {"connected", "sample", "sample", "sample", "disconnected",
                                                   "connected", "sample", "sample", "sample"};
        EXPECT_EQ(std::vector<std::string>(delegate_->events.begin(), delegate_->events.begin() + 9),
                  expected);
        for (const AutoVideoSample& sample : delegate_->samples) {
            EXPECT_TRUE(sample.getIsJpeg());
            EXPECT_EQ(sample->getWidth(), 320);
        }
        stream->close();
        EXPECT_EQ(stream->getState(), InputStreamStateClosed);
    }
}

// A camera that answers the video request with one picture and ends the
// reply, every time it is asked, keeps delivering: it is asked again at once
// and stays connected. Its loss is still reported, and a frame rate in its
// settings paces the requests.
TEST_F(UrlLoaderInputStreamTest, CameraAnsweringWithOnePictureAReplyStaysConnected) {
    for (const std::string path : {"/snapshot", "/bare?n=1&hold=0"}) {
        SCOPED_TRACE(path);
        fetch("/reset");
        delegate_ = std::make_shared<RecordingStreamDelegate>();
        auto stream = makeStream(path);
        stream->start();
        ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 5; }));
        EXPECT_EQ(delegate_->count("connected"), 1);
        EXPECT_EQ(delegate_->count("disconnected"), 0);
        EXPECT_EQ(stream->getState(), InputStreamStateConnected);
        stream->close();
    }

    // Pictures, then a refusal, then pictures again.
    fetch("/reset");
    fetch("/access?mode=allow");
    delegate_ = std::make_shared<RecordingStreamDelegate>();
    auto stream = makeStream("/guarded?kind=snapshot");
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 3; }));
    fetch("/access?mode=deny");
    ASSERT_TRUE(runUntil([&] { return delegate_->count("denied:401") == 1; }));
    const std::size_t refused = delegate_->samples.size();
    fetch("/access?mode=allow");
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() > refused; }));
    EXPECT_EQ(delegate_->count("disconnected"), 0);

    // A still clock makes every reply seem instant: one picture a second
    // holds the requests back.
    camera_->setParamInt(ParamName::FramesPerSecond, 1);
    stream->setClock(std::make_shared<ManualClock>());
    const std::size_t before = delegate_->samples.size();
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() == before + 1; }));
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(delegate_->samples.size(), before + 1);
}

// Over a real connection the loader reads most pictures ahead, behind their
// heads; every picture arrives byte for byte.
TEST_F(UrlLoaderInputStreamTest, MjpegPicturesArriveByteForByte) {
    const std::string picture = QVTest::toText(QVTest::readFixture("jpeg/testsrc_320x240_420.jpg"));
    auto stream = makeStream("/mjpeg?n=12&length=1&hold=1");
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 12; }));
    for (const AutoVideoSample& sample : delegate_->samples) {
        ASSERT_EQ(sample->getSize(), picture.size());
        EXPECT_EQ(std::memcmp(sample->getData(), picture.data(), picture.size()), 0);
    }
    EXPECT_EQ(delegate_->count("disconnected"), 0);
    stream->close();
}

TEST_F(UrlLoaderInputStreamTest, BareJpegStreamGivesAtMostOnePicturePerRead) {
    // Three small pictures in one write, which the stream receives in one
    // read; then, each time the test releases it, a few bytes that complete
    // nothing. The peer sends only when told, so how the bytes are split into
    // reads does not depend on how fast either side runs.
    auto stream = makeStream("/bare?n=3&picture=small&gate=1");
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 1; }));
    runFor(std::chrono::milliseconds(100));
    // The second and third pictures wait for the next data.
    EXPECT_EQ(delegate_->samples.size(), 1u);
    for (const std::size_t expected : {2u, 3u}) {
        SCOPED_TRACE(expected);
        fetch("/release");
        ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= expected; }));
        runFor(std::chrono::milliseconds(100));
        EXPECT_EQ(delegate_->samples.size(), expected);
    }
    // The bytes after the third picture hold no whole picture.
    fetch("/release");
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(delegate_->samples.size(), 3u);
    EXPECT_EQ(delegate_->count("connected"), 1);
    for (const AutoVideoSample& sample : delegate_->samples) {
        EXPECT_TRUE(sample.getIsJpeg());
        EXPECT_EQ(sample->getSize(), delegate_->samples[0]->getSize());
    }
}

// While the camera refuses, the refusal is reported once and the retries
// space out; a picture ends the outage, so the next refusal is news again,
// and so is the first refusal of a new run.
TEST_F(UrlLoaderInputStreamTest, RefusalIsReportedOncePerOutageAndRetriesSpaceOut) {
    // A refusal that ends, and one whose body never ends.
    for (const std::string path : {"/guarded", "/denied-hold"}) {
        SCOPED_TRACE(path);
        fetch("/reset");
        delegate_ = std::make_shared<RecordingStreamDelegate>();
        auto stream = makeStream(path);
        const auto started = std::chrono::steady_clock::now();
        stream->start();
        ASSERT_TRUE(runUntil([&] { return countOf(path) >= 4; }));
        // Waits of 20, 40 and 80 ms lie between the four requests.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(140));
        EXPECT_EQ(delegate_->events, std::vector<std::string>{"denied:401"});
        EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
        stream->stop();
    }

    fetch("/reset");
    delegate_ = std::make_shared<RecordingStreamDelegate>();
    auto stream = makeStream("/guarded");
    stream->start();
    ASSERT_TRUE(runUntil([&] { return countOf("/guarded") >= 2; }));
    fetch("/access?mode=allow");
    ASSERT_TRUE(runUntil([&] { return delegate_->count("connected") == 1; }));
    fetch("/access?mode=deny");
    ASSERT_TRUE(runUntil([&] { return delegate_->count("denied:401") == 2; }));
    stream->stop();
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->count("denied:401") == 3; }));
}

// A refusal whose body never ends: every reconnect ends the attempt before
// it, so connections do not pile up at the camera.
TEST_F(UrlLoaderInputStreamTest, ReconnectLeavesNoEarlierConnectionOpen) {
    auto stream = makeStream("/denied-hold");
    stream->start();
    ASSERT_TRUE(runUntil([&] { return countOf("/denied-hold") >= 5; }));
    stream->stop();
    EXPECT_EQ(delegate_->count("denied:401"), 1);
    EXPECT_EQ(delegate_->count("disconnected"), 0);
    ASSERT_TRUE(runUntil([&] { return fetch("/open") == "0"; }));
}

TEST_F(UrlLoaderInputStreamTest, PreRequestReplyFillsTheVideoRequest) {
    auto stream = makeStream("/mjpeg?n=1&hold=1&id={41}", "/live?kind=id", std::make_shared<LiveIdParser>());
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 1; }));
    EXPECT_EQ(camera_->getParam(ParamName::StreamUri, false), "abc123");
    EXPECT_EQ(countOf("/mjpeg?n=1&hold=1&id=abc123"), 1);
    EXPECT_EQ(countOf("/live"), 1);
}

TEST_F(UrlLoaderInputStreamTest, StopOrCloseDuringThePreRequestEndsEverything) {
    for (const bool closeIt : {false, true}) {
        SCOPED_TRACE(closeIt);
        fetch("/reset");
        delegate_ = std::make_shared<RecordingStreamDelegate>();
        // The peer answers the pre-request only once the stream was stopped.
        auto stream = makeStream("/mjpeg?n=1&hold=1", "/live?kind=html&gate=1");
        stream->start();
        ASSERT_TRUE(runUntil([&] { return countOf("/live") == 1; }));
        if (closeIt) {
            stream->close();
            stream_.reset();
            stream.reset();
        } else {
            stream->stop();
            EXPECT_EQ(stream->getState(), InputStreamStateStopped);
        }
        fetch("/release");
        runFor(std::chrono::milliseconds(500));
        EXPECT_TRUE(delegate_->events.empty());
        EXPECT_EQ(countOf("/mjpeg"), 0);
        if (stream) {
            EXPECT_EQ(stream->getState(), InputStreamStateStopped);
        }
    }
}

TEST_F(UrlLoaderInputStreamTest, CallbacksOfLoadersItDidNotMakeAreIgnored) {
    auto stream = makeStream("/mjpeg?n=1&hold=1");
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() == 1; }));
    auto stray = std::make_shared<StrayLoader>();
    const std::string part = "--myboundary\r\nContent-Length: 3\r\n\r\nabc";
    stray->getReceivedData()->write(part.data(), part.size());
    stream->urlLoaderReceivedData(stray);
    stream->urlLoaderComplete(stray);
    stream->urlLoaderFailed(stray, boost::system::error_code());
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"connected", "sample"}));
    EXPECT_EQ(stream->getState(), InputStreamStateConnected);
    EXPECT_EQ(stray->getReceivedData()->getSize(), part.size());
}

TEST_F(UrlLoaderInputStreamTest, RestartGivesOneConnection) {
    auto stream = makeStream("/mjpeg?n=1&hold=1");
    stream->start();
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() == 1; }));
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() == 2; }));
    // The first connection is closed, the second one stays.
    EXPECT_TRUE(runUntil([&] { return fetch("/open") == "1"; }));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"connected", "sample", "connected", "sample"}));
}

TEST_F(UrlLoaderInputStreamTest, DelegateThatWantsTheResponseGetsItOnce) {
    struct Case {
        std::string path;
        std::string event;
    };
    for (const Case& c : {Case{"/mjpeg?n=1", "response:200"}, Case{"/missing", "response:404"},
                          Case{"/denied-hold", "denied:401"}}) {
        SCOPED_TRACE(c.path);
        delegate_ = std::make_shared<RecordingStreamDelegate>();
        delegate_->wantResponse = true;
        auto stream = makeStream(c.path);
        stream->start();
        ASSERT_TRUE(
            runUntil([&] { return !delegate_->events.empty() && delegate_->events.back() == c.event; }));
        if (c.path == "/denied-hold") {
            // The refusal at the front of the data is handled as usual.
            stream->close();
            continue;
        }
        EXPECT_EQ(stream->getState(), InputStreamStateClosed);
        runFor(std::chrono::milliseconds(100));
        EXPECT_EQ(delegate_->count(c.event), 1);
    }
}

TEST_F(UrlLoaderInputStreamTest, DelegateMayCloseTheStreamFromASampleCall) {
    auto stream = makeStream("/samples?hold=1");
    delegate_->onSample = [](IInputStreamPtr s, const AutoVideoSample&) { s->close(); };
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() == 1; }));
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"connected", "sample"}));
    EXPECT_EQ(stream->getState(), InputStreamStateClosed);
}

TEST_F(UrlLoaderInputStreamTest, OverlaysGoThroughTheRegisteredParser) {
    std::vector<std::string> texts;
    UrlLoaderInputStream::setOverlaysParser([&](const std::string& json) {
        texts.push_back(json);
        Analytics::Overlays overlays;
        overlays.getItems().push_back(Analytics::Overlay{1, 0xFF0000, {}, {}, 7});
        return overlays;
    });
    auto stream = makeStream("/samples?hold=1");
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 3; }));
    UrlLoaderInputStream::setOverlaysParser(nullptr);
    EXPECT_EQ(texts, std::vector<std::string>{R"({"overlays":[]})"});
    EXPECT_TRUE(delegate_->samples[0]->getOverlays().getItems().empty());
    ASSERT_EQ(delegate_->samples[2]->getOverlays().getItems().size(), 1u);
    EXPECT_EQ(delegate_->samples[2]->getOverlays().getItems()[0].level, 7);
}

// A sender whose overlays cannot be read on every part: the first failure is
// logged, the next ones within the second only counted.
TEST_F(UrlLoaderInputStreamTest, UnreadableOverlaysAreLoggedAtMostOnceASecond) {
    QVTest::ScopedLogCapture capture;
    UrlLoaderInputStream::setOverlaysParser(
        [](const std::string&) -> Analytics::Overlays { throw std::runtime_error("bad overlays"); });
    auto stream = makeStream("/samples?hold=1&overlays=each");
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 9; }));
    UrlLoaderInputStream::setOverlaysParser(nullptr);
    // Three pictures with unreadable overlays, well within one second.
    EXPECT_EQ(capture.sink->countContaining("parseOverlays"), 1);
    EXPECT_EQ(capture.sink->countContaining("multipart stream: bad overlays"), 1);
    EXPECT_TRUE(delegate_->samples[2]->getOverlays().getItems().empty());
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
