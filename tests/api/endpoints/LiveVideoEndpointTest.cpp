// The live video endpoint behind the real front and listener: streams of a
// camera's samples, who may open them, the audio switch of a running stream
// and the sweep that closes idle streams and lets go of closed ones.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "api/endpoints/LiveVideoCRUD.h"
#include "api/endpoints/LiveVideoTestSupport.h"
#include "server/unit/MultipartTestSupport.h"
#include "support/LogCapture.h"
#include "support/Peers.h"

using namespace QVTest;
using QVLib::AutoVideoSample;
using QVLib::HttpServer::LiveVideoCRUD;
namespace mp = QVTest::Multipart;

namespace {

constexpr const char* kVideoPath = "/qvnvr/video/live/video";

class LiveVideoEndpoint : public ::testing::Test {
  protected:
    void start(LiveVideoCRUD::Options options = LiveVideoCRUD::Options::withClock(QVLib::makeSystemClock())) {
        h.addUser(4, "all", "secret4", 1, {0});
        endpoint = std::make_shared<LiveVideoCRUD>(images, h.io(), std::move(options));
        h.add(kVideoPath, endpoint);
        h.start();
    }
    std::string path(const std::string& rest) const { return std::string(kVideoPath) + rest; }
    // Plays an H.264 key frame, an audio block and a delta frame into the
    // camera, then ends its stream.
    void playAndEnd(int cameraId) {
        h.onService([&] {
            images.feed(cameraId, mp::audioSample(mp::audioData(), mp::kJan2018));  // before any video
            images.feed(cameraId, mp::h264Sample(mp::keyFrameData(), mp::kJan2018, 1));
            images.feed(cameraId, mp::audioSample(mp::audioData(), mp::kJan2018 + 0.01));
            images.feed(cameraId, mp::h264Sample(mp::deltaFrameData(), mp::kJan2018 + 0.04, 2));
            images.end(cameraId);
        });
    }

