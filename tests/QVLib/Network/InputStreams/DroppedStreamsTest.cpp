// Streams whose owners let go of them without close() must leave nothing
// behind: no socket, no stream, no owner, no growth of the heap. The owner
// here holds its stream and is its delegate, as the graph and the stream
// adapter are; before the delegates and timers held their streams weakly,
// every stream below stayed alive with its owner and its connection.
//
// Local peers on 127.0.0.1 in this process: an MJPEG-over-HTTP camera, one
// that refuses every request, and an RTSP camera sending interleaved H.264.
// Each closes its end when the client goes, so the descriptor count of the
// process returns to where it began once every stream has ended.

#include <gtest/gtest.h>
#include <malloc.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/RtspInputStream.h"
#include "QVLib/Network/InputStreams/StreamTestSupport.h"
#include "QVLib/Network/InputStreams/UrlLoaderInputStream.h"
#include "QVLib/Network/RTP/RtpTestSupport.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network::InputStreams {
namespace {

using boost::asio::ip::tcp;
using QVLib::Network::RTP::RtpTest::Bytes;
using QVLib::Network::RTP::RtpTest::interleaved;
using QVLib::Network::RTP::RtpTest::makeRtp;

constexpr int kStreams = 1000;
constexpr int kBatch = 50;
// How long a batch may take to come as far as its kind says: this counts
// leaks, not speed, and fifty streams under ThreadSanitizer on a busy
// machine can take far longer than alone.
constexpr std::chrono::seconds kBatchWait{60};
constexpr std::chrono::seconds kStepLimit{10};
// The RTSP stream gives up an attempt that brings no sample within four
// ticks and moves on to the next transport, which this peer does not
// serve. Fifty streams starting together under ThreadSanitizer on a busy
// machine can take longer than 200 ms to play, and then may go round the
// transports without end: the tick stays well above that.
constexpr std::chrono::milliseconds kRtspTick{2000};
// Long enough that a refused stream is always waiting to reconnect when
// its owner drops it.
constexpr std::chrono::hours kLongReconnect{1};

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
              std::chrono::steady_clock::duration limit = kStepLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        io.restart();
        io.run_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One accepted connection: reads requests (heads only) and hands each to
// the server's handler; closes its socket when the client goes. Only its
// pending handlers hold it.
class PeerSession : public std::enable_shared_from_this<PeerSession> {
  public:
    using Handler = std::function<void(PeerSession&, const std::string& head)>;
    PeerSession(tcp::socket socket, Handler& handler) : socket_(std::move(socket)), handler_(handler) {}
    void start() { read(); }
    void send(std::string bytes) {
        auto data = std::make_shared<std::string>(std::move(bytes));
        boost::asio::async_write(
            socket_, boost::asio::buffer(*data),
            [self = shared_from_this(), data](const boost::system::error_code&, std::size_t) {});
    }
    void close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

  private:
    void read() {
        socket_.async_read_some(
            boost::asio::buffer(chunk_),
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                if (error) {
                    self->close();
                    return;
                }
                self->buffer_.append(self->chunk_, n);
                for (std::size_t end; (end = self->buffer_.find("\r\n\r\n")) != std::string::npos;) {
                    const std::string head = self->buffer_.substr(0, end + 4);
                    self->buffer_.erase(0, end + 4);
                    self->handler_(*self, head);
                }
                if (self->socket_.is_open()) self->read();
            });
    }

    tcp::socket socket_;
    Handler& handler_;
    char chunk_[4096];
    std::string buffer_;
};

class LocalPeer {
  public:
    LocalPeer(boost::asio::io_context& io, PeerSession::Handler handler)
        : handler_(std::move(handler)),
          acceptor_(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        accept();
    }
    int port() const { return acceptor_.local_endpoint().port(); }

  private:
    void accept() {
        acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
            if (error) return;
            std::make_shared<PeerSession>(std::move(socket), handler_)->start();
            accept();
        });
    }

    PeerSession::Handler handler_;
    tcp::acceptor acceptor_;
};

