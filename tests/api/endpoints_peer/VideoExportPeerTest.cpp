// Exported movies checked by ffprobe and ffmpeg: recordings made in a
// temporary catalogue are exported through the REST front on a real
// listener, and each movie must show its video track, a text subtitle
// track with the recorded times, its sound when sound was recorded, a key
// frame first and the length asked for.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/endpoints/VideoExportCRUD.h"
#include "api/support/RecordedStretchFixture.h"
#include "server/streamers/VideoExportStreamer.h"
#include "support/Peers.h"

namespace QVTest {
namespace {

using QVLib::AutoVideoSample;
using QVLib::HttpServer::VideoExportCRUD;

class VideoExportPeerTest : public RecordedStretchTest {
  protected:
    void SetUp() override {
        RecordedStretchTest::SetUp();
        QV_REQUIRE_PEER(::access("/usr/bin/ffprobe", X_OK) == 0 && ::access("/usr/bin/ffmpeg", X_OK) == 0,
                        "ffprobe and ffmpeg are needed (apt-get install ffmpeg)");
    }

    void start(VideoExportCRUD::Options options = {}) {
        harness_.add("/qvnvr/video/export", std::make_shared<VideoExportCRUD>(
                                                recorder_.get(), recorder_.get(), harness_.io(), options));
        harness_.start();
    }

    // Exports the stretch into a file and returns its path.
    std::filesystem::path exportStretch(double from, double seconds, const std::string& name,
                                        HttpReply* reply = nullptr) {
        const HttpReply r = harness_.get("/qvnvr/video/export/3?start=" + stretchTime(from) +
                                         "&duration=" + std::to_string(seconds) + "&download=1");
        if (reply) *reply = r;
        EXPECT_EQ(r.header("Content-Type"), "video/mp4");
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        const std::filesystem::path file = root_ / name;
        writeBytes(file, std::vector<uint8_t>(r.body.begin(), r.body.end()));
        return file;
    }

    // What ffprobe and ffmpeg say of one exported movie.
    void checkMovie(const std::filesystem::path& file, const std::string& videoCodec, bool withSound,
                    double firstPicture, double lastPicture, double seconds) {
        const ProbeResult p = probe(file);
        std::map<std::string, std::map<std::string, std::string>> byType;
        for (const auto& s : p.streams) byType[s.at("codec_type")] = s;
        ASSERT_EQ(byType.count("video"), 1u) << file;
        EXPECT_EQ(byType["video"]["codec_name"], videoCodec);
        EXPECT_EQ(byType.count("audio"), withSound ? 1u : 0u);
        if (withSound) {
            EXPECT_EQ(byType["audio"]["codec_name"], "pcm_mulaw");
        }
        ASSERT_EQ(byType.count("subtitle"), 1u);
        EXPECT_EQ(byType["subtitle"]["codec_name"], "mov_text");
        EXPECT_NEAR(std::stod(p.format.at("duration")), seconds, 1.0);

        const auto packets = probePackets(file);
        bool firstVideoSeen = false;
        for (const auto& packet : packets) {
            if (packet.at("codec_type") != "video") continue;
            EXPECT_EQ(packet.at("flags").substr(0, 1), "K") << "the first picture must decode on its own";
            firstVideoSeen = true;
            break;
        }
        EXPECT_TRUE(firstVideoSeen);
        EXPECT_EQ(decodeAll(file).err, "");

        // The subtitles show the local time of the pictures.
        const ProgramResult srt = runProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i",
                                              file.string(), "-map", "0:s:0", "-f", "srt", "-"});
        EXPECT_EQ(srt.exitCode, 0) << srt.err;
        for (double t : {firstPicture, lastPicture}) {
            const std::string text = QVLib::Time::fromCFAbsoluteTime(kStretchT0 + t).toLocalString();
            EXPECT_NE(srt.out.find(text), std::string::npos) << text << " in\n" << srt.out.substr(0, 400);
        }
    }
};

// H.264 with sound over two files: a key frame each second, three pictures
// a second; the stretch begins inside a group of pictures.
TEST_F(VideoExportPeerTest, H264WithSoundAcrossTwoFiles) {
    start();
    for (int file = 0; file < 2; ++file) {
        const double from = kStretchT0 + 10.0 * file;
        std::vector<AutoVideoSample> video = h264Samples("h264/baseline_640x480.h264", 30, from, 1.0 / 3);
        std::vector<AutoVideoSample> sound;
        for (int k = 0; k < 100; ++k)
            sound.push_back(audioSample(800, from + 0.1 * k, static_cast<uint8_t>(k)));
        recordMovie(interleave(video, sound));
    }
    const auto file = exportStretch(5.6, 10, "h264.mp4");
    // Pictures from 6.0 s (the key frame after the start) to 15.33 s.
    checkMovie(file, "h264", true, 6.0, 15.0, 10.0);
}

