// End to end against a real RTSP server: GStreamer's, started by the test as
// the camera (tests/peers/rtsp_gst_camera.py) on 127.0.0.1. H.264 and JPEG
// samples must arrive over UDP and over interleaved TCP with Digest
// authentication; clients join a stream that already runs; a killed camera
// is noticed at once; a camera URL may carry a query.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/RtspInputStream.h"
#include "QVLib/Network/RTP/RtpTestSupport.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVLib::Network::InputStreams {
namespace {

using QVLib::Network::RTP::RtpTest::runUntil;

// The GStreamer camera on a port the system picks; without a user name it
// asks for no authentication. Null when it did not start.
std::unique_ptr<QVTest::PeerProcess> startGstCamera(const std::string& user, const std::string& password,
                                                    const std::string& requestLog) {
    std::vector<std::string> args;
    if (!user.empty()) args.insert(args.end(), {"--user", user, "--password", password});
    if (!requestLog.empty()) args.insert(args.end(), {"--request-log", requestLog});
    auto camera = QVTest::startRtspCamera(args);
    return camera->port() > 0 ? std::move(camera) : nullptr;
}

class Collector : public IInputStreamDelegate {
  public:
    void inputStreamSample(IInputStreamPtr, const QVLib::AutoVideoSample& sample) override {
        samples.push_back(sample);
    }
    void inputStreamDisconnected(IInputStreamPtr) override { ++disconnected; }
    void inputStreamAccessDenied(IInputStreamPtr, int) override { ++denied; }
    void inputStreamConnected(IInputStreamPtr, const QVLib::AutoVideoSample&) override { ++connected; }
    std::vector<QVLib::AutoVideoSample> samples;
    int connected = 0;
    int disconnected = 0;
    int denied = 0;
};

bool decodesAs(const QVLib::AutoVideoSample& sample, int width, int height) {
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    bool ok = tjDecompressHeader3(handle, sample->getData(), static_cast<unsigned long>(sample->getSize()),
                                  &w, &h, &subsampling, &colorspace) == 0;
    std::vector<uint8_t> pixels(static_cast<std::size_t>(std::max(w, 1)) * std::max(h, 1) * 3);
    ok = ok && tjDecompress2(handle, sample->getData(), static_cast<unsigned long>(sample->getSize()),
                             pixels.data(), w, 0, h, TJPF_RGB, 0) == 0;
    tjDestroy(handle);
    return ok && w == width && h == height;
}

// Requests of one method in the camera's request log.
int countRequests(const std::string& log, const std::string& method) {
    std::ifstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == method ? 1 : 0;
    return n;
}

bool hasKeyFrame(const Collector& collector) {
    for (const auto& s : collector.samples) {
        if (s.getIsKeyFrame()) return true;
    }
    return false;
}

class RtspGstCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(),
                        "the GStreamer RTSP server cannot run here: install gir1.2-gst-rtsp-server-1.0, "
                        "python3-gi and gstreamer1.0-plugins-good/-ugly/-bad (scripts/setup.sh)");
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock());
        char pattern[] = "/tmp/qv_rtsp_requests_XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        ::close(fd);
        requestLog = pattern;
    }
    void TearDown() override {
        if (!requestLog.empty()) unlink(requestLog.c_str());
    }
    // A camera without authentication that logs its requests.
    std::unique_ptr<QVTest::PeerProcess> startCamera(int& port) {
        auto camera = startGstCamera("", "", requestLog);
        port = camera ? camera->port() : -1;
        return camera;
    }
    std::shared_ptr<RtspInputStream> open(const std::string& url, const char* transport,
                                          std::shared_ptr<Collector> collector) {
        auto stream =
            std::make_shared<RtspInputStream>(loaders_, url, 0, RtspCredentials{}, std::move(collector));
        stream->setTransport(transport);
        return stream->start() == 0 ? stream : nullptr;
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::string requestLog;
};

// Clients that join a shared stream that already runs get media before the
// reply to their PLAY: every join must start at once, with one PLAY.
TEST_F(RtspGstCameraTest, JoiningARunningSharedStreamOverTcp) {
    int port = 0;
    auto camera = startCamera(port);
    ASSERT_TRUE(camera) << "the camera did not start";
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/h264";
    auto first = std::make_shared<Collector>();
    auto running = open(url, "TCP", first);
    ASSERT_TRUE(running);
    ASSERT_TRUE(runUntil(
        *io, [&] { return hasKeyFrame(*first); }, std::chrono::seconds(30)));

    constexpr int kJoins = 16;
    int joined = 0;
    // The joined clients stay until the end: the camera's shared stream is
    // not made to drop clients while others join. Generous deadlines for a
    // loaded machine, within the test's time limit; that no watchdog helped
    // shows in the count of PLAY requests below (a restart sends another).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    std::vector<std::shared_ptr<RtspInputStream>> joins;
    for (int i = 0; i < kJoins; ++i) {
        auto collector = std::make_shared<Collector>();
        auto stream = open(url, "TCP", collector);
        ASSERT_TRUE(stream);
        joins.push_back(stream);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (runUntil(
                *io, [&] { return collector->connected == 1; },
                std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(30000))))
            ++joined;
        else
            ADD_FAILURE() << "join " << i << " did not start; the first client has " << first->samples.size()
                          << " samples";
    }
    for (const auto& stream : joins) stream->close();
    running->close();
    EXPECT_EQ(joined, kJoins);
    EXPECT_EQ(first->disconnected, 0);
    EXPECT_EQ(countRequests(requestLog, "PLAY"), kJoins + 1);
}

