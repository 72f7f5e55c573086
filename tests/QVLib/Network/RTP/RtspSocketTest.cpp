#include "QVLib/Network/RTP/RtspSocket.h"

#include <gtest/gtest.h>

#include <functional>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/HttpRequestWriter.h"
#include "QVLib/Network/RTP/RtpTestSupport.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network {
namespace {

using Peer = RTP::RtpTest::ScriptedRtspPeer;
using RTP::RtpTest::runUntil;

class SocketRecorder : public RTP::IRTSPSocketDelegate {
  public:
    void rtspSocketDescribed(int pt) override {
        described = true;
        payloadType = pt;
    }
    void rtspSocketDescribedH264(int pt, const std::vector<uint8_t>& s, const std::vector<uint8_t>& p,
                                 const std::vector<uint8_t>&) override {
        describedH264 = true;
        payloadType = pt;
        sps = s;
        pps = p;
    }
    int rtspSocketPrepareRtpPort(int mediaPort, int* clientPort) override {
        ++prepareCalls;
        lastMediaPort = mediaPort;
        *clientPort = 5000;
        return prepareResult;
    }
    void rtspSocketData(int channel, const uint8_t* packet, std::size_t length) override {
        frames.emplace_back(channel, std::string(reinterpret_cast<const char*>(packet), length));
        if (onFrame) onFrame();
    }
    void rtspSocketClosed() override { ++closed; }
    void rtspSocketAccessDenied() override { ++denied; }

    bool described = false;
    bool describedH264 = false;
    int payloadType = -1;
    std::vector<uint8_t> sps, pps;
    int prepareCalls = 0;
    int prepareResult = 0;
    int lastMediaPort = -1;
    std::vector<std::pair<int, std::string>> frames;
    std::function<void()> onFrame;
    int closed = 0;
    int denied = 0;
};

const std::vector<uint8_t> kSps = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47};
const std::vector<uint8_t> kPps = {0x68, 0xCB, 0x83, 0xCB, 0x20};

std::string h264Sdp() {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camera\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
           "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;sprop-parameter-sets=" +
           base64Encode(kSps.data(), kSps.size()) + "," + base64Encode(kPps.data(), kPps.size()) +
           ";profile-level-id=42c01e\r\na=control:track1\r\n";
}

// Answers every request with 200, the description and a session.
void answerAll(Peer::Connection& c, const Peer::Request& r) {
    if (r.method == "DESCRIBE") {
        c.send(Peer::reply(200, r, "Content-Type: application/sdp\r\n", h264Sdp()));
    } else if (r.method == "SETUP") {
        c.send(Peer::reply(200, r, "Session: 4711;timeout=60\r\nTransport: RTP/AVP;unicast\r\n"));
    } else {
        c.send(Peer::reply(200, r));
    }
}

class RtspSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock());
        session.url = "rtsp://127.0.0.1:" + std::to_string(peer.port()) + "/live";
        session.transport = RtspSession::kTransportUdp;
    }
    void TearDown() override {
        if (socket) socket->close();
    }
    void connect(RtspCredentials credentials = {"user", "pass"}) {
        socket = std::make_shared<RtspSocket>(recorder, std::move(credentials), &session, loaders_);
        ASSERT_EQ(socket->connect("127.0.0.1", peer.port()), 0);
    }
    bool settle() {
        // Lets replies and follow-up requests run out.
        io->restart();
        io->run_for(std::chrono::milliseconds(30));
        return true;
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& r : peer.requests) out.push_back(r.method);
        return out;
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    Peer peer{*io};
    RtspSession session;
    std::shared_ptr<SocketRecorder> recorder = std::make_shared<SocketRecorder>();
    std::shared_ptr<RtspSocket> socket;
};