// JPEG pictures without sound: no sound track.
TEST_F(VideoExportPeerTest, JpegWithoutSound) {
    start();
    recordMovie(QVLib::Testing::jpegRun(kStretchT0, 20));
    const auto file = exportStretch(2, 10, "jpeg.mp4");
    checkMovie(file, "mjpeg", false, 2.0, 12.0, 10.0);
}

// A movie streamed in many small pieces across three files and ended by
// the byte limit before its last group of pictures is still a whole movie
// to ffprobe and ffmpeg, with its sound and subtitles, up to the time the
// export names.
TEST_F(VideoExportPeerTest, StreamedInPiecesAndEndedByTheLimit) {
    for (int file = 0; file < 3; ++file) {
        const double from = kStretchT0 + 10.0 * file;
        std::vector<AutoVideoSample> video = h264Samples("h264/baseline_640x480.h264", 30, from, 1.0 / 3);
        std::vector<AutoVideoSample> sound;
        for (int k = 0; k < 100; ++k)
            sound.push_back(audioSample(800, from + 0.1 * k, static_cast<uint8_t>(k)));
        recordMovie(interleave(video, sound));
    }
    VideoExportCRUD::Options whole;
    start(whole);
    HttpReply all;
    exportStretch(0, 30, "whole.mp4", &all);
    harness_.stop();

    VideoExportCRUD::Options options;
    options.limits.chunkBytes = 4096;
    options.limits.chunksInFlight = 2;
    options.limits.maxMovieBytes = static_cast<int64_t>(all.body.size()) * 2 / 3;
    EndpointHarness streamed;
    streamed.add("/qvnvr/video/export",
                 std::make_shared<VideoExportCRUD>(recorder_.get(), recorder_.get(), streamed.io(), options));
    streamed.start();
    const HttpReply r =
        streamed.get("/qvnvr/video/export/3?start=" + stretchTime(0) + "&duration=30&download=1");
    ASSERT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    const std::optional<QVLib::Time> end =
        QVLib::Time::from3339(r.header(QVLib::HttpServer::Streamers::VideoExportStreamer::kEndHeader));
    ASSERT_TRUE(end.has_value()) << r.head;
    const double stop = end->getCFAbsoluteTime() - kStretchT0;
    ASSERT_GT(stop, 10.0);
    ASSERT_LT(stop, 30.0);
    const std::filesystem::path file = root_ / "streamed.mp4";
    writeBytes(file, std::vector<uint8_t>(r.body.begin(), r.body.end()));
    checkMovie(file, "h264", true, 0.0, stop - 1.0, stop);
    streamed.stop();
}

// Half an hour of a 1080p camera, in ten files as the recorder cuts them,
// streamed in small pieces: the export holds its tables and a few pieces,
// never the samples, and ffprobe finds every picture and the whole length.
TEST_F(VideoExportPeerTest, HalfAnHourStreamsWithinItsBudgetWhole) {
    constexpr int kFps = 5;
    constexpr int kFileSeconds = 180;
    constexpr int kSeconds = 1800;
    for (int from = 0; from < kSeconds; from += kFileSeconds)
        recordMovie(
            h264Samples("h264/baseline_1920x1080.h264", kFileSeconds * kFps, kStretchT0 + from, 1.0 / kFps));
    VideoExportCRUD::Options options;
    options.limits.maxIndexBytes = 4 << 20;
    options.limits.chunkBytes = 64 * 1024;
    options.limits.chunksInFlight = 4;
    auto endpoint =
        std::make_shared<VideoExportCRUD>(recorder_.get(), recorder_.get(), harness_.io(), options);
    harness_.add("/qvnvr/video/export", endpoint);
    harness_.start();

    HttpReply reply;
    const auto file = exportStretch(0, kSeconds, "half_hour.mp4", &reply);
    ASSERT_EQ(reply.status, 200);
    const int64_t peak = endpoint->memory().peak();
    EXPECT_LE(peak, options.limits.perExportBytes());
    EXPECT_LT(peak, static_cast<int64_t>(reply.body.size()) / 4) << "the export held its samples";

    const ProgramResult r =
        runProgram({"/usr/bin/ffprobe", "-v", "error", "-count_packets", "-show_entries",
                    "stream=codec_type,codec_name,nb_read_packets:format=duration", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::map<std::string, std::string>> byType;
    for (const auto& stream : parseSections(r.out, "STREAM")) byType[stream.at("codec_type")] = stream;
    ASSERT_EQ(byType.count("video"), 1u) << r.out;
    EXPECT_EQ(byType["video"]["codec_name"], "h264");
    EXPECT_EQ(byType["video"]["nb_read_packets"], std::to_string(kSeconds * kFps));
    EXPECT_EQ(byType["subtitle"]["nb_read_packets"], std::to_string(kSeconds * kFps));
    const auto format = parseSections(r.out, "FORMAT");
    ASSERT_EQ(format.size(), 1u);
    EXPECT_NEAR(std::stod(format.front().at("duration")), kSeconds, 1.0);
}

}  // namespace
}  // namespace QVTest
