#include "QVLib/Network/InputStreams/RtspInputStream.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/RTP/RtpTestSupport.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network::InputStreams {
namespace {

using Peer = QVLib::Network::RTP::RtpTest::ScriptedRtspPeer;
using QVLib::Network::RTP::RtpTest::Bytes;
using QVLib::Network::RTP::RtpTest::interleaved;
using QVLib::Network::RTP::RtpTest::makeRtp;
using QVLib::Network::RTP::RtpTest::runUntil;

constexpr std::chrono::milliseconds kTestTick{40};

class StreamRecorder : public IInputStreamDelegate {
  public:
    void inputStreamSample(IInputStreamPtr, const QVLib::AutoVideoSample& sample) override {
        samples.push_back(sample);
        if (onSample) onSample();
    }
    void inputStreamDisconnected(IInputStreamPtr) override { ++disconnected; }
    void inputStreamAccessDenied(IInputStreamPtr, int status) override { denied.push_back(status); }
    void inputStreamConnected(IInputStreamPtr, const QVLib::AutoVideoSample&) override {
        ++connected;
        if (onConnected) onConnected();
    }
    std::vector<QVLib::AutoVideoSample> samples;
    int connected = 0;
    int disconnected = 0;
    std::vector<int> denied;
    std::function<void()> onSample;
    std::function<void()> onConnected;
};

int clientPortOf(const Peer::Request& setup) {
    const std::string t = setup.header("transport");
    const std::size_t at = t.find("client_port=");
    return at == std::string::npos ? 0 : QVLib::toInt(t.substr(at + 12));
}

class RtspInputStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock());
        h264 = QVLib::Network::RTP::RtpTest::loadH264TestStream();
        // The camera: answers every request; onPlay runs after the PLAY reply.
        peer.handler = [this](Peer::Connection& c, const Peer::Request& r) {
            if (r.method == "DESCRIBE") {
                const std::string sdp =
                    "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;"
                    "sprop-parameter-sets=" +
                    base64Encode(h264.sps.data(), h264.sps.size()) + "," +
                    base64Encode(h264.pps.data(), h264.pps.size()) + "\r\na=control:video\r\n";
                c.send(Peer::reply(200, r, "Content-Type: application/sdp\r\n", sdp));
            } else if (r.method == "SETUP") {
                c.send(Peer::reply(200, r, "Session: 77;timeout=60\r\n"));
            } else if (r.method == "PLAY") {
                if (beforePlayReply) beforePlayReply(c, r);
                c.send(Peer::reply(200, r, "Session: 77\r\n"));
                if (onPlay) onPlay(c, r);
            } else if (r.method == "SET_PARAMETER") {
                c.send(Peer::reply(200, r, "", "ok\r\n"));
            } else {
                c.send(Peer::reply(200, r, "Public: DESCRIBE, SETUP, PLAY\r\n"));
            }
        };
    }
    void TearDown() override {
        if (stream) stream->close();
    }
    std::shared_ptr<RtspInputStream> makeStream(const std::string& transport, int alternativePort = 0,
                                                const std::string& url = {},
                                                std::chrono::milliseconds tick = kTestTick,
                                                std::chrono::milliseconds maxLoginDelay = kTestTick * 10) {
        stream = std::make_shared<RtspInputStream>(
            loaders_, url.empty() ? "rtsp://user:pw@127.0.0.1:" + std::to_string(peer.port()) + "/live" : url,
            alternativePort, RtspCredentials{"user", "pw"}, recorder, tick, maxLoginDelay);
        stream->setTransport(transport);
        return stream;
    }
    Bytes slice(uint16_t seq, uint8_t tag) const {
        return makeRtp({.seq = seq, .marker = true}, {0x41, tag, 0x80});
    }
    Bytes idr(uint16_t seq) const { return makeRtp({.seq = seq, .marker = true}, h264.idr); }
    // An interleaved stream on a manual clock whose camera sends a key
    // picture and one more after PLAY; started.
    std::shared_ptr<QVLib::ManualClock> startPlayingOnManualClock(std::chrono::milliseconds tick) {
        onPlay = [this](Peer::Connection& c, const Peer::Request&) {
            c.send(interleaved(0, idr(1)) + interleaved(0, slice(2, 2)));
        };
        auto clock = std::make_shared<QVLib::ManualClock>();
        makeStream("TCP", 0, {}, tick);
        stream->setClock(clock);
        EXPECT_EQ(stream->start(), 0);
        return clock;
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    Peer peer{*io};
    QVLib::Network::RTP::RtpTest::H264TestStream h264;
    std::function<void(Peer::Connection&, const Peer::Request&)> onPlay;
    // Runs before the PLAY reply is sent.
    std::function<void(Peer::Connection&, const Peer::Request&)> beforePlayReply;
    std::shared_ptr<StreamRecorder> recorder = std::make_shared<StreamRecorder>();
    std::shared_ptr<RtspInputStream> stream;
};