std::string headerOf(const std::string& head, const std::string& name) {
    const std::size_t at = head.find(name + ": ");
    if (at == std::string::npos) return {};
    return head.substr(at + name.size() + 2, head.find("\r\n", at) - at - name.size() - 2);
}

// Owns its stream and hears it, as the graph does.
class Owner : public IInputStreamDelegate {
  public:
    void inputStreamSample(IInputStreamPtr, const AutoVideoSample&) override { ++samples; }
    void inputStreamDisconnected(IInputStreamPtr) override { ++disconnects; }
    void inputStreamAccessDenied(IInputStreamPtr, int) override { ++disconnects; }
    void inputStreamConnected(IInputStreamPtr, const AutoVideoSample&) override {}

    IInputStreamPtr stream;
    int samples = 0;
    int disconnects = 0;
};

// How far a stream has come when its owner drops it.
enum class Drop { AtOnce, AfterSamples, WaitingToReconnect };
enum class Source { Mjpeg, Refusing, Rtsp };

struct Kind {
    Source source;
    Drop drop;
};

class DroppedStreamsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string jpeg = QVTest::toText(QVTest::readFixture("jpeg/testsrc_320x240_420.jpg"));
        ASSERT_FALSE(jpeg.empty());
        mjpegPart = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
                    "\r\n\r\n" + jpeg + "\r\n";
        h264 = QVLib::Network::RTP::RtpTest::loadH264TestStream();
    }

    IInputStreamPtr makeStream(Source source, const std::shared_ptr<Owner>& owner) {
        if (source == Source::Rtsp) {
            auto stream = std::make_shared<RtspInputStream>(
                loaders, "rtsp://127.0.0.1:" + std::to_string(rtsp.port()) + "/live", 0, RtspCredentials{},
                owner, kRtspTick);
            stream->setTransport("TCP");
            return stream;
        }
        const int port = source == Source::Mjpeg ? mjpeg.port() : refusing.port();
        return std::make_shared<UrlLoaderInputStream>(
            QVTest::makeRequest(loaders, "http://127.0.0.1:" + std::to_string(port) + "/video.mjpg", 1),
            owner, nullptr, nullptr, io.get(), kLongReconnect, kLongReconnect);
    }

    // Starts `count` streams of the kind, waits until each has come as far
    // as the kind says, then drops every owner without close().
    void runBatch(const Kind& kind, int count) {
        std::vector<std::shared_ptr<Owner>> owners;
        for (int i = 0; i < count; ++i) {
            auto owner = std::make_shared<Owner>();
            owner->stream = makeStream(kind.source, owner);
            ASSERT_EQ(owner->stream->start(), 0);
            owners.push_back(owner);
            ownersSeen.push_back(owner);
            streamsSeen.push_back(owner->stream);
        }
        if (kind.drop == Drop::AfterSamples) {
            ASSERT_TRUE(runUntil(
                *io,
                [&] {
                    for (const auto& owner : owners)
                        if (owner->samples == 0) return false;
                    return true;
                },
                kBatchWait));
        } else if (kind.drop == Drop::WaitingToReconnect) {
            ASSERT_TRUE(runUntil(
                *io,
                [&] {
                    for (const auto& owner : owners)
                        if (owner->disconnects == 0) return false;
                    return true;
                },
                kBatchWait));
        }
        owners.clear();  // the only references the test holds
    }

    std::size_t liveObjects() const {
        std::size_t live = 0;
        for (const auto& owner : ownersSeen) live += owner.expired() ? 0 : 1;
        for (const auto& stream : streamsSeen) live += stream.expired() ? 0 : 1;
        return live;
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<Client::AsioUrlLoaderFactory> loaders =
        std::make_shared<Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock());
    std::string mjpegPart;
    QVLib::Network::RTP::RtpTest::H264TestStream h264;

    LocalPeer mjpeg{
        *io, [this](PeerSession& session, const std::string&) {
            session.send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n" +
                         mjpegPart + mjpegPart + mjpegPart);
        }};
    LocalPeer refusing{*io, [](PeerSession& session, const std::string&) {
                           session.send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
                           session.close();
                       }};
    LocalPeer rtsp{*io, [this](PeerSession& session, const std::string& head) {
                       const std::string method = head.substr(0, head.find(' '));
                       std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + headerOf(head, "CSeq") + "\r\n";
                       if (method == "DESCRIBE") {
                           const std::string sdp =
                               "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 "
                               "packetization-mode=1;sprop-parameter-sets=" +
                               base64Encode(h264.sps.data(), h264.sps.size()) + "," +
                               base64Encode(h264.pps.data(), h264.pps.size()) + "\r\na=control:video\r\n";
                           reply += "Content-Type: application/sdp\r\nContent-Length: " +
                                    std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
                       } else if (method == "SETUP" || method == "PLAY") {
                           reply += "Session: 77;timeout=60\r\n\r\n";
                       } else {
                           reply += "Public: DESCRIBE, SETUP, PLAY\r\n\r\n";
                       }
                       session.send(reply);
                       if (method == "PLAY") {
                           // An access unit is handed on when the next one begins.
                           session.send(interleaved(0, makeRtp({.seq = 1, .marker = true}, h264.idr)));
                           session.send(interleaved(0, makeRtp({.seq = 2, .marker = true}, {0x41, 2, 0x80})));
                           session.send(interleaved(0, makeRtp({.seq = 3, .marker = true}, {0x41, 3, 0x80})));
                       }
                   }};

    std::vector<std::weak_ptr<Owner>> ownersSeen;
    std::vector<std::weak_ptr<IInputStream>> streamsSeen;
};

