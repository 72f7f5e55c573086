// Thirty seconds of a live camera through the RTSP server, read by four
// players at once: ffprobe and ffmpeg, each over TCP and over UDP. Every
// packet's time is one frame after the one before: the RTP timestamps
// follow the samples' own times.
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "server/rtsp/PlayerSupport.h"
#include "support/Wait.h"

namespace {

using namespace QVTest;
using namespace QVTest::Rtsp;

constexpr int kSeconds = 30;

TEST(RtspPlayersRealTime, FfprobeAndFfmpegOverTcpAndUdpGetEveryFrameTimeForThirtySeconds) {
    QV_REQUIRE_PEER(haveProgram("ffmpeg") && haveProgram("ffprobe"), "ffmpeg and ffprobe are needed");
    const auto& stream = testStream(320, 240);
    ASSERT_FALSE(stream.samples.empty());
    RtspListener listener(std::make_shared<AdmittingFront>());
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv_rtsp_players_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        PacedCamera camera(listener, stream);
        const std::string url = listener.url(kCameraId);
        const std::string span = "%+" + std::to_string(kSeconds);
        const auto run = [](std::vector<std::string> args) {
            return std::async(std::launch::async,
                              [args] { return runProgram(args, std::chrono::seconds(120)); });
        };
        std::vector<std::future<ProgramResult>> players;
        for (const char* transport : {"tcp", "udp"}) {
            players.push_back(
                run({"ffprobe", "-v", "error", "-rtsp_transport", transport, "-select_streams", "v",
                     "-read_intervals", span, "-show_entries", "packet=pts", "-of", "csv=p=0", url}));
            // MPEG-TS keeps the 90 kHz times as they came.
            const std::string file = (dir / (std::string(transport) + ".ts")).string();
            players.push_back(
                run({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", transport, "-i", url, "-t",
                     std::to_string(kSeconds), "-c", "copy", "-f", "mpegts", "-y", file}));
        }
        const char* const names[] = {"ffprobe tcp", "ffmpeg tcp", "ffprobe udp", "ffmpeg udp"};
        for (std::size_t i = 0; i < players.size(); ++i) {
            ProgramResult result = players[i].get();
            EXPECT_EQ(result.exitCode, 0) << names[i] << "\n" << result.err;
            if (i % 2 == 1) {
                const std::string file = (dir / (i == 1 ? "tcp.ts" : "udp.ts")).string();
                result = runProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                     "packet=pts", "-of", "csv=p=0", file});
            }
            std::vector<int64_t> times = packetTimes(result.out);
            // ffmpeg's copy from RTSP gives its second packet the first
            // one's time (the muxer then moves it on by a tick), while
            // ffprobe reads the same stream evenly spaced: the first two
            // packets of the copy are left out.
            if (i % 2 == 1 && times.size() > 2) times.erase(times.begin(), times.begin() + 2);
            // All but the last frame or two of the span, one frame apart.
            const bool udp = i >= 2;
            // Over UDP, at least 95 % of the frames (a loaded machine may drop
            // datagrams), each at its own frame's time.
            EXPECT_TRUE(evenlySpaced(
                times, udp ? kSeconds * kFramesPerSecond * 95 / 100 : kSeconds * kFramesPerSecond - 3, udp))
                << names[i];
            if (!times.empty()) {
                EXPECT_GE(times.back() - times.front(), (kSeconds - 1) * 90000) << names[i];
            }
        }
    }
    EXPECT_TRUE(waitUntil([&] { return listener.sessions() == 0 && listener.connections() == 0; }));
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