TEST_F(RtspInputStreamTest, TransportListAndRequestUrl) {
    using Entry = RtspInputStream::TransportEntry;
    struct Case {
        const char* url;
        int alternative;
        std::vector<Entry> list;
        const char* requestUrl;
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1/live", 0, {{554, 1}, {554, 2}}, "rtsp://127.0.0.1:554/live"},
        {"rtsp://127.0.0.1:8554/a?b=1",
         10554,
         {{8554, 1}, {8554, 2}, {554, 1}, {554, 2}, {10554, 1}, {10554, 2}},
         "rtsp://127.0.0.1:8554/a?b=1"},
        {"rtsp://127.0.0.1:8554/x",
         8554,
         {{8554, 1}, {8554, 2}, {554, 1}, {554, 2}},
         "rtsp://127.0.0.1:8554/x"},
        {"rtsp://127.0.0.1:8554/x",
         554,
         {{8554, 1}, {8554, 2}, {554, 1}, {554, 2}},
         "rtsp://127.0.0.1:8554/x"},
    };
    QVLib::Network::RTP::RtpTest::ScopedLogCapture capture;
    for (const Case& c : cases) {
        makeStream("UDP", c.alternative, c.url);
        ASSERT_EQ(stream->start(), 0) << c.url;
        EXPECT_EQ(stream->getTransports(), c.list) << c.url;
        EXPECT_EQ(stream->getSession().url, c.requestUrl);
        EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
        EXPECT_EQ(stream->stop(), 0);
        EXPECT_EQ(stream->getState(), InputStreamStateStopped);
    }
}

