// Real players against the RTSP server: a camera that hands out an x264
// stream's access units at their frame rate on the listener's service
// thread, as a recording graph does, and the player programs' reports.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "server/rtsp/RtspTestSupport.h"
#include "server/streamers_peer/StreamPeerSupport.h"
#include "support/Peers.h"
#include "support/RunProgram.h"

namespace QVTest::Rtsp {

constexpr int kCameraId = 1;
constexpr int kFramesPerSecond = 25;
// 90 kHz ticks between two frames.
constexpr int64_t kFrameTicks = 90000 / kFramesPerSecond;

// `seconds` of x264 test pictures at 25 a second, a key frame every second,
// cut into access units; encoded once per size into the temporary folder.
inline const QVTest::StreamPeer::H264Source& testStream(int width, int height) {
    static std::map<std::pair<int, int>, QVTest::StreamPeer::H264Source> streams;
    auto& source = streams[{width, height}];
    if (source.samples.empty()) {
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() /
            ("qv_rtsp_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
             std::to_string(::getpid()) + ".h264");
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const ProgramResult encoded = runProgram({"ffmpeg",
                                                  "-nostdin",
                                                  "-v",
                                                  "error",
                                                  "-y",
                                                  "-f",
                                                  "lavfi",
                                                  "-i",
                                                  "testsrc2=s=" + size + ":r=25,noise=alls=8:allf=t",
                                                  "-t",
                                                  "2",
                                                  "-c:v",
                                                  "libx264",
                                                  "-preset",
                                                  "veryfast",
                                                  "-b:v",
                                                  width >= 1920 ? "4M" : "500k",
                                                  "-g",
                                                  "25",
                                                  "-bf",
                                                  "0",
                                                  "-pix_fmt",
                                                  "yuv420p",
                                                  "-x264-params",
                                                  "slices=1",
                                                  "-f",
                                                  "h264",
                                                  file.string()});
        if (encoded.exitCode == 0)
            source = QVTest::StreamPeer::cutAnnexB(QVTest::StreamPeer::readFile(file), width, height);
        std::filesystem::remove(file);
    }
    return source;
}

// Feeds the stream's samples over and over at 25 a second, each stamped
// with its own time (one frame apart, without gaps), until destroyed.
class PacedCamera {
  public:
    PacedCamera(RtspListener& listener, const QVTest::StreamPeer::H264Source& source)
        : listener_(listener), source_(source), timer_(listener.service.io) {
        listener_.service.run([this] {
            feedOne();
            next_ = std::chrono::steady_clock::now();
            schedule();
        });
    }
    ~PacedCamera() {
        listener_.service.run([this] {
            stopped_ = true;
            timer_.cancel();
        });
    }
    uint64_t framesSent() {
        uint64_t n = 0;
        listener_.service.run([&] { n = frame_; });
        return n;
    }

  private:
    void schedule() {
        next_ += std::chrono::microseconds(1000000 / kFramesPerSecond);
        timer_.expires_at(next_);
        timer_.async_wait([this](const boost::system::error_code& error) {
            if (error || stopped_) return;
            feedOne();
            schedule();
        });
    }
    void feedOne() {
        const AutoVideoSample& sample = source_.samples[frame_ % source_.samples.size()];
        // The time from the frame count: exact, so the players' timestamps
        // can be checked to the tick.
        sample->setTime(1000.0 + static_cast<double>(frame_) / kFramesPerSecond);
        listener_.cameras.feed(kCameraId, sample);
        ++frame_;
    }

    RtspListener& listener_;
    const QVTest::StreamPeer::H264Source& source_;
    boost::asio::steady_timer timer_;
    std::chrono::steady_clock::time_point next_;
    uint64_t frame_ = 0;
    bool stopped_ = false;
};

// The presentation times (90 kHz) of the video packets a player wrote with
// ffprobe's "-show_entries packet=pts -of csv=p=0".
inline std::vector<int64_t> packetTimes(const std::string& csv) {
    std::vector<int64_t> times;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line == "N/A") continue;
        times.push_back(std::atoll(line.c_str()));
    }
    return times;
}

// Whether each packet is one frame after the one before it. A tick either
// way is the truncation of a sample time that a double does not hold
// exactly. Over UDP a datagram may be lost on a loaded machine: with
// `lossAllowed` a step may be any whole number of frames, as long as
// `atLeast` packets came.
inline ::testing::AssertionResult evenlySpaced(const std::vector<int64_t>& times, std::size_t atLeast,
                                               bool lossAllowed = false) {
    if (times.size() < atLeast)
        return ::testing::AssertionFailure() << times.size() << " packets, wanted " << atLeast;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const int64_t step = times[i] - times[i - 1];
        const int64_t frames = lossAllowed ? std::max<int64_t>(1, (step + kFrameTicks / 2) / kFrameTicks) : 1;
        if (std::abs(step - frames * kFrameTicks) > 1)
            return ::testing::AssertionFailure()
                   << "packet " << i << " at " << times[i] << " after " << times[i - 1];
    }
    return ::testing::AssertionSuccess();
}

}  // namespace QVTest::Rtsp