// The camera dies: its control connection closes and the stream reports the
// disconnect within a second, over either transport.
TEST_F(RtspGstCameraTest, KilledCameraIsNoticedWithinASecond) {
    for (const char* transport : {"UDP", "TCP"}) {
        SCOPED_TRACE(transport);
        int port = 0;
        auto camera = startCamera(port);
        ASSERT_TRUE(camera) << "the camera did not start";
        auto collector = std::make_shared<Collector>();
        auto stream = open("rtsp://127.0.0.1:" + std::to_string(port) + "/h264", transport, collector);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(runUntil(
            *io, [&] { return collector->samples.size() >= 10; }, std::chrono::seconds(30)));
        camera->stop(SIGKILL);
        const auto killed = std::chrono::steady_clock::now();
        const bool noticed = runUntil(
            *io, [&] { return collector->disconnected == 1; }, std::chrono::seconds(5));
        const auto elapsed = std::chrono::steady_clock::now() - killed;
        EXPECT_TRUE(noticed);
        EXPECT_LT(elapsed, std::chrono::seconds(1));
        // The reconnection has begun.
        EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
        stream->close();
    }
}

// A camera URL with a query: the track URL comes from the reply's
// Content-Base, and SETUP is not answered 404.
TEST_F(RtspGstCameraTest, CameraUrlWithAQuery) {
    int port = 0;
    auto camera = startCamera(port);
    ASSERT_TRUE(camera) << "the camera did not start";
    for (const char* transport : {"UDP", "TCP"}) {
        SCOPED_TRACE(transport);
        auto collector = std::make_shared<Collector>();
        auto stream =
            open("rtsp://127.0.0.1:" + std::to_string(port) + "/cam/realmonitor?channel=1&subtype=0",
                 transport, collector);
        ASSERT_TRUE(stream);
        EXPECT_TRUE(runUntil(
            *io, [&] { return hasKeyFrame(*collector); }, std::chrono::seconds(30)));
        EXPECT_EQ(stream->getSession().getTrackUrl(),
                  "rtsp://127.0.0.1:" + std::to_string(port) + "/cam/realmonitor/stream=0");
        stream->close();
    }
    EXPECT_EQ(countRequests(requestLog, "SETUP"), 2);
    EXPECT_EQ(countRequests(requestLog, "PLAY"), 2);
}

TEST_F(RtspGstCameraTest, SamplesOverUdpAndInterleavedTcpWithDigest) {
    const auto camera = startGstCamera("viewer", "s3cret", requestLog);
    ASSERT_TRUE(camera) << "the camera did not start";
    const int port = camera->port();

    struct Case {
        const char* path;
        const char* transport;
        int kind;
        bool jpeg;
    };
    const Case cases[] = {
        {"/h264", "UDP", RtspSession::kTransportUdp, false},
        {"/h264", "TCP", RtspSession::kTransportTcp, false},
        {"/jpeg", "UDP", RtspSession::kTransportUdp, true},
        {"/jpeg", "TCP", RtspSession::kTransportTcp, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.transport);
        auto collector = std::make_shared<Collector>();
        auto stream =
            std::make_shared<RtspInputStream>(loaders_, "rtsp://127.0.0.1:" + std::to_string(port) + c.path,
                                              0, RtspCredentials{"viewer", "s3cret"}, collector);
        stream->setTransport(c.transport);
        ASSERT_EQ(stream->start(), 0);
        const bool gotSamples = runUntil(
            *io,
            [&] {
                if (collector->samples.size() < 20) return false;
                if (c.jpeg) return true;
                for (const auto& s : collector->samples) {
                    if (s.getIsKeyFrame()) return true;
                }
                return false;
            },
            std::chrono::seconds(30));
        stream->close();
        ASSERT_TRUE(gotSamples) << collector->samples.size() << " samples";
        EXPECT_EQ(collector->connected, 1);
        EXPECT_EQ(collector->denied, 0);
        // No rotation happened: the samples came over the transport asked for.
        EXPECT_EQ(stream->getSession().transport, c.kind);
        EXPECT_EQ(stream->getRejectedDatagramCount(), 0u);
        if (c.jpeg) {
            EXPECT_TRUE(collector->samples[0].getIsJpeg());
            EXPECT_TRUE(decodesAs(collector->samples.back(), 320, 240));
        } else {
            int withType = 0;
            for (const auto& s : collector->samples) {
                ASSERT_TRUE(s.getIsH264());
                if (s->getMediaType() && s->getMediaType()->getWidth() == 320 &&
                    s->getMediaType()->getHeight() == 240) {
                    ++withType;
                }
            }
            EXPECT_EQ(withType, static_cast<int>(collector->samples.size()));
        }
    }

    // Wrong credentials: refused, reported, and no loop against the server:
    // the next login waits at least an attempt period (20 s).
    auto collector = std::make_shared<Collector>();
    auto stream =
        std::make_shared<RtspInputStream>(loaders_, "rtsp://127.0.0.1:" + std::to_string(port) + "/h264", 0,
                                          RtspCredentials{"viewer", "wrong"}, collector);
    stream->setTransport("TCP");
    ASSERT_EQ(stream->start(), 0);
    EXPECT_TRUE(runUntil(
        *io, [&] { return collector->denied == 1; }, std::chrono::seconds(20)));
    const int describes = countRequests(requestLog, "DESCRIBE");
    runUntil(
        *io, [] { return false; }, std::chrono::seconds(3));
    stream->close();
    EXPECT_EQ(countRequests(requestLog, "DESCRIBE"), describes);
    EXPECT_EQ(collector->denied, 1);
    EXPECT_TRUE(collector->samples.empty());
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
