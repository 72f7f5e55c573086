// The FFmpeg RTSP stream against a real RTSP camera: GStreamer's RTSP server
// (tests/peers/rtsp_camera.py) started on 127.0.0.1 with a port the test
// chose, and against a server that accepts and never answers.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/Factory/QVMStreamAdapter.h"
#include "QVLib/Network/InputStreams/Ffmpeg/FfmpegRtspInputStream.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "QVLib/Util/Time.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVLib::Network::InputStreams {
namespace {

// Every character here ends or splits the user information of a URL when it
// is not escaped.
const std::string kPassword = "p@ss/w?rd:#%x";
const std::string kUser = "admin";

bool cameraAvailable() {
    return ::access(QVTest::kPython, X_OK) == 0 &&
           QVTest::runProgram({QVTest::kPython, QVTest::peerScript("rtsp_camera.py"), "--check"}).exitCode ==
               0;
}

class FfmpegCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static const bool available = cameraAvailable();
        QV_REQUIRE_PEER(available,
                        "the GStreamer RTSP server cannot run here: install gir1.2-gst-rtsp-server-1.0, "
                        "python3-gi and gstreamer1.0-plugins-good/-ugly/-bad (scripts/setup.sh)");
    }

    void TearDown() override {
        for (auto& stream : streams_) finish(stream);
    }

    // A camera on a port the system picks, or on the port given (a restart).
    // The camera process. Started with port 0 it binds a port the system
    // picks and reports it (see port()), so no other process can take it in
    // between; stopped with SIGTERM when destroyed.
    std::unique_ptr<QVTest::PeerProcess> startCamera(std::vector<std::string> options = {}, int port = 0) {
        std::vector<std::string> arguments = {QVTest::kPython, QVTest::peerScript("rtsp_camera.py"),
                                              std::to_string(port)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        auto camera = std::make_unique<QVTest::PeerProcess>(arguments, QVTest::PeerPort::Reported);
        EXPECT_GT(camera->port(), 0) << "the camera did not start";
        if (port != 0) {
            EXPECT_EQ(camera->port(), port);
        }
        return camera;
    }

    // A started stream of the URL; the test's delegate records its calls. The
    // fixture holds the only reference.
    FfmpegRtspInputStream* startStream(const std::string& url, int alternativePort, const std::string& user,
                                       const std::string& password,
                                       FfmpegRtspTiming timing = FfmpegRtspTiming()) {
        if (!timing.clock) timing.clock = QVLib::makeSystemClock();
        auto stream = std::make_shared<FfmpegRtspInputStream>(io_.io, url, alternativePort, user, password,
                                                              delegate_, timing);
        streams_.push_back(stream);
        EXPECT_EQ(io_.call([&] { return stream->preparePorts(); }), 0);
        EXPECT_EQ(io_.call([&] { return stream->start(); }), 0);
        return stream.get();
    }

    // Closes the stream on the I/O thread and waits until its worker and
    // every handler have let it go.
    void finish(std::shared_ptr<FfmpegRtspInputStream>& stream) {
        if (!stream) return;
        io_.call([&] { stream->close(); });
        std::weak_ptr<FfmpegRtspInputStream> gone = stream;
        stream.reset();
        EXPECT_TRUE(QVTest::waitUntilGone(gone)) << "the worker did not end after close";
    }

    void expectNoSecretInLog() {
        for (const std::string& line : log_.sink->lines()) {
            EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
            EXPECT_EQ(line.find("p%40ss"), std::string::npos) << line;
        }
    }

    std::string url(int port) const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/stream"; }

    QVTest::ScopedLogCapture log_;
    QVTest::IoThread io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::shared_ptr<QVTest::LockedStreamDelegate> delegate_ =
        std::make_shared<QVTest::LockedStreamDelegate>(io_.id());
    std::vector<std::shared_ptr<FfmpegRtspInputStream>> streams_;
};

// The lines of a camera's request log (--log-requests) equal to `method`.
int countRequests(const std::filesystem::path& log, const std::string& method) {
    std::ifstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == method;
    return n;
}