TEST_F(DroppedStreamsTest, ThousandStreamsDroppedWithoutCloseLeaveNoSocketObjectOrMemory) {
    const std::vector<Kind> kinds = {
        {Source::Mjpeg, Drop::AtOnce},
        {Source::Mjpeg, Drop::AfterSamples},
        {Source::Refusing, Drop::WaitingToReconnect},
        {Source::Rtsp, Drop::AtOnce},
        {Source::Rtsp, Drop::AfterSamples},
    };
    // The I/O context and the three listening peers are open already.
    const std::size_t descriptorsBefore = openDescriptors();
    // One round of every kind first: Asio, the resolver and the log make
    // their one-time allocations here, not inside the measurement.
    for (const Kind& kind : kinds) ASSERT_NO_FATAL_FAILURE(runBatch(kind, 2));
    ASSERT_TRUE(runUntil(*io, [&] { return liveObjects() == 0 && openDescriptors() == descriptorsBefore; }));
    ownersSeen.clear();
    streamsSeen.clear();
    malloc_trim(0);
    const std::size_t heapBefore = heapInUse();

    for (int started = 0, round = 0; started < kStreams; started += kBatch, ++round)
        ASSERT_NO_FATAL_FAILURE(runBatch(kinds[round % kinds.size()], kBatch)) << "round " << round;
    ASSERT_EQ(streamsSeen.size(), static_cast<std::size_t>(kStreams));

    // Closing sockets and cancelled handlers take a few turns of the loop.
    EXPECT_TRUE(runUntil(*io, [&] { return liveObjects() == 0 && openDescriptors() == descriptorsBefore; }))
        << liveObjects() << " owners and streams alive, " << openDescriptors() << " descriptors open against "
        << descriptorsBefore;
    EXPECT_EQ(liveObjects(), 0u);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    ownersSeen.clear();
    ownersSeen.shrink_to_fit();
    streamsSeen.clear();
    streamsSeen.shrink_to_fit();
    malloc_trim(0);
    // A thousand streams kept alive would hold megabytes (buffers, parsers,
    // sockets); what may remain is the allocator's and Asio's own caching.
    const std::size_t heapAfter = heapInUse();
    EXPECT_LT(heapAfter, heapBefore + 256 * 1024) << "heap grew from " << heapBefore << " to " << heapAfter;
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