TEST_F(RtspSocketTest, DialogueToPlayingAndKeepAlive) {
    peer.handler = answerAll;
    RTP::RtpTest::ScopedLogCapture capture;
    connect();
    ASSERT_TRUE(runUntil(*io, [&] { return socket->getState() == RtspSocket::Playing; }));
    EXPECT_EQ(methods(), (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "PLAY"}));
    const std::string base = session.url;
    EXPECT_EQ(peer.requests[0].uri, base);
    EXPECT_EQ(peer.requests[0].header("cseq"), "2");
    EXPECT_EQ(peer.requests[1].header("accept"), "application/sdp");
    EXPECT_EQ(peer.requests[2].uri, base + "/track1");
    EXPECT_EQ(peer.requests[2].header("transport"), "RTP/AVP;unicast;client_port=5000-5001");
    EXPECT_EQ(peer.requests[2].header("session"), "");
    EXPECT_EQ(peer.requests[3].header("session"), "4711");
    EXPECT_EQ(peer.requests[3].header("range"), "npt=0.000-");
    for (const auto& r : peer.requests) EXPECT_EQ(r.header("authorization"), "") << r.method;

    EXPECT_TRUE(recorder->describedH264);
    EXPECT_EQ(recorder->payloadType, 96);
    EXPECT_EQ(recorder->sps, kSps);
    EXPECT_EQ(recorder->pps, kPps);
    EXPECT_EQ(recorder->prepareCalls, 1);
    EXPECT_EQ(recorder->lastMediaPort, 0);
    EXPECT_NE(capture.sink().all().find("DESCRIBE " + base), std::string::npos);

    socket->sendKeepAlive();
    ASSERT_TRUE(runUntil(*io, [&] { return !peer.requestsOf("SET_PARAMETER").empty(); }));
    // The keep-alive's reply is read by the socket: the frame behind it arrives whole.
    peer.connections[0]->send(RTP::RtpTest::interleaved(0, {1, 2, 3}));
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->frames.size() == 1; }));
    EXPECT_EQ(recorder->frames[0], std::make_pair(0, std::string("\x01\x02\x03")));
    const auto keepAlive = peer.requestsOf("SET_PARAMETER");
    ASSERT_EQ(keepAlive.size(), 1u);
    EXPECT_EQ(keepAlive[0].header("cseq"), "6");
    EXPECT_EQ(keepAlive[0].header("session"), "4711");
    EXPECT_EQ(keepAlive[0].header("authorization"), "");
}

TEST_F(RtspSocketTest, KeepAliveOnlyWhilePlaying) {
    connect();
    socket->sendKeepAlive();
    ASSERT_TRUE(runUntil(*io, [&] { return peer.requests.size() == 1; }));
    settle();
    EXPECT_EQ(methods(), (std::vector<std::string>{"OPTIONS"}));
}

struct AuthCase {
    const char* name;
    std::string challenges;  // WWW-Authenticate lines of the 401
    RtspCredentials credentials;
    const char* expectedPrefix;  // of the repeated request's Authorization, null: no repeat
};

