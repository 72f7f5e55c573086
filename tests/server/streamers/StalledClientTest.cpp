// Two clients of one camera over real sockets: one reads, one never does.
// The camera's samples reach the reading client in full while the stalled
// client's streamer drops pictures and its connection queue stays short.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "QVLib/Network/InputStreams/MultipartSampleReader.h"
#include "server/direct/Connection.h"
#include "server/streamers/LiveVideoStreamer.h"
#include "server/unit/MultipartTestSupport.h"
#include "server/unit/ServerTestSupport.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

using namespace QVLib;
using namespace QVLib::HttpServer;

namespace {

constexpr int kPictures = 400;

// The camera: a sample to both streamers whenever the reading client's
// queue is empty, then the end of the stream.
class Camera : public std::enable_shared_from_this<Camera> {
  public:
    Camera(boost::asio::io_context& io, AutoVideoSample picture) : timer_(io), picture_(std::move(picture)) {}

    void attach(const std::string& name, IConnectionPtr connection) {
        auto streamer = std::make_shared<Streamers::LiveVideoStreamer>(
            std::make_shared<Responder>(connection), 1, false, name, QVLib::makeSystemClock());
        if (name == "/reader") {
            reader_ = connection;
            readerStreamer_ = streamer;
        } else {
            stalled_ = connection;
            stalledStreamer_ = streamer;
        }
        if (reader_ && stalled_) tick();
    }

    int sent = 0;
    std::size_t longestStalledQueue = 0;
    uint64_t stalledDrops = 0;
    bool stalledClosed = false;
    std::promise<void> done;

  private:
    void tick() {
        if (sent == kPictures || reader_->isClosed()) {
            stalledDrops = stalledStreamer_->getDroppedCount();
            stalledClosed = stalledStreamer_->isClosed();
            readerStreamer_->onEOS();
            stalledStreamer_->onEOS();
            done.set_value();
            return;
        }
        if (reader_->getSendQueueLength() == 0) {
            picture_->setSn(static_cast<uint32_t>(sent++));
            readerStreamer_->onLiveSample(picture_);
            stalledStreamer_->onLiveSample(picture_);
            longestStalledQueue = std::max(longestStalledQueue, stalled_->getSendQueueLength());
        }
        timer_.expires_after(std::chrono::milliseconds(1));
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error) self->tick();
        });
    }

    boost::asio::steady_timer timer_;
    AutoVideoSample picture_;
    IConnectionPtr reader_;
    IConnectionPtr stalled_;
    std::shared_ptr<Streamers::LiveVideoStreamer> readerStreamer_;
    std::shared_ptr<Streamers::LiveVideoStreamer> stalledStreamer_;
};

}  // namespace

TEST(LiveVideoStreamerSockets, StalledClientDoesNotHoldBackTheCameraOrAnotherClient) {
    QVLib::Testing::ScopedLogCapture log;
    QVTest::ServiceThread service;
    const std::string bytes = QVTest::Multipart::readData("jpeg/mandelbrot_640x480_420.jpg");
    ASSERT_GT(bytes.size(), 20000u);
    AutoVideoSample picture = VideoSample::create(QVTest::Multipart::bytesOf(bytes), bytes.size(),
                                                  VideoSample::kJpeg, nullptr, 0, 0);
    picture->setTime(QVTest::Multipart::kJan2018);
    auto camera = std::make_shared<Camera>(service.io, picture);
    auto delegate = std::make_shared<QVTest::StubDelegate>();
    delegate->reply = [camera](QVLib::HttpServer::Request& request, IConnectionPtr connection) {
        camera->attach(request.url, connection);
    };
    uint16_t port = 0;
    auto server =
        std::make_shared<Server>(service.io, delegate, std::make_shared<ConnectionFactory>(), 0, false, port,
                                 QVLib::HttpServer::ServerOptions::withClock(QVLib::makeSystemClock()));
    service.run([&] { server->start(); });

    QVTest::Client reader(port, 30000);
    QVTest::Client stalled(port);
    ASSERT_TRUE(reader.connected && stalled.connected);
    ASSERT_TRUE(reader.write("GET /reader HTTP/1.1\r\n\r\n"));
    auto received = std::async(std::launch::async, [&] { return reader.readToEnd(); });
    ASSERT_TRUE(QVTest::waitUntil([&] { return delegate->requests().size() == 1; }));
    ASSERT_TRUE(stalled.write("GET /stalled HTTP/1.1\r\n\r\n"));

    ASSERT_EQ(camera->done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const std::optional<std::string> wire = received.get();
    ASSERT_TRUE(wire);

    Network::InputStreams::MultipartSampleReader parser(QVLib::makeSystemClock());
    parser.takeBoundary("myboundary");
    std::string buffer = *wire;
    int pictures = 0;
    for (;;) {
        Network::InputStreams::MultipartSampleReader::Part part;
        const uint64_t taken = parser.processPart(QVTest::Multipart::bytesOf(buffer), buffer.size(), part);
        if (taken == 0) break;
        buffer.erase(0, taken);
        if (part.sample) {
            EXPECT_EQ(part.sample->getSn(), static_cast<uint32_t>(pictures++));
        }
    }
    EXPECT_EQ(camera->sent, kPictures);
    EXPECT_EQ(pictures, kPictures);
    // The stalled client was left behind, holding at most a few pictures.
    EXPECT_GT(camera->stalledDrops, 0u);
    EXPECT_FALSE(camera->stalledClosed);
    EXPECT_LE(camera->longestStalledQueue, Streamers::LiveVideoStreamer::kMaxQueueForJpeg + 1);

    service.run([&] { server->stop(); });
    service.stop();
}
