// A live stream on the real clock while clients send what the service refuses:
// a 600 KB head of lines without a colon, and a flood of requests with a
// malformed Authorization. Neither may hold the service thread long enough
// for the stream to stall, and the flood leaves a handful of log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "QVLib/Util/InputLog.h"
#include "api/endpoints/LiveVideoCRUD.h"
#include "api/endpoints/LiveVideoTestSupport.h"
#include "server/unit/MultipartTestSupport.h"
#include "support/LogCapture.h"

using namespace QVTest;
namespace mp = QVTest::Multipart;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPicturePeriod = std::chrono::milliseconds(20);
constexpr std::size_t kPictures = 150;  // 3 s of pictures
constexpr auto kLargestGap = std::chrono::milliseconds(100);
constexpr int kBadLogins = 1000;

std::string pictureBytes() {
    std::string picture(2048, '\x55');
    picture[0] = '\xFF';
    picture[1] = '\xD8';
    picture[picture.size() - 2] = '\xFF';
    picture[picture.size() - 1] = '\xD9';
    return picture;
}

// Sends the bytes on a connection of its own and reads the reply to its end.
std::string exchange(uint16_t port, const std::string& bytes) {
    TcpClient client(port, 10000);
    if (!client.connected) return {};
    client.write(bytes);
    return client.readToEnd().value_or("");
}

}  // namespace

TEST(LiveVideoUnderAttackSlow, ALiveStreamKeepsItsPaceWhileRefusedRequestsFloodTheService) {
    QVLib::Testing::ScopedLogCapture log;
    LiveVideoFakeImages images;
    EndpointHarness h;
    auto endpoint = std::make_shared<QVLib::HttpServer::LiveVideoCRUD>(
        images, h.io(), QVLib::HttpServer::LiveVideoCRUD::Options::withClock(QVLib::makeSystemClock()));
    h.add("/qvnvr/video/live/video", endpoint);
    h.start();

    auto client = startGet(h, "/qvnvr/video/live/video/1", h.token(), 10000);
    ASSERT_TRUE(client);
    ASSERT_TRUE(waitForListeners(h, images, 1, 1));

    // The client notes when each picture arrives.
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
    std::thread reader([&] {
        std::string got;
        std::size_t seen = 0;
        while (seen < kPictures && client->readSome(got)) {
            const std::size_t now = countOf(got, "X-SN: ");
            std::lock_guard lock(mutex);
            for (; seen < now; ++seen) arrivals.push_back(Clock::now());
        }
    });

    // The camera: a picture every 20 ms, handed over on the service thread.
    const std::string picture = pictureBytes();
    std::thread camera([&] {
        auto next = Clock::now();
        for (std::size_t i = 0; i < kPictures; ++i) {
            QVLib::AutoVideoSample s = QVLib::VideoSample::create(mp::bytesOf(picture), picture.size(),
                                                                  QVLib::VideoSample::kJpeg, nullptr, 0, 0);
            s->setTime(mp::kJan2018 + 0.02 * static_cast<double>(i));
            s->setSn(static_cast<uint32_t>(i));
            boost::asio::post(h.io(), [&images, s] { images.feed(1, s); });
            next += kPicturePeriod;
            std::this_thread::sleep_until(next);
        }
    });

    // The attack starts once the stream runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string noColon = "GET /qvnvr/video/live/video/1 HTTP/1.1\r\n";
    while (noColon.size() < 600 * 1024) noColon += "abcdefghijklmnopqrstuvwxyz\r\n";
    noColon += "\r\n";
    const std::string badLogin =
        "GET /qvnvr/video/live/video/2 HTTP/1.1\r\nAuthorization: Digest what\r\nConnection: close\r\n\r\n";
    std::atomic<int> refused{0};
    std::vector<std::string> others;
    Clock::duration attackTook{};
    std::thread attacker([&] {
        const auto start = Clock::now();
        if (exchange(h.port(), noColon).rfind("HTTP/1.1 431", 0) == 0) ++refused;
        // Refused with 401, or with 429 once the address is held back.
        for (int i = 0; i < kBadLogins; ++i) {
            const std::string reply = exchange(h.port(), badLogin);
            if (reply.rfind("HTTP/1.1 401", 0) == 0 || reply.rfind("HTTP/1.1 429", 0) == 0)
                ++refused;
            else
                others.push_back(reply.substr(0, reply.find('\r')));
        }
        attackTook = Clock::now() - start;
    });

    attacker.join();
    camera.join();
    reader.join();
    EXPECT_EQ(refused, kBadLogins + 1) << "other replies: " << others.size()
                                       << (others.empty() ? "" : ", first: \"" + others.front() + "\"");
    std::lock_guard lock(mutex);
    ASSERT_EQ(arrivals.size(), kPictures);
    Clock::duration largest{};
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        largest = std::max(largest, arrivals[i] - arrivals[i - 1]);
    EXPECT_LT(largest, kLargestGap) << std::chrono::duration_cast<std::chrono::milliseconds>(largest).count()
                                    << " ms";
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::printf("largest gap %lld ms, %zu log lines, %d refused requests in %lld ms\n",
                static_cast<long long>(ms(largest)), log.calls().size(), refused.load(),
                static_cast<long long>(ms(attackTook)));
    // Two lines per refused login before they were limited; now each place
    // writes about one line a second.
    EXPECT_LT(log.calls().size(), 20u);
    EXPECT_GT(QVLib::inputLogLimiter().leftOut(), static_cast<std::uint64_t>(kBadLogins));
    h.onService([&] { images.end(1); });
}