TEST_F(RtspInputStreamTest, TransportTextAndStartErrors) {
    for (const auto& [text, kind] :
         std::vector<std::pair<std::string, int>>{{"UDP", 1}, {"udp", 2}, {"TCP", 2}, {"", 2}}) {
        makeStream(text);
        EXPECT_EQ(stream->getSession().transport, kind) << text;
    }
    QVLib::Network::RTP::RtpTest::ScopedLogCapture capture;
    struct Case {
        const char* url;
        int result;
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1:0/live", -2}, {"rtsp:///live", -1}, {"rtsp://127.0.0.1/a\r\nX: y", -1}};
    for (const Case& c : cases) {
        makeStream("TCP", 0, c.url);
        EXPECT_EQ(stream->start(), c.result) << c.url;
        EXPECT_EQ(stream->getState(), InputStreamStateStopped);
    }
    EXPECT_NE(capture.sink().all().find("missing port"), std::string::npos);
}

TEST_F(RtspInputStreamTest, InterleavedSamplesAndKeepAlive) {
    onPlay = [this](Peer::Connection& c, const Peer::Request&) {
        const Bytes sr = {0x80, 200, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                          0,    0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        c.send(interleaved(1, sr));
        c.send(interleaved(0, idr(1)));
        const std::string frame = interleaved(0, slice(2, 2));
        c.send(frame.substr(0, 5));  // one frame in two writes
        c.send(frame.substr(5));
        c.send("RTSP/1.0 200 OK\r\nCSeq: 99\r\nContent-Length: 4\r\n\r\nabcd");
        c.send(interleaved(0, slice(3, 3)));
    };
    // The ticks come from a manual clock: a slow handshake on a busy machine
    // is not taken for silence, and each keep-alive is one step of the clock.
    const auto clock = std::make_shared<QVLib::ManualClock>();
    makeStream("TCP");
    stream->setClock(clock);
    ASSERT_EQ(stream->start(), 0);
    // An access unit is handed on when the next one begins: 3 is still open.
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->samples.size() == 2; }));
    EXPECT_EQ(recorder->connected, 1);
    EXPECT_EQ(stream->getState(), InputStreamStateConnected);
    EXPECT_TRUE(recorder->samples[0].getIsKeyFrame());
    ASSERT_TRUE(recorder->samples[0]->getMediaType());
    EXPECT_EQ(recorder->samples[0]->getMediaType()->getWidth(), 640);
    EXPECT_EQ(recorder->samples[1]->getData()[5], 2);
    const auto setups = peer.requestsOf("SETUP");
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].uri, "rtsp://127.0.0.1:" + std::to_string(peer.port()) + "/live/video");
    EXPECT_EQ(setups[0].header("transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");

    // Keep-alives go out on the ticks and their replies are skipped.
    peer.connections[0]->send(interleaved(0, slice(4, 4)));
    EXPECT_TRUE(peer.requestsOf("SET_PARAMETER").empty());
    for (std::size_t k = 1; k <= 2; ++k) {
        clock->advance(kTestTick);
        ASSERT_TRUE(runUntil(*io, [&] { return peer.requestsOf("SET_PARAMETER").size() == k; })) << k;
    }
    peer.connections[0]->send(interleaved(0, slice(5, 5)));
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->samples.size() == 4; }));
    EXPECT_EQ(recorder->samples[3]->getData()[5], 4);
    EXPECT_EQ(peer.requestsOf("SET_PARAMETER")[0].header("session"), "77");
    EXPECT_EQ(peer.connections.size(), 1u);
}

TEST_F(RtspInputStreamTest, UdpSamplesOnlyFromTheCamera) {
    onPlay = [this](Peer::Connection&, const Peer::Request&) {
        const int port = clientPortOf(peer.requestsOf("SETUP").back());
        const boost::asio::ip::udp::endpoint to(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(port));
        boost::asio::ip::udp::socket stranger(
            *io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.2"), 0));
        const Bytes forged = slice(1, 0x66);
        stranger.send_to(boost::asio::buffer(forged), to);
        boost::asio::ip::udp::socket camera(
            *io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        for (const Bytes& p : {idr(1), slice(2, 2), slice(3, 3)}) camera.send_to(boost::asio::buffer(p), to);
    };
    makeStream("UDP");
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil(
        *io, [&] { return recorder->samples.size() == 2 && stream->getRejectedDatagramCount() == 1; }));
    EXPECT_EQ(recorder->connected, 1);
    const auto setup = peer.requestsOf("SETUP");
    ASSERT_EQ(setup.size(), 1u);
    const int port = clientPortOf(setup[0]);
    EXPECT_EQ(port % 2, 0);
    EXPECT_EQ(setup[0].header("transport"),
              "RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" + std::to_string(port + 1));
    for (const auto& s : recorder->samples) EXPECT_NE(s->getData()[5], 0x66);
}

TEST_F(RtspInputStreamTest, AttemptsWithoutSamplesRotateThroughTheList) {
    peer.handler = nullptr;  // accepts, never answers
    makeStream("UDP");
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil(*io, [&] { return peer.connections.size() == 2; }));
    // Second attempt: same port, the other transport.
    EXPECT_EQ(stream->getSession().transport, RtspSession::kTransportTcp);
    EXPECT_EQ(stream->getTransports().front(), RtspInputStream::TransportEntry(peer.port(), 2));
    ASSERT_TRUE(runUntil(*io, [&] { return stream->getTransports().front().first == 554; }));
    EXPECT_EQ(stream->getSession().url, "rtsp://127.0.0.1:554/live");
    EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
    EXPECT_EQ(recorder->connected + recorder->disconnected, 0);
    EXPECT_TRUE(recorder->denied.empty());
}

