// The write deadline that every response obeys, streams included: a send
// queue that does not move for the deadline closes the connection. Live
// video, recorded video and exports all write through the connection's send
// queue, so a multipart stream fed like the live streamer feeds it and a
// long reply stand for all of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "server/direct/Connection.h"
#include "server/direct/HttpsConnection.h"
#include "server/streamers/MultipartStream.h"
#include "server/unit/MultipartTestSupport.h"
#include "server/unit/ServerTestSupport.h"
#include "server/unit/TlsTestClient.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

using namespace QVLib;
using namespace QVLib::HttpServer;
using namespace std::chrono_literals;

namespace {

// A live stream: a picture every 2 ms while fewer than four are queued, as
// the live streamer drops what a slow client cannot take, until the
// connection closes.
class LiveFeed : public std::enable_shared_from_this<LiveFeed> {
  public:
    LiveFeed(boost::asio::io_context& io, IConnectionPtr connection)
        : timer_(io), responder_(std::move(connection)) {
        static const std::string bytes = QVTest::Multipart::readData("jpeg/mandelbrot_640x480_420.jpg");
        picture_ = VideoSample::create(QVTest::Multipart::bytesOf(bytes), bytes.size(), VideoSample::kJpeg,
                                       nullptr, 0, 0);
        picture_->setTime(QVTest::Multipart::kJan2018);
    }
    void start() {
        Multipart::startStream(responder_);
        tick();
    }
    std::atomic<bool> closed{false};

  private:
    void tick() {
        const IConnectionPtr& connection = responder_.getConnection();
        if (connection->isClosed()) {
            closed = true;
            return;
        }
        if (connection->getSendQueueLength() < 4) Multipart::writeSample(responder_, picture_);
        timer_.expires_after(2ms);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error) self->tick();
        });
    }
    boost::asio::steady_timer timer_;
    Responder responder_;
    AutoVideoSample picture_;
};

constexpr std::size_t kReplySize = 24 * 1024 * 1024;

struct Feeds {
    void attach(QVTest::TestListener& listener) {
        listener.delegate->reply = [this, &listener](HttpServer::Request& request,
                                                     IConnectionPtr connection) {
            if (request.url == "/live") {
                auto feed = std::make_shared<LiveFeed>(listener.service.io, connection);
                {
                    std::lock_guard lock(mutex);
                    last_ = feed;
                }
                feed->start();
            } else {
                // More than the kernel's buffers on both ends hold.
                static const std::string body(kReplySize, 'r');
                Responder(connection)
                    .sendData("application/octet-stream", reinterpret_cast<const uint8_t*>(body.data()),
                              static_cast<int>(body.size()));
            }
        };
    }
    // The newest live feed; set on the service thread, read by the test.
    std::shared_ptr<LiveFeed> last() {
        std::lock_guard lock(mutex);
        return last_;
    }

  private:
    std::mutex mutex;
    std::shared_ptr<LiveFeed> last_;
};

ServerOptions withWriteTimeout(std::chrono::milliseconds timeout) {
    ServerOptions options;
    options.connection.writeTimeout = timeout;
    return options;
}

}  // namespace

// A viewer that reads nothing loses its live stream at the deadline; one
// that reads keeps it for as long as it watches.
TEST(WriteDeadline, ALiveStreamNobodyReadsIsClosed) {
    QVTest::TestListener listener(std::make_shared<ConnectionFactory>(), withWriteTimeout(300ms));
    Feeds feeds;
    feeds.attach(listener);

    QVTest::Client stalled(listener.port, 5000, 4096);
    ASSERT_TRUE(stalled.write("GET /live HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(QVTest::waitUntil([&] { return feeds.last() != nullptr; }));
    const auto stalledFeed = feeds.last();
    EXPECT_TRUE(QVTest::waitUntil([&] { return stalledFeed->closed.load(); }, 10s));

    QVTest::Client viewer(listener.port, 5000);
    ASSERT_TRUE(viewer.write("GET /live HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(QVTest::waitUntil([&] { return feeds.last() != stalledFeed; }));
    const auto viewerFeed = feeds.last();
    std::string received;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        received.clear();
        ASSERT_TRUE(viewer.readSome(received));
    }
    EXPECT_FALSE(viewerFeed->closed.load());
}

// A reply read a trickle at a time is ended at the deadline; a slow reader
// that keeps the queue moving gets all of it.
TEST(WriteDeadline, AReplyThatTricklesOutIsEnded) {
    // The trickle moves 64 KB in about 6 s; the deadline is well under that
    // and well over what a busy machine takes to move 64 KB to a reader.
    QVTest::TestListener listener(std::make_shared<ConnectionFactory>(), withWriteTimeout(2s));
    Feeds feeds;
    feeds.attach(listener);
    const std::size_t whole = kReplySize;

    QVTest::Client trickle(listener.port, 5000, 4096);
    ASSERT_TRUE(trickle.write("GET /reply HTTP/1.1\r\n\r\n"));
    std::size_t read = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 15s) {
        char buffer[200];
        const ssize_t n = ::recv(trickle.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        read += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(read, whole);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 0; }));

    // A client that keeps reading gets the whole reply, however long the
    // whole takes on a loaded machine. It only counts what it reads: growing
    // a string past 16 MB can stall a sanitized build for longer than the
    // deadline.
    QVTest::Client reader(listener.port, 30000);
    ASSERT_TRUE(reader.write("GET /reply HTTP/1.1\r\n\r\n"));
    std::size_t received = 0;
    for (;;) {
        char buffer[65536];
        const ssize_t n = ::recv(reader.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
    }
    EXPECT_GT(received, whole);
}

// The same deadline holds over TLS.
TEST(WriteDeadline, ALiveStreamNobodyReadsIsClosedOverTls) {
    QVLib::Testing::ScopedLogCapture quiet;
    char pattern[] = "/tmp/qv_tls_deadline_XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    auto context = TlsServerContext::create({folder, ""});
    ASSERT_TRUE(context);
    {
        QVTest::TestListener listener(std::make_shared<HttpsConnectionFactory>(context),
                                      withWriteTimeout(300ms));
        Feeds feeds;
        feeds.attach(listener);
        QVTest::TlsTestClient client;
        ASSERT_TRUE(client.handshake(listener.port));
        // The request goes out; the client then reads nothing.
        client.exchange("GET /live HTTP/1.1\r\n\r\n", 50ms);
        ASSERT_TRUE(QVTest::waitUntil([&] { return feeds.last() != nullptr; }));
        EXPECT_TRUE(QVTest::waitUntil([&] { return feeds.last()->closed.load(); }, 10s));
    }
    std::filesystem::remove_all(folder);
}