    QVLib::Testing::ScopedLogCapture log;
    LiveVideoFakeImages images;
    EndpointHarness h;
    // Released before the harness, whose front holds the last reference: the
    // endpoint's timer must go before the I/O context it belongs to.
    std::shared_ptr<LiveVideoCRUD> endpoint;
};

TEST_F(LiveVideoEndpoint, StreamsTheCameraWithAudioOnlyWhenAskedForExactly) {
    start();
    struct Case {
        const char* query;
        std::size_t audioParts;
    };
    for (const Case& c :
         {Case{"", 0}, Case{"?audio=1", 1}, Case{"?audio=2", 0}, Case{"?audio=0&uuid=x", 0}}) {
        SCOPED_TRACE(c.query);
        auto client = startGet(h, path("/1") + c.query, h.token());
        ASSERT_TRUE(client);
        ASSERT_TRUE(waitForListeners(h, images, 1, 1));
        playAndEnd(1);
        const std::string body = client->readToEnd().value_or("");
        EXPECT_EQ(body.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << body;
        EXPECT_EQ(countOf(body, "X-MediaType: H264"), 1u);
        EXPECT_EQ(countOf(body, "X-H264-Sample: "), 2u);
        EXPECT_EQ(countOf(body, "X-Audio-Basic-Sample: "), c.audioParts);
        // The ended stream is taken off the camera at the next sweep.
        std::size_t streams = 1, listeners = 1;
        h.onService([&] {
            endpoint->sweep();
            streams = endpoint->streamCount();
            listeners = images.listenerCount(1);
        });
        EXPECT_EQ(streams, 0u);
        EXPECT_EQ(listeners, 0u);
    }
    EXPECT_EQ(images.added, 4);
    EXPECT_EQ(images.removed, 4);
}

TEST_F(LiveVideoEndpoint, RefusesBadIdsUnknownCamerasAndCamerasTheUserMayNotSee) {
    start();
    struct Case {
        std::string rest;
        std::string auth;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/1?audio=yes", h.token(), "incorrect request"}, {"/abc", h.token(), "incorrect request"},
        {"/1x", h.token(), "incorrect request"},          {"/9", h.token(), "unexpected camera 9"},
        {"/+9", h.token(), "unexpected camera +9"},       {"/1", h.as("viewer"), "unexpected device ID."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        const HttpReply reply = h.get(path(c.rest), c.auth);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.message(), c.message);
        EXPECT_EQ(reply.json("success"), "false");
        expectValidJson(reply.body);
    }
    EXPECT_EQ(images.added, 0);
    EXPECT_EQ(h.get(path("/1"), std::string()).status, 401);

    // The viewer reaches its camera 3; a user with camera 0 reaches all.
    auto viewer = startGet(h, path("/3"), h.as("viewer"));
    auto all = startGet(h, path("/2"), h.as("all"));
    ASSERT_TRUE(viewer && all);
    ASSERT_TRUE(waitForListeners(h, images, 3, 1));
    ASSERT_TRUE(waitForListeners(h, images, 2, 1));
    playAndEnd(3);
    playAndEnd(2);
    EXPECT_EQ(countOf(viewer->readToEnd().value_or(""), "X-H264-Sample: "), 2u);
    EXPECT_EQ(countOf(all->readToEnd().value_or(""), "X-H264-Sample: "), 2u);
}

TEST_F(LiveVideoEndpoint, UpdateSwitchesAudioOfTheFirstStreamWithTheUuid) {
    start();
    auto first = startGet(h, path("/1?uuid=u-1"), h.token());
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitForListeners(h, images, 1, 1));
    auto second = startGet(h, path("/1?uuid=u-1"), h.token());
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitForListeners(h, images, 1, 2));

    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    struct Case {
        std::string method;
        std::string id;
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"POST", "u-1", R"({"mute": true})", "unexpected uuid"},
        {"POST", "u-1", R"({"mute": 1.5})", "unexpected uuid"},
        {"POST", "u-1", R"({"mute": "0"})", "unexpected uuid"},
        {"POST", "u-1", R"({"mute": 4294967296})", "unexpected uuid"},
        {"POST", "u-1", R"({"mute": 2147483648})", "unexpected uuid"},
        // The first member named "mute" decides, and only at the top.
        {"POST", "u-1", R"({"mute": "1", "mute": 0})", "unexpected uuid"},
        {"POST", "u-1", R"({"audio": {"mute": 0}})", "unexpected uuid"},
        {"POST", "u-1", R"({"mute": -1, "mute": "x"})", "The stream is updated."},
        {"POST", "u-1", R"([{"mute": 0}])", "unexpected uuid"},
        {"POST", "u-1", "mute=0", "unexpected uuid"},
        {"POST", "u-1", deep, "unexpected uuid"},
        {"POST", "other", R"({"mute": 0})", "unexpected uuid"},
        {"PUT", "u-1", R"({"mute": 0})", "The stream is updated."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        const HttpReply reply = h.request(c.method, path("/" + c.id), c.body);
        EXPECT_EQ(reply.message(), c.message);
        expectValidJson(reply.body);
    }
    EXPECT_EQ(h.post(path("/u-1"), R"({"mute": 0})", h.as("viewer")).status, 401);

    playAndEnd(1);
    // Only the older stream turned its audio on.
    EXPECT_EQ(countOf(first->readToEnd().value_or(""), "X-Audio-Basic-Sample: "), 1u);
    EXPECT_EQ(countOf(second->readToEnd().value_or(""), "X-Audio-Basic-Sample: "), 0u);

    // A closed stream not yet swept still takes the update.
    EXPECT_EQ(h.post(path("/u-1"), R"({"mute": 1})").message(), "The stream is updated.");
    h.onService([&] { endpoint->sweep(); });
    EXPECT_EQ(h.post(path("/u-1"), R"({"mute": 1})").message(), "unexpected uuid");
}