TEST_F(RtspInputStreamTest, SilenceAfterSamplesReconnectsOnTheSameEntry) {
    onPlay = [this](Peer::Connection& c, const Peer::Request&) {
        c.send(interleaved(0, idr(1)) + interleaved(0, slice(2, 2)));
    };
    // The silence is counted in ticks of a manual clock: only the ticks the
    // test gives end the first connection, and a slow second handshake on a
    // busy machine is not silence.
    const auto clock = std::make_shared<QVLib::ManualClock>();
    makeStream("TCP");
    stream->setClock(clock);
    QVLib::Network::RTP::RtpTest::ScopedLogCapture capture;
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->connected == 1; }));
    for (int k = 1; k <= RtspInputStream::kSilentTicksLimit; ++k) {
        clock->advance(kTestTick);
        ASSERT_TRUE(runUntil(*io, [&] {
            return peer.requestsOf("SET_PARAMETER").size() == static_cast<std::size_t>(k);
        })) << k;
        EXPECT_EQ(recorder->disconnected, 0) << k;
    }
    clock->advance(kTestTick);
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->connected == 2; }));
    EXPECT_EQ(recorder->disconnected, 1);
    EXPECT_EQ(peer.connections.size(), 2u);
    // Not rotated: the transport chosen at start is kept with the first port.
    EXPECT_EQ(stream->getTransports().front(), RtspInputStream::TransportEntry(peer.port(), 1));
    EXPECT_EQ(stream->getSession().transport, RtspSession::kTransportTcp);
    // The CSeq counter carries over to the new connection.
    const auto options = peer.requestsOf("OPTIONS");
    ASSERT_EQ(options.size(), 2u);
    EXPECT_GT(QVLib::toInt(options[1].header("cseq")), QVLib::toInt(options[0].header("cseq")));
    EXPECT_NE(capture.sink().all().find("RTSP connection lost"), std::string::npos);
    EXPECT_EQ(capture.sink().all().find(":pw@"), std::string::npos);
}

// The tick and the silence watchdog run on the stream's clock: real time
// alone neither keeps the session alive nor ends it; the clock passing each
// tick does, and the fourth silent tick is a disconnect.
TEST_F(RtspInputStreamTest, SilenceWatchdogRunsOnTheStreamsClock) {
    const std::chrono::milliseconds tick{10};
    QVLib::Network::RTP::RtpTest::ScopedLogCapture capture;
    const auto clock = startPlayingOnManualClock(tick);
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->connected == 1; }));

    io->restart();
    io->run_for(tick * (RtspInputStream::kSilentTicksLimit + 1) * 5);
    EXPECT_TRUE(peer.requestsOf("SET_PARAMETER").empty());
    EXPECT_EQ(recorder->disconnected, 0);

    for (int k = 1; k <= RtspInputStream::kSilentTicksLimit; ++k) {
        clock->advance(tick);
        ASSERT_TRUE(runUntil(*io, [&] {
            return peer.requestsOf("SET_PARAMETER").size() == static_cast<std::size_t>(k);
        })) << k;
        EXPECT_EQ(recorder->disconnected, 0) << k;
    }
    clock->advance(tick);
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->disconnected == 1; }));
}

