// Recorded video read by real clients through the endpoint and a real
// listener, over recordings in a catalogue: ffmpeg's multipart JPEG reader
// takes the JPEG form (of a JPEG recording, and of an H.264 recording turned
// into pictures of its key frames), and curl fetches the H.264 form, whose
// samples our multipart reader takes apart and ffmpeg decodes to the same
// pictures as the source.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QVLib/Util/StringUtils.h"
#include "api/endpoints/RecVideoTestSupport.h"
#include "server/streamers_peer/StreamPeerSupport.h"
#include "support/Peers.h"

using namespace QVLib;
using namespace QVTest::StreamPeer;
using QVTest::Multipart::kJan2018;

namespace {

class RecVideoPeer : public QVTest::RecVideo::RecEndpointsTest {
  protected:
    void SetUp() override {
        RecEndpointsTest::SetUp();
        folder_ = root_ / "peer";
        std::filesystem::create_directories(folder_);
    }

    // The stream URL with the local access token as the password.
    std::string url(const std::string& query) const {
        const std::string line = harness_->token();
        const std::string prefix = "Authorization: Basic ";
        const std::string encoded = line.substr(prefix.size(), line.size() - prefix.size() - 2);
        const std::vector<uint8_t> pair = base64Decode(encoded);
        const std::string password = std::string(pair.begin(), pair.end()).substr(1);
        return "'http://:" + password + "@127.0.0.1:" + std::to_string(harness_->port()) +
               "/qvnvr/video/rec/video/3?start=2018-01-01T00:00:00Z&speed=8" + query + "'";
    }

    // ffmpeg's multipart JPEG reader copies each picture of the stream to a
    // file; the pictures in order.
    std::vector<std::string> picturesByFfmpeg(const std::string& query) {
        const std::filesystem::path out = folder_ / ("out" + std::to_string(++runs_));
        std::filesystem::create_directories(out);
        const std::filesystem::path log = folder_ / "ffmpeg.log";
        EXPECT_EQ(run("timeout 60 ffmpeg -nostdin -v error -f mpjpeg -i " + url(query) +
                      " -c copy -f image2 " + (out / "%03d.jpg").string() + " 2>" + log.string()),
                  0)
            << readFile(log);
        std::vector<std::string> pictures;
        for (int i = 1;; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%03d.jpg", i);
            if (!std::filesystem::exists(out / name)) break;
            pictures.push_back(readFile(out / name));
        }
        // They decode.
        if (!pictures.empty()) {
            EXPECT_TRUE(decodesCleanly(out / "%03d.jpg", folder_ / "decode.log"))
                << readFile(folder_ / "decode.log");
        }
        return pictures;
    }

    // An x264 stream of `frames` pictures with a key frame every `gop`,
    // recorded as one movie.
    H264Source recordH264(int frames, int gop) {
        H264Source h264 = encodeTestH264(folder_ / "source.h264", frames, gop, 8);
        EXPECT_TRUE(h264.mediaType) << "ffmpeg made no H.264 source";
        recordOnService(h264.samples);
        return h264;
    }

    std::filesystem::path folder_;
    int runs_ = 0;
};

}  // namespace

TEST_F(RecVideoPeer, FfmpegReadsTheJpegFormOfAJpegRecording) {
    QV_REQUIRE_PEER(haveProgram("ffmpeg"), "ffmpeg is not installed");
    const std::string picture = QVTest::Multipart::readData("jpeg/testsrc_320x240_420.jpg");
    recordOnService(QVTest::RecVideo::jpegsFrom(kJan2018, 12, 0.125));
    const std::vector<std::string> pictures = picturesByFfmpeg("");
    // Every picture, the last one included, with its time segment.
    ASSERT_EQ(pictures.size(), 12u);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const std::optional<double> time = stampedPictureTime(pictures[i], picture);
        ASSERT_TRUE(time) << i;
        EXPECT_NEAR(*time, kJan2018 + 0.125 * static_cast<double>(i), 1e-3);
    }
}

TEST_F(RecVideoPeer, FfmpegReadsAnH264RecordingAsJpegPicturesOfItsKeyFrames) {
    QV_REQUIRE_PEER(haveProgram("ffmpeg"), "ffmpeg is not installed");
    const H264Source h264 = recordH264(20, 5);
    ASSERT_EQ(h264.samples.size(), 20u);
    const std::vector<std::string> pictures = picturesByFfmpeg("");
    ASSERT_EQ(pictures.size(), 4u);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const std::optional<double> time = pictureTime(pictures[i]);
        ASSERT_TRUE(time) << i;
        EXPECT_NEAR(*time, h264.samples[i * 5]->getTime(), 1e-3);
    }
}

TEST_F(RecVideoPeer, CurlReadsTheH264FormThatDecodesLikeItsSource) {
    QV_REQUIRE_PEER(haveProgram("ffmpeg") && haveProgram("curl"), "ffmpeg or curl is not installed");
    const H264Source h264 = recordH264(20, 5);
    ASSERT_TRUE(h264.mediaType);
    ASSERT_EQ(h264.samples.size(), 20u);

    const std::filesystem::path body = folder_ / "body.bin";
    ASSERT_EQ(run("timeout 60 curl -s -o " + body.string() + " " + url("&h264=1")), 0);
    MediaTypePtr mediaType;
    const std::vector<AutoVideoSample> got = readParts(readFile(body), &mediaType);
    ASSERT_TRUE(carriesSourceForm(mediaType, got, h264));
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(got[i].getIsH264());
        EXPECT_NEAR(got[i]->getTime(), h264.samples[i]->getTime(), 1e-3);
        EXPECT_EQ(got[i].getIsKeyFrame(), i % 5 == 0);
    }

    const std::filesystem::path source = folder_ / "source.h264";
    const std::filesystem::path back = folder_ / "back.h264";
    std::ofstream(back, std::ios::binary) << toAnnexB(*mediaType, got);
    const std::vector<std::string> expected = frameHashes(source);
    EXPECT_EQ(expected.size(), 20u);
    EXPECT_EQ(frameHashes(back), expected);
}
