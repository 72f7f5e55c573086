// Real players on a live camera through the RTSP server behind a front that
// admits every request: ffprobe and ffmpeg over TCP and UDP, GStreamer's
// rtspsrc; each leaves nothing behind when it ends.
#include <gtest/gtest.h>

#include <string>

#include "server/rtsp/PlayerSupport.h"
#include "support/Wait.h"

namespace {

using namespace QVTest;
using namespace QVTest::Rtsp;

class RtspPlayers : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(haveProgram("ffmpeg") && haveProgram("ffprobe") && haveProgram("gst-launch-1.0"),
                        "ffmpeg, ffprobe and gst-launch-1.0 are needed");
        ASSERT_FALSE(testStream(320, 240).samples.empty()) << "x264 test stream";
        listener = std::make_unique<RtspListener>(std::make_shared<AdmittingFront>());
        camera = std::make_unique<PacedCamera>(*listener, testStream(320, 240));
    }
    void TearDown() override {
        if (!listener) return;
        // Every player has ended: its sessions and connections are gone.
        EXPECT_TRUE(waitUntil([&] { return listener->sessions() == 0 && listener->connections() == 0; }));
        camera.reset();
        std::size_t listeners = 1;
        listener->service.run([&] { listeners = listener->cameras.listenerCount(kCameraId); });
        EXPECT_EQ(listeners, 0u);
        listener.reset();
    }

    std::unique_ptr<RtspListener> listener;
    std::unique_ptr<PacedCamera> camera;
};

TEST_F(RtspPlayers, FfprobeAndFfmpegReadTheStreamOverTcpAndUdp) {
    for (const char* transport : {"tcp", "udp"}) {
        const ProgramResult probe = runProgram(
            {"ffprobe", "-v", "error", "-rtsp_transport", transport, "-select_streams", "v", "-show_entries",
             "stream=codec_name,width,height", "-of", "csv=p=0", listener->url(kCameraId)},
            std::chrono::seconds(60));
        EXPECT_EQ(probe.exitCode, 0) << transport << "\n" << probe.err;
        EXPECT_EQ(probe.out, "h264,320,240\n") << transport << "\n" << probe.err;

        const ProgramResult packets =
            runProgram({"ffprobe", "-v", "error", "-rtsp_transport", transport, "-select_streams", "v",
                        "-read_intervals", "%+#50", "-show_entries", "packet=pts", "-of", "csv=p=0",
                        listener->url(kCameraId)},
                       std::chrono::seconds(60));
        EXPECT_EQ(packets.exitCode, 0) << transport << "\n" << packets.err;
        EXPECT_TRUE(evenlySpaced(packetTimes(packets.out), 40, transport == std::string("udp"))) << transport;

        // Decoded without a word of complaint.
        const ProgramResult decode =
            runProgram({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", transport, "-i",
                        listener->url(kCameraId), "-frames:v", "50", "-f", "null", "-"},
                       std::chrono::seconds(60));
        EXPECT_EQ(decode.exitCode, 0) << transport << "\n" << decode.err;
        EXPECT_EQ(decode.err, "") << transport;
    }
}

TEST_F(RtspPlayers, GstreamerPlaysTheStreamOverTcpAndUdp) {
    for (const char* protocols : {"tcp", "udp"}) {
        const ProgramResult played = runProgram(
            {"gst-launch-1.0", "-q", "rtspsrc", "location=" + listener->url(kCameraId),
             std::string("protocols=") + protocols, "!", "rtph264depay", "!", "h264parse", "!",
             "video/x-h264,width=320,height=240", "!", "identity", "eos-after=50", "!", "fakesink"},
            std::chrono::seconds(60));
        EXPECT_EQ(played.exitCode, 0) << protocols << "\n" << played.out << played.err;
    }
}

}  // namespace