class FfmpegCameraAuthTest : public FfmpegCameraTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FfmpegCameraAuthTest, H264WithAPasswordFullOfUrlDelimiters) {
    auto camera = startCamera({"--user", kUser, "--password", kPassword, "--auth", GetParam()});
    const int port = camera->port();
    const double before = QVLib::Time::now().getCFAbsoluteTime();
    auto stream = startStream(url(port), 0, kUser, kPassword);
    EXPECT_EQ(stream->getState(), InputStreamStateConnecting);

    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("sample") >= 5; }))
        << "no H.264 samples; log: " << log_.sink->lines().size() << " lines";
    const auto events = delegate_->events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "connected");
    EXPECT_EQ(events[1], "sample");
    EXPECT_EQ(delegate_->count("connected"), 1);
    EXPECT_EQ(delegate_->count("denied:401"), 0);
    EXPECT_EQ(stream->getState(), InputStreamStateConnected);
    EXPECT_FALSE(delegate_->calledOffIoThread());

    bool sawKeyFrame = false;
    for (const AutoVideoSample& sample : delegate_->samples()) {
        ASSERT_TRUE(sample.getIsH264());
        ASSERT_TRUE(sample->getMediaType());
        EXPECT_TRUE(sample->getMediaType()->getIsH264());
        EXPECT_EQ(sample->getMediaType()->getWidth(), 320);
        EXPECT_EQ(sample->getMediaType()->getHeight(), 240);
        EXPECT_GE(sample->getTime(), before);
        sawKeyFrame = sawKeyFrame || sample.getIsKeyFrame();
    }
    EXPECT_TRUE(sawKeyFrame);

    // A second start while running changes nothing.
    EXPECT_EQ(io_.call([&] { return stream->start(); }), -1);
    EXPECT_EQ(log_.sink->countContaining("RTSP stream connected rtsp://127.0.0.1:" + std::to_string(port)),
              1);
    expectNoSecretInLog();

    // After close the delegate hears nothing more, though the camera goes on.
    io_.call([&] { stream->close(); });
    const std::size_t heard = delegate_->events().size();
    EXPECT_EQ(stream->getState(), InputStreamStateStopped);
    finish(streams_.back());
    EXPECT_EQ(delegate_->events().size(), heard);
}

INSTANTIATE_TEST_SUITE_P(Auth, FfmpegCameraAuthTest, ::testing::Values("digest", "basic"));

TEST_F(FfmpegCameraTest, WrongPasswordIsReportedAsAccessDenied) {
    auto camera = startCamera({"--user", kUser, "--password", kPassword, "--auth", "digest"});
    const int port = camera->port();
    // The pause after the failed connection is long: close must still end the
    // worker at once.
    auto stream =
        startStream(url(port), 0, kUser, "wrong", {std::chrono::seconds(5), std::chrono::seconds(60)});

    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("denied:401") == 1; }));
    EXPECT_EQ(delegate_->count("connected"), 0);
    EXPECT_EQ(delegate_->count("sample"), 0);
    EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
    EXPECT_FALSE(delegate_->calledOffIoThread());
    expectNoSecretInLog();
}

// While the camera refuses the password, the stream reports it once and
// spaces its logins out; a login that gets in ends the outage, so the next
// refusal is reported again.
TEST_F(FfmpegCameraTest, RefusedLoginsAreReportedOncePerOutageAndSpacedOut) {
    auto camera = startCamera({"--user", kUser, "--password", kPassword});
    const int port = camera->port();
    QVTest::ReservedPort dead;
    const int deadPort = dead.port();
    const FfmpegRtspTiming timing{std::chrono::seconds(5), std::chrono::milliseconds(100),
                                  std::chrono::milliseconds(400)};
    const auto started = std::chrono::steady_clock::now();
    auto stream = startStream(url(port), deadPort, kUser, "wrong", timing);

    const std::string refused = "401 Unauthorized";
    ASSERT_TRUE(QVTest::waitUntil([&] { return log_.sink->countContaining(refused) >= 4; }));
    // Pauses of 100, 200 and 400 ms lie between the four logins.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(700));
    EXPECT_EQ(delegate_->count("denied:401"), 1);
    // The camera's port stays first and the other ports are not tried: each
    // would be one more refused login.
    EXPECT_EQ(stream->getPorts(), (std::vector<int>{port, deadPort, 554}));
    EXPECT_EQ(log_.sink->countContaining("Connection refused"), 0);

    // The camera now takes the stream's password, then is replaced by one
    // that refuses it again.
    camera.reset();
    camera = startCamera({"--user", kUser, "--password", "wrong"}, port);
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("connected") == 1; }));
    camera.reset();
    camera = startCamera({"--user", kUser, "--password", kPassword}, port);
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("denied:401") == 2; }));
    EXPECT_EQ(delegate_->count("disconnected"), 1);
    EXPECT_FALSE(delegate_->calledOffIoThread());
    expectNoSecretInLog();
}