// Interleaved media is read in batches once a second of it has been
// measured; a stream that then slows below the batch is read as it comes
// again after a tick without a sample, long before the silence limit.
TEST_F(RtspInputStreamTest, InterleavedReadsGatherAndASlowedStreamIsNotHeldBack) {
    const std::chrono::milliseconds tick{10};
    const auto clock = startPlayingOnManualClock(tick);
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->samples.size() == 1; }));

    // A second of 60 kB: the next reads wait for about 6 kB.
    Bytes big = {0x41, 3, 0x80};
    big.resize(60000, 0x55);
    clock->advance(std::chrono::seconds(1));
    peer.connections[0]->send(interleaved(0, makeRtp({.seq = 3, .marker = true}, big)));
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->samples.size() == 2; }));

    // Two small pictures stay below the mark.
    peer.connections[0]->send(interleaved(0, slice(4, 4)) + interleaved(0, slice(5, 5)));
    io->restart();
    io->run_for(tick * 5);
    EXPECT_EQ(recorder->samples.size(), 2u);

    // The second tick without a sample lets them in; no disconnect.
    for (int k = 0; k < 2; ++k) {
        clock->advance(tick);
        ASSERT_TRUE(runUntil(*io, [&] {
            return peer.requestsOf("SET_PARAMETER").size() == static_cast<std::size_t>(k + 1);
        })) << k;
    }
    // On a busy machine the small pictures may reach the socket only after
    // those ticks, when the mark is set again: the next ticks without a
    // sample let them in all the same.
    bool delivered = false;
    for (int k = 0; k < 20 && !delivered; ++k) {
        delivered = runUntil(
            *io, [&] { return recorder->samples.size() == 4; }, std::chrono::milliseconds(500));
        if (!delivered) clock->advance(tick);
    }
    ASSERT_TRUE(delivered);
    EXPECT_EQ(recorder->samples[2]->getSize(), big.size() + 4);
    EXPECT_EQ(recorder->disconnected, 0);
}

// A camera whose stream already runs sends media before its reply to PLAY.
TEST_F(RtspInputStreamTest, InterleavedMediaBeforeThePlayReply) {
    beforePlayReply = [this](Peer::Connection& c, const Peer::Request&) {
        c.send(interleaved(0, idr(1)) + interleaved(0, slice(2, 2)));
    };
    onPlay = [this](Peer::Connection& c, const Peer::Request&) { c.send(interleaved(0, slice(3, 3))); };
    makeStream("TCP");
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->samples.size() == 2; }));
    EXPECT_EQ(recorder->connected, 1);
    EXPECT_TRUE(recorder->samples[0].getIsKeyFrame());
    EXPECT_EQ(peer.requestsOf("PLAY").size(), 1u);
    EXPECT_EQ(peer.connections.size(), 1u);
}

