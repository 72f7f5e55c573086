// The front and the live handler on connections that record what is sent:
// the access check, the method table, and a session's life from SETUP to
// TEARDOWN.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "server/rtsp/Responder.h"
#include "server/rtsp/RtspTestSupport.h"

namespace {

using namespace QVTest::Rtsp;
using QVLib::HttpServer::Request;
using QVLib::RtspServer::UriHandlerLive;

Request request(const std::string& method, const std::string& path,
                std::map<std::string, std::string> headers = {}) {
    Request r;
    r.method = method;
    r.url = "rtsp://127.0.0.1:8554" + path;
    r.queryString = path;
    for (auto& [name, value] : headers) r.headers[name] = value;
    if (r.headers.count("CSeq") == 0) r.headers["CSeq"] = "1";
    return r;
}

std::string statusOf(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// The value of a header line in a reply; empty when there is none.
std::string headerOf(const std::string& reply, const std::string& name) {
    const std::size_t at = reply.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 4;
    return reply.substr(start, reply.find("\r\n", start) - start);
}

class LiveHandler : public ::testing::Test {
  protected:
    void SetUp() override {
        io = std::make_shared<boost::asio::io_context>();
        handler = std::make_shared<UriHandlerLive>(io, &cameras);
        front.addUriHandler(UriHandlerLive::kPrefix, handler);
        type = smallH264Type();
        cameras.latest[5] = h264Sample(lengthPrefixed({std::string("\x65\x01\x02", 3)}), 1.0, type);
    }

    // Handles the request on a new recording connection, which it returns.
    std::shared_ptr<RecordingConnection> handle(Request r) {
        auto connection = std::make_shared<RecordingConnection>();
        front.handleRequest(r, connection);
        return connection;
    }

    std::shared_ptr<boost::asio::io_context> io;
    FakeCameras cameras;
    AdmittingFront front;
    std::shared_ptr<UriHandlerLive> handler;
    QVLib::MediaTypePtr type;
};

TEST(RtspFront, SpecifiedFrontAnswersEveryRequest401AndKeepsTheConnection) {
    QVLib::RtspServer::RtspRecorderApi front(nullptr, QVLib::makeSystemClock());
    FakeCameras cameras;
    front.addUriHandler(UriHandlerLive::kPrefix, std::make_shared<UriHandlerLive>(
                                                     std::make_shared<boost::asio::io_context>(), &cameras));
    for (const char* method : {"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN", "RECORD"}) {
        Request r = request(method, "/qvnvr/live/1");
        r.userName = "admin";
        r.password = "admin";
        auto connection = std::make_shared<RecordingConnection>();
        front.handleRequest(r, connection);
        ASSERT_EQ(connection->sent.size(), 1u) << method;
        EXPECT_EQ(statusOf(connection->sent[0]), "RTSP/1.0 401 Unauthorized") << method;
        EXPECT_EQ(headerOf(connection->sent[0], "WWW-Authenticate"), "Basic realm=\"Velmora Secure Area\"");
        EXPECT_EQ(connection->finishes, 0) << method;
    }
}

TEST_F(LiveHandler, MethodsOptionsAndDescribe) {
    cameras.latest[6] = AutoVideoSample();  // a camera without a sample yet
    cameras.latest[7] = QVLib::VideoSample::createAudioSample(reinterpret_cast<const uint8_t*>("ab"), 2);
    const struct {
        std::string method;
        std::string path;
        std::string status;  // empty: no reply
        bool finished;
    } cases[] = {
        {"OPTIONS", "/qvnvr/live/5", "RTSP/1.0 200 OK", false},
        {"OPTIONS", "/qvnvr/live/5/track1", "RTSP/1.0 200 OK", false},
        {"OPTIONS", "/qvnvr/live/6", "RTSP/1.0 404 Not Found", true},
        {"OPTIONS", "/qvnvr/live/7", "RTSP/1.0 404 Not Found", true},
        {"OPTIONS", "/qvnvr/live/99", "RTSP/1.0 404 Not Found", true},
        {"OPTIONS", "/qvnvr/live/", "RTSP/1.0 404 Not Found", true},
        {"OPTIONS", "/qvnvr/live/abc", "RTSP/1.0 404 Not Found", true},
        {"OPTIONS", "/qvnvr/live/5x", "RTSP/1.0 404 Not Found", true},
        {"OPTIONS", "/other/5", "RTSP/1.0 404 Not Found", true},
        {"DESCRIBE", "/qvnvr/live/99", "RTSP/1.0 404 Not Found", true},
        {"RECORD", "/qvnvr/live/5", "RTSP/1.0 404 Not Found", true},
        {"PAUSE", "/qvnvr/live/5", "RTSP/1.0 404 Not Found", true},
        {"GET_PARAMETER", "/qvnvr/live/5", "RTSP/1.0 200 OK", false},
        {"SET_PARAMETER", "/qvnvr/live/5", "", false},
    };
    for (const auto& c : cases) {
        const auto connection = handle(request(c.method, c.path));
        if (c.status.empty()) {
            EXPECT_TRUE(connection->sent.empty()) << c.method << " " << c.path;
        } else {
            ASSERT_EQ(connection->sent.size(), 1u) << c.method << " " << c.path;
            EXPECT_EQ(statusOf(connection->sent[0]), c.status) << c.method << " " << c.path;
        }
        EXPECT_EQ(connection->finishes, c.finished ? 1 : 0) << c.method << " " << c.path;
    }
    const auto options = handle(request("OPTIONS", "/qvnvr/live/5"));
    EXPECT_EQ(headerOf(options->sent[0], "Public"),
              "DESCRIBE, GET_PARAMETER, PLAY, SETUP, SET_PARAMETER, TEARDOWN");
}

TEST_F(LiveHandler, DescribeAnnouncesH264WithItsParameterSetsAndJpegWithItsSize) {
    const auto h264 = handle(request("DESCRIBE", "/qvnvr/live/5"));
    ASSERT_EQ(h264->sent.size(), 1u);
    const std::string& reply = h264->sent[0];
    const std::string url = "rtsp://127.0.0.1:8554/qvnvr/live/5";
    EXPECT_EQ(headerOf(reply, "Content-Type"), "application/sdp");
    EXPECT_EQ(headerOf(reply, "Content-Base"), url);
    EXPECT_LT(reply.find("Content-Base"), reply.find("Content-Type"));
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    EXPECT_EQ(headerOf(reply, "Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(body, "v=0\r\ns=Media Presentation\r\na=control:" + url +
                        "\r\na=range:npt=0.000000-\r\nm=video 0 RTP/AVP 96\r\n"
                        "a=control:" +
                        url +
                        "\r\na=rtpmap:96 H264/90000\r\n"
                        "a=fmtp:96 "
                        "packetization-mode=1;profile-level-id=64000B;sprop-parameter-sets="
                        "Z2QAC6zZQo35eEAAAAMAQAAADIPFCmWA,aOvjyyLA\r\n");

    std::ifstream file(std::string(QV_TEST_DATA) + "/jpeg/mandelbrot_640x480_420.jpg", std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    cameras.latest[8] =
        QVLib::VideoSample::createJpegFromBuffer(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
    ASSERT_TRUE(cameras.latest[8]);
    // A JPEG camera's description waits for its live stream's sample.
    const auto picture = handle(request("DESCRIBE", "/qvnvr/live/8"));
    EXPECT_TRUE(picture->sent.empty());
    cameras.feed(8, cameras.latest[8]);
    ASSERT_EQ(picture->sent.size(), 1u);
    const std::string jpegUrl = "rtsp://127.0.0.1:8554/qvnvr/live/8";
    EXPECT_EQ(
        picture->sent[0].substr(picture->sent[0].find("\r\n\r\n") + 4),
        "v=0\r\ns=Media Presentation\r\na=control:" + jpegUrl +
            "\r\na=range:npt=0.000000-\r\nm=video 0 RTP/AVP 26\r\na=framesize:26 640-480\r\na=control:" +
            jpegUrl + "\r\n\r\n");
}

// The Recorder's picture of an H.264 camera is the JPEG its motion analysis
// saw; the players must hear of the H.264 the sinks will send. Without a
// live sample in time, the picture (or nothing) is described.
TEST_F(LiveHandler, DescribeWaitsForTheLiveStreamWhenThePictureIsNotH264) {
    std::ifstream file(std::string(QV_TEST_DATA) + "/jpeg/mandelbrot_640x480_420.jpg", std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const AutoVideoSample analysis =
        QVLib::VideoSample::createJpegFromBuffer(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
    ASSERT_TRUE(analysis);
    cameras.latest[9] = analysis;
    cameras.latest[10] = analysis;
    cameras.latest[11] = AutoVideoSample();

    const auto h264 = handle(request("DESCRIBE", "/qvnvr/live/9"));
    EXPECT_TRUE(h264->sent.empty());
    EXPECT_EQ(cameras.listenerCount(9), 1u);
    // Audio is passed over; the first video sample answers.
    cameras.feed(9, QVLib::VideoSample::createAudioSample(reinterpret_cast<const uint8_t*>("ab"), 2));
    EXPECT_TRUE(h264->sent.empty());
    cameras.feed(9, h264Sample(lengthPrefixed({std::string("\x65\x01\x02", 3)}), 2.0, type));
    ASSERT_EQ(h264->sent.size(), 1u);
    EXPECT_EQ(statusOf(h264->sent[0]), "RTSP/1.0 200 OK");
    EXPECT_NE(h264->sent[0].find("m=video 0 RTP/AVP 96\r\n"), std::string::npos) << h264->sent[0];
    EXPECT_NE(h264->sent[0].find("sprop-parameter-sets=Z2QAC6zZQo35eEAAAAMAQAAADIPFCmWA"), std::string::npos);
    EXPECT_EQ(cameras.listenerCount(9), 0u);
    cameras.feed(9, h264Sample(lengthPrefixed({std::string("\x65\x01\x02", 3)}), 2.1, type));
    EXPECT_EQ(h264->sent.size(), 1u) << "answered once";

    // No live sample before the deadline: the picture, or 404 without one.
    handler->setDescribeWait(std::chrono::milliseconds(1));
    const auto stillPicture = handle(request("DESCRIBE", "/qvnvr/live/10"));
    const auto nothing = handle(request("DESCRIBE", "/qvnvr/live/11"));
    EXPECT_EQ(handler->pendingDescribes(), 2u);
    io->run_for(std::chrono::seconds(5));
    ASSERT_EQ(stillPicture->sent.size(), 1u);
    EXPECT_NE(stillPicture->sent[0].find("a=framesize:26 640-480"), std::string::npos)
        << stillPicture->sent[0];
    ASSERT_EQ(nothing->sent.size(), 1u);
    EXPECT_EQ(statusOf(nothing->sent[0]), "RTSP/1.0 404 Not Found");
    EXPECT_EQ(handler->pendingDescribes(), 0u);
    EXPECT_EQ(cameras.listenerCount(10) + cameras.listenerCount(11), 0u);

    // A handler that goes while a DESCRIBE waits withdraws its listener.
    handler->setDescribeWait(std::chrono::seconds(60));
    handle(request("DESCRIBE", "/qvnvr/live/10"));
    EXPECT_EQ(cameras.listenerCount(10), 1u);
    front.addUriHandler(UriHandlerLive::kPrefix, nullptr);
    handler.reset();
    EXPECT_EQ(cameras.listenerCount(10), 0u);
}

TEST_F(LiveHandler, InterleavedSessionPlaysOnItsSetupConnectionUntilTeardown) {
    const auto setup =
        handle(request("SETUP", "/qvnvr/live/5", {{"Transport", "RTP/AVP/TCP;unicast;interleaved=0-1"}}));
    ASSERT_EQ(setup->sent.size(), 1u);
    ASSERT_EQ(statusOf(setup->sent[0]), "RTSP/1.0 200 OK");
    const std::string sessionHeader = headerOf(setup->sent[0], "Session");
    ASSERT_EQ(sessionHeader.size(), 8u + std::string(";timeout=60").size()) << sessionHeader;
    const std::string session = sessionHeader.substr(0, 8);
    EXPECT_EQ(session.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string transport = headerOf(setup->sent[0], "Transport");
    EXPECT_EQ(transport.rfind("RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=", 0), 0u) << transport;
    EXPECT_EQ(transport.substr(transport.size() - 12), ";mode=\"PLAY\"");
    EXPECT_EQ(cameras.listenerCount(5), 1u);

    // Samples before PLAY go nowhere; a Session value with the timeout
    // suffix names no session.
    cameras.feed(5, cameras.latest[5]);
    EXPECT_EQ(setup->sent.size(), 1u);
    const auto badPlay = handle(request("PLAY", "/qvnvr/live/5", {{"Session", sessionHeader}}));
    EXPECT_EQ(statusOf(badPlay->sent.at(0)), "RTSP/1.0 404 Not Found");
    const auto noSession = handle(request("PLAY", "/qvnvr/live/5"));
    EXPECT_EQ(statusOf(noSession->sent.at(0)), "RTSP/1.0 404 Not Found");

    const auto play = handle(request("PLAY", "/qvnvr/live/5", {{"Session", session}}));
    ASSERT_EQ(play->sent.size(), 1u);
    EXPECT_EQ(statusOf(play->sent[0]), "RTSP/1.0 200 OK");
    EXPECT_EQ(headerOf(play->sent[0], "Range"), "npt=0-");
    EXPECT_EQ(headerOf(play->sent[0], "Session"), session);
    cameras.feed(5, cameras.latest[5]);
    ASSERT_EQ(setup->sent.size(), 2u) << "RTP goes out on the connection of the SETUP";
    EXPECT_EQ(setup->sent[1][0], '$');

    const auto teardown = handle(request("TEARDOWN", "/qvnvr/live/5", {{"Session", session}}));
    EXPECT_EQ(statusOf(teardown->sent.at(0)), "RTSP/1.0 200 OK");
    EXPECT_EQ(setup->finishes, 1) << "the SETUP connection is finished";
    EXPECT_EQ(cameras.listenerCount(5), 0u);
    EXPECT_TRUE(handler->sessions().empty());
    const auto again = handle(request("TEARDOWN", "/qvnvr/live/5", {{"Session", session}}));
    EXPECT_EQ(statusOf(again->sent.at(0)), "RTSP/1.0 404 Not Found");
}

TEST_F(LiveHandler, SetupRefusesTransportsItCannotServe) {
    const char* const transports[] = {
        "",
        "RTP/SAVP;unicast;client_port=5000-5001",
        "RTP/AVP/UDP;unicast",
        "RTP/AVP;unicast;client_port=0-1",
        "RTP/AVP;unicast;client_port=x",
        "RTP/AVP;unicast;client_port=70000-70001",
        "rtp/avp/tcp;interleaved=0-1",
    };
    for (const char* transport : transports) {
        Request r = request("SETUP", "/qvnvr/live/5");
        if (*transport != '\0') r.headers["Transport"] = transport;
        const auto connection = handle(r);
        ASSERT_EQ(connection->sent.size(), 1u) << transport;
        EXPECT_EQ(statusOf(connection->sent[0]), "RTSP/1.0 404 Not Found") << transport;
        EXPECT_EQ(connection->finishes, 1) << transport;
    }
    const auto unknown =
        handle(request("SETUP", "/qvnvr/live/9", {{"Transport", "RTP/AVP/TCP;interleaved=0-1"}}));
    EXPECT_EQ(statusOf(unknown->sent.at(0)), "RTSP/1.0 404 Not Found");
    EXPECT_TRUE(handler->sessions().empty());
    EXPECT_EQ(cameras.listenerCount(5), 0u);
}

TEST_F(LiveHandler, SessionsEndWithTheirClientOrTheHandler) {
    const auto first =
        handle(request("SETUP", "/qvnvr/live/5", {{"Transport", "RTP/AVP/TCP;interleaved=0-1"}}));
    const auto second =
        handle(request("SETUP", "/qvnvr/live/5", {{"Transport", "RTP/AVP/TCP;interleaved=0-1"}}));
    ASSERT_EQ(handler->sessions().size(), 2u);
    EXPECT_NE(headerOf(first->sent[0], "Session"), headerOf(second->sent[0], "Session"));
    // The first client went away: the next sample ends its session.
    first->closed = true;
    cameras.feed(5, cameras.latest[5]);
    EXPECT_EQ(handler->sessions().size(), 1u);
    EXPECT_EQ(cameras.listenerCount(5), 1u);

    handler.reset();
    front.addUriHandler(UriHandlerLive::kPrefix, nullptr);
    EXPECT_EQ(cameras.listenerCount(5), 0u) << "a handler that goes withdraws its sinks";
    EXPECT_EQ(second->finishes, 1);
}

TEST_F(LiveHandler, OneConnectionHoldsABoundedNumberOfSessions) {
    const Request setup = request("SETUP", "/qvnvr/live/5", {{"Transport", "RTP/AVP/TCP;interleaved=0-1"}});
    auto connection = std::make_shared<RecordingConnection>();
    // The status of the reply the SETUP got; empty without one.
    const auto setupOn = [&](const std::shared_ptr<RecordingConnection>& on) {
        Request r = setup;
        const std::size_t before = on->sent.size();
        front.handleRequest(r, on);
        return on->sent.size() == before + 1 ? statusOf(on->sent.back()) : std::string();
    };
    for (std::size_t i = 0; i < UriHandlerLive::kMaxSessionsPerConnection; ++i)
        ASSERT_EQ(setupOn(connection), "RTSP/1.0 200 OK") << i;
    // One more is refused; the connection and its sessions stay.
    EXPECT_EQ(setupOn(connection), "RTSP/1.0 453 Not Enough Bandwidth");
    EXPECT_EQ(headerOf(connection->sent.back(), "CSeq"), "1");
    EXPECT_EQ(connection->finishes, 0);
    EXPECT_EQ(handler->sessions().size(), UriHandlerLive::kMaxSessionsPerConnection);
    EXPECT_EQ(cameras.listenerCount(5), UriHandlerLive::kMaxSessionsPerConnection);
    // Another connection has places of its own.
    EXPECT_EQ(setupOn(std::make_shared<RecordingConnection>()), "RTSP/1.0 200 OK");
}

}  // namespace
