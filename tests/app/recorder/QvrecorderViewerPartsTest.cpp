// The viewer's readers of a recorder's stream parts on a stream qvrecorder
// really sent: the live H.264 video of a GStreamer RTSP camera, captured
// with curl for some seconds, is walked part by part as a caller holding
// the bytes would, and every sample read is checked against the stream's
// media type and its neighbours' times.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/recorder/QvrecorderChild.h"
#include "bridge/loaders/QVUrlLoaderStream.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace {

using namespace QVTest;

class QvrecorderViewerParts : public Qvrecorder {};

TEST_F(QvrecorderViewerParts, ALiveH264StreamIsReadPartByPart) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    QV_REQUIRE_PEER(runProgram({kPython, peerScript("rtsp_gst_camera.py"), "--check"}).exitCode == 0,
                    "the GStreamer RTSP camera needs python3-gi and the GStreamer plugins");
    const PeerProcess rtsp({kPython, peerScript("rtsp_gst_camera.py"), "--port", "0"}, PeerPort::Reported);
    ASSERT_GT(rtsp.port(), 0) << "the RTSP camera did not start";
    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    const int camera = addDevice(
        "{\"DeviceType\": \" IpCamera.rtsp\", \"Name\": \"Yard\", "
        "\"StreamUri\": \"rtsp://127.0.0.1:" +
        std::to_string(rtsp.port()) + "/h264\", \"Schedule\": 1}");
    ASSERT_GT(camera, 0);

    // The camera's live stream, once it gives pictures.
    const fs::path capture = root_ / "live.bin";
    std::string bytes;
    for (int attempt = 0; attempt < 15 && bytes.find("X-H264-Sample: ") == std::string::npos; ++attempt) {
        api("GET", httpUrl("/qvnvr/video/live/video/" + std::to_string(camera)), {}, capture, 4);
        bytes = readFile(capture);
    }
    ASSERT_NE(bytes.find("X-Sign: QVNVR"), std::string::npos) << console();

    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    std::string boundary;
    const QVLib::MediaTypePtr mediaType = Bridge::QVUrlLoaderStream::parseHeaders(data, length, boundary);
    ASSERT_TRUE(mediaType);
    ASSERT_NE(mediaType->getH264MediaType(), nullptr);
    EXPECT_EQ(mediaType->getWidth(), 320);

    int at = static_cast<int>(bytes.find("X-Sign: QVNVR"));
    int samples = 0;
    int keyFrames = 0;
    double lastTime = 0;
    for (;;) {
        int used = 0;
        const QVLib::AutoVideoSample sample =
            Bridge::QVUrlLoaderStream::parseH264Sample(data + at, length - at, used, mediaType.get());
        if (used == 0) break;
        at += used;
        ASSERT_TRUE(sample) << "part " << samples << " at " << at;
        EXPECT_TRUE(QVLib::MediaType::isEqual(sample->getMediaType().get(), mediaType.get()));
        EXPECT_GE(sample->getTime(), lastTime) << "part " << samples;
        lastTime = sample->getTime();
        keyFrames += sample->getIsKeyFrame() ? 1 : 0;
        ++samples;
    }
    EXPECT_GE(samples, 30) << "some seconds of a 15 fps camera";
    EXPECT_GE(keyFrames, 1);
    EXPECT_LT(length - at, 64 * 1024) << "only the last, cut part is left";
}

}  // namespace
