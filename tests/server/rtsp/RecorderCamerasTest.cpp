// The RTSP server set up over a whole recorder service, as a service that
// served RTSP would do it: a GStreamer camera added to the recorder with
// curl, then ffprobe over TCP and UDP and GStreamer's rtspsrc playing that
// camera's live video through the server for thirty seconds, all at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "QVLib/Container/VideoSample.h"
#include "app/service/NVRService.h"
#include "server/fastcgi/RecorderServiceHost.h"
#include "server/rtsp/Connection.h"
#include "server/rtsp/PlayerSupport.h"
#include "server/rtsp/RtspTestSupport.h"
#include "server/rtsp/UriHandlerLive.h"
#include "recorder/Recorder/Interfaces/ILiveImages.h"
#include "recorder/Recorder/Recorder.h"
#include "server/common/Server.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"

namespace {

namespace fs = std::filesystem;
using namespace QVTest;
using namespace QVTest::Rtsp;

// The camera peer sends 15 pictures a second.
constexpr int64_t kCameraFrameTicks = 90000 / 15;
constexpr int kRecordSeconds = 30;

// What the service thread holds for the test: the RTSP listener over the
// service's own Recorder, and what the test reads of it.
struct Attached {
    std::shared_ptr<QVLib::RtspServer::UriHandlerLive> handler;
    std::shared_ptr<QVLib::HttpServer::Server> server;
    QVLib::Recorder::CRUD::ILiveImages* liveImages = nullptr;
    uint16_t port = 0;
};

template <typename F>
auto onService(QVLib::NVRService& service, F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    boost::asio::post(*service.runtime().io, [&task] { task(); });
    return result.get();
}

// Each step a whole number of camera frames, at least `atLeast` packets.
::testing::AssertionResult cameraPaced(const std::vector<int64_t>& times, std::size_t atLeast) {
    if (times.size() < atLeast)
        return ::testing::AssertionFailure() << times.size() << " packets, wanted " << atLeast;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const int64_t step = times[i] - times[i - 1];
        const int64_t frames = std::max<int64_t>(1, (step + kCameraFrameTicks / 2) / kCameraFrameTicks);
        if (std::abs(step - frames * kCameraFrameTicks) > 1)
            return ::testing::AssertionFailure()
                   << "packet " << i << " at " << times[i] << " after " << times[i - 1];
    }
    return ::testing::AssertionSuccess();
}

TEST(RtspRecorderCameras, PlayersReadARunningRecordersCameraOverTcpAndUdpForThirtySeconds) {
    QV_REQUIRE_PEER(haveProgram("ffprobe") && haveProgram("curl") && haveProgram("gst-launch-1.0") &&
                        runProgram({kPython, peerScript("rtsp_gst_camera.py"), "--check"}).exitCode == 0,
                    "ffprobe, curl, gst-launch-1.0 and the GStreamer RTSP camera are needed");
    const fs::path base = fs::temp_directory_path() / ("qv-rtsp-recorder-" + std::to_string(::getpid()));
    fs::remove_all(base);

    const PeerProcess camera({kPython, peerScript("rtsp_gst_camera.py"), "--port", "0"}, PeerPort::Reported);
    ASSERT_GT(camera.port(), 0) << "the RTSP camera did not start";

    auto attached = std::make_shared<Attached>();
    QVLib::NVRService* service = nullptr;
    {
        auto host = std::make_unique<RecorderServiceHost>(base / "recorder", [&](QVLib::NVRService& nvr) {
            service = &nvr;
            auto io = nvr.runtime().io;
            attached->liveImages = &nvr.recorder()->liveImages();
            auto front = std::make_shared<AdmittingFront>();
            attached->handler = std::make_shared<QVLib::RtspServer::UriHandlerLive>(io, attached->liveImages);
            front->addUriHandler(QVLib::RtspServer::UriHandlerLive::kPrefix, attached->handler);
            attached->server = std::make_shared<QVLib::HttpServer::Server>(
                *io, front, std::make_shared<QVLib::RtspServer::ConnectionFactory>(), 0, false,
                attached->port, QVLib::HttpServer::ServerOptions::withClock(QVLib::makeSystemClock()));
            attached->server->start();
            return std::function<void()>([attached] {
                attached->server->stop();
                attached->handler.reset();
            });
        });
        ASSERT_NE(attached->port, 0);

        // The camera, added as a user would add it.
        const ProgramResult added = runProgram(
            {"curl", "-s", "--max-time", "20", "-u", host->credentials(), "-X", "POST", "-d",
             "{\"DeviceType\": \" IpCamera.rtsp\", \"Name\": \"Yard\", \"StreamUri\": \"rtsp://127.0.0.1:" +
                 std::to_string(camera.port()) + "/h264\", \"Schedule\": 1}",
             "http://127.0.0.1:" + std::to_string(host->httpPort()) + "/qvnvr/devices"});
        std::smatch id;
        ASSERT_TRUE(std::regex_search(added.out, id, std::regex("\"id\": \"([0-9]+)\""))) << added.out;
        const int cameraId = std::stoi(id[1]);

        // Live once the recorder has a picture of it.
        ASSERT_TRUE(waitUntil(
            [&] {
                return onService(*service, [&] {
                    QVLib::AutoVideoSample sample;
                    return attached->liveImages->getLiveImage(cameraId, sample, 0, 0, 0, 1.0f) == 0 &&
                           sample.get() != nullptr;
                });
            },
            std::chrono::seconds(60)))
            << "the camera never went live";

        const std::string url =
            "rtsp://127.0.0.1:" + std::to_string(attached->port) + "/qvnvr/live/" + std::to_string(cameraId);
        const auto chrono = std::chrono::seconds(kRecordSeconds + 60);
        auto probe = [&](const char* transport) {
            return std::async(std::launch::async, [=] {
                return runProgram({"ffprobe", "-v", "error", "-rtsp_transport", transport, "-select_streams",
                                   "v", "-read_intervals", "%+" + std::to_string(kRecordSeconds),
                                   "-show_entries", "packet=pts", "-of", "csv=p=0", url},
                                  chrono);
            });
        };
        auto tcp = probe("tcp");
        auto udp = probe("udp");
        auto gst = std::async(std::launch::async, [=] {
            return runProgram(
                {"gst-launch-1.0", "-q", "rtspsrc", "location=" + url, "protocols=tcp", "!", "rtph264depay",
                 "!", "h264parse", "!", "video/x-h264,width=320,height=240", "!", "identity",
                 "eos-after=" + std::to_string(kRecordSeconds * 15), "!", "fakesink"},
                chrono);
        });
        const ProgramResult overTcp = tcp.get();
        const ProgramResult overUdp = udp.get();
        const ProgramResult played = gst.get();

        // Thirty seconds at 15 a second, every step a whole number of frames
        // (the camera's own hop to the recorder may lose one).
        EXPECT_EQ(overTcp.exitCode, 0) << overTcp.err;
        EXPECT_TRUE(cameraPaced(packetTimes(overTcp.out), kRecordSeconds * 15 * 9 / 10));
        EXPECT_EQ(overUdp.exitCode, 0) << overUdp.err;
        EXPECT_TRUE(cameraPaced(packetTimes(overUdp.out), kRecordSeconds * 15 * 8 / 10));
        EXPECT_EQ(played.exitCode, 0) << played.out << played.err;

        // Every player has gone: no session, no connection, no sink left on
        // the camera.
        EXPECT_TRUE(waitUntil([&] {
            return onService(*service, [&] {
                return attached->handler->sessions().empty() && attached->server->connectionCount() == 0;
            });
        }));
        host.reset();
    }
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

}  // namespace