// avformat_open_input has already played the session: one PLAY per
// connection, or the camera restarts its media and the first second or two
// of every connection is lost.
TEST_F(FfmpegCameraTest, OnePlayPerConnection) {
    const std::filesystem::path log = QVTest::makeTempFolder("rtsp-requests") / "requests.txt";
    auto camera = startCamera({"--log-requests", log.string()});
    startStream(url(camera->port()), 0, "", "", {std::chrono::seconds(5), std::chrono::milliseconds(100)});
    // About a second of video at 15 frames a second.
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("sample") >= 15; }));
    EXPECT_EQ(countRequests(log, "DESCRIBE"), 1);
    EXPECT_EQ(countRequests(log, "PLAY"), 1);
}

// A camera whose key frames come a minute apart: the one it sends first
// reaches the delegate, as the first sample, timed before the pictures that
// refer to it. FFmpeg leaves that first packet without a time.
TEST_F(FfmpegCameraTest, FirstKeyFrameOfAStreamWithRareKeyFramesIsDelivered) {
    QVTest::PeerProcess camera({QVTest::kPython, QVTest::peerScript("rtsp_gst_camera.py"), "--port", "0"},
                               QVTest::PeerPort::Reported);
    ASSERT_GT(camera.port(), 0) << "the camera did not start";
    startStream("rtsp://127.0.0.1:" + std::to_string(camera.port()) + "/h264_key60", 0, "", "");
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("sample") >= 5; }));
    const std::vector<AutoVideoSample> samples = delegate_->samples();
    ASSERT_TRUE(samples[0].getIsH264());
    EXPECT_TRUE(samples[0].getIsKeyFrame());
    for (size_t k = 1; k < samples.size(); ++k) {
        EXPECT_FALSE(samples[k].getIsKeyFrame()) << k;
        EXPECT_GE(samples[k]->getTime(), samples[k - 1]->getTime()) << k;
    }
    EXPECT_LT(samples.back()->getTime() - samples[0]->getTime(), 2.0);
}

// A camera that dies closes its connections: the loss is reported at once,
// not after the read limit.
TEST_F(FfmpegCameraTest, KilledCameraIsReportedWithinASecond) {
    auto camera = startCamera();
    startStream(url(camera->port()), 0, "", "", {std::chrono::seconds(5), std::chrono::seconds(60)});
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("sample") >= 3; }));

    const auto killed = std::chrono::steady_clock::now();
    camera->signal(SIGKILL);  // the system closes its connections
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("disconnected") == 1; }));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(1));
    EXPECT_EQ(log_.sink->countContaining("Timeout"), 0);
}

TEST_F(FfmpegCameraTest, PortsRotateUntilTheCameraAnswersAndKeepThatOrder) {
    auto camera = startCamera();
    const int cameraPort = camera->port();
    QVTest::ReservedPort dead;
    const int deadPort = dead.port();
    // The URL names a port where nothing listens; the alternative port is the camera's.
    auto stream = startStream(url(deadPort), cameraPort, "", "");
    // The stream opens on its own thread: the dead port may already have been
    // tried and moved to the back by the time this looks.
    const std::vector<int> first = stream->getPorts();
    EXPECT_TRUE(first == (std::vector<int>{deadPort, cameraPort, 554}) ||
                first == (std::vector<int>{cameraPort, 554, deadPort}));

    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("connected") == 1; }));
    EXPECT_EQ(stream->getPorts(), (std::vector<int>{cameraPort, 554, deadPort}));
    EXPECT_GE(log_.sink->countContaining("Connection refused"), 1);
}

TEST_F(FfmpegCameraTest, JpegVideoAndMuLawAudio) {
    auto camera = startCamera({"--video", "jpeg", "--audio"});
    const int port = camera->port();
    startStream(url(port), 0, "", "");

    auto counts = [&] {
        int jpeg = 0;
        int audio = 0;
        for (const AutoVideoSample& sample : delegate_->samples()) {
            jpeg += sample.getIsJpeg();
            audio += sample.getIsAudio();
        }
        return std::make_pair(jpeg, audio);
    };
    ASSERT_TRUE(QVTest::waitUntil([&] { return counts().first >= 3 && counts().second >= 3; }));
    EXPECT_EQ(delegate_->count("connected"), 1);
    const auto connected = delegate_->connectedSamples();
    ASSERT_EQ(connected.size(), 1u);
    // Audio never makes the stream connected.
    EXPECT_TRUE(connected[0].getIsJpeg());
    for (const AutoVideoSample& sample : delegate_->samples()) {
        if (!sample.getIsJpeg()) continue;
        EXPECT_EQ(sample->getWidth(), 320);
        EXPECT_EQ(sample->getHeight(), 240);
    }
}

