// The live video sweep on the real clock and its real period: a camera that
// stops sending has its stream closed at the first sweep more than 20 s
// after its last sample, so between 20 and 30 s later.
#include <gtest/gtest.h>

#include <chrono>

#include "api/endpoints/LiveVideoCRUD.h"
#include "api/endpoints/LiveVideoTestSupport.h"
#include "server/unit/MultipartTestSupport.h"
#include "support/LogCapture.h"

using namespace QVTest;
namespace mp = QVTest::Multipart;

TEST(LiveVideoSweepSlow, StreamOfASilentCameraClosesBetween20And30SecondsAfterItsLastSample) {
    QVLib::Testing::ScopedLogCapture log;
    LiveVideoFakeImages images;
    EndpointHarness h;
    auto endpoint = std::make_shared<QVLib::HttpServer::LiveVideoCRUD>(
        images, h.io(), QVLib::HttpServer::LiveVideoCRUD::Options::withClock(QVLib::makeSystemClock()));
    h.add("/qvnvr/video/live/video", endpoint);
    h.start();

    auto client = startGet(h, "/qvnvr/video/live/video/1", h.token(), 40000);
    ASSERT_TRUE(client);
    ASSERT_TRUE(waitForListeners(h, images, 1, 1));
    h.onService([&] { images.feed(1, mp::h264Sample(mp::keyFrameData(), mp::kJan2018, 1)); });
    const auto lastSample = std::chrono::steady_clock::now();

    const std::string body = client->readToEnd().value_or("");
    const auto closedAfter = std::chrono::steady_clock::now() - lastSample;
    EXPECT_EQ(countOf(body, "X-H264-Sample: "), 1u);
    EXPECT_GE(closedAfter, std::chrono::milliseconds(19900));
    EXPECT_LE(closedAfter, std::chrono::milliseconds(31000));
    // The same sweep took it off the camera.
    EXPECT_TRUE(waitForListeners(h, images, 1, 0));
}
