// The live image endpoint behind the real front and listener: which
// requests are scaled, the attachment name, the error replies, and the
// worker's queue (answered in order, bounded).
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "api/endpoints/LiveImagesCRUD.h"
#include "api/endpoints/LiveVideoTestSupport.h"
#include "server/unit/MultipartTestSupport.h"
#include "support/LogCapture.h"

using namespace QVTest;
using QVLib::AutoVideoSample;
using QVLib::HttpServer::LiveImagesCRUD;
namespace mp = QVTest::Multipart;

namespace {

constexpr const char* kPath = "/qvnvr/video/live/image";

// Stands in for the JPEG resizer: records each call and answers with a
// small picture, or fails; may hold the worker until released.
class FakeResizer {
  public:
    struct Call {
        int width;
        int height;
        double quality;
    };

    LiveImagesCRUD::Resizer function() {
        return
            [this](const AutoVideoSample& in, AutoVideoSample& out, int width, int height, double quality) {
                std::unique_lock<std::mutex> lock(mutex_);
                calls_.push_back({width, height, quality});
                changed_.notify_all();
                changed_.wait(lock, [&] { return !held_; });
                if (fail) return -10;
                out = mp::jpegSample(in->getTime(), 0);
                return 0;
            };
    }
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::atomic<bool> fail{false};

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    bool held_ = false;
};

class LiveImagesEndpoint : public ::testing::Test {
  protected:
    void SetUp() override {
        bytes = mp::readData("jpeg/mandelbrot_640x480_420.jpg");
        ASSERT_FALSE(bytes.empty());
        picture = QVLib::VideoSample::create(mp::bytesOf(bytes), bytes.size(), QVLib::VideoSample::kJpeg,
                                             nullptr, 0, 0);
        ASSERT_EQ(picture->getWidth(), 640);
        ASSERT_EQ(picture->getHeight(), 480);
        picture->setTime(QVLib::Time::from3339("2018-05-01T12:30:05.250Z")->getCFAbsoluteTime());
        images.pictures[1] = picture;
        images.pictures[3] = picture;
        h.add(kPath, std::make_shared<LiveImagesCRUD>(images, h.io(), resizer.function()));
        h.start();
    }
    std::string path(const std::string& rest) const { return std::string(kPath) + rest; }

    QVLib::Testing::ScopedLogCapture log;
    LiveVideoFakeImages images;
    FakeResizer resizer;
    std::string bytes;
    AutoVideoSample picture;
    EndpointHarness h;
};

TEST_F(LiveImagesEndpoint, ScalesOnlyReductionsToAQuarterThatFitThePicture) {
    const std::string scaled = mp::readData("quicktime/tiny_32x24_1.jpg");
    struct Case {
        const char* query;
        bool scaled;
        int width = 0;
        int height = 0;
        double quality = 0;
    };
    const Case cases[] = {
        {"", false},
        {"?w=320", false},
        {"?h=240", false},
        {"?w=320&h=240", true, 320, 240, 0.70},
        {"?w=321&h=240", false},
        {"?w=-320&h=-240", false},
        {"?w=1000&h=10", false},      // wider than the picture
        {"?w=65536&h=65536", false},  // the area overflows 32 bits
        {"?w=160&h=120&q=0", true, 160, 120, 0.01},
        {"?w=160&h=120&q=-5", true, 160, 120, 0.01},
        {"?w=160&h=120&q=500", true, 160, 120, 1.00},
        {"?w=160&h=120&q=55", true, 160, 120, 0.55},
    };
    std::size_t expectedCalls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const HttpReply reply = h.get(path("/1") + c.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "image/jpeg");
        EXPECT_EQ(reply.header("Content-Disposition"), "");
        EXPECT_EQ(reply.body, c.scaled ? scaled : bytes);
        const auto calls = resizer.calls();
        if (c.scaled) {
            ++expectedCalls;
            ASSERT_EQ(calls.size(), expectedCalls);
            EXPECT_EQ(calls.back().width, c.width);
            EXPECT_EQ(calls.back().height, c.height);
            EXPECT_DOUBLE_EQ(calls.back().quality, c.quality);
        }
        EXPECT_EQ(calls.size(), expectedCalls);
    }
}

TEST_F(LiveImagesEndpoint, DownloadNamesTheAttachmentAfterThePictureTime) {
    for (const char* query : {"?download=1", "?download=1&w=320&h=240"}) {
        SCOPED_TRACE(query);
        const HttpReply reply = h.get(path("/1") + query);
        EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=2018-05-01T12_30_05.250Z.jpg");
    }
    EXPECT_EQ(h.get(path("/1?download=0")).header("Content-Disposition"), "");
}

TEST_F(LiveImagesEndpoint, AnswersAccessUnknownCamerasMissingPicturesAndFailures) {
    // A viewer sees camera 3 only: 401 for another camera, not JSON.
    EXPECT_EQ(h.get(path("/1"), h.as("viewer")).status, 401);
    EXPECT_EQ(h.get(path("/3"), h.as("viewer")).body, bytes);

    struct Case {
        const char* rest;
        const char* message;
    };
    for (const Case& c : {Case{"/9", "unexpected camera 9"}, Case{"/abc", "incorrect request"},
                          Case{"/1?w=x&h=1", "incorrect request"}, Case{"/1?q=1.5", "incorrect request"}}) {
        SCOPED_TRACE(c.rest);
        const HttpReply reply = h.get(path(c.rest));
        EXPECT_EQ(reply.message(), c.message);
        expectValidJson(reply.body);
    }

    // Camera 2 has no picture yet: the built-in placeholder.
    const HttpReply none = h.get(path("/2"));
    EXPECT_EQ(none.header("Content-Type"), "image/jpeg");
    const AutoVideoSample placeholder = QVLib::VideoSample::createBuiltinJpeg80x60();
    EXPECT_EQ(none.body,
              std::string(reinterpret_cast<const char*>(placeholder->getData()), placeholder->getSize()));

    resizer.fail = true;
    const HttpReply failed = h.get(path("/1?w=320&h=240"));
    EXPECT_EQ(failed.message(), "compression error");
    expectValidJson(failed.body);
}

TEST_F(LiveImagesEndpoint, QueuedPicturesAreScaledInOrderAndTheQueueIsBounded) {
    resizer.hold();
    // The worker holds the first job; kMaxQueuedJobs more wait behind it.
    const std::size_t queued = LiveImagesCRUD::kMaxQueuedJobs + 1;
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (std::size_t i = 0; i < queued; ++i) {
        clients.push_back(startGet(h, path("/1?w=100&h=" + std::to_string(100 + i)), h.token()));
        ASSERT_TRUE(clients.back());
        // One at a time, so the queue's order is the order of the requests.
        ASSERT_TRUE(waitUntil([&] {
            int reads = 0;
            h.onService([&] { reads = images.reads; });
            return reads == static_cast<int>(i + 1);
        }));
    }
    // The queue is full: the next request gets the camera's own picture at
    // once, without waiting for the worker.
    const HttpReply overflow = h.get(path("/1?w=100&h=100"));
    EXPECT_EQ(overflow.body, bytes);

    resizer.release();
    const std::string scaled = mp::readData("quicktime/tiny_32x24_1.jpg");
    for (auto& client : clients) {
        const HttpReply reply = parseReply(client->readToEnd().value_or(""));
        EXPECT_EQ(reply.body, scaled);
    }
    const auto calls = resizer.calls();
    ASSERT_EQ(calls.size(), queued);
    for (std::size_t i = 0; i < queued; ++i) EXPECT_EQ(calls[i].height, static_cast<int>(100 + i));
}

}  // namespace