TEST_F(FfmpegCameraTest, LostCameraIsReportedAndTheStreamReconnects) {
    auto camera = startCamera();
    const int port = camera->port();
    auto stream =
        startStream(url(port), 0, "", "", {std::chrono::seconds(5), std::chrono::milliseconds(200)});
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("connected") == 1; }));

    camera.reset();
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("disconnected") == 1; }));
    EXPECT_EQ(stream->getState(), InputStreamStateConnecting);

    camera.reset();
    camera = startCamera({}, port);
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("connected") == 2; }));
    EXPECT_EQ(stream->getState(), InputStreamStateConnected);
    // connected, samples, disconnected, connected, samples: in that order.
    const auto events = delegate_->events();
    const auto lost = std::find(events.begin(), events.end(), "disconnected");
    EXPECT_EQ(std::count(events.begin(), lost, "connected"), 1);
    EXPECT_EQ(std::count(lost, events.end(), "connected"), 1);
    EXPECT_FALSE(delegate_->calledOffIoThread());
}

TEST_F(FfmpegCameraTest, StartAfterStopRunsANewWorker) {
    auto camera = startCamera();
    const int port = camera->port();
    FfmpegRtspInputStream* stream = startStream(url(port), 0, "", "");
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("connected") == 1; }));

    // Stop and start at once: the first worker is still winding down.
    EXPECT_EQ(io_.call([&] {
        stream->stop();
        return stream->start();
    }),
              0);
    EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("connected") == 2; }));
    EXPECT_EQ(stream->getState(), InputStreamStateConnected);
    EXPECT_EQ(delegate_->count("disconnected"), 0);
}

TEST_F(FfmpegCameraTest, FrozenCameraTimesOutOnceAndIsReportedAsLost) {
    auto camera = startCamera();
    const int port = camera->port();
    startStream(url(port), 0, "", "", {std::chrono::seconds(3), std::chrono::seconds(60)});
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("connected") == 1; }));
    EXPECT_EQ(log_.sink->countContaining("Timeout"), 0);

    camera->signal(SIGSTOP);  // its connections stay open and go silent
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("disconnected") == 1; }));
    // FFmpeg polls many times after the deadline, and hands out what its
    // parser held after the aborted read: still one line, one deadline.
    EXPECT_EQ(log_.sink->countContaining("Timeout + 1"), 1);
    EXPECT_EQ(delegate_->count("connected"), 1);
}

TEST_F(FfmpegCameraTest, FactoryFillsTheTemplateAndHandsOverCredentialsAndPorts) {
    auto camera = startCamera({"--user", kUser, "--password", kPassword});
    const int port = camera->port();
    loaders_ =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_.io, QVLib::makeSystemClock());

    // The template names no port: PortRTSP is tried first, then 554.
    QVLib::AutoContainer settings = QVLib::Container::create();
    settings->setParam(QVLib::ParamName::Address, "127.0.0.1");
    settings->setParamInt(QVLib::ParamName::PortRTSP, port);
    settings->setParam(QVLib::ParamName::UserName, kUser);
    settings->setParam(QVLib::ParamName::Password, kPassword);
    const QVLib::Request request("rtsp://{3}/stream", std::string(), nullptr, 0, QVLib::Request::ModeRtp,
                                 QVLib::Request::MethodGet);
    InitStreamParams params;
    params.delegate = delegate_;
    params.container = settings;
    params.request = &request;
    params.rtspDriver = RtspDriverFfmpeg;
    auto stream = std::dynamic_pointer_cast<FfmpegRtspInputStream>(
        io_.call([&] { return InputStreamFactory(loaders_).createInputStream(params); }));
    ASSERT_TRUE(stream);
    streams_.push_back(stream);
    EXPECT_EQ(stream->getPorts(), (std::vector<int>{port, 554}));
    EXPECT_EQ(io_.call([&] { return stream->start(); }), 0);

    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->count("connected") == 1; }));
    EXPECT_EQ(delegate_->count("denied:401"), 0);
    expectNoSecretInLog();
}