// A closed control connection is a disconnect at once, not after the
// silence watchdog (here a minute away), and a new attempt follows.
TEST_F(RtspInputStreamTest, ClosedConnectionIsADisconnectAtOnce) {
    onPlay = [this](Peer::Connection& c, const Peer::Request&) {
        c.send(interleaved(0, idr(1)) + interleaved(0, slice(2, 2)));
        if (peer.connections.size() == 1) c.close();
    };
    makeStream("TCP", 0, {}, std::chrono::seconds(60));
    QVLib::Network::RTP::RtpTest::ScopedLogCapture capture;
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil(
        *io, [&] { return recorder->connected == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(recorder->disconnected, 1);
    EXPECT_EQ(peer.connections.size(), 2u);
    EXPECT_NE(capture.sink().all().find("RTSP connection lost"), std::string::npos);

    // While an attempt is still starting, a close is left to the watchdog:
    // no reconnection loop against a camera that hangs up at once.
    stream->stop();
    peer.handler = [](Peer::Connection& c, const Peer::Request&) { c.close(); };
    makeStream("TCP", 0, {}, std::chrono::seconds(60));
    const std::size_t before = peer.connections.size();
    ASSERT_EQ(stream->start(), 0);
    io->restart();
    io->run_for(std::chrono::milliseconds(300));
    EXPECT_EQ(peer.connections.size(), before + 1);
    EXPECT_EQ(recorder->disconnected, 1);
}

// Refused credentials: reported once per outage, and the logins are spaced
// out, doubling from the attempt period up to the longest delay.
TEST_F(RtspInputStreamTest, RefusedCredentialsReportedOnceAndLoginsSpacedOut) {
    bool refuse = true;
    std::vector<std::chrono::steady_clock::time_point> logins;
    auto handler = peer.handler;
    peer.handler = [&](Peer::Connection& c, const Peer::Request& r) {
        if (r.method == "DESCRIBE" && refuse) {
            if (!r.header("authorization").empty()) logins.push_back(std::chrono::steady_clock::now());
            c.send(Peer::reply(401, r, "WWW-Authenticate: Digest realm=\"cam\", nonce=\"1\"\r\n"));
            return;
        }
        handler(c, r);
    };
    onPlay = [this](Peer::Connection& c, const Peer::Request&) {
        c.send(interleaved(0, idr(1)) + interleaved(0, slice(2, 2)));
    };
    const std::chrono::milliseconds tick{20};
    const std::chrono::milliseconds attemptPeriod = tick * (RtspInputStream::kSilentTicksLimit + 1);
    makeStream("TCP", 0, {}, tick, attemptPeriod * 3);
    QVLib::Network::RTP::RtpTest::ScopedLogCapture capture;
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil(*io, [&] { return logins.size() == 5; }));
    EXPECT_EQ(recorder->denied, std::vector<int>{401});
    EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
    // Lower bounds only: a loaded machine may be later, never earlier.
    const std::chrono::milliseconds expected[] = {attemptPeriod, attemptPeriod * 2, attemptPeriod * 3,
                                                  attemptPeriod * 3};
    for (std::size_t i = 1; i < logins.size(); ++i) {
        EXPECT_GE(logins[i] - logins[i - 1], expected[i - 1]) << i;
    }

    // The password is right again: samples flow, and the next refusal is a
    // new outage that is reported again.
    refuse = false;
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->connected == 1; }));
    refuse = true;
    stream->stop();
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->denied.size() == 2; }));
}

TEST_F(RtspInputStreamTest, ForeignInterleavedPacketRestartsOneTickLater) {
    onPlay = [this](Peer::Connection& c, const Peer::Request&) {
        if (peer.connections.size() > 1) {
            c.send(interleaved(0, idr(1)) + interleaved(0, slice(2, 2)));
            return;
        }
        Bytes foreign = slice(1, 1);
        foreign[0] = 0x00;  // RTP version 0
        c.send(interleaved(0, foreign));
    };
    makeStream("TCP");
    QVLib::Network::RTP::RtpTest::ScopedLogCapture capture;
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil(
        *io, [&] { return capture.sink().all().find("rtsp TCP data parsing failed") != std::string::npos; }));
    EXPECT_EQ(peer.connections.size(), 1u);  // no reconnection from inside the read
    EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->connected == 1; }));
    EXPECT_EQ(peer.connections.size(), 2u);
}

TEST_F(RtspInputStreamTest, DelegateMayStopOrCloseFromItsCallbacks) {
    onPlay = [this](Peer::Connection& c, const Peer::Request&) {
        c.send(interleaved(0, idr(1)));
        c.send(interleaved(0, slice(2, 2)));
    };
    recorder->onConnected = [this] { stream->stop(); };
    makeStream("TCP");
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->connected == 1; }));
    io->restart();
    io->run_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(recorder->samples.empty());
    EXPECT_EQ(stream->getState(), InputStreamStateStopped);

    // Closed from inside a sample: the rest of the packet is not delivered.
    recorder->onConnected = nullptr;
    recorder->onSample = [this] { stream->close(); };
    onPlay = [this](Peer::Connection& c, const Peer::Request&) {
        Bytes stap = {0x18, 0, 3, 0x41, 1, 0x80, 0, 3, 0x41, 2, 0x80};
        c.send(interleaved(0, makeRtp({.seq = 1, .marker = true}, h264.idr)) +
               interleaved(0, makeRtp({.seq = 2, .marker = true}, stap)));
    };
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->samples.size() == 1; }));
    io->restart();
    io->run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder->samples.size(), 1u);
    EXPECT_EQ(stream->getState(), InputStreamStateStopped);
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