TEST_F(RtspSocketTest, AnswersTheChallengeOnceThenAccessDenied) {
    const AuthCase cases[] = {
        {"basic", "WWW-Authenticate: Basic realm=\"cam\"\r\n", {"user", "pass"}, "Basic dXNlcjpwYXNz"},
        {"digest",
         "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n",
         {"user", "pass"},
         "Digest username=\"user\", realm=\"cam\", nonce=\"abc\""},
        {"digest preferred over basic",
         "WWW-Authenticate: Basic realm=\"cam\"\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n\"\r\n",
         {"user", "pass"},
         "Digest "},
        {"lower-case header",
         "www-authenticate: digest realm=\"cam\", nonce=\"n\"\r\n",
         {"user", "pass"},
         "Digest "},
        {"no challenge", "", {"user", "pass"}, nullptr},
        {"no credentials", "WWW-Authenticate: Basic realm=\"cam\"\r\n", {"", ""}, nullptr},
        {"line break in the user name",
         "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n\"\r\n",
         {"a\r\nX-Injected: 1", "pass"},
         nullptr},
    };
    for (const AuthCase& c : cases) {
        SCOPED_TRACE(c.name);
        peer.requests.clear();
        recorder = std::make_shared<SocketRecorder>();
        peer.handler = [&](Peer::Connection& conn, const Peer::Request& r) {
            if (r.method == "DESCRIBE") {
                conn.send(Peer::reply(401, r, c.challenges));
            } else {
                answerAll(conn, r);
            }
        };
        connect(c.credentials);
        ASSERT_TRUE(runUntil(*io, [&] { return recorder->denied == 1; }));
        settle();
        const auto describes = peer.requestsOf("DESCRIBE");
        EXPECT_EQ(describes[0].header("authorization"), "");
        if (c.expectedPrefix) {
            ASSERT_EQ(describes.size(), 2u);
            EXPECT_EQ(describes[1].header("authorization").rfind(c.expectedPrefix, 0), 0u)
                << describes[1].header("authorization");
            EXPECT_EQ(describes[1].header("x-injected"), "");
        } else {
            EXPECT_EQ(describes.size(), 1u);
        }
        EXPECT_EQ(recorder->denied, 1);
        EXPECT_EQ(methods().back(), "DESCRIBE");
        socket->close();
    }
}

// RFC 2617 3.2.2: the response the server expects, here without qop.
TEST_F(RtspSocketTest, DigestResponseAndRedactedLogs) {
    RTP::RtpTest::ScopedLogCapture capture;
    std::string expectedResponse;
    peer.handler = [&](Peer::Connection& conn, const Peer::Request& r) {
        using namespace QVLib::Network::Client;
        HASHHEX ha1, response;
        DigestCalcHA1("user", "cam", "secret", ha1);
        DigestCalcResponse(ha1, "n0nce", "", "", "", r.method.c_str(), session.url.c_str(), nullptr,
                           response);
        const std::string auth = r.header("authorization");
        if (r.method != "OPTIONS" &&
            auth.find(std::string("response=\"") + response + "\"") == std::string::npos) {
            conn.send(Peer::reply(
                401, r, "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0nce\", opaque=\"op\"\r\n"));
            return;
        }
        if (!auth.empty()) {
            EXPECT_NE(auth.find("uri=\"" + session.url + "\""), std::string::npos);
            EXPECT_NE(auth.find("opaque=\"op\""), std::string::npos);
            expectedResponse = response;
        }
        answerAll(conn, r);
    };
    connect({"user", "secret"});
    ASSERT_TRUE(runUntil(*io, [&] { return socket->getState() == RtspSocket::Playing; }));
    EXPECT_EQ(methods(), (std::vector<std::string>{"OPTIONS", "DESCRIBE", "DESCRIBE", "SETUP", "SETUP",
                                                   "PLAY", "PLAY"}));
    EXPECT_EQ(recorder->denied, 0);
    ASSERT_FALSE(expectedResponse.empty());
    const std::string logs = capture.sink().all();
    EXPECT_EQ(logs.find(expectedResponse), std::string::npos);
    EXPECT_EQ(logs.find("secret"), std::string::npos);
    EXPECT_NE(logs.find("Authorization: Digest ***"), std::string::npos);
}

TEST_F(RtspSocketTest, EveryRequestIsRepeatedWithCredentialsOnlyOnce) {
    for (const char* refused : {"OPTIONS", "DESCRIBE", "SETUP", "PLAY"}) {
        SCOPED_TRACE(refused);
        peer.requests.clear();
        recorder = std::make_shared<SocketRecorder>();
        peer.handler = [&](Peer::Connection& conn, const Peer::Request& r) {
            if (r.method == refused) {
                conn.send(Peer::reply(401, r, "WWW-Authenticate: Basic realm=\"cam\"\r\n"));
            } else {
                answerAll(conn, r);
            }
        };
        RTP::RtpTest::ScopedLogCapture capture;
        connect();
        ASSERT_TRUE(runUntil(*io, [&] { return recorder->denied == 1; }));
        settle();
        EXPECT_EQ(peer.requestsOf(refused).size(), 2u);
        EXPECT_EQ(methods().back(), refused);
        EXPECT_EQ(recorder->denied, 1);
        EXPECT_EQ(capture.sink().all().find("dXNlcjpwYXNz"), std::string::npos);
        socket->close();
    }
}