TEST_F(LiveVideoEndpoint, SweepClosesStreamsIdleForMoreThanTwentySecondsAndDropsClosedOnes) {
    auto clock = std::make_shared<QVLib::ManualClock>(QVLib::Time::fromCFAbsoluteTime(mp::kJan2018));
    start({clock, std::chrono::milliseconds(5)});
    auto idle = startGet(h, path("/1"), h.token());
    ASSERT_TRUE(idle);
    ASSERT_TRUE(waitForListeners(h, images, 1, 1));
    h.onService([&] { images.feed(1, mp::h264Sample(mp::keyFrameData(), mp::kJan2018, 1)); });

    // A client that went away: its stream closes at the first failed write.
    {
        auto gone = startGet(h, path("/2"), h.token());
        ASSERT_TRUE(gone);
        ASSERT_TRUE(waitForListeners(h, images, 2, 1));
    }
    uint32_t sn = 0;
    EXPECT_TRUE(waitUntil([&] {
        std::size_t left = 1;
        h.onService([&] {
            images.feed(2, mp::h264Sample(mp::keyFrameData(), mp::kJan2018, ++sn));
            left = images.listenerCount(2);
        });
        return left == 0;
    }));

    // Exactly 20 s without a sample is not idle yet; one tick more is.
    h.onService([&] { clock->advance(std::chrono::seconds(20)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::size_t listeners = 0;
    h.onService([&] { listeners = images.listenerCount(1); });
    EXPECT_EQ(listeners, 1u);
    h.onService([&] { clock->advance(std::chrono::nanoseconds(100)); });
    ASSERT_TRUE(waitForListeners(h, images, 1, 0));
    // The sweep runs on the service thread: its list is read there.
    std::size_t streams = 1;
    h.onService([&] { streams = endpoint->streamCount(); });
    EXPECT_EQ(streams, 0u);
    const std::string body = idle->readToEnd().value_or("");
    EXPECT_EQ(countOf(body, "X-H264-Sample: "), 1u);
}

// One client stops reading: the camera's samples still reach a client that
// keeps up, every hand-over returns at once, and what waits for the stalled
// client stays bounded.
TEST_F(LiveVideoEndpoint, StalledClientDelaysNeitherTheCameraNorAnotherClient) {
    start();
    auto stalled = startGet(h, path("/1"), h.token(), 10000, 4096);
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(waitForListeners(h, images, 1, 1));
    auto reader = startGet(h, path("/1"), h.token());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(waitForListeners(h, images, 1, 2));

    // Large pictures fill the stalled client's socket buffers quickly.
    std::string picture(512 * 1024, '\x55');
    picture[0] = '\xFF';
    picture[1] = '\xD8';
    picture[picture.size() - 2] = '\xFF';
    picture[picture.size() - 1] = '\xD9';
    constexpr std::size_t kPictures = 80;

    std::atomic<std::size_t> received{0};
    std::thread readThread([&] {
        std::string got;
        while (received < kPictures && reader->readSome(got)) received = countOf(got, "X-SN: ");
    });
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (std::size_t i = 0; i < kPictures; ++i) {
        AutoVideoSample s = QVLib::VideoSample::create(mp::bytesOf(picture), picture.size(),
                                                       QVLib::VideoSample::kJpeg, nullptr, 0, 0);
        s->setTime(mp::kJan2018 + 0.04 * static_cast<double>(i));
        s->setSn(static_cast<uint32_t>(i));
        h.onService([&] {
            const auto before = std::chrono::steady_clock::now();
            images.feed(1, s);
            slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
        });
        // The reading client keeps up: the next picture comes once it has
        // this one.
        ASSERT_TRUE(waitUntil([&] { return received > i; })) << i;
    }
    readThread.join();
    EXPECT_EQ(received, kPictures);
    // A hand-over that waited for the stalled client would wait for good;
    // the bound only leaves room for a busy machine.
    EXPECT_LT(slowest, std::chrono::seconds(2));

    h.onService([&] { images.end(1); });
    const std::string stalledBody = stalled->readToEnd().value_or("");
    // Socket buffers and at most a few queued parts: far fewer than sent.
    EXPECT_LT(countOf(stalledBody, "X-SN: "), kPictures / 2);
}

}  // namespace