// The viewer's side of the adapter.
class CountingViewer : public QVLib::Network::Client::QVMIStreamAdapterDelegate {
  public:
    void adapterHasSample() override { ++samples; }
    void adapterFailed() override { ++failures; }
    void adapterFailedWithStatus(int status) override { lastStatus = status; }
    void adapterResponse(int, const std::map<std::string, std::string>&, const uint8_t*,
                         std::size_t) override {}

    std::atomic<int> samples{0};
    std::atomic<int> failures{0};
    std::atomic<int> lastStatus{0};
};

TEST_F(FfmpegCameraTest, ViewerAdapterReadsTheCameraThroughTheFactory) {
    auto camera = startCamera({"--user", kUser, "--password", kPassword});
    const int port = camera->port();
    loaders_ =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_.io, QVLib::makeSystemClock());

    CountingViewer viewer;
    const QVLib::Request request(url(port), std::string(), nullptr, 0, QVLib::Request::ModeRtp,
                                 QVLib::Request::MethodGet);
    auto adapter = std::make_shared<QVLib::Network::Client::QVMStreamAdapter>(
        std::make_shared<InputStreamFactory>(loaders_), &viewer, request, std::make_pair(kUser, kPassword),
        1);
    adapter->connect();
    ASSERT_TRUE(QVTest::waitUntil([&] { return viewer.samples >= 3; }));
    const AutoVideoSample first = adapter->popSample();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first.getIsH264());
    EXPECT_EQ(viewer.failures, 0);
    EXPECT_EQ(viewer.lastStatus, 0);

    adapter->stop();
    std::weak_ptr<QVLib::Network::Client::QVMStreamAdapter> gone = adapter;
    adapter.reset();
    // The stream lets the adapter go on close, and its worker ends.
    EXPECT_TRUE(QVTest::waitUntilGone(gone));
}

// Accepts connections (through the backlog) and never answers.
class SilentServer {
  public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~SilentServer() { ::close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port = -1;

  private:
    int fd_ = -1;
};

TEST_F(FfmpegCameraTest, SilentServerTimesOutOnceAndStopEndsTheWorker) {
    SilentServer server;
    ASSERT_GT(server.port, 0);
    QVTest::ReservedPort dead;
    const int deadPort = dead.port();
    auto stream = startStream(url(server.port), deadPort, kUser, kPassword,
                              {std::chrono::milliseconds(300), std::chrono::seconds(60)});

    // One connection: the silent port (aborted at its deadline), then the
    // dead port and 554 (refused at once), then the long pause.
    ASSERT_TRUE(QVTest::waitUntil([&] { return log_.sink->countContaining("Connection refused") >= 2; }));
    EXPECT_EQ(log_.sink->countContaining("Timeout + 1"), 1);
    // One failure line per port.
    EXPECT_EQ(log_.sink->countContaining(url(server.port) + " + "), 3);
    EXPECT_TRUE(delegate_->events().empty());
    EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
    expectNoSecretInLog();
}

// The frame rate a viewer of the samples measures right after the camera
// connects: FFmpeg reads ahead while it looks at the streams and then hands
// out what it read in one burst, so the samples' arrival says nothing of the
// camera's rate; their own times must.
TEST_F(FfmpegCameraTest, SampleTimesFollowTheCameraClockFromTheFirstSample) {
    auto camera = startCamera();
    startStream(url(camera->port()), 0, "", "");
    // Two seconds of a 15-frame stream.
    constexpr std::size_t kSamples = 31;
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate_->samples().size() >= kSamples; }));
    const auto arrived = QVLib::Time::now().getCFAbsoluteTime();
    const std::vector<AutoVideoSample> samples = delegate_->samples();
    const double first = samples.front()->getTime();
    const double last = samples[kSamples - 1]->getTime();
    ASSERT_GT(last, first);
    const double rate = static_cast<double>(kSamples - 1) / (last - first);
    EXPECT_NEAR(rate, 15.0, 2.0) << "frames a second over the first " << kSamples << " samples";
    for (std::size_t i = 1; i < kSamples; ++i) {
        EXPECT_GE(samples[i]->getTime(), samples[i - 1]->getTime()) << i;
    }
    // Never far ahead of the host's clock.
    EXPECT_LT(last, arrived + 1.0);
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