TEST_F(RtspSocketTest, UnsupportedTransportSwitchesOnce) {
    peer.handler = [&](Peer::Connection& conn, const Peer::Request& r) {
        if (r.method == "SETUP") {
            conn.send(Peer::reply(461, r));
        } else {
            answerAll(conn, r);
        }
    };
    connect();
    ASSERT_TRUE(runUntil(*io, [&] { return peer.requestsOf("SETUP").size() == 2; }));
    settle();
    const auto setups = peer.requestsOf("SETUP");
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0].header("transport"), "RTP/AVP;unicast;client_port=5000-5001");
    EXPECT_EQ(setups[1].header("transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
    EXPECT_EQ(setups[1].header("authorization"), "");  // never challenged
    EXPECT_EQ(session.transport, RtspSession::kTransportTcp);
    EXPECT_EQ(recorder->prepareCalls, 2);
    EXPECT_EQ(socket->getState(), RtspSocket::WaitingSetup);
}

TEST_F(RtspSocketTest, UdpSetupNeedsABoundPort) {
    peer.handler = answerAll;
    recorder->prepareResult = -1;
    connect();
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->prepareCalls == 1; }));
    settle();
    EXPECT_TRUE(peer.requestsOf("SETUP").empty());

    // Interleaved transport does not depend on the UDP port.
    socket->close();
    peer.requests.clear();
    session.transport = RtspSession::kTransportTcp;
    connect();
    ASSERT_TRUE(runUntil(*io, [&] { return socket->getState() == RtspSocket::Playing; }));
    EXPECT_EQ(peer.requestsOf("SETUP")[0].header("transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
}

TEST_F(RtspSocketTest, NoCallbackAfterClose) {
    peer.handler = [&](Peer::Connection& conn, const Peer::Request& r) {
        if (r.method == "SETUP") socket->close();
        answerAll(conn, r);
    };
    connect();
    ASSERT_TRUE(runUntil(*io, [&] { return !peer.requestsOf("SETUP").empty(); }));
    settle();
    EXPECT_EQ(socket->getState(), RtspSocket::Closed);
    EXPECT_TRUE(peer.requestsOf("PLAY").empty());
    EXPECT_EQ(recorder->closed, 0);
    socket->close();  // twice is fine
}

TEST_F(RtspSocketTest, MalformedReplyLeavesTheSocketWaiting) {
    peer.handler = [&](Peer::Connection& conn, const Peer::Request&) {
        conn.send("HTTP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
        conn.send("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");  // not read: the socket waits for the watchdog
    };
    connect();
    ASSERT_TRUE(runUntil(*io, [&] { return peer.requests.size() == 1; }));
    settle();
    EXPECT_EQ(socket->getState(), RtspSocket::WaitingOptions);
    EXPECT_EQ(peer.requests.size(), 1u);
}

TEST_F(RtspSocketTest, DroppedAfterOptionsRetriesTheStandardPortOnce) {
    peer.handler = [&](Peer::Connection& conn, const Peer::Request&) { conn.close(); };
    connect();
    ASSERT_TRUE(runUntil(*io, [&] { return socket->getPort() == RtspSocket::kDefaultRtspPort; }));
    EXPECT_EQ(recorder->closed, 0);
}

TEST_F(RtspSocketTest, ConnectArguments) {
    socket = std::make_shared<RtspSocket>(recorder, RtspCredentials{}, &session, loaders_);
    EXPECT_EQ(socket->connect("", 554), -1);
    EXPECT_EQ(socket->connect("127.0.0.1", 0), -2);
    EXPECT_EQ(socket->getState(), RtspSocket::Disconnected);
}

// RFC 2326 10.12: frames may come before, between and after replies, and
// before the reply to PLAY when the camera's stream already runs.
TEST_F(RtspSocketTest, InterleavedFramesInAnyOrderWithReplies) {
    using RTP::RtpTest::interleaved;
    session.transport = RtspSession::kTransportTcp;
    int sent = 0;
    auto frame = [&sent] { return interleaved(sent % 2, std::vector<uint8_t>(10 + sent, uint8_t(sent))); };
    peer.handler = [&](Peer::Connection& conn, const Peer::Request& r) {
        if (r.method == "PLAY") {
            std::string bytes;
            for (int i = 0; i < 3; ++i, ++sent) bytes += frame();
            bytes += Peer::reply(200, r, "Session: 4711\r\nRTP-Info: url=x;seq=1\r\n");
            bytes += "\r\n";  // stray line break between messages
            for (int i = 0; i < 2; ++i, ++sent) bytes += frame();
            // A reply written in pieces, a frame right behind it.
            conn.send(bytes.substr(0, 7));
            conn.send(bytes.substr(7));
            return;
        }
        if (r.method == "SET_PARAMETER") {
            std::string bytes = frame();
            ++sent;
            bytes += Peer::reply(454, r, "", "gone\r\n");
            bytes += frame();
            ++sent;
            conn.send(bytes);
            return;
        }
        answerAll(conn, r);
        if (r.method == "SETUP") {
            conn.send(frame());  // after the SETUP reply, before PLAY
            ++sent;
        }
    };
    RTP::RtpTest::ScopedLogCapture capture;
    connect();
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->frames.size() == 6; }));
    EXPECT_EQ(socket->getState(), RtspSocket::Playing);
    socket->sendKeepAlive();
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->frames.size() == 8; }));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(recorder->frames[i].first, i % 2) << i;
        EXPECT_EQ(recorder->frames[i].second, std::string(10 + i, char(i))) << i;
    }
    EXPECT_EQ(methods(), (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "SET_PARAMETER"}));
    // A refused keep-alive is worth a line; its body is not taken for a frame.
    EXPECT_NE(capture.sink().all().find("454"), std::string::npos);
}

