// The parts of the FFmpeg RTSP stream that need no camera: the URL handed to
// FFmpeg, the port list and the bound of the hand-over queue.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cerrno>
#include <chrono>
#include <deque>
#include <thread>
#include <string>
#include <vector>

#include "QVLib/Network/InputStreams/Ffmpeg/FfmpegRtspInputStream.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network::InputStreams {
namespace {

FfmpegRtspTiming systemTiming() {
    FfmpegRtspTiming timing;
    timing.clock = QVLib::makeSystemClock();
    return timing;
}

TEST(FfmpegRtspInputStreamTest, OpenUrlCarriesCredentialsEscapedWithoutMovingTheHost) {
    struct Case {
        std::string user;
        std::string password;
        std::string expected;
    };
    const Case cases[] = {
        {"admin", "p@ss/w?rd:#x", "rtsp://admin:p%40ss%2Fw%3Frd%3A%23x@127.0.0.1:8554/stream"},
        // A password that would otherwise name another host and port.
        {"admin", "x@10.0.0.9:80/", "rtsp://admin:x%4010.0.0.9%3A80%2F@127.0.0.1:8554/stream"},
        {"us:er", "100%&a=b c", "rtsp://us%3Aer:100%25%26a%3Db%20c@127.0.0.1:8554/stream"},
        // Either credential alone still writes both fields.
        {"admin", "", "rtsp://admin:@127.0.0.1:8554/stream"},
        {"", "secret", "rtsp://:secret@127.0.0.1:8554/stream"},
        {"", "", "rtsp://127.0.0.1:8554/stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " / " + c.password);
        const std::string url =
            FfmpegRtspInputStream::makeOpenUrl("127.0.0.1", 8554, "/stream", c.user, c.password);
        EXPECT_EQ(url, c.expected);
        std::string scheme, host, path;
        int port = 0;
        ASSERT_EQ(QVLib::parseUrl(url, scheme, host, path, port, 554), 0);
        EXPECT_EQ(host, "127.0.0.1");
        EXPECT_EQ(port, 8554);
        EXPECT_EQ(path, "/stream");
        // The user information decodes back to the credentials.
        const std::size_t at = url.rfind('@');
        if (at != std::string::npos) {
            const std::string userInfo = url.substr(7, at - 7);
            const std::size_t colon = userInfo.find(':');
            EXPECT_EQ(QVLib::urlDecode(userInfo.substr(0, colon)), c.user);
            EXPECT_EQ(QVLib::urlDecode(userInfo.substr(colon + 1)), c.password);
        }
    }
}

TEST(FfmpegRtspInputStreamTest, PreparePortsPutsTheUrlPortFirst) {
    struct Case {
        std::string url;
        int alternativePort;
        int result;
        std::vector<int> ports;
    };
    const Case cases[] = {
        {"rtsp://cam:10554/live", 8554, 0, {10554, 8554, 554}},
        {"rtsp://cam/live", 0, 0, {554}},
        {"rtsp://cam/live", 554, 0, {554}},
        {"rtsp://cam:554/live", 8554, 0, {8554, 554}},
        {"rtsp://cam:8554/live", 8554, 0, {8554, 554}},
        // Credentials in the URL are not part of the host, even with an "@" in them.
        {"rtsp://user:p@ss@cam:9000/live?x=1", 0, 0, {9000, 554}},
        {"rtsp:///live", 8554, -1, {8554, 554}},
    };
    auto io = std::make_shared<boost::asio::io_context>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto stream = std::make_shared<FfmpegRtspInputStream>(io, c.url, c.alternativePort, "", "", nullptr,
                                                              systemTiming());
        EXPECT_EQ(stream->preparePorts(), c.result);
        EXPECT_EQ(stream->getPorts(), c.ports);
        EXPECT_EQ(stream->getState(), InputStreamStateStopped);
    }
}

// A stream dropped by its owner without close() while FFmpeg waits on a
// camera that accepted and says nothing: its worker ends (it finds its own
// reference the last one), the connection closes and the stream is gone,
// long before FFmpeg's own time limit.
TEST(FfmpegRtspInputStreamTest, StreamDroppedWithoutCloseEndsItsWorkerAndConnection) {
    using boost::asio::ip::tcp;
    boost::asio::io_context peerIo;
    tcp::acceptor acceptor(peerIo, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const int port = acceptor.local_endpoint().port();

    auto io = std::make_shared<boost::asio::io_context>();
    FfmpegRtspTiming timing;
    timing.blockingCallLimit = std::chrono::minutes(5);
    timing.pause = std::chrono::minutes(5);
    timing.clock = QVLib::makeSystemClock();
    auto stream = std::make_shared<FfmpegRtspInputStream>(
        io, "rtsp://127.0.0.1:" + std::to_string(port) + "/live", 0, "", "", nullptr, timing);
    ASSERT_EQ(stream->preparePorts(), 0);
    ASSERT_EQ(stream->start(), 0);
    tcp::socket accepted = acceptor.accept();
    std::weak_ptr<FfmpegRtspInputStream> weak = stream;
    stream.reset();

    // The peer sees the end of the connection: read until EOF (a read that
    // waits 5 s fails instead, should the stream live on).
    const timeval limit{5, 0};
    const int fd = accepted.native_handle();
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    const auto began = std::chrono::steady_clock::now();
    char sink[1024];
    ssize_t got = 0;
    while ((got = ::recv(fd, sink, sizeof sink, 0)) > 0) {
    }
    EXPECT_EQ(got, 0) << "no end of stream; errno " << errno;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    for (int i = 0; i < 500 && !weak.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(weak.expired());
}

AutoVideoSample h264(bool key) {
    // One length-prefixed NAL unit: an IDR slice (type 5) or a non-IDR slice (type 1).
    const uint8_t bytes[] = {0, 0, 0, 2, static_cast<uint8_t>(key ? 0x65 : 0x41), 0x88};
    return VideoSample::create(bytes, sizeof bytes, VideoSample::kH264, nullptr, 0, 0);
}

AutoVideoSample audio() {
    const uint8_t bytes[] = {0x7f, 0xff, 0x7f, 0xff};
    return VideoSample::createAudioSample(bytes, sizeof bytes);
}

std::string kinds(const std::deque<AutoVideoSample>& queue) {
    std::string text;
    for (const AutoVideoSample& s : queue) text += s.getIsAudio() ? 'a' : (s.getIsKeyFrame() ? 'K' : 'd');
    return text;
}

TEST(FfmpegRtspInputStreamTest, FullQueueDropsTheOldestSampleThatIsNoKeyFrame) {
    struct Case {
        std::string before;  // K key frame, d delta frame, a audio
        char arriving;
        bool dropped;
        std::string after;
    };
    // A queue bounded to three samples.
    const Case cases[] = {
        {"Kdd", 'd', true, "Kdd"},  // the first delta frame goes, the key frame stays
        {"KaK", 'd', true, "KKd"},  // audio goes like any other sample
        {"dKd", 'a', true, "Kda"}, {"KKK", 'K', true, "KKK"},  // only key frames: the oldest goes
        {"Kd", 'd', false, "Kdd"},                             // not full yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + " + " + c.arriving);
        std::deque<AutoVideoSample> queue;
        for (char kind : c.before) queue.push_back(kind == 'a' ? audio() : h264(kind == 'K'));
        const AutoVideoSample arriving = c.arriving == 'a' ? audio() : h264(c.arriving == 'K');
        EXPECT_EQ(FfmpegRtspInputStream::pushBounded(queue, arriving, 3), c.dropped);
        EXPECT_EQ(kinds(queue), c.after);
        EXPECT_EQ(queue.back().get(), arriving.get());
    }
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
