// Live streams written by the streamer through a real listener, read by real
// clients: ffmpeg's multipart JPEG reader, and curl for an H.264 stream whose
// bytes the recorder's multipart reader turns back into samples that ffmpeg
// decodes to the same pictures as the source.
//
// A test-only request handler attaches a streamer to each connection and a
// feeder on the service thread plays a list of samples into it, one each
// time the connection's send queue has emptied, then ends the stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "QVLib/Network/InputStreams/MultipartSampleReader.h"
#include "server/direct/Connection.h"
#include "server/streamers/LiveVideoStreamer.h"
#include "server/unit/MultipartTestSupport.h"
#include "server/unit/ServerTestSupport.h"
#include "server/streamers_peer/StreamPeerSupport.h"
#include "support/LogCapture.h"
#include "support/Peers.h"

using namespace QVLib;
using namespace QVLib::HttpServer;
using QVTest::Multipart::kJan2018;
using namespace QVTest::StreamPeer;

namespace {

// Plays samples into a streamer on the service thread.
class Feeder : public std::enable_shared_from_this<Feeder> {
  public:
    Feeder(boost::asio::io_context& io, IConnectionPtr connection, std::vector<AutoVideoSample> samples)
        : timer_(io),
          connection_(connection),
          streamer_(std::make_shared<Streamers::LiveVideoStreamer>(std::make_shared<Responder>(connection), 1,
                                                                   true, "peer", QVLib::makeSystemClock())),
          samples_(std::move(samples)) {}

    void tick() {
        if (connection_->isClosed() || next_ == samples_.size()) {
            streamer_->onEOS();
            return;
        }
        if (connection_->getSendQueueLength() == 0) streamer_->onLiveSample(samples_[next_++]);
        timer_.expires_after(std::chrono::milliseconds(2));
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error) self->tick();
        });
    }

  private:
    boost::asio::steady_timer timer_;
    IConnectionPtr connection_;
    std::shared_ptr<Streamers::LiveVideoStreamer> streamer_;
    std::vector<AutoVideoSample> samples_;
    std::size_t next_ = 0;
};

class LiveStreamPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv_live_peer_XXXXXX";
        folder_ = ::mkdtemp(pattern);
        delegate_->reply = [this](QVLib::HttpServer::Request&, IConnectionPtr connection) {
            std::make_shared<Feeder>(service_.io, connection, samples_)->tick();
        };
        server_ = std::make_shared<Server>(
            service_.io, delegate_, std::make_shared<ConnectionFactory>(), 0, false, port_,
            QVLib::HttpServer::ServerOptions::withClock(QVLib::makeSystemClock()));
        service_.run([&] { server_->start(); });
    }
    void TearDown() override {
        service_.run([&] { server_->stop(); });
        service_.stop();
        std::filesystem::remove_all(folder_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live"; }

    QVLib::Testing::ScopedLogCapture log_;
    QVTest::ServiceThread service_;
    std::shared_ptr<QVTest::StubDelegate> delegate_ = std::make_shared<QVTest::StubDelegate>();
    std::shared_ptr<Server> server_;
    uint16_t port_ = 0;
    std::filesystem::path folder_;
    std::vector<AutoVideoSample> samples_;
};

}  // namespace

TEST_F(LiveStreamPeer, FfmpegReadsJpegStreamAsMultipartJpeg) {
    QV_REQUIRE_PEER(haveProgram("ffmpeg"), "ffmpeg is not installed");
    const std::string picture = QVTest::Multipart::readData("jpeg/testsrc_320x240_420.jpg");
    constexpr int kPictures = 10;
    for (int i = 0; i < kPictures; ++i) {
        AutoVideoSample s = VideoSample::create(QVTest::Multipart::bytesOf(picture), picture.size(),
                                                VideoSample::kJpeg, nullptr, 0, 0);
        s->setTime(kJan2018 + 0.125 * i);
        s->setSn(static_cast<uint32_t>(i));
        samples_.push_back(s);
    }
    const std::filesystem::path out = folder_ / "out";
    std::filesystem::create_directories(out);
    ASSERT_EQ(run("timeout 60 ffmpeg -nostdin -v error -f mpjpeg -i " + url() + " -c copy -f image2 " +
                  (out / "%03d.jpg").string() + " 2>" + (folder_ / "ffmpeg.log").string()),
              0)
        << readFile(folder_ / "ffmpeg.log");
    // The stream has no length and ends when the connection closes, which
    // ffmpeg's HTTP reader notes as "Stream ends prematurely" (the head has
    // no "Connection: close"); the exit status and the pictures count.

    for (int i = 0; i < kPictures; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.jpg", i + 1);
        const std::optional<double> time = stampedPictureTime(readFile(out / name), picture);
        ASSERT_TRUE(time) << name;
        EXPECT_DOUBLE_EQ(*time, kJan2018 + 0.125 * i);
    }
    EXPECT_FALSE(std::filesystem::exists(out / "011.jpg"));
    // The pictures with their time segment still decode.
    EXPECT_TRUE(decodesCleanly(out / "%03d.jpg", folder_ / "decode.log")) << readFile(folder_ / "decode.log");
}

TEST_F(LiveStreamPeer, CurlReadsH264StreamThatDecodesLikeItsSource) {
    QV_REQUIRE_PEER(haveProgram("ffmpeg") && haveProgram("curl"), "ffmpeg or curl is not installed");
    const std::filesystem::path source = folder_ / "source.h264";
    const H264Source h264 = encodeTestH264(source, 20, 5, 10);
    ASSERT_TRUE(h264.mediaType);
    ASSERT_EQ(h264.samples.size(), 20u);
    samples_ = h264.samples;

    const std::filesystem::path body = folder_ / "body.bin";
    ASSERT_EQ(run("timeout 60 curl -s -o " + body.string() + " " + url()), 0);

    MediaTypePtr mediaType;
    const std::vector<AutoVideoSample> got = readParts(readFile(body), &mediaType);
    ASSERT_TRUE(carriesSourceForm(mediaType, got, h264));

    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(got[i].getIsH264());
        EXPECT_EQ(got[i]->getSize(), h264.samples[i]->getSize());
        EXPECT_DOUBLE_EQ(got[i]->getTime(), h264.samples[i]->getTime());
        EXPECT_EQ(got[i]->getSn(), i);
        EXPECT_EQ(got[i].getIsKeyFrame(), i % 5 == 0);
    }
    const std::filesystem::path back = folder_ / "back.h264";
    std::ofstream(back, std::ios::binary) << toAnnexB(*mediaType, got);

    // Both decode to the same 20 pictures.
    const std::vector<std::string> expected = frameHashes(source);
    EXPECT_EQ(expected.size(), 20u);
    EXPECT_EQ(frameHashes(back), expected);
}