// The owner may close the socket from inside a frame: nothing more reaches it.
TEST_F(RtspSocketTest, CloseFromInsideAFrame) {
    session.transport = RtspSession::kTransportTcp;
    peer.handler = [&](Peer::Connection& conn, const Peer::Request& r) {
        answerAll(conn, r);
        if (r.method == "PLAY") {
            conn.send(RTP::RtpTest::interleaved(0, {1}) + RTP::RtpTest::interleaved(0, {2}));
        }
    };
    recorder->onFrame = [&] { socket->close(); };
    connect();
    ASSERT_TRUE(runUntil(*io, [&] { return recorder->frames.size() == 1; }));
    settle();
    EXPECT_EQ(recorder->frames.size(), 1u);
    EXPECT_EQ(recorder->closed, 0);
}

TEST(RtspMessageReaderTest, Table) {
    using Kind = RtspSocket::Message::Kind;
    const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n";
    const std::string withBody = "RTSP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nabcd";
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
        std::size_t consumed;
        int channel;
        std::size_t packetLength;
    };
    const Case cases[] = {
        {"frame",
         std::string("$\x01\x00\x03"
                     "abc$",
                     8),
         Kind::kFrame, 7, 1, 3},
        {"empty frame", std::string("$\x00\x00\x00", 4), Kind::kFrame, 4, 0, 0},
        {"frame prefix incomplete", std::string("$\x00\x00", 3), Kind::kNeedMore, 0, -1, 0},
        {"frame incomplete",
         std::string("$\x00\x00\x05"
                     "ab",
                     6),
         Kind::kNeedMore, 0, -1, 0},
        {"reply, frame behind", reply + "$\x00\x00\x01x", Kind::kReply, reply.size(), -1, 0},
        {"reply with body", withBody + "$", Kind::kReply, withBody.size(), -1, 0},
        {"reply incomplete", "RTSP/1.0 200 OK\r\nCSeq", Kind::kNeedMore, 0, -1, 0},
        {"body incomplete", withBody.substr(0, withBody.size() - 1), Kind::kNeedMore, 0, -1, 0},
        {"line breaks", "\r\n\r\n$", Kind::kSkip, 4, -1, 0},
        {"binary without framing", std::string("\x00\x01\x02$\x00", 5), Kind::kMalformed, 3, -1, 0},
        {"binary, nothing to resume at", std::string("\x80\x60\x01", 3), Kind::kMalformed, 3, -1, 0},
        {"not a reply", "HTTP/1.0 200 OK\r\n\r\n$", Kind::kMalformed, 19, -1, 0},
    };
    for (const Case& c : cases) {
        RTP::RtpTest::ScopedLogCapture capture;
        const auto m = RtspSocket::readMessage(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                               c.bytes.size(), "cam:554");
        EXPECT_EQ(m.kind, c.kind) << c.name;
        EXPECT_EQ(m.consumed, c.consumed) << c.name;
        EXPECT_EQ(m.channel, c.channel) << c.name;
        EXPECT_EQ(m.packetLength, c.packetLength) << c.name;
        if (c.kind == Kind::kReply) {
            EXPECT_EQ(m.status, 200) << c.name;
        }
    }
}

