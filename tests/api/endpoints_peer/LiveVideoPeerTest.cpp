// Live streams through the REST front and the real listener, read by real
// clients with the local access token as Basic credentials: ffmpeg's
// multipart JPEG reader for a JPEG camera, and curl for an H.264 camera
// whose stream the recorder's multipart reader turns back into samples that
// ffmpeg decodes to the same pictures as the source.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "QVLib/Network/InputStreams/MultipartSampleReader.h"
#include "QVLib/Util/StringUtils.h"
#include "api/endpoints/LiveVideoCRUD.h"
#include "api/endpoints/LiveVideoTestSupport.h"
#include "server/streamers_peer/StreamPeerSupport.h"
#include "support/LogCapture.h"

using namespace QVTest;
using namespace QVTest::StreamPeer;
using QVLib::HttpServer::LiveVideoCRUD;

namespace {

class LiveVideoPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv_live_video_peer_XXXXXX";
        folder = ::mkdtemp(pattern);
        endpoint = std::make_shared<LiveVideoCRUD>(
            images, h.io(), LiveVideoCRUD::Options::withClock(QVLib::makeSystemClock()));
        h.add("/qvnvr/video/live/video", endpoint);
        h.start();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The local access token, out of the harness's Authorization line.
    std::string token() const {
        std::string line = h.token();
        line = line.substr(std::string("Authorization: Basic ").size());
        line.resize(line.size() - 2);
        const std::vector<uint8_t> pair = QVLib::base64Decode(line);
        return std::string(pair.begin() + 1, pair.end());  // after the empty user name's ":"
    }
    std::string url(int cameraId) const {
        return "http://127.0.0.1:" + std::to_string(h.port()) + "/qvnvr/video/live/video/" +
               std::to_string(cameraId);
    }

    QVLib::Testing::ScopedLogCapture log;
    LiveVideoFakeImages images;
    std::shared_ptr<LiveVideoCRUD> endpoint;
    EndpointHarness h;
    std::filesystem::path folder;
};

TEST_F(LiveVideoPeer, FfmpegReadsAJpegCameraWithTheTokenAsBasicCredentials) {
    QV_REQUIRE_PEER(haveProgram("ffmpeg"), "ffmpeg is not installed");
    const std::string picture = QVTest::Multipart::readData("jpeg/testsrc_320x240_420.jpg");
    const std::filesystem::path out = folder / "out";
    std::filesystem::create_directories(out);
    constexpr int kPictures = 10;
    const std::string withToken = "http://:" + token() + "@" + url(1).substr(std::string("http://").size());
    auto ffmpeg = std::async(std::launch::async, [&] {
        return run("timeout 60 ffmpeg -nostdin -v error -f mpjpeg -i " + withToken + " -frames:v " +
                   std::to_string(kPictures) + " -c copy -f image2 " + (out / "%03d.jpg").string() + " 2>" +
                   (folder / "ffmpeg.log").string());
    });

    // The camera sends 25 pictures a second until ffmpeg has its pictures.
    uint32_t sn = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ffmpeg.wait_for(std::chrono::milliseconds(40)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        QVLib::AutoVideoSample s = QVLib::VideoSample::create(
            QVTest::Multipart::bytesOf(picture), picture.size(), QVLib::VideoSample::kJpeg, nullptr, 0, 0);
        s->setTime(kJan2018 + 0.04 * sn);
        s->setSn(sn++);
        h.onService([&] { images.feed(1, s); });
    }
    h.onService([&] { images.end(1); });
    ASSERT_EQ(ffmpeg.get(), 0) << readFile(folder / "ffmpeg.log");

    double last = 0;
    for (int i = 0; i < kPictures; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.jpg", i + 1);
        const std::optional<double> time = stampedPictureTime(readFile(out / name), picture);
        ASSERT_TRUE(time) << name;
        EXPECT_GT(*time, last);
        last = *time;
    }
    EXPECT_TRUE(decodesCleanly(out / "%03d.jpg", folder / "decode.log")) << readFile(folder / "decode.log");
}

TEST_F(LiveVideoPeer, CurlReadsAnH264CameraThatDecodesLikeItsSource) {
    QV_REQUIRE_PEER(haveProgram("ffmpeg") && haveProgram("curl"), "ffmpeg or curl is not installed");
    const std::filesystem::path source = folder / "source.h264";
    const H264Source h264 = encodeTestH264(source, 20, 5, 10);
    ASSERT_TRUE(h264.mediaType);
    ASSERT_EQ(h264.samples.size(), 20u);

    const std::filesystem::path body = folder / "body.bin";
    auto curl = std::async(std::launch::async, [&] {
        return run("timeout 60 curl -s -u :" + token() + " -o " + body.string() + " " + url(1));
    });
    ASSERT_TRUE(waitForListeners(h, images, 1, 1));
    h.onService([&] {
        for (const QVLib::AutoVideoSample& s : h264.samples) images.feed(1, s);
        images.end(1);
    });
    ASSERT_EQ(curl.get(), 0);

    QVLib::MediaTypePtr mediaType;
    const std::vector<QVLib::AutoVideoSample> got = readParts(readFile(body), &mediaType);
    ASSERT_TRUE(carriesSourceForm(mediaType, got, h264));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i]->getSize(), h264.samples[i]->getSize());
        EXPECT_DOUBLE_EQ(got[i]->getTime(), h264.samples[i]->getTime());
    }
    const std::filesystem::path back = folder / "back.h264";
    std::ofstream(back, std::ios::binary) << toAnnexB(*mediaType, got);
    const std::vector<std::string> expected = frameHashes(source);
    EXPECT_EQ(expected.size(), 20u);
    EXPECT_EQ(frameHashes(back), expected);
}

}  // namespace
