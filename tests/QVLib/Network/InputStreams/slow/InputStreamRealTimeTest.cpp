// Real-time checks: the default delays of the streams, once each, and one
// end-to-end run against a real MJPEG server (ffmpeg).

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/InputStreams/File/FileStreamFolders.h"
#include "QVLib/Network/InputStreams/File/JpegFileInputStream.h"
#include "QVLib/Network/InputStreams/StreamTestSupport.h"
#include "QVLib/Network/InputStreams/UrlLoaderInputStream.h"
#include "QVLib/Network/InputStreams/UrlLoaderOneResponseInputStream.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVLib::Network::InputStreams {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Notes when each delegate call arrived.
class TimedDelegate : public QVTest::RecordingStreamDelegate {
  public:
    void inputStreamSample(IInputStreamPtr stream, const AutoVideoSample& sample) override {
        sampleTimes.push_back(Clock::now());
        RecordingStreamDelegate::inputStreamSample(stream, sample);
    }
    void inputStreamDisconnected(IInputStreamPtr stream) override {
        disconnectTimes.push_back(Clock::now());
        RecordingStreamDelegate::inputStreamDisconnected(stream);
    }
    std::vector<Clock::time_point> sampleTimes;
    std::vector<Clock::time_point> disconnectTimes;
};

class InputStreamRealTimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PROGRAMS(QVTest::kPython);
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        delegate_ = std::make_shared<TimedDelegate>();
    }
    void TearDown() override {
        if (stream_) stream_->close();
        stream_.reset();
        if (io_) QVTest::drain(*io_, 200ms);
    }

    void startPeer() {
        peer_ = QVTest::startPythonPeer("stream_camera_peer.py", {QV_TEST_DATA});
        ASSERT_TRUE(peer_->started());
        port_ = peer_->port();
        ASSERT_GT(port_, 0) << "the peer reported no port";
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
        return QVTest::runUntil(*io_, condition, limit);
    }

    int port_ = 0;
    std::unique_ptr<QVTest::PeerProcess> peer_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::shared_ptr<TimedDelegate> delegate_;
    IInputStreamPtr stream_;
};

TEST_F(InputStreamRealTimeTest, MultipartStreamReconnectsFiveSecondsAfterALoss) {
    startPeer();
    AutoContainer camera = Container::create();
    auto stream = std::make_shared<UrlLoaderInputStream>(
        QVTest::makeRequest(loaders_, url("/mjpeg?n=1"), Request::ModeStream, camera.get()), delegate_,
        nullptr, nullptr, io_.get());
    stream_ = stream;
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 2; }));
    ASSERT_GE(delegate_->disconnectTimes.size(), 1u);
    const auto gap = delegate_->sampleTimes[1] - delegate_->disconnectTimes[0];
    EXPECT_GE(gap, 5000ms);
    EXPECT_LT(gap, 9000ms);
}

TEST_F(InputStreamRealTimeTest, SnapshotsAreRequestedTwentyFiveMillisecondsApart) {
    startPeer();
    AutoContainer camera = Container::create();
    auto stream = std::make_shared<UrlLoaderOneResponseInputStream>(
        QVTest::makeRequest(loaders_, url("/snapshot"), Request::ModeOne, camera.get()), delegate_, nullptr,
        nullptr);
    stream_ = stream;
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 5; }));
    for (std::size_t i = 1; i < delegate_->sampleTimes.size(); ++i)
        EXPECT_GE(delegate_->sampleTimes[i] - delegate_->sampleTimes[i - 1], 25ms);
}

TEST_F(InputStreamRealTimeTest, FileStreamWaitsOneSecondThenPacesAtOneHundredMilliseconds) {
    const auto folder = QVTest::makeTempFolder("file-stream-slow");
    std::filesystem::copy_file(std::filesystem::path(QV_TEST_DATA) / "jpeg/testsrc_320x240_420.jpg",
                               folder / "cam.jpg");
    AutoContainer camera = Container::create();
    camera->setParam(ParamName::StreamUri, (folder / "cam.jpg").string());
    auto stream = std::make_shared<JpegFileInputStream>(delegate_, camera.get());
    stream->setIoService(io_);
    stream->setClock(QVLib::makeSystemClock());
    stream->setAllowedFolders(
        std::make_shared<const FileStreamFolders>(std::vector<std::string>{folder.string()}));
    stream_ = stream;
    const auto started = Clock::now();
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 4; }));
    EXPECT_GE(delegate_->sampleTimes[0] - started, 1000ms);
    EXPECT_LT(delegate_->sampleTimes[0] - started, 3000ms);
    for (std::size_t i = 1; i < delegate_->sampleTimes.size(); ++i)
        EXPECT_GE(delegate_->sampleTimes[i] - delegate_->sampleTimes[i - 1], 100ms);
    std::filesystem::remove_all(folder);
}

// A real MJPEG server: ffmpeg's multipart JPEG muxer over its HTTP server.
TEST_F(InputStreamRealTimeTest, ReadsFfmpegMjpegServer) {
    QV_REQUIRE_PROGRAMS("/usr/bin/ffmpeg");
    // ffmpeg serves a single client (-listen 1): that it listens is read from
    // /proc rather than tried with a connection.
    const auto ffmpeg = QVTest::startPeerOnFreePort([](int port) {
        return std::vector<std::string>{"/usr/bin/ffmpeg",
                                        "-hide_banner",
                                        "-loglevel",
                                        "fatal",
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
    });
    ASSERT_TRUE(ffmpeg) << "ffmpeg did not start";
    port_ = ffmpeg->port();
    AutoContainer camera = Container::create();
    auto stream = std::make_shared<UrlLoaderInputStream>(
        QVTest::makeRequest(loaders_, url("/"), Request::ModeStream, camera.get()), delegate_, nullptr,
        nullptr, io_.get(), 100ms);
    stream_ = stream;
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 10; }, 30s));
    EXPECT_EQ(stream->getState(), InputStreamStateConnected);
    EXPECT_EQ(delegate_->count("connected"), 1);
    // Nothing is lost once connected: ten pictures in a row.
    const auto firstConnected = std::find(delegate_->events.begin(), delegate_->events.end(), "connected");
    EXPECT_EQ(std::count(firstConnected, delegate_->events.end(), "disconnected"), 0);
    for (const AutoVideoSample& sample : delegate_->samples) {
        ASSERT_TRUE(sample.getIsJpeg());
        EXPECT_EQ(sample->getWidth(), 320);
        EXPECT_EQ(sample->getHeight(), 240);
    }
    stream->close();
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