TEST(RtspReplyReaderTest, Table) {
    const std::string big(RtspSocket::kMaxReplyHeaderBytes + 10, 'a');
    struct Case {
        const char* name;
        std::string text;
        int result;
        int status;
        std::size_t lines;
    };
    const Case cases[] = {
        {"simple", "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", 0, 200, 2},
        {"no header end yet", "RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 1, -1, 0},
        {"body incomplete", "RTSP/1.0 200 OK\r\nContent-Length: 120\r\n\r\nv=0\r\n", 3, -1, 0},
        {"body complete", "RTSP/1.0 200 OK\r\nCONTENT-LENGTH: 10\r\n\r\nv=0\r\ns=x\r\n", 0, 200, 6},
        {"blank line before the body", "RTSP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n\r\nv=0\r\n", 0, 200, 6},
        {"no content length: head only", "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\nv=0\r\n", 0, 200, 2},
        {"content length not numeric", "RTSP/1.0 200 OK\r\nContent-Length: 5x\r\n\r\n", -10, -1, 0},
        {"content length too long for int", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n", -10, -1,
         0},
        {"content length above the limit", "RTSP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", -12, -1, 0},
        {"http status line", "HTTP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", -2, -1, 0},
        {"status line alone", "RTSP/1.0\r\nCSeq: 2\r\n\r\n", -3, -1, 0},
        {"status not numeric", "RTSP/1.0 2x0 OK\r\n\r\n", -4, -1, 0},
        {"status too long", "RTSP/1.0 2000000000000 OK\r\n\r\n", -4, -1, 0},
        {"empty head", "\r\n\r\n", -1, -1, 0},
        {"head beyond the limit", "RTSP/1.0 200 OK\r\nX: " + big, -11, -1, 0},
        {"complete head beyond the limit", "RTSP/1.0 200 OK\r\nX: " + big + "\r\n\r\n", -11, -1, 0},
    };
    for (const Case& c : cases) {
        RTP::RtpTest::ScopedLogCapture capture;
        int status = -1;
        std::vector<std::string> lines;
        EXPECT_EQ(RtspSocket::readResponse(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(),
                                           "cam:554", status, lines),
                  c.result)
            << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(lines.size(), c.lines) << c.name;
        if (c.result == -10) {
            EXPECT_EQ(capture.sink().lines().size(), 2u) << c.name;
        }
    }
}

}  // namespace
}  // namespace QVLib::Network
